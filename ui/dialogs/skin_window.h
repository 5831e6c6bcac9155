// Internal to ui/dialogs: the base of the client's skin-driven small windows, which take their
// layout from the skin archive (resource "ZIPRES" 114) and run modally as tool popups. Window's
// thread only, like the kit's windows.
#pragma once

#include <string>

#include "uikit/uikit.h"
#include "win32/resource.h"

namespace oxla_dialogs {

class SkinWindow : public uikit::WindowImplBase {
protected:
    std::wstring GetSkinFolder() override { return L""; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_ZIPRESOURCE; }
    LPCWSTR GetResourceID() const override { return MAKEINTRESOURCEW(114); }

    // Creates the window as a modal tool popup over `parent` (without one, kept on top),
    // centres it and runs it; the closing code, or 0 when the window could not be made.
    UINT RunModal(HWND parent, LPCWSTR title);

    // Takes the running window off the screen and hands the activation back to its owner (which
    // takes input again), as its close is about to: for a button that starts something and
    // closes the window. The modal run goes on until the close is served.
    void LeaveForOwner();

    // The process-wide default style (edit_helpers.h) as the paint manager's default font;
    // with `richText`, also as that rich edit's default character format. InitWindow.
    void ApplyDefaultFont(const wchar_t* richText = nullptr);

    template <typename T = uikit::CControlUI>
    T* Find(const wchar_t* name) {
        return dynamic_cast<T*>(m_PaintManager.FindControl(name));
    }
};

}  // namespace oxla_dialogs
