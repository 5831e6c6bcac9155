// The my-classes page's small modal notices: the granted extension (CClassDelaySucceed), the
// offer of one and the end of the service period next to the control that caused them
// (CShowClassDelayInfo, CShowClassExpiredInfo), the exam red package's content
// (CShowRedPackageInfo, which asks the resource API itself) and the special-topic picture
// (CSpecialTopicCourseReminder). Each show operation builds its window on the heap, runs it
// modally and returns its closing code (0 when the window could not be made); the window
// deletes itself on its final message. UI thread only. Skins come from the client's archive.
#pragma once

#include <memory>
#include <string>

#include "class_notice_logic.h"  // RedPackageRequest
#include "app/http_request.h"
#include "uikit/uikit.h"

namespace oxla_ui {
class AnimLayout;
}

// Sent by the red-package request's completion to its window: lParam an HttpResultMsg.
inline constexpr UINT WM_RED_PACKAGE_RESULT = 1136;

// The skinned base: the skin archive (resource "ZIPRES" 114) and self-deletion.
class CClassNoticeWnd : public uikit::WindowImplBase {
protected:
    std::wstring GetSkinFolder() override { return L""; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;
    // Clears the class's current-window pointer when it still names this window, then
    // deletes the object.
    void OnFinalMessage(HWND hWnd) override;
    virtual void ForgetCurrent() = 0;
    // The start-up font for the window and for the content rich edit `name`.
    void UseStartupFont(const wchar_t* richEditName);
    // The content rich edit's text (nothing when the skin lacks it).
    void SetContent(const wchar_t* richEditName, const std::wstring& text);
    // Creates the window (popup, clip children, tool window) and centres it; false when it
    // could not be made (the object is gone then).
    bool CreateCentred(HWND owner);
};

class CClassDelaySucceed : public CClassNoticeWnd {
public:
    static CClassDelaySucceed* Current();
    LPCWSTR GetWindowClassName() const override { return L"CClassDelaySucceed"; }
    std::wstring GetSkinFile() override { return L"Class_Delay_Succeed.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

private:
    friend UINT ShowClassDelaySucceed(const std::wstring& text, HWND owner);
    void ForgetCurrent() override;
};

// The two notices at a point: they close themselves on Esc or Enter, when the focus goes to
// another window, and on a left press outside their rectangle (a press they receive while
// they hold the capture).
class CPointNoticeWnd : public CClassNoticeWnd {
public:
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

protected:
    // Text, placement by NoticePosition, shown topmost in the foreground, modal run.
    UINT RunAt(const wchar_t* richEditName, const std::wstring& text, bool delayKind, int x,
               int y);

private:
    bool m_closePosted = false;
};

class CShowClassDelayInfo : public CPointNoticeWnd {
public:
    static CShowClassDelayInfo* Current();
    LPCWSTR GetWindowClassName() const override { return L"CShowClassDelayInfo"; }
    std::wstring GetSkinFile() override { return L"ShowClassDelayInfo.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

private:
    friend UINT ShowClassDelayInfo(const std::wstring& text, int x, int y);
    void ForgetCurrent() override;
};

class CShowClassExpiredInfo : public CPointNoticeWnd {
public:
    static CShowClassExpiredInfo* Current();
    LPCWSTR GetWindowClassName() const override { return L"CShowClassExpiredInfo"; }
    std::wstring GetSkinFile() override { return L"ShowClassExpiredInfo.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

private:
    friend UINT ShowClassExpiredInfo(const std::wstring& text, int x, int y);
    void ForgetCurrent() override;
};

class CShowRedPackageInfo : public CClassNoticeWnd {
public:
    CShowRedPackageInfo();
    ~CShowRedPackageInfo() override;
    static CShowRedPackageInfo* Current();
    LPCWSTR GetWindowClassName() const override { return L"CShowRedPackageInfo"; }
    std::wstring GetSkinFile() override { return L"ShowRedPackageInfo.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    // "AnimLayout" gives the effect layout; other tags nothing.
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;
    // The content request's completion as this window posts it (any thread may call it).
    HttpCompletion ContentCompletionForTesting() const;

protected:
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    friend UINT ShowRedPackageInfo(HWND owner);
    struct ReplyGate;
    void ForgetCurrent() override;
    // Posts the content request; its completion reaches this window only while it is open.
    void RequestContent();
    HttpCompletion ContentCompletion(const RedPackageRequest& request) const;
    void OnContent(const std::string& reply);

    oxla_ui::AnimLayout* m_background = nullptr;  // in the control tree
    // The manager's rich-edit corner before the effect cleared it; restored with the content.
    RECT m_savedRichEditCorner{};
    std::unique_ptr<HttpResultReceiver> m_receiver;
    std::shared_ptr<ReplyGate> m_gate;  // shared with the request's completion
    HttpRequestID m_request = 0;
};

class CSpecialTopicCourseReminder : public CClassNoticeWnd {
public:
    static CSpecialTopicCourseReminder* Current();
    LPCWSTR GetWindowClassName() const override { return L"CSpecialTopicCourseReminder"; }
    std::wstring GetSkinFile() override { return L"Class_Topic_Picture.xml"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;

private:
    friend UINT ShowSpecialTopicCourseReminder(const std::wstring& imagePath, HWND owner);
    void ForgetCurrent() override;

    uikit::CControlUI* m_closeButton = nullptr;
    uikit::CControlUI* m_image = nullptr;
};

UINT ShowClassDelaySucceed(const std::wstring& text, HWND owner);
UINT ShowClassDelayInfo(const std::wstring& text, int x, int y);
UINT ShowClassExpiredInfo(const std::wstring& text, int x, int y);
UINT ShowRedPackageInfo(HWND owner);
UINT ShowSpecialTopicCourseReminder(const std::wstring& imagePath, HWND owner);
// Closes the open special-topic reminder with code 1 and forgets it; nothing when none is open.
void CloseSpecialTopicCourseReminder();
