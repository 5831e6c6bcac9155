// Test-only: SignInPages that records each call as one line ("ShowSmsVerify:<session>", ...)
// and creates no controls. UI thread of the window, like the interface.
#pragma once

#include <string>
#include <vector>

#include "ui/login/signin_pages.h"

namespace oxla_signin {

class RecordingSignInPages : public SignInPages {
public:
    uikit::CControlUI* CreateControl(const std::wstring&, HWND, uikit::CPaintManagerUI*) override {
        return nullptr;
    }
    void ShowSmsVerify(const std::string& sessionId) override {
        calls.push_back("ShowSmsVerify:" + sessionId);
    }
    void ShowBindMobile(const std::string& sessionId) override {
        calls.push_back("ShowBindMobile:" + sessionId);
    }
    void ShowQrVerify() override { calls.push_back("ShowQrVerify"); }
    void StartQrSignIn() override { calls.push_back("StartQrSignIn"); }
    void StopQrPolls() override { calls.push_back("StopQrPolls"); }
    void PlaySignInAnimation() override { calls.push_back("PlaySignInAnimation"); }
    void ShowRememberedUsers(uikit::CControlUI* anchor) override {
        calls.push_back("ShowRememberedUsers:" +
                        std::string(anchor != nullptr ? "btn_users" : "none"));
    }

    bool Saw(const std::string& call) const {
        for (const std::string& c : calls)
            if (c == call)
                return true;
        return false;
    }

    std::vector<std::string> calls;
};

}  // namespace oxla_signin
