// The class window (see class_wnd.h).
#include "class_wnd.h"

#include <curl/curl.h>

#include <cwctype>
#include <filesystem>
#include <string>
#include <utility>

#include "app/base_util.h"
#include "class_wnd_logic.h"
#include "pages/myclass/panels/data_list_window.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "download/down_manager.h"
#include "download/down_messages.h"
#include "download/down_naming.h"
#include "ui/controls/edit_helpers.h"  // DefaultFontStyle
#include "pages/homework/homework_window.h"
#include "ui/dialogs/message_box.h"
#include "app/page_open.h"
#include "app/manager/session_manager.h"
#include "uikit/edit.h"
#include "uikit/menu.h"
#include "app/manager/user/user_manager.h"
#include "win32/messages.h"
#include "win32/resource.h"

HWND g_hClassWnd = nullptr;

namespace {

constexpr UINT kWindowIcon = 104;

bool g_messagesShown = false;  // the messages page's first show happened (UI thread)

class ManagerDownQueue : public DownQueueCalls {
public:
    void OnDownTaskEnd(const std::string& uid) override { CDownManager::OnDownTaskEnd(uid); }
    void DeleteDownloadingTask(const std::string& uid) override {
        CDownManager::DeleteDownloadingTask(uid);
    }
};

// The classes page as the window drives it.
class MyClassPageCalls : public ClassPageCalls {
public:
    explicit MyClassPageCalls(CMyClassUI& ui) : m_ui(ui) {}

    void SyncCourseTypeOptions() override { m_ui.Page().SyncCourseTypeOptions(); }
    void RefreshClasses() override { m_ui.Page().RefreshClasses(); }
    void SyncClassListCache() override { m_ui.Page().SyncClassListCache(); }
    void SetCurrentClassFromUc(const std::string& id) override {
        m_ui.Page().SetCurrentClassFromUc(id);
    }
    void CheckStaging(const DownParameter& param, int kind) override {
        m_ui.Lessons().CheckStaging(param, kind);
    }
    void OnDownComplateHnadle(LPARAM endCode, const std::string& uid) override {
        m_ui.Lessons().OnDownComplateHnadle(static_cast<int>(endCode), uid);
    }
    void OnClassProgressControl(int percent, const std::string& uid) override {
        m_ui.Page().OnClassProgressControl(percent, uid);
    }
    bool HandleResult(HttpResultMsg& result, WPARAM) override { return m_ui.HandleResult(result); }

private:
    CMyClassUI& m_ui;  // owned by the control tree, which outlives this adapter's use
};

RowDownload LookupRowDownload(const std::string& uid) {
    RowDownload row;
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord(uid);
    row.known = !record.uid.empty();
    std::error_code error;
    row.fileComplete = row.known && record.fileStatus == 1 &&
                       std::filesystem::is_regular_file(record.filePath, error);
    row.taskState = CDownManager::GetDownTaskState(uid);
    return row;
}

// "yy.mm.dd" of a service time in milliseconds.
std::string FormatLessonDay(int64_t ms) {
    const std::wstring full = CSessionManager::GetInstance()->FormatMillisTime(ms, L"%04d.%02d.%02d");
    return UTF16ToUTF8(full.size() == 10 ? full.substr(2) : full);
}

CMyClassUI* MakeClientClassPage(HWND window, uikit::CPaintManagerUI* manager,
                                ClassRequestPoster* poster,
                                const std::function<std::string()>& downloadFolder) {
    CMyClassUI::Deps deps;
    deps.downloadFolder = downloadFolder;
    deps.isShowTip = [] { return CSessionManager::GetInstance()->IsShowTip(); };
    deps.lookupDownload = &LookupRowDownload;
    deps.formatDay = &FormatLessonDay;
    deps.ticket = [] { return CUserManager::GetInstance()->GetUserInfo().ticket; };
    deps.poster = poster;
    deps.showHomeworkWait = [](HWND parent, const std::string& text) {
        CHomeWorkWmd::Show(parent, false, UTF8ToUTF16(text), 0);
    };
    // The data list window borrows the page that opens it; the page is made just below.
    auto page = std::make_shared<CMyClassUI*>(nullptr);
    deps.showClassDataList = [page, downloadFolder](HWND parent, const DownParameter& param) {
        CBigClassDataListShowUI::Deps listDeps;
        listDeps.downloadFolder = downloadFolder;
        CBigClassDataListShowUI::ShowModalOver(parent, *page, param, std::move(listDeps));
    };
    *page = new CMyClassUI(window, manager, deps);
    return *page;
}

bool EqualsIgnoringCase(const std::wstring& a, const wchar_t* b) {
    const std::wstring other = b;
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::towlower(a[i]) != std::towlower(other[i])) return false;
    }
    return true;
}

}  // namespace

