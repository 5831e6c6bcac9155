// What the audit windows share (see audit_wnd_base.h).
#include "audit_wnd_base.h"

#include "ui/controls/avatar_cache.h"
#include "app/base_util.h"
#include "app/client_log.h"
#include "ui/controls/edit_helpers.h"
#include "ui/controls/header_icon.h"
#include "ui/controls/list_container_element.h"
#include "app/log_redaction.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "app/manager/user/user_manager.h"
#include "pages/common/wide_text.h"
#include "win32/resource.h"
#include "win32/utf16.h"

namespace {

using page_text::W;

// What an avatar download's result carries besides its code and file.
struct AuditAvatarDone {
    AuditListType type = AuditListType::kHistory;
    std::string classNo;
};

// The list's colours: rows of records highlight, the message row does not.
void SetListColours(uikit::CListUI* list, bool records) {
    list->SetAttribute(L"itemhotbkcolor", records ? L"#ffedf9f3" : L"#FFFFFFFF");
    list->SetAttribute(L"itemselectedbkcolor", records ? L"#ffddf5e9" : L"#FFFFFFFF");
    list->SetAttribute(L"itemselectedtextcolor", L"#ffedf9f3");
}

void SetLabel(uikit::CControlUI* label, const std::string& text, bool tooltip) {
    if (label == nullptr)
        return;
    label->SetText(W(text));
    if (tooltip)
        label->SetToolTip(W(text));
}

std::string DefaultCacheFolder() {
    const std::string account = CUserManager::GetInstance()->GetAppDataAccount();
    return win32::Utf16ToUtf8Lenient(GetUserAppDataDir(account)) + "res/";
}

}  // namespace

uikit::CControlUI* IDialogBuilderCallbackAuditClassWnd::CreateControl(LPCWSTR pstrClass) {
    const std::wstring tag = pstrClass != nullptr ? pstrClass : L"";
    if (tag == L"OxlaListContainerElement")
        return new oxla_ui::COxlaListContainerElementUI();
    if (tag == L"OxlaHeaderUI")
        return new oxla_ui::CHeaderIconUI();
    return nullptr;
}

AuditWndBase::AuditWndBase(AuditCourseOwner* owner, std::string cs, AuditWndDeps deps)
    : m_owner(owner), m_cs(std::move(cs)), m_deps(std::move(deps)) {
    if (m_deps.ucApi.empty())
        m_deps.ucApi = ucApiDomain;
    if (m_deps.pictureBase.empty())
        m_deps.pictureBase = tupianDomain;
    if (!m_deps.ticket)
        m_deps.ticket = [] { return CUserManager::GetInstance()->GetUserInfo().ticket; };
    if (!m_deps.cacheFolder)
        m_deps.cacheFolder = DefaultCacheFolder;
    if (!m_deps.fetchPicture)
        m_deps.fetchPicture = oxla_ui::FetchAvatar;
    if (!m_deps.formatTime) {
        m_deps.formatTime = [](int64_t ms) {
            return UTF16ToUTF8(
                CSessionManager::GetInstance()->FormatMillisTime(ms, L"%04d-%02d-%02d %02d:%02d"));
        };
    }
    if (!m_deps.isLoadableImage) {
        m_deps.isLoadableImage = [](const std::string& path) { return IsValidImageFile(W(path)); };
    }
}

AuditWndBase::~AuditWndBase() {
    m_token->Revoke();
}

uikit::UILIB_RESOURCETYPE AuditWndBase::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR AuditWndBase::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

uikit::CControlUI* AuditWndBase::CreateControl(LPCWSTR pstrClass) {
    return m_rowCallback.CreateControl(pstrClass);
}

UINT AuditWndBase::RunModal(HWND parent) {
    if (Create(parent, GetWindowClassName(), WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
               WS_EX_TOOLWINDOW) == nullptr) {
        LOG_ERROR << LogName() << " could not be made";
        return 0;  // OnFinalMessage has deleted the object
    }
    CenterWindow();
    return ShowModal();  // the object is gone once it returns
}

void AuditWndBase::InitWindow() {
    m_receiver = std::make_unique<HttpResultReceiver>();
    const oxla_ui::FontStyle font = oxla_ui::DefaultFontStyle();
    m_PaintManager.SetDefaultFont(font.faceName, font.windowFontSize, font.bold != 0,
                                  font.underline != 0, font.italic != 0);
    const std::wstring teacher = CUserManager::GetInstance()->GetDefaultHeaderImage(false);
    if (!teacher.empty())
        m_PaintManager.AddImage(teacher);
    auto* show = Find(L"ver_show_attend_class");
    auto* loading = Find(L"ver_loading_attend_class");
    auto* gif = Find<uikit::CGifAnimUI>(L"gif_loading_attend_class");
    if (show != nullptr && loading != nullptr && gif != nullptr) {
        loading->SetVisible(true);
        show->SetVisible(false);
        gif->PlayGif();
    }
    OnControlsFound();
    LoadClassAuditList();
}

