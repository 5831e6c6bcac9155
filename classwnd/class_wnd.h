// CMyClassWnd: the class window ("奥啦学习中心", skin "Class_Wnd.xml") that hosts the five tab
// pages, switches between them and delivers to them the service results (WM_HTTP_RESULT,
// through the result router) and the download queue's messages. Made once by the main panel
// and kept for the life of the process: closing only hides it. UI thread only (the thread that
// creates it). Owns the pages' adapters and the pending request ids; the pages themselves
// belong to the skin's control tree; borrows the download queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "class_wnd_pages.h"
#include "pages/myclass/myclass_window.h"  // CMyClassUI
#include "result_router.h"
#include "threadcheck/owner_thread.h"
#include "uikit/window.h"

// The process's class window, set by InitWindow; null until then and after the window is
// destroyed. The download queue sends its messages to it (CDownManager::SetClassWindow).
extern HWND g_hClassWnd;

class CMyClassWnd : public uikit::WindowImplBase {
public:
    // A page made for a skin tag: the control the skin holds and the interface the window
    // calls (owned by the control, or living at least as long as it).
    template <class Calls>
    struct MadePage {
        uikit::CControlUI* control = nullptr;
        Calls* calls = nullptr;
    };
    template <class Calls>
    using PageFactory = std::function<MadePage<Calls>(HWND, uikit::CPaintManagerUI*)>;

    struct Deps {
        // The classes page; empty: the real CMyClassUI with the client's sources. Its poster
        // is the window's own unless the factory gives the page another.
        std::function<CMyClassUI*(HWND, uikit::CPaintManagerUI*, ClassRequestPoster*)> classPage;
        // The other four; a tag without a factory gets an empty container (no page).
        PageFactory<DatePageCalls> datePage;
        PageFactory<VideoPageCalls> videoPage;
        PageFactory<DownPageCalls> downPage;
        PageFactory<NotesPageCalls> notesPage;
        // The main panel's current sku id, replaced by a pick in the class menu; empty: none.
        std::function<void(int32_t)> setCurrentSkuId;
        // Null: CDownManager.
        DownQueueCalls* downQueue = nullptr;
        // The download folder the classes page and its data list use; empty: the installed
        // source's (download_folder.h).
        std::function<std::string()> downloadFolder;
    };

    CMyClassWnd();
    explicit CMyClassWnd(Deps deps);
    ~CMyClassWnd() override;

    LPCWSTR GetWindowClassName() const override { return L"奥啦学习中心"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;

    // Selects the option of tab `index` with its notification (0 calendar, 2 videos,
    // 3 downloads; 1 and every other value the classes); only when all five options exist.
    // Owner thread only (refused elsewhere).
    void SelectTab(int index);
    // The tab shown: -1 until InitWindow has selected the calendar.
    int CurrentTab() const { return m_currentTab; }
    const ClassWndPages& Pages() const { return m_pages; }
    // The classes page; null when the skin has none.
    CMyClassUI* ClassPage() const { return m_classPage; }
    PendingRequests& Requests() { return *m_pending; }

    // The messages page's first show runs once per process; tests start it afresh.
    static void ResetMessagesFirstShowForTesting();

protected:
    std::wstring GetSkinFile() override { return L"Class_Wnd.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;
    LRESULT OnClose(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT OnDestroy(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;
    LRESULT HandleCustomMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    // Posted to itself: the recorded-lesson ends deferred out of WM_DOWN_END (see OnDownEnd).
    static constexpr UINT kMsgDeferredDownEnds = WM_USER + 1201;

    void ShowTab(int index);
    void OnMenuClick(uikit::CControlUI* element);
    void OnLinkNotify(LPARAM lParam);
    void OnHttpResult(WPARAM wParam, LPARAM lParam);
    void OnDownProgress(const std::string& uid, int percent);
    void OnDownEnd(const std::string& uid, LPARAM endCode);
    void RunDeferredDownEnds();
    DownQueueCalls& DownQueue();

    Deps m_deps;
    std::unique_ptr<DownQueueCalls> m_ownDownQueue;
    std::shared_ptr<PendingRequests> m_pending;
    std::unique_ptr<ClassRequestPoster> m_classPoster;
    std::unique_ptr<ClassPageCalls> m_classCalls;  // adapter over m_classPage
    CMyClassUI* m_classPage = nullptr;             // owned by the control tree
    ClassWndPages m_pages;
    uikit::COptionUI* m_options[5] = {};
    uikit::CTabLayoutUI* m_tabs = nullptr;
    int m_currentTab = -1;
    bool m_curlInitialised = false;
    // Finished recordings whose worker goes once the download queue's send has returned, each
    // followed by the queue's end of the uid.
    std::vector<std::string> m_deferredEnds;
    std::unique_ptr<HttpResultReceiver> m_receiver;
    threadcheck::OwnerThread m_owner;  // the constructing thread, which creates the window
};
