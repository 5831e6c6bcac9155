// The emoticon catalogue "res/face/emoji.xml" of the program folder, read at start-up into a
// process-wide list kept until the process ends. UI thread (start-up); the list owns its
// records.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace oxla_ui {

struct EmoticonInfo {
    std::wstring id;        // "ID"
    std::wstring tag;       // "Tag"
    std::wstring fileName;  // "File"
    // The image: program folder + "res/face/" + the catalogue's "Title" + "/" + file name.
    std::wstring path;
};

using EmoticonList = std::vector<std::unique_ptr<EmoticonInfo>>;

// Reads `programFolder` (with its trailing "/") + "res/face/emoji.xml" into `list`, in
// document order, catalogue by catalogue. A missing file leaves the list untouched; otherwise
// the list is emptied first and stays empty when the file does not parse or has no root
// "VoviEmoticons". Element names are compared exactly; other nodes are skipped; a missing
// attribute reads as empty. Nothing is shown or logged.
void LoadEmoticonCatalog(EmoticonList& list, const std::wstring& programFolder);

// The process's list (built on first use; the start-up's emoticon step fills it).
EmoticonList& ProcessEmoticonList();

}  // namespace oxla_ui
