// How a downloaded file is opened, by its name: the downloads page's rows and the my-classes
// page's lesson rows and data list open finished files by the same choice. Stateless; any thread.
#pragma once

#include <string>

namespace down_page {

// The text after the last "." of a name; empty when it has none.
std::string FileExtensionOf(const std::string& name);
// The folder of a path, up to and including its last "\" or "/"; empty when it has neither.
std::string FolderOfPath(const std::string& path);

// How a finished file opens, by its extension (ASCII case ignored). Recording packages go to
// their players; documents, pictures, media and zip packages to the desktop's opener; anything
// else (a program, a script, an unknown type) is never opened: its folder is shown instead.
enum class FileLaunch { kReplayPlayer, kOtherPlayer, kOpenDocument, kShowFolder };
FileLaunch LaunchForFile(const std::string& path);

}  // namespace down_page
