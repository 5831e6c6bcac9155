// The class data list window (see data_list_window.h).
#include "data_list_window.h"

#include <filesystem>

#include "ui/controls/avatar_cache.h"
#include "app/base_util.h"
#include "app/client_log.h"
#include "app/db_manager.h"
#include "app/manager/user/download_folder.h"
#include "download/down_manager.h"
#include "pages/common/file_launch.h"
#include "ui/controls/edit_helpers.h"  // DefaultFontStyle
#include "ui/controls/header_icon.h"
#include "pages/myclass/lessons/lesson_download.h"
#include "ui/dialogs/opener_notice.h"
#include "app/page_open.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"  // IsValidImageFile
#include "app/stats_requests.h"
#include "ui/dialogs/succeed_remind.h"
#include "app/manager/user/user_manager.h"
#include "pages/common/wide_text.h"
#include "win32/messages.h"
#include "win32/resource.h"
#include "win32/utf16.h"

namespace {

// The open window's handle: set in InitWindow, cleared when the window goes. At most one is
// open at a time (it is modal over the class window).
std::atomic<HWND> g_dataListWnd{nullptr};

using page_text::W;
std::string N(const std::wstring& text) {
    return win32::Utf16ToUtf8Lenient(text);
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}

void FillDefaults(CBigClassDataListShowUI::Deps& deps) {
    if (!deps.userId)
        deps.userId = [] { return CUserManager::GetInstance()->GetUserInfo().userId; };
    if (!deps.downloadRecord) {
        deps.downloadRecord = [](const std::string& uid) {
            return CDbManager::GetInstance()->GetDownloadRecord(uid);
        };
    }
    if (!deps.downloadFolder) {
        deps.downloadFolder = [] { return InstalledDownloadFolderSource().current(); };
    }
    if (!deps.postStatistics)
        deps.postStatistics = &TjPostSigned;
    if (!deps.trackPptDownload)
        deps.trackPptDownload = &TrackPptDownload;
    if (!deps.addDownTask) {
        deps.addDownTask = [](const LessonDownloadTask& task) {
            const int64_t scheduleId = task.currentScheduleId;
            const int standard = task.isStandardClass;
            CDownManager::AddDownTask(W(task.fileName), W(task.uid), W(task.fileUrl),
                                      W(task.scheduleSerialNum), W(task.lectureSerialNum),
                                      &scheduleId, &standard, 0, task.videoProvider,
                                      task.liveDownId);
        };
    }
}

}  // namespace

CBigClassDataListShowUI::Addresses CBigClassDataListShowUI::CurrentAddresses() {
    return {tupianDomain, ketangApiDomain, tongjiDomain};
}

CBigClassDataListShowUI::CBigClassDataListShowUI(CMyClassUI* page, const DownParameter& lesson,
                                                 Deps deps)
    : m_page(page), m_lesson(lesson), m_deps(std::move(deps)) {
    FillDefaults(m_deps);
    // A document the desktop's opener cannot open is told over this window.
    if (!m_deps.open) {
        m_deps.open = [this](const std::string& path) {
            OpenLocalPathTellingFailure(m_hWnd, W(path));
        };
    }
}

CBigClassDataListShowUI::~CBigClassDataListShowUI() = default;

UINT CBigClassDataListShowUI::ShowModalOver(HWND parent, CMyClassUI* page,
                                            const DownParameter& lesson, Deps deps) {
    auto* window = new CBigClassDataListShowUI(page, lesson, std::move(deps));
    if (window->Create(parent, L"CBigClassDataListShowUI", WS_POPUP | WS_CLIPCHILDREN,
                       WS_EX_TOOLWINDOW) == nullptr) {
        LOG_ERROR << "the class data list window could not be made";
        return 0;  // OnFinalMessage has deleted it
    }
    window->CenterWindow();
    return window->ShowModal();  // the window is destroyed, and the object gone, on return
}

