// The skin lint over the kit's builder, its image loader and pugixml for the attributes.
#include "skin_lint.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>

#include "uikit/uikit.h"
#include "win32/utf16.h"

namespace oxla_skin {

namespace {

using namespace uikit;

std::string Narrow(const std::wstring& text) {
    return win32::Utf16ToUtf8Lenient(text);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

// Builds placeholders for the custom tags it knows and reports every other unknown tag.
class LintCallback : public IDialogBuilderCallback {
public:
    LintCallback(const SkinCheck& check, std::vector<std::string>* problems)
        : check_(check), problems_(problems) {}
    CControlUI* CreateControl(LPCWSTR pstrClass) override {
        const std::wstring tag = pstrClass != nullptr ? pstrClass : L"";
        for (const std::wstring& known : check_.customTags) {
            if (Lower(known) == Lower(tag))
                return new CContainerUI;
        }
        problems_->push_back(Narrow(check_.file) + ": no factory for the tag " + Narrow(tag));
        return nullptr;
    }

private:
    const SkinCheck& check_;
    std::vector<std::string>* problems_;
};

void CheckImage(const std::wstring& skin, const std::wstring& image,
                std::vector<std::string>* problems) {
    const std::wstring file = ImageFileOf(image);
    TImageInfo* loaded = file.empty() ? nullptr : CRenderEngine::LoadImage(file);
    if (loaded == nullptr) {
        problems->push_back(Narrow(skin) + ": the image string \"" + Narrow(image) +
                            "\" names no image of the archive that decodes");
        return;
    }
    CRenderEngine::FreeImage(loaded);
}

void CheckImageAttributes(const SkinCheck& check, const std::string& sourceFolder,
                          std::vector<std::string>* problems) {
    pugi::xml_document document;
    const std::string path = sourceFolder + "/" + Narrow(check.file);
    if (!document.load_file(path.c_str())) {
        problems->push_back(Narrow(check.file) + ": not readable XML at " + path);
        return;
    }
    std::set<std::wstring> seen;
    for (const pugi::xpath_node& node : document.select_nodes("//*")) {
        for (const pugi::xml_attribute& attribute : node.node().attributes()) {
            std::string name = attribute.name();
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            if (name.size() < 5 || name.compare(name.size() - 5, 5, "image") != 0)
                continue;
            const std::wstring value = win32::Utf8ToUtf16Lenient(attribute.value());
            if (!value.empty() && seen.insert(value).second)
                CheckImage(check.file, value, problems);
        }
    }
}

void CheckBuild(const SkinCheck& check, HWND host, std::vector<std::string>* problems) {
    CPaintManagerUI manager;
    manager.Init(host);
    LintCallback callback(check, problems);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(check.file, nullptr, &callback, &manager);
    if (root == nullptr) {
        problems->push_back(Narrow(check.file) + ": does not build (missing or ill-formed)");
        return;
    }
    manager.AttachDialog(root);
    for (const std::wstring& name : check.names) {
        if (manager.FindSubControlByName(root, name) == nullptr)
            problems->push_back(Narrow(check.file) + ": no control named " + Narrow(name));
    }
}

std::string LowerName(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    return name;
}

// The control's attributes by lower-case name.
std::map<std::string, std::wstring> AttributesOf(const pugi::xml_node& node) {
    std::map<std::string, std::wstring> attributes;
    for (const pugi::xml_attribute& attribute : node.attributes())
        attributes[LowerName(attribute.name())] = win32::Utf8ToUtf16Lenient(attribute.value());
    return attributes;
}

// An option that is only words (a tab, a filter) must look different when chosen and when
// under the pointer: its own picture, words of another colour or another backdrop in that
// state.
template <typename Value>
void CheckWordOnlyOption(const std::wstring& skin, const char* tag, const Value& value,
                         std::vector<std::string>* problems) {
    const std::wstring words = value("textcolor");
    auto otherWords = [&](const char* key) {
        const std::wstring colour = value(key);
        return !colour.empty() && colour != words;
    };
    const struct {
        const char* state;
        const char* image;
        const char* words;
        const char* backdrop;
    } states[] = {{"selected", "selectedimage", "selectedtextcolor", "selectedbkcolor"},
                  {"hot", "hotimage", "hottextcolor", "hotbkcolor"}};
    for (const auto& state : states) {
        if (!ImageFileOf(value(state.image)).empty() || otherWords(state.words) ||
            !value(state.backdrop).empty())
            continue;
        problems->push_back(Narrow(skin) + ": the " + tag + " " + Narrow(value("name")) +
                            " looks the same " + state.state +
                            " as not (no picture, words colour or backdrop of its own)");
    }
}

// Which faces a clickable control shows, and the state each needs a face in.
void CheckControlFaces(const std::wstring& skin, const pugi::xml_node& node,
                       std::vector<std::string>* problems) {
    const std::string tag = LowerName(node.name());
    const std::map<std::string, std::wstring> attributes = AttributesOf(node);
    auto value = [&](const char* key) {
        const auto found = attributes.find(key);
        return found == attributes.end() ? std::wstring() : found->second;
    };
    if (!value("text").empty()) {
        if (tag == "option" && value("normalimage").empty())
            CheckWordOnlyOption(skin, node.name(), value, problems);
        return;
    }
    if (ImageHasFace(value("foreimage")) || ImageHasFace(value("bkimage")))
        return;
    std::vector<std::pair<const char*, const char*>> states = {
        {"normal", "normalimage"}, {"hot", "hotimage"}, {"pushed", "pushedimage"},
        {"disabled", "disabledimage"}};
    if (tag != "button")
        states.push_back({"selected", "selectedimage"});
    const std::wstring normal = value("normalimage");
    for (const auto& [state, key] : states) {
        const std::wstring own = value(key);
        if (ImageHasFace(own.empty() ? normal : own))
            continue;
        problems->push_back(Narrow(skin) + ": the " + node.name() + " " +
                            Narrow(value("name")) + " shows nothing when " + state +
                            " (no text, and no picture that is more than one flat colour)");
    }
}

}  // namespace

bool ImageHasFace(const std::wstring& imageString) {
    const std::wstring file = ImageFileOf(imageString);
    TImageInfo* loaded = file.empty() ? nullptr : CRenderEngine::LoadImage(file);
    if (loaded == nullptr)
        return false;
    bool varied = false;
    if (loaded->pBits != nullptr && loaded->nX > 0 && loaded->nY > 0) {
        const auto* pixels = reinterpret_cast<const uint32_t*>(loaded->pBits);
        const size_t count = static_cast<size_t>(loaded->nX) * static_cast<size_t>(loaded->nY);
        varied = std::any_of(pixels, pixels + count, [&](uint32_t px) { return px != pixels[0]; });
    }
    CRenderEngine::FreeImage(loaded);
    return varied;
}

std::vector<std::string> LintFaces(const std::vector<std::wstring>& files,
                                   const std::vector<CodeFaces>& byCode,
                                   const std::string& sourceFolder) {
    std::vector<std::string> problems;
    for (const std::wstring& file : files) {
        pugi::xml_document document;
        const std::string path = sourceFolder + "/" + Narrow(file);
        if (!document.load_file(path.c_str())) {
            problems.push_back(Narrow(file) + ": not readable XML at " + path);
            continue;
        }
        std::set<std::wstring> filled;
        for (const CodeFaces& faces : byCode) {
            if (faces.file == file)
                filled.insert(faces.names.begin(), faces.names.end());
        }
        for (const pugi::xpath_node& found : document.select_nodes("//*")) {
            const pugi::xml_node node = found.node();
            const std::string tag = LowerName(node.name());
            if (tag != "button" && tag != "option" && tag != "checkbox")
                continue;
            if (filled.count(win32::Utf8ToUtf16Lenient(node.attribute("name").value())) != 0)
                continue;
            CheckControlFaces(file, node, &problems);
        }
    }
    return problems;
}

std::wstring ImageFileOf(const std::wstring& imageString) {
    const size_t key = imageString.find(L"file='");
    if (key == std::wstring::npos)
        return imageString.find(L'=') == std::wstring::npos ? imageString : std::wstring();
    const size_t start = key + 6;
    const size_t end = imageString.find(L'\'', start);
    return end == std::wstring::npos ? std::wstring() : imageString.substr(start, end - start);
}

std::vector<std::string> LintSkins(const std::vector<SkinCheck>& checks,
                                   const std::string& sourceFolder) {
    std::vector<std::string> problems;
    HWND host = win32::CreateWindowWithProcedure(0, L"OxlaSkinLint", L"", WS_POPUP, 0, 0, 400,
                                                 400, nullptr, DefWindowProcW);
    for (const SkinCheck& check : checks) {
        CheckBuild(check, host, &problems);
        CheckImageAttributes(check, sourceFolder, &problems);
        for (const std::wstring& image : check.images)
            CheckImage(check.file, image, &problems);
    }
    DestroyWindow(host);
    return problems;
}

}  // namespace oxla_skin
