// The day-lessons pop-up (see day_course_window.h).
#include "day_course_window.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "ui/dialogs/message_box.h"
#include "ui/dialogs/opener_notice.h"
#include "app/player_launch.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "pages/common/wide_text.h"
#include "win32/resource.h"
#include "win32/window.h"

namespace {

using page_text::W;


// The finished replay's face (its icon and 打开, 58 x 28) at its own width, centred on the
// 70 x 26 button.
std::wstring DownImage(const wchar_t* state) {
    return L"file='Class_Course_Down_Complate_" + std::wstring(state) + L".png' dest='6,0,64,26'";
}

DayDownload StoredDownload(const std::string& uid) {
    CDbManager* db = CDbManager::GetInstance();
    if (db == nullptr) return {};
    const DownloadRecord record = db->GetDownloadRecord(uid);
    DayDownload stored;
    stored.fileExists = !record.uid.empty() && !record.filePath.empty() &&
                        FilePathIsExist(UTF8ToUTF16(record.filePath), false);
    stored.status = record.fileStatus;
    stored.filePath = record.filePath;
    return stored;
}

// What cannot be opened (no player, no program for the file) is told over `owner`, as the
// downloads page tells it.
void OpenOutside(HWND owner, const CourseAction& action) {
    using Kind = CourseAction::Kind;
    const std::wstring target = UTF8ToUTF16(action.target);
    switch (action.kind) {
        case Kind::kOpenWeb:
            if (!target.empty()) CSessionManager::SafeOpenUrl(target, 1, false);
            break;
        case Kind::kPlayGr:
            if (!PlayGrFile(target)) TellNoPlayer(owner);
            break;
        case Kind::kPlayCcr:
            if (!PlayCcrFile(target)) TellNoPlayer(owner);
            break;
        case Kind::kOpenFile: OpenLocalPathTellingFailure(owner, target); break;
        default: break;
    }
}

void FillButton(uikit::CControlUI* control, const CourseButtonView& view, UINT_PTR tag) {
    auto* button = dynamic_cast<uikit::CButtonUI*>(control);
    if (button == nullptr) return;
    button->SetEnabled(view.enabled);
    if (view.text) button->SetText(W(*view.text));
    if (view.tooltip) button->SetToolTip(W(*view.tooltip));
    if (view.openImages) {
        button->SetText(L"");  // the face says 打开 itself; the tip says the rest
        button->SetNormalImage(DownImage(L"nor"));
        button->SetHotImage(DownImage(L"hot"));
        button->SetPushedImage(DownImage(L"puh"));
    }
    button->SetTag(tag);
}

}  // namespace

DayCourseAddresses CDataCourseWnd::CurrentDayCourseAddresses() {
    return {ucApiDomain, liveDomain, mineDomain};
}

CDataCourseWnd::CDataCourseWnd(HWND classWnd, Deps deps)
    : m_classWnd(classWnd), m_deps(std::move(deps)) {}

CDataCourseWnd::~CDataCourseWnd() { m_flow.reset(); }

uikit::UILIB_RESOURCETYPE CDataCourseWnd::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CDataCourseWnd::GetResourceID() const { return MAKEINTRESOURCEW(114); }

uikit::CControlUI* CDataCourseWnd::Find(const wchar_t* name) {
    return m_PaintManager.FindControl(name);
}

bool CDataCourseWnd::ShowAt(HWND parent, std::function<void(bool)> dayButton, POINT point) {
    m_parent = parent;
    m_dayButton = std::move(dayButton);
    RECT parentRect{};
    GetWindowRect(parent, &parentRect);  // the parent has no frame: client = window
    const POINT screen{parentRect.left + point.x, parentRect.top + point.y};
    if (Create(parent, L"CDataCourseWnd",
               WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, WS_EX_TOOLWINDOW) ==
        nullptr) {
        LOG_ERROR << "the day-lessons window could not be made";
        return false;  // OnFinalMessage has deleted the object
    }
    ShowWindow(true);
    RECT own{};
    GetWindowRect(GetHWND(), &own);
    MoveWindow(GetHWND(), screen.x + 10, screen.y - 50, own.right - own.left,
               own.bottom - own.top, TRUE);
    return true;
}

void CDataCourseWnd::InitWindow() {
    ClassRequestPoster* poster = m_deps.poster;
    if (poster == nullptr) {
        m_ownPoster = std::make_unique<TokenBoundPoster>(GetHWND(), m_deps.ticket, m_token);
        poster = m_ownPoster.get();
    }
    m_flow = std::make_unique<DayCourseFlow>(*this, *poster, m_deps.addresses);
}

void CDataCourseWnd::LoadDayCourse(int64_t dayMs) {
    if (m_flow) m_flow->LoadDayCourse(dayMs);
}

const DayCourseTag* CDataCourseWnd::TagOf(UINT_PTR tag) const {
    return tag >= 1 && tag <= m_tags.size() ? m_tags[tag - 1].get() : nullptr;
}

