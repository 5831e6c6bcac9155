// The toast: a short text that fades out over its parent. At most one exists; a second call
// while it shows restarts it with the new text. UI thread only.
#pragma once

#include <string>

#include "dialog_logic.h"
#include "skin_window.h"

// Posted by the toast's timer to the toast: one fade step.
inline constexpr UINT WM_REMIND_FADE = 1134;
inline constexpr UINT_PTR kRemindFadeTimer = 3001;

class CSucceedRemindUI : public oxla_dialogs::SkinWindow {
public:
    LPCWSTR GetWindowClassName() const override { return L"CSucceedRemindUI"; }
    std::wstring GetSkinFile() override { return L"SucceedRemind.xml"; }
    // The kit's defaults: the file is found in the archive the earlier windows opened.
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_FILE; }
    LPCWSTR GetResourceID() const override { return L""; }
    void InitWindow() override;

    // Places the text and starts the fade with a tick every stepMs milliseconds.
    void Start(HWND parent, UINT stepMs, const std::wstring& text, int x, int y);

protected:
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    uikit::CControlUI* m_label = nullptr;
    ToastFade m_fade;
};

// Shows the toast over `parent` at its client point (x, y) and returns 0 when it has faded
// out (at once when an earlier toast was restarted instead).
int ShowSucceedRemind(HWND parent, UINT stepMs, const std::wstring& text, int x, int y);
