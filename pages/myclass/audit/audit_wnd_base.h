// Internal to pages/myclass: what the two audit windows share. A modal tool window over the
// my-classes page that asks the user API for audit classes, lists them with their teachers'
// avatars and hands the chosen record to the page (AuditCourseOwner), then closes. It deletes
// itself when its native window is destroyed and owns the records its rows' tags index; the
// owner page outlives it. UI thread of the page only; the request's and the downloads'
// completions run on the HTTP library's and the IM SDK's threads and only send a result to the
// window, and only while its delivery token is open (revoked when the window goes).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audit_logic.h"
#include "pages/common/day_course_poster.h"  // DeliveryToken, TokenBoundPoster
#include "uikit/list.h"
#include "uikit/uikit.h"

// What the windows read and call outside themselves; anything left empty takes the real one.
struct AuditWndDeps {
    ClassRequestPoster* poster = nullptr;      // null: the HTTP tools library, token-bound
    std::function<std::string()> ticket;       // the "d_t" cookie; null: the signed-in user's
    std::string ucApi;                         // ending in "/"; empty: "ucApiDomain"
    std::string pictureBase;                   // empty: "tupianDomain"
    std::function<std::string()> cacheFolder;  // ending in "/"; null: the account's "res/"
    // Starts a picture download; the completion runs once, on any thread. False: not started.
    std::function<bool(const std::string& url,
                       std::function<void(int code, const std::string& path)> done)>
        fetchPicture;                                   // null: the IM SDK's download
    std::function<std::string(int64_t ms)> formatTime;  // null: local "%04d-%02d-%02d %02d:%02d"
    std::function<bool(const std::string& path)> isLoadableImage;  // null: IsValidImageFile
};

// The rows' skin tags: "OxlaListContainerElement" and "OxlaHeaderUI" (compared exactly); any
// other tag is left to the kit.
class IDialogBuilderCallbackAuditClassWnd : public uikit::IDialogBuilderCallback {
public:
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;
};

class AuditWndBase : public uikit::WindowImplBase {
public:
    // Creates the window as a popup tool window owned by `parent`, centres it over the parent
    // and runs it modally. The closing code (IDOK after a choice), or 0 when the window could
    // not be made; either way the object is gone when this returns.
    UINT RunModal(HWND parent);

    // The record a row's tag stands for, or null (the message row).
    const AuditRecord* RecordOf(UINT_PTR tag) const;

    void InitWindow() override;
    void Notify(uikit::TNotifyUI& msg) override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override;

protected:
    AuditWndBase(AuditCourseOwner* owner, std::string cs, AuditWndDeps deps);
    ~AuditWndBase() override;  // the window deletes itself when destroyed

    std::wstring GetSkinFolder() override { return L""; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override;
    LPCWSTR GetResourceID() const override;
    void OnFinalMessage(HWND hWnd) override;

    // What each window adds.
    virtual bool ListsEndedClasses() const = 0;  // the request and its result name
    virtual void OnControlsFound() {}            // before the request goes out
    virtual void ShowReply(const AuditListReply& reply) = 0;
    virtual uikit::CListUI* ListOf(AuditListType type) = 0;
    virtual uikit::CListUI* ChosenList() = 0;  // the list "btn_audit" takes from
    virtual const wchar_t* RowSkin() const = 0;
    virtual const wchar_t* EmptyRowSkin() const = 0;
    // The window's name in its log records.
    virtual const char* LogName() const = 0;

    template <typename T = uikit::CControlUI>
    T* Find(const wchar_t* name) {
        return dynamic_cast<T*>(m_PaintManager.FindControl(name));
    }
    // Fills the list with one row per record, or the one message row when there is none.
    void FillList(AuditListType type, const std::vector<AuditRecord>& records, int64_t timeStamp);
    // The end of loading: the lists (ok) or the "no data" picture; the loading view goes.
    void ShowLoaded(bool ok);
    void EnableChoice(bool enabled);

private:
    void LoadClassAuditList();
    void OnPostClassAuditHandle(const std::string& reply);
    void SetRowAvatar(uikit::CControlUI* row, AuditListType type, const AuditRecord& record);
    void DownloadTeacherHeaderImage(AuditListType type, const std::string& classNo,
                                    const std::string& url);
    void OnDownloadTeacherHeaderImageCallBack(HttpResultMsg& result);
    void Choose();
    UINT_PTR KeepRecord(const AuditRecord& record);

    AuditCourseOwner* const m_owner;  // outlives this; may be null
    const std::string m_cs;
    AuditWndDeps m_deps;
    IDialogBuilderCallbackAuditClassWnd m_rowCallback;
    uikit::CDialogBuilder m_rowBuilder;  // keeps the row's markup after the first row
    bool m_builtRow = false;
    std::vector<std::unique_ptr<AuditRecord>> m_records;  // indexed by the rows' tags - 1
    std::unique_ptr<HttpResultReceiver> m_receiver;       // made on the window's thread
    std::unique_ptr<ClassRequestPoster> m_ownPoster;
    // Shared with the completions under way; revoked when the window goes. Declared last.
    std::shared_ptr<DeliveryToken> m_token = std::make_shared<DeliveryToken>();
};
