// Internal to ui/login: small helpers the sign-in window's files share (control access by
// kind, the records its results carry). UI thread, like the window.
#pragma once

#include <string>

#include "app/http_request.h"
#include "uikit/containers.h"
#include "uikit/controls.h"
#include "win32/types.h"

namespace oxla_signin::internal {

// A finished HTTP transfer as its completion saw it.
struct HttpStatus {
    bool ok = false;
    int code = 0;
};

// An IM login result as the SDK's thread forwarded it.
struct ImLoginResult {
    int code = 0;
    int step = 0;
    bool relogin = false;
};

inline std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

inline void SelectPage(uikit::CControlUI* tab, int page) {
    if (auto* layout = dynamic_cast<uikit::CTabLayoutUI*>(tab)) {
        layout->SelectItem(page);
    }
}

inline int CurrentPage(uikit::CControlUI* tab) {
    auto* layout = dynamic_cast<uikit::CTabLayoutUI*>(tab);
    return layout != nullptr ? layout->GetCurSel() : -1;
}

inline void SetSelected(uikit::CControlUI* option, bool selected, bool notify) {
    if (auto* control = dynamic_cast<uikit::COptionUI*>(option)) {
        control->Selected(selected, notify);
    }
}

inline bool IsSelected(uikit::CControlUI* option) {
    auto* control = dynamic_cast<uikit::COptionUI*>(option);
    return control != nullptr && control->IsSelected();
}

// The window's completion: logs the outcome (redacted) and only forwards it, as a result
// record named `name`, to the window's thread. Runs on the HTTP library's thread.
inline HttpCompletion MakeResultCompletion(HWND window, std::string name, UINT id) {
    return [window, name = std::move(name), id](bool ok, int code, const std::string& reply) {
        LogHttpCompletion(ok, code, reply);
        auto result = std::make_unique<HttpResultMsg>(name, reply);
        result->intValue = code;
        result->SetPayload(HttpStatus{ok, code});
        SendHttpResult(window, std::move(result), id);
    };
}

}  // namespace oxla_signin::internal