HWND CBigClassDataListShowUI::Open(HWND parent) {
    if (Create(parent, L"CBigClassDataListShowUI", WS_POPUP | WS_CLIPCHILDREN | WS_VISIBLE,
               WS_EX_TOOLWINDOW) == nullptr) {
        LOG_ERROR << "the class data list window could not be made";
        return nullptr;
    }
    return GetHWND();
}

HWND CBigClassDataListShowUI::Current() {
    return g_dataListWnd.load();
}

void CBigClassDataListShowUI::PostSetButtonStatus(const std::string& uid, int status) {
    const HWND window = g_dataListWnd.load();
    if (window == nullptr)
        return;
    auto message = std::make_unique<HttpResultMsg>(kResultSetButtonStatus, uid);
    message->intValue = status;
    // A message still queued when the window goes is freed by the window (OnDestroying).
    if (PostMessageW(window, WM_HTTP_RESULT, 0, reinterpret_cast<LPARAM>(message.get()))) {
        message.release();
    }
}

uikit::UILIB_RESOURCETYPE CBigClassDataListShowUI::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CBigClassDataListShowUI::GetResourceID() const {
    return MAKEINTRESOURCEW(114);
}

uikit::CControlUI* CBigClassDataListShowUI::CreateControl(LPCWSTR pstrClass) {
    if (pstrClass != nullptr && std::wstring(pstrClass) == L"OxlaHeaderUI") {
        return new oxla_ui::CHeaderIconUI();
    }
    return nullptr;
}

uikit::CControlUI* CBigClassDataListShowUI::Find(const wchar_t* name) {
    return m_PaintManager.FindControl(name);
}

void CBigClassDataListShowUI::InitWindow() {
    m_owner.Bind();
    m_receiver = std::make_unique<HttpResultReceiver>();
    const oxla_ui::FontStyle font = oxla_ui::DefaultFontStyle();
    m_PaintManager.SetDefaultFont(font.faceName, font.windowFontSize, font.bold != 0,
                                  font.underline != 0, font.italic != 0);
    m_PaintManager.AddImage(CUserManager::GetInstance()->GetDefaultHeaderImage(false));
    g_dataListWnd.store(m_hWnd);
    m_header = Find(L"big_class_data_header");
    uikit::CControlUI* noData = Find(L"big_class_data_no_data_show");
    uikit::CControlUI* listShow = Find(L"big_class_data_data_list_show");
    if (noData != nullptr && listShow != nullptr) {
        noData->SetVisible(true);
        listShow->SetVisible(false);
    }
    FillList();
    LoadClassTeacherInfo();
}

bool CBigClassDataListShowUI::Downloaded(const std::string& uid) const {
    const DownloadRecord record = m_deps.downloadRecord(uid);
    return IsDataFileDownloaded(record, FileExists(record.filePath));
}

void CBigClassDataListShowUI::FillList() {
    auto* list = dynamic_cast<uikit::CListUI*>(Find(L"big_class_data_data_list"));
    if (list == nullptr)
        return;
    const std::vector<DataListRow> rows =
        BuildDataListRows(m_lesson.bigClassDataList, m_deps.addresses.tupian);
    for (const DataListRow& row : rows)
        AddRow(*list, row);
    if (m_rows.empty())
        return;
    list->SetAttribute(L"itemhotbkcolor", L"#ffedf9f3");
    list->SetAttribute(L"itemselectedbkcolor", L"#ffddf5e9");
    list->SetAttribute(L"itemselectedtextcolor", L"#ffedf9f3");
    if (auto* noData = Find(L"big_class_data_no_data_show"))
        noData->SetVisible(false);
    if (auto* listShow = Find(L"big_class_data_data_list_show"))
        listShow->SetVisible(true);
}

