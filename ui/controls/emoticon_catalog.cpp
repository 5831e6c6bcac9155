// Reading the emoticon catalogue.
#include "emoticon_catalog.h"

#include <pugixml.hpp>

#include <cstring>

#include "win32/fileapi.h"
#include "win32/utf16.h"

namespace oxla_ui {

namespace {

std::wstring Attribute(const pugi::xml_node& node, const char* name) {
    return win32::Utf8ToUtf16Lenient(node.attribute(name).value());
}

// Children of `parent` named exactly `name` (pugixml's own lookup is exact as well, but the
// other nodes are walked past explicitly, as comments and text may sit between them).
template <typename Fn>
void ForEachChildNamed(const pugi::xml_node& parent, const char* name, Fn fn) {
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && std::strcmp(child.name(), name) == 0)
            fn(child);
    }
}

}  // namespace

void LoadEmoticonCatalog(EmoticonList& list, const std::wstring& programFolder) {
    const std::wstring path = programFolder + L"res/face/emoji.xml";
    // (1) No catalogue: the list stays as it is.
    if (programFolder.empty() || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return;
    // (2) Emptied before the load.
    list.clear();
    // (3) The document.
    pugi::xml_document document;
    if (!document.load_file(win32::Utf16ToUtf8Lenient(path).c_str()))
        return;
    // (4) The root.
    const pugi::xml_node root = document.child("VoviEmoticons");
    if (!root)
        return;
    // (5) Catalogue by catalogue, emoticon by emoticon.
    const std::wstring faceFolder = programFolder + L"res/face/";
    ForEachChildNamed(root, "Catalog", [&](const pugi::xml_node& catalog) {
        const std::wstring title = Attribute(catalog, "Title");
        ForEachChildNamed(catalog, "Emoticon", [&](const pugi::xml_node& emoticon) {
            auto info = std::make_unique<EmoticonInfo>();
            info->id = Attribute(emoticon, "ID");
            info->tag = Attribute(emoticon, "Tag");
            info->fileName = Attribute(emoticon, "File");
            info->path = faceFolder + title + L"/" + info->fileName;
            list.push_back(std::move(info));
        });
    });
}

EmoticonList& ProcessEmoticonList() {
    static EmoticonList list;
    return list;
}

}  // namespace oxla_ui
