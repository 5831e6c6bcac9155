// Internal to compat/uikit's tests: a skinned window whose skin, builder callback and handlers a
// test chooses, with a log of the notifications it saw. Test threads only; the window object
// belongs to the test (or deletes itself when asked to).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "uikit/uikit.h"
#include "win32/resource.h"
#include "win32/utf16.h"

namespace uikit_test {

using namespace uikit;

inline std::string Narrow(const std::wstring& text) {
    return win32::Utf16ToUtf8Lenient(text);
}

// "type:sender" as the logs hold them.
inline std::string Describe(const TNotifyUI& msg) {
    return Narrow(msg.sType) + ":" + (msg.pSender ? Narrow(msg.pSender->GetName()) : "");
}

// A notifier that appends "<tag>/<type>:<sender>" to a shared log.
class Recorder : public INotifyUI {
public:
    Recorder(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}
    void Notify(TNotifyUI& msg) override { m_log->push_back(m_tag + "/" + Describe(msg)); }

private:
    std::string m_tag;
    std::vector<std::string>* m_log;
};

class TestWindow : public WindowImplBase {
public:
    std::wstring skin = L"login.xml";
    UILIB_RESOURCETYPE resourceType = UILIB_ZIPRESOURCE;
    std::wstring className = L"TestWindow";
    std::function<CControlUI*(LPCWSTR)> create;
    // Return true to handle the message (HandleMessage override / message filter).
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)> onMessage;
    std::function<bool(UINT, WPARAM, LPARAM, LRESULT*)> onFilter;
    std::function<void(TNotifyUI&)> onNotify;
    std::function<void()> onInit;
    std::vector<std::string> notifications;  // "type:sender"
    bool deleteOnFinal = false;
    bool* finalMessage = nullptr;

    LPCWSTR GetWindowClassName() const override { return className.c_str(); }
    std::wstring GetSkinFile() override { return skin; }
    UILIB_RESOURCETYPE GetResourceType() const override { return resourceType; }
    LPCWSTR GetResourceID() const override { return MAKEINTRESOURCEW(114); }
    CControlUI* CreateControl(LPCWSTR pstrClass) override {
        return create ? create(pstrClass) : nullptr;
    }
    void InitWindow() override {
        if (onInit)
            onInit();
    }
    void Notify(TNotifyUI& msg) override {
        notifications.push_back(Describe(msg));
        if (onNotify)
            onNotify(msg);
        WindowImplBase::Notify(msg);
    }
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override {
        LRESULT result = 0;
        if (onFilter && onFilter(uMsg, wParam, lParam, &result)) {
            bHandled = true;
            return result;
        }
        return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
    }
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override {
        LRESULT result = 0;
        if (onMessage && onMessage(uMsg, wParam, lParam, &result))
            return result;
        return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
    }
    void OnFinalMessage(HWND hWnd) override {
        WindowImplBase::OnFinalMessage(hWnd);
        if (finalMessage != nullptr)
            *finalMessage = true;
        if (deleteOnFinal)
            delete this;
    }

    // A popup at 0,0 sized by its skin.
    HWND CreatePopup(HWND owner = nullptr, DWORD style = WS_POPUP) {
        return Create(owner, L"test window", style, 0, 0, 0, 0, 0);
    }
    template <typename T = CControlUI>
    T* Find(const std::wstring& name) {
        return static_cast<T*>(m_PaintManager.FindControl(name));
    }
    CPaintManagerUI& Manager() { return m_PaintManager; }
};

}  // namespace uikit_test
