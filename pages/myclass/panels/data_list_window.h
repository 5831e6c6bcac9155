// CBigClassDataListShowUI: the class data list window of a lesson whose courseware is a list of
// data files ("Class_Big_Class_Data_List.xml"). It lists the files, queues a file's download or
// opens it once downloaded, and shows the class teacher's picture, which it asks the classroom
// API for. It maps the decisions of data_list_logic.h onto the skin and decides nothing itself.
// UI thread of the class window only (checked); it deletes itself when destroyed. Borrows the
// page that opened it; owns its copy of the lesson's parameter and its rows' records, which
// the row buttons' tags index.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data_list_logic.h"
#include "app/http_request.h"
#include "threadcheck/owner_thread.h"
#include "uikit/uikit.h"

class CMyClassUI;

class CBigClassDataListShowUI : public uikit::WindowImplBase {
public:
    // The service base addresses the window builds its addresses from.
    struct Addresses {
        std::string tupian;     // picture service, no trailing "/"
        std::string ketangApi;  // classroom API, trailing "/"
        std::string tongji;     // statistics service
    };
    static Addresses CurrentAddresses();

    // What the window reaches outside itself; each left empty is the client's own (the signed-
    // in user, the download records of the database, the statistics posts, the download queue,
    // the shell).
    struct Deps {
        Addresses addresses = CurrentAddresses();
        std::function<std::string()> userId;
        std::function<DownloadRecord(const std::string& uid)> downloadRecord;
        std::function<std::string()> downloadFolder;
        std::function<void(const std::string& body, const std::string& url)> postStatistics;
        std::function<void(const std::string& classId, const std::string& name,
                           const std::string& courseId)>
            trackPptDownload;
        std::function<void(const LessonDownloadTask& task)> addDownTask;
        std::function<void(const std::string& path)> open;  // a file or a folder
    };

    // `page` may be null; it is only borrowed (it outlives the modal window).
    CBigClassDataListShowUI(CMyClassUI* page, const DownParameter& lesson, Deps deps);

    // Creates the window owned by `parent`, centred over it, and runs it modally until it is
    // closed; returns the close code (1 for the close button, 0 when it could not be made). The
    // window object is gone when this returns. UI thread.
    static UINT ShowModalOver(HWND parent, CMyClassUI* page, const DownParameter& lesson,
                              Deps deps);
    // Creates and shows the window owned by `parent` without a modal run (the caller's loop
    // serves it). Null when it could not be made: the object is gone then. UI thread.
    HWND Open(HWND parent);

    // The open data list window, null when none is (any thread).
    static HWND Current();
    // When a data list window is open, posts it the result "SetButtonStatus" with the uid and
    // a download's end code (101 finished, 102 removed); nothing otherwise. Any thread.
    static void PostSetButtonStatus(const std::string& uid, int status);

    CMyClassUI* Page() const { return m_page; }

    LPCWSTR GetWindowClassName() const override { return L"CBigClassDataListShowUI"; }
    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;
    void OnFinalMessage(HWND hWnd) override;

protected:
    std::wstring GetSkinFolder() override { return L""; }
    std::wstring GetSkinFile() override { return L"Class_Big_Class_Data_List.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;

private:
    ~CBigClassDataListShowUI() override;  // the window deletes itself when destroyed

    uikit::CControlUI* Find(const wchar_t* name);
    bool Downloaded(const std::string& uid) const;
    void FillList();
    void AddRow(uikit::CListUI& list, const DataListRow& row);
    void LoadClassTeacherInfo();
    void OnHttpResult(LPARAM lParam);
    void OnTeacherInfo(const std::string& reply);
    void SetTeacherImage(const std::string& url);
    void OnTeacherImage(int code, const std::string& path);
    void OnSetButtonStatus(int status, const std::string& uid);
    void OnRowButton(uikit::CControlUI* button);
    void Download(uikit::CControlUI* button, const DataListRow& row);
    void OpenDownloaded(const std::string& path);
    void OnDestroying();

    CMyClassUI* const m_page;  // borrowed: the page outlives the modal window
    const DownParameter m_lesson;
    Deps m_deps;
    uikit::CDialogBuilder m_itemBuilder;  // keeps the row's markup after the first row
    bool m_builtItem = false;
    std::vector<std::unique_ptr<DataListRow>> m_rows;    // the row buttons' tags: index + 1
    std::map<std::string, uikit::CControlUI*> m_rowMap;  // uid -> row, in the list
    uikit::CControlUI* m_header = nullptr;
    HttpRequestID m_teacherRequest = 0;
    std::unique_ptr<HttpResultReceiver> m_receiver;
    threadcheck::OwnerThread m_owner;
    // Open while the window lives; the teacher request's and the picture download's
    // completions hold it and drop their results once it is closed. Declared last.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};