void CBigClassDataListShowUI::AddRow(uikit::CListUI& list, const DataListRow& row) {
    uikit::CControlUI* item = m_builtItem
                                  ? m_itemBuilder.Create(nullptr, &m_PaintManager)
                                  : m_itemBuilder.Create(L"Class_Big_Class_Data_List_Item.xml",
                                                         nullptr, nullptr, &m_PaintManager);
    if (item == nullptr) {
        LOG_ERROR << "the data list row could not be built uid:[" << row.uid << "]";
        return;
    }
    m_builtItem = true;
    list.Add(item);
    if (auto* label =
            m_PaintManager.FindSubControlByName(item, L"big_class_data_list_item_data_name")) {
        label->SetText(W(row.label));
        label->SetToolTip(W(row.label));
    }
    auto* button = m_PaintManager.FindSubControlByName(item, L"big_class_data_list_item_btn_down");
    if (button != nullptr && Downloaded(row.uid))
        button->SetText(W(kDataListOpenText));
    m_rowMap[row.uid] = item;
    if (row.fileName.empty()) {
        LOG_WARNING << "data file without a usable name uid:[" << row.uid << "]";
    }
    m_rows.push_back(std::make_unique<DataListRow>(row));
    if (button != nullptr)
        button->SetTag(m_rows.size());
}

void CBigClassDataListShowUI::LoadClassTeacherInfo() {
    const TeacherRequest request =
        BuildTeacherRequest(m_deps.addresses.ketangApi, m_deps.userId(), m_lesson);
    LOG_DEBUG << "url:[" << request.url << "]";
    const HWND window = m_hWnd;
    m_teacherRequest = PostSignedFormRequest(
        request.url, request.params,
        [window, alive = m_alive](bool ok, int responseCode, const std::string& reply) {
            LogHttpCompletion(ok, responseCode, reply);
            if (!alive->load()) {
                LOG_INFO << kResultTeacherInfo << " dropped: the data list window has closed";
                return;
            }
            SendHttpResult(window, std::make_unique<HttpResultMsg>(kResultTeacherInfo, reply));
        },
        kJsonRequestTimeoutMs);
}

LRESULT CBigClassDataListShowUI::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_HTTP_RESULT) {
        OnHttpResult(lParam);
        return 0;
    }
    if (uMsg == WM_DESTROY)
        OnDestroying();
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CBigClassDataListShowUI::OnHttpResult(LPARAM lParam) {
    std::unique_ptr<HttpResultMsg> result = m_receiver ? m_receiver->Take(lParam) : nullptr;
    if (result == nullptr) {
        LOG_ERROR << "param is NULL.";
        return;
    }
    if (!m_alive->load())
        return;  // sent while the window was going: dropped (and freed)
    switch (RouteDataListResult(result->name)) {
        case DataListResult::kTeacherInfo:
            OnTeacherInfo(result->data);
            break;
        case DataListResult::kTeacherImage:
            OnTeacherImage(result->intValue, result->data);
            break;
        case DataListResult::kSetButtonStatus:
            OnSetButtonStatus(result->intValue, result->data);
            break;
        case DataListResult::kOther:
            break;
    }
}

void CBigClassDataListShowUI::OnTeacherInfo(const std::string& reply) {
    LOG_DEBUG << "reply:[" << reply << "]";
    const std::optional<std::string> smallImg = ParseTeacherReply(reply);
    if (!smallImg || m_header == nullptr)
        return;
    SetTeacherImage(*smallImg);
}

void CBigClassDataListShowUI::SetTeacherImage(const std::string& url) {
    CUserManager* users = CUserManager::GetInstance();
    const std::string cached = oxla_ui::AvatarCachePath(users->GetAppDataAccount(), url);
    if (IsValidImageFile(W(cached))) {
        m_header->SetBkImage(W(cached));
        return;
    }
    m_header->SetBkImage(users->GetDefaultUserHeaderImage());
    const HWND window = m_hWnd;
    const bool started = oxla_ui::FetchAvatar(
        url, [window, url, alive = m_alive](int code, const std::string& path) {
            LOG_ERROR << "res_code:[" << code << "] file_path:[" << path << "] teacherSmallImg:["
                      << url << "]";
            if (!alive->load())
                return;
            auto message = std::make_unique<HttpResultMsg>(kResultTeacherImage, path);
            message->intValue = code;
            SendHttpResult(window, std::move(message));
        });
    if (!started) {
        LOG_WARNING << "teacher picture not fetched teacherSmallImg:[" << url << "]";
    }
}

