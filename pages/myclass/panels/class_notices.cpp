// The class notices (see class_notices.h).
#include "class_notices.h"

#include <mutex>

#include "ui/controls/anim_layout.h"
#include "app/base_util.h"
#include "class_notice_logic.h"
#include "app/client_config.h"
#include "app/client_log.h"
#include "ui/controls/edit_helpers.h"
#include "app/log_redaction.h"
#include "app/service_domains.h"
#include "win32/input.h"
#include "win32/resource.h"
#include "win32/window.h"

namespace {

// The window each show operation made last, while it is open. UI thread.
CClassDelaySucceed* g_delaySucceed = nullptr;
CShowClassDelayInfo* g_delayInfo = nullptr;
CShowClassExpiredInfo* g_expiredInfo = nullptr;
CShowRedPackageInfo* g_redPackage = nullptr;
CSpecialTopicCourseReminder* g_specialTopic = nullptr;

constexpr char kRedPackageResult[] = "GetRedPackageContnet";
constexpr int kRedPackageTimeoutMs = 30000;

template <class T>
void Forget(T*& current, T* window) {
    if (current == window) current = nullptr;
}

bool IsClick(const uikit::TNotifyUI& msg, std::initializer_list<const wchar_t*> names) {
    if (msg.sType != L"click" || msg.pSender == nullptr) return false;
    for (const wchar_t* name : names) {
        if (msg.pSender->GetName() == name) return true;
    }
    return false;
}

// Raises a shown window above the others without moving or sizing it.
void BringToFront(HWND hwnd) {
    SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The base.

uikit::UILIB_RESOURCETYPE CClassNoticeWnd::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CClassNoticeWnd::GetResourceID() const { return MAKEINTRESOURCEW(114); }

void CClassNoticeWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    ForgetCurrent();
    delete this;
}

void CClassNoticeWnd::UseStartupFont(const wchar_t* richEditName) {
    const oxla_ui::FontStyle font = oxla_ui::DefaultFontStyle();
    m_PaintManager.SetDefaultFont(font.faceName, font.windowFontSize, font.bold != 0,
                                  font.underline != 0, font.italic != 0);
    auto* edit = dynamic_cast<uikit::CRichEditUI*>(m_PaintManager.FindControl(richEditName));
    if (edit != nullptr) {
        oxla_ui::SetRichEditCharFormat(edit, font.faceName, font.textSize, font.bold != 0,
                                       font.italic != 0, font.underline != 0, font.link != 0);
    }
}

void CClassNoticeWnd::SetContent(const wchar_t* richEditName, const std::wstring& text) {
    if (uikit::CControlUI* edit = m_PaintManager.FindControl(richEditName)) {
        edit->SetText(text);
    }
}

bool CClassNoticeWnd::CreateCentred(HWND owner) {
    if (Create(owner, L"", WS_POPUP | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW) == nullptr) {
        LOG_ERROR << "the notice window could not be made";
        return false;
    }
    CenterWindow();
    return true;
}

// ---------------------------------------------------------------------------------------
// The granted extension.

CClassDelaySucceed* CClassDelaySucceed::Current() { return g_delaySucceed; }
void CClassDelaySucceed::ForgetCurrent() { Forget(g_delaySucceed, this); }

void CClassDelaySucceed::InitWindow() { UseStartupFont(L"class_delay_succeed_msg_time"); }

void CClassDelaySucceed::Notify(uikit::TNotifyUI& msg) {
    if (IsClick(msg, {L"class_delay_succeed_btn_close", L"class_delay_succeed_btn_ok"})) {
        Close(1);
        return;
    }
    CClassNoticeWnd::Notify(msg);
}

UINT ShowClassDelaySucceed(const std::wstring& text, HWND owner) {
    auto* window = new CClassDelaySucceed();
    g_delaySucceed = window;
    if (!window->CreateCentred(owner)) return 0;
    window->SetContent(L"class_delay_succeed_msg_time", text);
    window->CenterWindow();
    return window->ShowModal();
}

// ---------------------------------------------------------------------------------------
// The notices at a point.

LRESULT CPointNoticeWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                        bool& bHandled) {
    bool close = false;
    if (uMsg == WM_KEYDOWN) {
        close = wParam == static_cast<WPARAM>(VK_ESCAPE) ||
                wParam == static_cast<WPARAM>(VK_RETURN);
    } else if (uMsg == WM_KILLFOCUS) {
        const HWND gaining = reinterpret_cast<HWND>(wParam);
        close = gaining != m_hWnd && (gaining == nullptr || GetParent(gaining) != m_hWnd);
    } else if (uMsg == WM_LBUTTONDOWN) {
        POINT cursor{};
        RECT rect{};
        GetCursorPos(&cursor);
        GetWindowRect(m_hWnd, &rect);
        close = cursor.x < rect.left || cursor.x >= rect.right || cursor.y < rect.top ||
                cursor.y >= rect.bottom;
    }
    if (close && !m_closePosted) {
        m_closePosted = true;
        PostMessage(WM_CLOSE);
    }
    if (close && uMsg == WM_KEYDOWN) {
        bHandled = true;  // the kit's own Esc handling would close a second time
        return TRUE;
    }
    return CClassNoticeWnd::MessageHandler(uMsg, wParam, lParam, bHandled);
}

