// The player's language bundles: which bundle "lang.dat" picks and the bundle's texts (our own
// resource files "lang/<CODE>/strings.ini" beside the program; its pictures are read by
// CBundleImages). Plain functions and records; any thread.
#pragma once

#include <map>
#include <string>

namespace player {

// String resource numbers of the frame: stored, never renumber.
enum : int {
    kStringTitle = 128,
    kStringPage0 = 129,
    kStringPage1 = 130,
    kStringLocalPage = 131,
    // The bundle's own pages and the open dialog's words.
    kStringErrorPage = 132,
    kStringOpeningPage = 133,
    kStringOpenTitle = 134,
    kStringFilterName = 135,
    kStringCancel = 136,
    kStringOpen = 137,
    // What the page views show when the web engine cannot be loaded.
    kStringNoWebEngine = 138,
};

// The bundle for a language code: case folded, "ZH_CN", "ZH_TW", "KO_KR", "JA_JP" (also "JA");
// anything else "EN_US".
std::string ChooseLanguageBundle(const std::string& code);
// The "current" key of section "global" in "<programDir>/lang.dat"; empty when absent.
std::string ReadLanguageCode(const std::string& programDir);

class CLanguageBundle {
public:
    // Loads the bundle for `code`; a bundle whose file is missing falls back to "EN_US". False
    // when not even that can be read (texts are then empty).
    bool Load(const std::string& programDir, const std::string& code);
    const std::string& Name() const { return m_name; }
    // The text of a string resource; empty when the bundle has none.
    std::string String(int id) const;
    // The text of a string resource, or `fallback` when the bundle has none.
    std::string String(int id, const std::string& fallback) const;

private:
    std::string m_name;
    std::map<int, std::string> m_strings;
};

// The address page view 0 starts at: the bundle's string 129, or "file://" and the file that
// string 131 names in the program folder when that file exists.
std::string StartPageAddress(const CLanguageBundle& bundle, const std::string& programDir);
// The "file://" address of the page that string `id` names in the program folder; of `fallback`
// (a page in the program folder) when the string is empty, leaves the folder or its file is
// missing.
std::string BundlePageAddress(const CLanguageBundle& bundle, const std::string& programDir, int id,
                              const std::string& fallback);

}  // namespace player