void CBigClassDataListShowUI::OnTeacherImage(int code, const std::string& path) {
    if (code == 200 && m_header != nullptr) {
        m_header->SetBkImage(W(path));
        return;
    }
    LOG_ERROR << "下载文件失败httpCode:[" << code << "] file_path:[" << path << "]";
}

void CBigClassDataListShowUI::OnSetButtonStatus(int status, const std::string& uid) {
    const auto found = m_rowMap.find(uid);
    if (found == m_rowMap.end() || !IsDataListUid(uid))
        return;
    auto* button =
        m_PaintManager.FindSubControlByName(found->second, L"big_class_data_list_item_btn_down");
    if (button == nullptr)
        return;
    if (status == kDataListDownFinished)
        button->SetText(W(kDataListOpenText));
    button->SetEnabled(true);
}

void CBigClassDataListShowUI::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr &&
        m_owner.Check()) {
        const std::wstring& name = msg.pSender->GetName();
        if (name == L"big_class_data_btn_close") {
            Close(1);
            return;
        }
        if (name == L"big_class_data_list_item_btn_down") {
            OnRowButton(msg.pSender);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

void CBigClassDataListShowUI::OnRowButton(uikit::CControlUI* button) {
    const UINT_PTR tag = button->GetTag();
    if (tag < 1 || tag > m_rows.size())
        return;
    const DataListRow& row = *m_rows[tag - 1];
    const bool downloaded = Downloaded(row.uid);
    switch (DecideDataListClick(N(button->GetText()), row, downloaded)) {
        case DataListClick::kOpen:
            OpenDownloaded(m_deps.downloadRecord(row.uid).filePath);
            break;
        case DataListClick::kBackToDownload:
            button->SetText(W(kDataListDownText));
            button->SetEnabled(true);
            break;
        case DataListClick::kDownload:
            Download(button, row);
            break;
        case DataListClick::kNothing:
            break;
    }
}

void CBigClassDataListShowUI::Download(uikit::CControlUI* button, const DataListRow& row) {
    // The task is checked first: a name that cannot be stored is neither reported nor queued.
    const std::optional<LessonDownloadTask> task = DataListTask(row, m_deps.downloadFolder());
    if (!task) {
        LOG_WARNING << "download refused: unusable file name uid:[" << row.uid << "]";
        ShowSucceedRemind(m_hWnd, 40, W(kDataListNameRefusedText), 90, 35);
        return;
    }
    const std::string user = m_deps.userId();
    m_deps.postStatistics(DownloadStatsBody(user, m_lesson),
                          CoursewareStatsUrl(m_deps.addresses.tongji));
    m_deps.trackPptDownload(m_lesson.classId, row.fileName, m_lesson.courseId);
    m_deps.addDownTask(*task);
    button->SetEnabled(false);
}

void CBigClassDataListShowUI::OpenDownloaded(const std::string& path) {
    // Only documents and media open with their program: a downloaded program or script is
    // never started, its folder is shown instead.
    if (down_page::LaunchForFile(path) == down_page::FileLaunch::kOpenDocument) {
        m_deps.open(path);
        return;
    }
    LOG_INFO << "not opened by type, showing its folder. path:[" << path << "]";
    m_deps.open(down_page::FolderOfPath(path));
}

void CBigClassDataListShowUI::OnDestroying() {
    // Completions under way find the window closed and drop what they bring.
    m_alive->store(false);
    if (m_teacherRequest != 0)
        HttpRequest::Remove(m_teacherRequest);
    // Status results posted but not yet taken carry a record each: free them here. A WM_QUIT
    // met on the way is put back for the loop outside.
    MSG msg{};
    while (PeekMessageW(&msg, m_hWnd, WM_HTTP_RESULT, WM_HTTP_RESULT, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TakeHttpResultMsg(msg.lParam);
    }
}

void CBigClassDataListShowUI::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    HWND self = hWnd;
    g_dataListWnd.compare_exchange_strong(self, nullptr);
    delete this;
}