UINT_PTR CDataCourseWnd::KeepTag(const std::optional<DayCourseTag>& tag) {
    if (!tag) return 0;
    m_tags.push_back(std::make_unique<DayCourseTag>(*tag));
    return m_tags.size();
}

void CDataCourseWnd::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr && m_flow) {
        const std::wstring& name = msg.pSender->GetName();
        if (name == L"close_btn_date_course_wnd") {
            PostMessage(WM_CLOSE);
        } else if (name == L"btn_course_play") {
            m_flow->OnCourseButton("btn_course_play", TagOf(msg.pSender->GetTag()));
        } else if (name == L"btn_course_down") {
            msg.pSender->SetEnabled(false);
            m_flow->OnCourseButton("btn_course_down", TagOf(msg.pSender->GetTag()));
        }
    }
    WindowImplBase::Notify(msg);
}

LRESULT CDataCourseWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_CLOSE) {
        // Replies still under way find the token revoked and are dropped where they arrive.
        m_token->Revoke();
        if (m_flow) m_flow->OnClose();
        DestroyWindow(GetHWND());  // OnFinalMessage deletes this object
        return 0;
    }
    if (uMsg == WM_HTTP_RESULT) {
        std::unique_ptr<HttpResultMsg> result = m_receiver.Take(lParam);
        if (result == nullptr) {
            LOG_ERROR << "param is NULL.";
        } else if (m_flow) {
            m_flow->HandleResult(*result);
        }
        return 0;
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CDataCourseWnd::OnFinalMessage(HWND hWnd) {
    // Also when the window went without WM_CLOSE (its owner was destroyed first).
    m_token->Revoke();
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

void CDataCourseWnd::ShowNoData(bool visible) {
    if (auto* panel = Find(L"ver_no_data")) panel->SetVisible(visible);
}

void CDataCourseWnd::SetClientHeight(int height) {
    RECT client{};
    GetClientRect(GetHWND(), &client);
    ResizeClient(client.right - client.left, height);
}

void CDataCourseWnd::AddCourseItem(const CourseItemView& item) {
    auto* list = dynamic_cast<uikit::CListUI*>(Find(L"list_course"));
    if (list == nullptr) return;
    uikit::CControlUI* row =
        m_builtItem ? m_itemBuilder.Create(nullptr, &m_PaintManager)
                    : m_itemBuilder.Create(L"Class_Date_Course_Item.xml", nullptr, nullptr,
                                           &m_PaintManager);
    if (row == nullptr) return;
    m_builtItem = true;
    list->Add(row);
    const auto find = [&](const wchar_t* name) {
        return m_PaintManager.FindSubControlByName(row, name);
    };
    if (auto* name = find(L"lab_course_name")) {
        name->SetText(W(item.courseName));
        name->SetToolTip(W(item.courseName));
    }
    if (auto* type = find(L"lab_class_name")) type->SetText(W(item.classTypeName));
    if (auto* time = find(L"lab_class_time")) time->SetText(W(item.time));
    if (auto* buttons = find(L"hor_buttons")) buttons->SetVisible(true);
    FillButton(find(L"btn_course_play"), item.play, KeepTag(item.play.tag));
    FillButton(find(L"btn_course_down"), item.down, KeepTag(item.down.tag));
    if (item.last) {
        if (auto* line = find(L"ctl_lastline")) line->SetVisible(false);
    }
}

void CDataCourseWnd::EnableDayButton(bool enabled) {
    if (m_dayButton) m_dayButton(enabled);
}

void CDataCourseWnd::HideWindow() { ShowWindow(false, false); }

void CDataCourseWnd::CloseWindow() { PostMessage(WM_CLOSE); }

void CDataCourseWnd::ShowMessageBox(const std::string& text) {
    if (m_deps.messageBox) {
        m_deps.messageBox(m_classWnd, text);
    } else {
        CMessageBoxWnd::Show(false, W(text), L"确定", m_classWnd, 1);
    }
}

void CDataCourseWnd::ShowActivationNotice(const std::string& text, const std::string& url,
                                          const std::string& caption) {
    if (m_deps.activationNotice) {
        m_deps.activationNotice(m_classWnd, text, url, caption);
    } else {
        CMessageClassStatusShow::Show(m_classWnd, W(text), W(url), W(caption));
    }
}

void CDataCourseWnd::Perform(const CourseAction& action) {
    if (action.kind == CourseAction::Kind::kRequestDown) {
        if (action.down) PostDownRequest(m_parent, *action.down);
        return;
    }
    if (m_deps.open) {
        m_deps.open(action);
    } else {
        OpenOutside(m_classWnd, action);  // the day window is hidden by now
    }
}

DayDownload CDataCourseWnd::LookupDownload(const std::string& uid) const {
    return m_deps.lookupDownload ? m_deps.lookupDownload(uid) : StoredDownload(uid);
}
