// The placeholder sign-in window.
#include "placeholder_windows.h"

#include <stdio.h>

#include "client_log.h"
#include "message_box.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace {

constexpr UINT kShowBox = WM_APP + 1;

}  // namespace

PlaceholderWindows::~PlaceholderWindows() {
    if (m_poster != nullptr && IsWindow(m_poster)) {
        DestroyWindow(m_poster);
    }
}

bool PlaceholderWindows::ShowSignIn() {
    LOG_WARNING << "the sign-in window is not available in this build: showing a notice";
    if (m_poster == nullptr) {
        m_poster = win32::CreateWindowWithProcedure(
            0, L"OxlaFormPlaceholder", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message != kShowBox) {
                    return DefWindowProcW(hwnd, message, wParam, lParam);
                }
                CMessageBoxWnd::Show(false, L"登录窗口尚未接入，客户端将退出。", L"确定", nullptr,
                                     4);
                PostQuitMessage(0);
                return 0;
            });
    }
    if (m_poster == nullptr || !PostMessageW(m_poster, kShowBox, 0, 0)) {
        return false;
    }
    printf("OxlaForm: sign-in window shown\n");
    fflush(stdout);
    return true;
}

bool PlaceholderWindows::ShowUpdater(const UpdateOffer& /*offer*/) {
    return false;
}