CMyClassWnd::CMyClassWnd() : CMyClassWnd(Deps{}) {}

CMyClassWnd::CMyClassWnd(Deps deps)
    : m_deps(std::move(deps)), m_pending(std::make_shared<PendingRequests>()) {}

CMyClassWnd::~CMyClassWnd() {
    if (m_hWnd != nullptr && g_hClassWnd == m_hWnd) {
        g_hClassWnd = nullptr;
        CDownManager::SetClassWindow(nullptr);
    }
    DetachWindow();
    m_classCalls.reset();
    if (m_curlInitialised) curl_global_cleanup();
}

void CMyClassWnd::ResetMessagesFirstShowForTesting() { g_messagesShown = false; }

uikit::UILIB_RESOURCETYPE CMyClassWnd::GetResourceType() const { return uikit::UILIB_ZIPRESOURCE; }

LPCWSTR CMyClassWnd::GetResourceID() const { return MAKEINTRESOURCEW(114); }

DownQueueCalls& CMyClassWnd::DownQueue() {
    if (m_deps.downQueue != nullptr) return *m_deps.downQueue;
    if (!m_ownDownQueue) m_ownDownQueue = std::make_unique<ManagerDownQueue>();
    return *m_ownDownQueue;
}

uikit::CControlUI* CMyClassWnd::CreateControl(LPCWSTR pstrClass) {
    const std::wstring tag = pstrClass != nullptr ? pstrClass : L"";
    uikit::CPaintManagerUI* manager = &m_PaintManager;
    const auto make = [&](auto& factory, auto*& calls) -> uikit::CControlUI* {
        if (!factory) return new uikit::CContainerUI();  // the page is not part of this build
        auto made = factory(m_hWnd, manager);
        calls = made.calls;
        return made.control;
    };
    if (EqualsIgnoringCase(tag, L"MyClassUI")) {
        if (!m_classPoster) {
            m_classPoster = std::make_unique<TrackedClassRequestPoster>(
                m_hWnd, [] { return CUserManager::GetInstance()->GetUserInfo().ticket; },
                m_pending);
        }
        m_classPage = m_deps.classPage ? m_deps.classPage(m_hWnd, manager, m_classPoster.get())
                                       : MakeClientClassPage(m_hWnd, manager, m_classPoster.get(),
                                                             m_deps.downloadFolder);
        if (m_classPage != nullptr) {
            m_classCalls = std::make_unique<MyClassPageCalls>(*m_classPage);
            m_pages.classes = m_classCalls.get();
        }
        return m_classPage;
    }
    if (tag == L"MyVideoUI") return make(m_deps.videoPage, m_pages.video);
    if (tag == L"MyDateUI") return make(m_deps.datePage, m_pages.date);
    if (tag == L"MyNotesUI") return make(m_deps.notesPage, m_pages.notes);
    if (tag == L"MyDownUI") return make(m_deps.downPage, m_pages.downs);
    return nullptr;
}

void CMyClassWnd::InitWindow() {
    m_receiver = std::make_unique<HttpResultReceiver>();
    SetIcon(kWindowIcon);
    const oxla_ui::FontStyle font = oxla_ui::DefaultFontStyle();
    m_PaintManager.SetDefaultFont(font.faceName, font.windowFontSize, font.bold != 0,
                                  font.underline != 0, font.italic != 0);
    g_hClassWnd = m_hWnd;
    CDownManager::SetClassWindow(m_hWnd);
    m_curlInitialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
    for (int i = 0; i < 5; ++i) {
        m_options[i] = dynamic_cast<uikit::COptionUI*>(
            m_PaintManager.FindControl(UTF8ToUTF16(kTabOptions[i])));
    }
    m_tabs = dynamic_cast<uikit::CTabLayoutUI*>(m_PaintManager.FindControl(L"tab_class"));
    SelectTab(0);
}

void CMyClassWnd::SelectTab(int index) {
    if (!m_owner.Check()) return;
    for (uikit::COptionUI* option : m_options) {
        if (option == nullptr) return;
    }
    const std::string chosen = OptionOfTab(index);
    uikit::COptionUI* selected = nullptr;
    for (int i = 0; i < 5; ++i) {
        if (chosen == kTabOptions[i]) selected = m_options[i];
        else m_options[i]->Selected(false, false);
    }
    // Selected does nothing for an option already selected: the tab is shown already then.
    selected->Selected(true, true);
}