UINT CPointNoticeWnd::RunAt(const wchar_t* richEditName, const std::wstring& text,
                            bool delayKind, int x, int y) {
    SetContent(richEditName, text);
    RECT rect{};
    GetWindowRect(m_hWnd, &rect);
    const std::optional<NoticeOrigin> at =
        NoticePosition(delayKind ? NoticeKind::kDelayInfo : NoticeKind::kExpiredInfo, x, y,
                       rect.right - rect.left, rect.bottom - rect.top);
    if (at) {
        SetWindowPos(m_hWnd, nullptr, at->left, at->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(true, true);
        BringToFront(m_hWnd);
    }
    return ShowModal();
}

CShowClassDelayInfo* CShowClassDelayInfo::Current() { return g_delayInfo; }
void CShowClassDelayInfo::ForgetCurrent() { Forget(g_delayInfo, this); }

void CShowClassDelayInfo::InitWindow() { UseStartupFont(L"class_delay_info_rich_edit_msg"); }

void CShowClassDelayInfo::Notify(uikit::TNotifyUI& msg) {
    if (IsClick(msg, {L"class_delay_info_btn_close"})) {
        Close(1);
        return;
    }
    CPointNoticeWnd::Notify(msg);
}

UINT ShowClassDelayInfo(const std::wstring& text, int x, int y) {
    auto* window = new CShowClassDelayInfo();
    g_delayInfo = window;
    if (!window->CreateCentred(nullptr)) return 0;
    return window->RunAt(L"class_delay_info_rich_edit_msg", text, true, x, y);
}

CShowClassExpiredInfo* CShowClassExpiredInfo::Current() { return g_expiredInfo; }
void CShowClassExpiredInfo::ForgetCurrent() { Forget(g_expiredInfo, this); }

void CShowClassExpiredInfo::InitWindow() { UseStartupFont(L"show_class_expired_rich_text"); }

void CShowClassExpiredInfo::Notify(uikit::TNotifyUI& msg) {
    if (IsClick(msg, {L"show_class_expired_close_btn"})) {
        Close(1);
        return;
    }
    CPointNoticeWnd::Notify(msg);
}

UINT ShowClassExpiredInfo(const std::wstring& text, int x, int y) {
    auto* window = new CShowClassExpiredInfo();
    g_expiredInfo = window;
    if (!window->CreateCentred(nullptr)) return 0;
    return window->RunAt(L"show_class_expired_rich_text", text, false, x, y);
}

// ---------------------------------------------------------------------------------------
// The red package.

// The window the request's completion may still reach: cleared when the window goes, so a
// late reply is dropped instead of being sent to a handle that may name another window.
struct CShowRedPackageInfo::ReplyGate {
    std::mutex mutex;
    HWND window = nullptr;  // guarded by mutex
};

CShowRedPackageInfo::CShowRedPackageInfo()
    : m_receiver(std::make_unique<HttpResultReceiver>()),
      m_gate(std::make_shared<ReplyGate>()) {}

CShowRedPackageInfo::~CShowRedPackageInfo() = default;

CShowRedPackageInfo* CShowRedPackageInfo::Current() { return g_redPackage; }
void CShowRedPackageInfo::ForgetCurrent() { Forget(g_redPackage, this); }

uikit::CControlUI* CShowRedPackageInfo::CreateControl(LPCWSTR pstrClass) {
    if (std::wstring(pstrClass) == L"AnimLayout") return new oxla_ui::AnimLayout();
    return nullptr;
}

void CShowRedPackageInfo::InitWindow() {
    UseStartupFont(L"show_red_package_info_content");
    if (IsUserEffectOn()) {
        // The effect moves the whole layout: the content may paint anywhere until it arrives.
        m_savedRichEditCorner = m_PaintManager.GetRichEditCorner();
        m_PaintManager.SetRichEditCorner(RECT{0, 0, 0, 0});
        m_background =
            dynamic_cast<oxla_ui::AnimLayout*>(m_PaintManager.FindControl(L"vlayout_background"));
    }
}

void CShowRedPackageInfo::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"windowinit" && m_background != nullptr) {
        m_background->StartEffect();
    }
    if (IsClick(msg, {L"show_red_package_info_btn_close"})) {
        Close(1);
        return;
    }
    CClassNoticeWnd::Notify(msg);
}

