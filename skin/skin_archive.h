// The client's skin archive: the skin (skin/ui) packed as the program's resource "ZIPRES" 114,
// beside its tones (WAVE 117, 118) and icons (104, 105). Opened once at start-up, after the
// kit's instance is set, for every window of the process. UI thread, before any window.
#pragma once

namespace oxla_skin {

inline constexpr unsigned kSkinArchiveId = 114;

// Opens the archive for the kit; false when the resource is missing or is no zip (the windows
// then find no skin). Calling it again reopens the same archive.
bool OpenClientSkinArchive();

}  // namespace oxla_skin
