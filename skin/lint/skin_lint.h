// The skin lint: checks the client's skins as the windows will use them. Every skin builds with
// the kit from the open skin archive; every control name the code looks up is in its skin; every
// image string (in the skin or set by the code) names a file of the archive that decodes; every
// tag the kit does not know has a factory in the window's builder callback. Test and tool use;
// runs on the calling thread, which becomes the owner of a hidden window it creates.
#pragma once

#include <string>
#include <vector>

namespace oxla_skin {

struct SkinCheck {
    std::wstring file;                     // the skin's name in the archive
    std::vector<std::wstring> names;       // control names the code finds
    std::vector<std::wstring> images;      // image strings the code sets
    std::vector<std::wstring> customTags;  // tags the window's callback (or a registration) makes
};

// The problems found, one line each, "<skin>: <what>"; empty when every check passes.
// `sourceFolder` is the folder the archive was packed from (its XML is read for the image
// attributes); the archive itself must be open (skin_archive.h).
std::vector<std::string> LintSkins(const std::vector<SkinCheck>& checks,
                                   const std::string& sourceFolder);

// Buttons (and options, check boxes) whose words or picture the code sets at run time, so
// their skin may leave them blank.
struct CodeFaces {
    std::wstring file;                // the skin's name in the archive
    std::vector<std::wstring> names;  // the controls the code fills
};

// Every clickable control (Button, Option, CheckBox) of each skin in `files` has a visible face
// in every state it can be in (normal, hot, pushed, disabled, and selected for options and
// check boxes): a non-empty text, or a picture for that state (its own, else the normal one),
// a fore image or a background image that decodes and is not one flat colour. The problems, one
// line each; the archive must be open and `sourceFolder` is the folder it was packed from.
std::vector<std::string> LintFaces(const std::vector<std::wstring>& files,
                                   const std::vector<CodeFaces>& byCode,
                                   const std::string& sourceFolder);

// True when the image string names a picture of the archive that decodes and has at least two
// different pixels (a blank or one-colour picture shows nothing a person can read).
bool ImageHasFace(const std::wstring& imageString);

// The file an image string names: the whole string, or its file='...' value; empty when a
// file= value is not closed.
std::wstring ImageFileOf(const std::wstring& imageString);

}  // namespace oxla_skin