void AuditWndBase::LoadClassAuditList() {
    ClassRequestPoster* poster = m_deps.poster;
    if (poster == nullptr) {
        m_ownPoster = std::make_unique<TokenBoundPoster>(GetHWND(), m_deps.ticket, m_token);
        poster = m_ownPoster.get();
    }
    const ClassRequest request = BuildAuditListRequest(m_deps.ucApi, m_cs, ListsEndedClasses());
    LOG_DEBUG << LogName() << "::loadClassAuditList url:[" << RedactForLog(request.url) << "]";
    poster->Post(request, ListsEndedClasses() ? kResultLoadExpiredAudits : kResultLoadAudits, {});
}

void AuditWndBase::OnPostClassAuditHandle(const std::string& reply) {
    LOG_DEBUG << LogName() << "::OnPostClassAuditHandle reply:[" << RedactForLog(reply) << "]";
    ShowReply(ReadAuditListReply(reply));
}

UINT_PTR AuditWndBase::KeepRecord(const AuditRecord& record) {
    m_records.push_back(std::make_unique<AuditRecord>(record));
    return m_records.size();
}

const AuditRecord* AuditWndBase::RecordOf(UINT_PTR tag) const {
    return tag >= 1 && tag <= m_records.size() ? m_records[tag - 1].get() : nullptr;
}

void AuditWndBase::FillList(AuditListType type, const std::vector<AuditRecord>& records,
                            int64_t timeStamp) {
    auto* list = ListOf(type);
    if (list == nullptr)
        return;
    if (records.empty()) {
        uikit::CDialogBuilder builder;
        uikit::CControlUI* row =
            builder.Create(EmptyRowSkin(), nullptr, &m_rowCallback, &m_PaintManager);
        if (row != nullptr) {
            list->Add(row);
            SetLabel(m_PaintManager.FindSubControlByName(row, L"lab_audit_no_class_msg"),
                     AuditEmptyListText(type), false);
        }
        SetListColours(list, false);
        return;
    }
    for (const AuditRecord& record : records) {
        uikit::CControlUI* row =
            m_builtRow ? m_rowBuilder.Create(&m_rowCallback, &m_PaintManager)
                       : m_rowBuilder.Create(RowSkin(), nullptr, &m_rowCallback, &m_PaintManager);
        if (row == nullptr)
            continue;
        m_builtRow = true;
        row->SetTag(KeepRecord(record));
        list->Add(row);
        const auto find = [&](const wchar_t* name) {
            return m_PaintManager.FindSubControlByName(row, name);
        };
        SetLabel(find(L"lab_audit_name"), record.classNo, true);
        SetLabel(find(L"lab_audit_chapter"),
                 AuditChapterText(record.chapterOrder, record.classOrder), false);
        SetLabel(find(L"lab_audit_teacher"), record.teachName, true);
        SetLabel(find(L"lab_audit_time"), AuditTimeText(type, record, timeStamp, m_deps.formatTime),
                 false);
        SetRowAvatar(row, type, record);
    }
    SetListColours(list, true);
}

void AuditWndBase::SetRowAvatar(uikit::CControlUI* row, AuditListType type,
                                const AuditRecord& record) {
    auto* avatar = m_PaintManager.FindSubControlByName(row, L"header_audit_teacher");
    if (avatar == nullptr)
        return;
    const AuditAvatarPlan plan = PlanAuditAvatar(record.teacherSmallImg, m_deps.pictureBase,
                                                 m_deps.cacheFolder(), m_deps.isLoadableImage);
    switch (plan.kind) {
        case AuditAvatarPlan::Kind::kDefaultTeacher:
            avatar->SetBkImage(CUserManager::GetInstance()->GetDefaultHeaderImage(false));
            break;
        case AuditAvatarPlan::Kind::kCached:
            avatar->SetBkImage(W(plan.file));
            break;
        case AuditAvatarPlan::Kind::kDownload:
            avatar->SetBkImage(CUserManager::GetInstance()->GetDefaultUserHeaderImage());
            DownloadTeacherHeaderImage(type, record.classNo, plan.url);
            break;
    }
}