void CMyClassWnd::ShowTab(int index) {
    m_currentTab = index;
    if (m_tabs != nullptr) m_tabs->SelectItem(index);
    switch (index) {
        case 1:
            if (m_pages.classes != nullptr) {
                m_pages.classes->SyncCourseTypeOptions();
                m_pages.classes->RefreshClasses();
            }
            break;
        case 2:
            if (m_pages.video != nullptr) m_pages.video->InitVideoUI();
            break;
        case 3:
            if (m_pages.downs != nullptr) m_pages.downs->SelectDownloadingOption();
            break;
        case 4:
            if (m_pages.notes == nullptr) break;
            if (!g_messagesShown) {
                g_messagesShown = true;
                m_pages.notes->OnPageShow();
            }
            m_pages.notes->LoadNoReadNotesCount();
            m_pages.notes->SelectClassMsgOption();
            m_pages.notes->LoadClassMsgList(1);
            break;
        default:
            break;
    }
}

void CMyClassWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.sType == uikit::kNotifySelectChanged) {
        const int tab = TabOfOption(UTF16ToUTF8(msg.pSender->GetName()));
        auto* option = dynamic_cast<uikit::COptionUI*>(msg.pSender);
        // A group clears the other options with their own notification: only the one that
        // became selected switches.
        if (tab >= 0 && tab != m_currentTab && option != nullptr && option->IsSelected()) {
            ShowTab(tab);
        }
    } else if (msg.pSender != nullptr && msg.sType == uikit::kNotifyClick &&
               msg.pSender->GetName() == L"close_btn") {
        Close(1);
        return;
    }
    WindowImplBase::Notify(msg);
}

LRESULT CMyClassWnd::MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    if (uMsg == WM_MENUCLICK && wParam != 0) {
        OnMenuClick(reinterpret_cast<uikit::CControlUI*>(wParam));
    }
    return WindowImplBase::MessageHandler(uMsg, wParam, lParam, bHandled);
}

void CMyClassWnd::OnMenuClick(uikit::CControlUI* element) {
    const std::wstring name = element->GetName();
    if (name == L"class_name_menu") {
        const UINT_PTR tag = element->GetTag();
        if (tag > 0 && m_deps.setCurrentSkuId) m_deps.setCurrentSkuId(static_cast<int32_t>(tag));
        const std::wstring classStudentId = element->GetUserData();
        if (m_pages.classes != nullptr && !classStudentId.empty()) {
            m_pages.classes->SyncClassListCache();
            m_pages.classes->SetCurrentClassFromUc(UTF16ToUTF8(classStudentId));
        }
    } else if (name == L"sku_name_menu" && m_pages.video != nullptr) {
        const ClassInfo* info = m_pages.video->ClassOfSkuMenuTag(element->GetTag());
        if (info != nullptr && info->skuId > 0) m_pages.video->LoadVideosBySku(*info);
    }
}

namespace {

// Posts WM_CLOSE to the calendar's day pop-ups owned by the window in lParam.
BOOL CloseDayPopUp(HWND hwnd, LPARAM owner) {
    wchar_t name[32] = {};
    if (GetWindow(hwnd, GW_OWNER) == reinterpret_cast<HWND>(owner) &&
        GetClassNameW(hwnd, name, 32) > 0 && std::wstring(name) == L"CDataCourseWnd") {
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    }
    return TRUE;
}

}  // namespace

LRESULT CMyClassWnd::OnClose(UINT, WPARAM, LPARAM, bool& bHandled) {
    // A day pop-up goes with the window it opened from: left alone on the desktop, its
    // 下载回放 would download with the progress shown nowhere.
    EnumWindows(CloseDayPopUp, reinterpret_cast<LPARAM>(m_hWnd));
    // The window lives as long as the process: closing only hides it.
    ShowWindow(false, true);
    bHandled = true;
    return 0;
}

LRESULT CMyClassWnd::OnDestroy(UINT, WPARAM, LPARAM, bool& bHandled) {
    m_pending->DropAll();
    RunDeferredDownEnds();
    if (g_hClassWnd == m_hWnd) {
        g_hClassWnd = nullptr;
        CDownManager::SetClassWindow(nullptr);
    }
    bHandled = false;
    return 0;
}