void CShowRedPackageInfo::RequestContent() {
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->window = m_hWnd;
    }
    const RedPackageRequest request =
        BuildRedPackageRequest(resourceAPIDomain, GetResourceTemplateId());
    HttpRequest http(request.url, std::string_view(request.body), ContentCompletion(request));
    http.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    http.AddHeader("charset", "utf-8");
    http.SetMethodAsPost();
    http.SetTimeout(kRedPackageTimeoutMs);
    m_request = http.Post();
}

HttpCompletion CShowRedPackageInfo::ContentCompletionForTesting() const {
    return ContentCompletion(RedPackageRequest{});
}

HttpCompletion CShowRedPackageInfo::ContentCompletion(const RedPackageRequest& request) const {
    return [gate = m_gate, request](bool ok, int code, const std::string& reply) {
        LOG_VERBOSE << "ret:[" << ok << "] response_code:[" << code << "] reply:["
                    << RedactForLog(reply) << "] szPostURL:[" << RedactForLog(request.url)
                    << "] szPostBody:[" << request.body << "]";
        HWND window = nullptr;
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            window = gate->window;
        }
        if (window == nullptr) {
            LOG_WARNING << "the red package window closed before its reply: dropped";
            return;
        }
        // Sent outside the lock: the window clears the gate on its own thread, which must
        // not wait for this thread while this thread waits for it.
        SendHttpResult(window, std::make_unique<HttpResultMsg>(kRedPackageResult, reply),
                       WM_RED_PACKAGE_RESULT);
    };
}

LRESULT CShowRedPackageInfo::OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    {
        std::lock_guard<std::mutex> lock(m_gate->mutex);
        m_gate->window = nullptr;
    }
    if (m_request != 0) HttpRequest::Remove(m_request);
    return CClassNoticeWnd::OnDestroy(uMsg, wParam, lParam, bHandled);
}

LRESULT CShowRedPackageInfo::HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam,
                                                 bool& bHandled) {
    if (uMsg == WM_RED_PACKAGE_RESULT) {
        std::unique_ptr<HttpResultMsg> result = m_receiver->Take(lParam);
        if (result != nullptr && result->name == kRedPackageResult) OnContent(result->data);
    }
    return CClassNoticeWnd::HandleCustomMessage(uMsg, wParam, lParam, bHandled);
}

void CShowRedPackageInfo::OnContent(const std::string& reply) {
    if (reply.empty()) {
        LOG_WARNING << "reply is empty";
        return;
    }
    LOG_DEBUG << "reply:[" << RedactForLog(reply) << "]";
    if (const std::optional<std::string> text = ReadRedPackageContent(reply)) {
        if (IsUserEffectOn()) m_PaintManager.SetRichEditCorner(m_savedRichEditCorner);
        SetContent(L"show_red_package_info_content", UTF8ToUTF16(*text));
    }
}

UINT ShowRedPackageInfo(HWND owner) {
    auto* window = new CShowRedPackageInfo();
    g_redPackage = window;
    if (!window->CreateCentred(owner)) return 0;
    window->RequestContent();
    return window->ShowModal();
}

// ---------------------------------------------------------------------------------------
// The special-topic picture.

CSpecialTopicCourseReminder* CSpecialTopicCourseReminder::Current() { return g_specialTopic; }
void CSpecialTopicCourseReminder::ForgetCurrent() { Forget(g_specialTopic, this); }

void CSpecialTopicCourseReminder::InitWindow() {
    m_closeButton = m_PaintManager.FindControl(L"special_topic_course_reminder_btn_close");
    m_image = m_PaintManager.FindControl(L"special_topic_course_reminder_bkimage");
}

void CSpecialTopicCourseReminder::Notify(uikit::TNotifyUI& msg) {
    if (IsClick(msg, {L"special_topic_course_reminder_btn_close"})) {
        ForgetCurrent();
        Close(1);
        return;
    }
    CClassNoticeWnd::Notify(msg);
}

UINT ShowSpecialTopicCourseReminder(const std::wstring& imagePath, HWND owner) {
    constexpr int kWidth = 260;
    constexpr int kHeight = 380;
    auto* window = new CSpecialTopicCourseReminder();
    g_specialTopic = window;
    if (!window->CreateCentred(owner)) return 0;
    if (window->m_image != nullptr) window->m_image->SetBkImage(imagePath);
    RECT over{};
    if (owner != nullptr && GetWindowRect(owner, &over)) {
        const int left = over.left + (over.right - over.left - kWidth) / 2;
        const int top = over.top + (over.bottom - over.top - kHeight) / 2;
        MoveWindow(window->GetHWND(), left, top, kWidth, kHeight, TRUE);
    }
    BringToFront(window->GetHWND());
    return window->ShowModal();
}

void CloseSpecialTopicCourseReminder() {
    if (g_specialTopic == nullptr) return;
    g_specialTopic->Close(1);
    g_specialTopic = nullptr;
}