void AuditWndBase::DownloadTeacherHeaderImage(AuditListType type, const std::string& classNo,
                                              const std::string& url) {
    const HWND window = GetHWND();
    const std::string name = LogName();
    // The ended classes window has one list: its records name none.
    const std::string listType =
        ListsEndedClasses() ? "] " : "] listType:[" + std::to_string(static_cast<int>(type)) + "]";
    auto done = [window, token = m_token, type, classNo, url, name, listType](
                    int code, const std::string& path) {
        // SDK thread: forward only, and only to a window that is still there.
        LOG_ERROR << name << "::DownloadTeacherHeaderImageCallBack res_code:[" << code
                  << "] file_path:[" << path << listType << " classNo:[" << classNo
                  << "] teacherSmallImg:[" << RedactForLog(url) << "]";
        if (!token->IsOpen()) {
            LOG_ERROR << name << " has closed: the avatar of " << classNo << " is dropped";
            return;
        }
        auto message = std::make_unique<HttpResultMsg>(kResultTeacherAvatar, path);
        message->intValue = code;
        message->SetPayload(AuditAvatarDone{type, classNo});
        SendHttpResult(window, std::move(message));
    };
    if (!m_deps.fetchPicture(url, std::move(done))) {
        LOG_ERROR << LogName() << " could not start the avatar download of " << classNo;
    }
}

void AuditWndBase::OnDownloadTeacherHeaderImageCallBack(HttpResultMsg& result) {
    const AuditAvatarDone* done = result.GetPayload<AuditAvatarDone>();
    if (done == nullptr)
        return;
    if (result.intValue != 200) {
        LOG_ERROR << LogName() << "::OnDownloadTeacherHeaderImageCallBack 下载文件失败httpCode:["
                  << result.intValue << "] file_path:[" << result.data
                  << (ListsEndedClasses()
                          ? std::string()
                          : "] listType:[" + std::to_string(static_cast<int>(done->type)))
                  << "] classNo:[" << done->classNo << "]";
        return;
    }
    uikit::CListUI* list = ListOf(done->type);
    if (list == nullptr)
        return;
    for (int i = 0; i < list->GetCount(); ++i) {
        uikit::CControlUI* row = list->GetItemAt(i);
        const AuditRecord* record = RecordOf(row->GetTag());
        if (record == nullptr || record->classNo != done->classNo)
            continue;
        if (auto* avatar = m_PaintManager.FindSubControlByName(row, L"header_audit_teacher")) {
            avatar->SetBkImage(W(result.data));
        }
    }
}

void AuditWndBase::ShowLoaded(bool ok) {
    if (auto* has = Find(L"ver_has_attend_class"))
        has->SetVisible(ok);
    if (auto* none = Find(L"ver_no_attend_class"))
        none->SetVisible(!ok);
    if (auto* loading = Find(L"ver_loading_attend_class"))
        loading->SetVisible(false);
    if (auto* show = Find(L"ver_show_attend_class"))
        show->SetVisible(true);
    if (auto* gif = Find<uikit::CGifAnimUI>(L"gif_loading_attend_class"))
        gif->StopGif();
}

void AuditWndBase::EnableChoice(bool enabled) {
    if (auto* button = Find(L"btn_audit"))
        button->SetEnabled(enabled);
}

void AuditWndBase::Choose() {
    uikit::CListUI* list = ChosenList();
    if (list == nullptr || list->GetCount() == 0 || m_owner == nullptr)
        return;
    const int selected = list->GetCurSel();
    if (selected < 0 || selected >= list->GetCount())
        return;
    const AuditRecord* record = RecordOf(list->GetItemAt(selected)->GetTag());
    if (record == nullptr)
        return;  // the message row
    const AuditRecord chosen = *record;
    m_owner->LoadAuditCourse(chosen);
    m_owner->SaveAuditRecord(chosen);
    Close(IDOK);
}

void AuditWndBase::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender != nullptr && msg.sType == L"click") {
        const std::wstring& name = msg.pSender->GetName();
        if (name == L"btn_close") {
            Close(IDCANCEL);
            return;
        }
        if (name == L"btn_audit") {
            Choose();
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

LRESULT AuditWndBase::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_DESTROY) {
        // Completions still under way find the token revoked and drop their results.
        m_token->Revoke();
    } else if (uMsg == WM_HTTP_RESULT) {
        std::unique_ptr<HttpResultMsg> result = m_receiver ? m_receiver->Take(lParam) : nullptr;
        if (result == nullptr)
            return 0;
        if (result->name == (ListsEndedClasses() ? kResultLoadExpiredAudits : kResultLoadAudits)) {
            OnPostClassAuditHandle(result->data);
        } else if (result->name == kResultTeacherAvatar) {
            OnDownloadTeacherHeaderImageCallBack(*result);
        }
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void AuditWndBase::OnFinalMessage(HWND hWnd) {
    m_token->Revoke();
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}
