// The shell's folder browser. SHBrowseForFolderW asks the current picker for a folder and hands
// back an item list that SHGetPathFromIDListW turns into the folder's path; CoTaskMemFree frees
// it. The desktop picker is the display host's own chooser while one runs; otherwise it runs a
// dialog program (zenity) when one is installed and a display is present, and else picks nothing, so the caller keeps the folder it had. Tests install
// their own picker with SetFolderPickerForTesting. The call is modal: it returns when the
// dialog closes. Any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win32/types.h"

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
inline constexpr UINT BIF_RETURNFSANCESTORS = 0x0008;
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

// One picked folder. Opaque to callers: only SHGetPathFromIDListW and CoTaskMemFree read it.
struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND hwnd, UINT message, LPARAM lParam, LPARAM lpData);

struct BROWSEINFOW {
    HWND hwndOwner = nullptr;
    PCIDLIST_ABSOLUTE pidlRoot = nullptr;
    LPWSTR pszDisplayName = nullptr;  // MAX_PATH units, receives the folder's own name
    LPCWSTR lpszTitle = nullptr;
    UINT ulFlags = 0;
    BFFCALLBACK lpfn = nullptr;  // not called
    LPARAM lParam = 0;
    int iImage = 0;
    // This layer's own: the folder the picker opens in (null: the picker's choice).
    LPCWSTR pszStartFolder = nullptr;
};

// Null when the user cancelled (or no picker could be shown).
PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
// Copies the folder's path (at most MAX_PATH units with the terminator) to path; FALSE (and an
// empty path) for a null list or a path that does not fit.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE list, LPWSTR path);
// Frees memory the shell handed out (item lists); null is allowed.
void CoTaskMemFree(void* memory);

namespace win32 {

struct FolderPickRequest {
    HWND owner = nullptr;
    std::wstring title;
    UINT flags = 0;
    std::wstring startFolder;  // empty: the picker's choice
};

class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // The chosen folder's absolute path, or nothing when cancelled.
    virtual std::optional<std::wstring> Pick(const FolderPickRequest& request) = 0;
};

// The dialog program's argument vector for a request (program first).
std::vector<std::string> DialogProgramArguments(const std::string& program,
                                                const FolderPickRequest& request);

// Runs `program` (a zenity-compatible dialog: --file-selection --directory) when a display is
// present and the program can be found on PATH (or is a path); the first line it prints is the
// folder. Exit status other than 0 or an empty answer is a cancel. A dialog still open `boundMs`
// after it was started (the person walked away, or the program hangs) is closed as a cancel.
class DialogFolderPicker : public FolderPicker {
public:
    static constexpr int kDefaultBoundMs = 30 * 60 * 1000;

    explicit DialogFolderPicker(std::string program = "zenity", int boundMs = kDefaultBoundMs)
        : m_program(std::move(program)), m_boundMs(boundMs) {}
    std::optional<std::wstring> Pick(const FolderPickRequest& request) override;

private:
    std::string m_program;
    int m_boundMs;
};

// The desktop's picker: the one a display host installed (SetDesktopFolderPicker), else the
// dialog program's.
FolderPicker& DesktopFolderPicker();
// Installs the display's own picker (null: back to the dialog program); the previous one.
FolderPicker* SetDesktopFolderPicker(FolderPicker* picker);
FolderPicker& CurrentFolderPicker();
// Installs a picker (null restores the desktop one); returns the previous one.
FolderPicker* SetFolderPickerForTesting(FolderPicker* picker);

}  // namespace win32
