// The downloads page's notifications: opening files and folders, deleting finished rows, and
// the begin, pause and delete buttons of unfinished ones (see down_page.h).
#include "down_page.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "download/down_manager.h"
#include "ui/dialogs/opener_notice.h"
#include "app/page_open.h"
#include "app/player_launch.h"
#include "uikit/controls.h"
#include "win32/messages.h"

namespace {

constexpr int kWarningKind = 3;
constexpr int kQuestionKind = 2;

bool FileExists(const std::string& path) {
    return !path.empty() && FilePathIsExist(UTF8ToUTF16(path), false);
}

}  // namespace

void CMyDownUI::Notify(uikit::TNotifyUI& msg) {
    if (!m_owner.Check())
        return;
    uikit::CControlUI* sender = msg.pSender;
    if (sender == nullptr || !IsOwnControl(sender))
        return;
    const std::wstring name = sender->GetName();
    if (msg.sType == L"click") {
        OnClick(sender, name);
    } else if (msg.sType == L"selectchanged") {
        auto* option = dynamic_cast<uikit::COptionUI*>(sender);
        if (option == nullptr || !option->IsSelected())
            return;  // the one cleared
        if (name == L"opn_down_loaded")
            ShowLibsPage(0);
        if (name == L"opn_down_loading")
            ShowLibsPage(1);
    } else if (msg.sType == L"itemactivate" && name == L"list_item_down_loaded") {
        if (const down_page::FinishedRow* view = FinishedRowOf(sender)) {
            const std::string path = view->filePath;  // the launch may pump messages
            OpenFinishedFile(path);
        }
    } else if (msg.sType == L"textchanged" && name == L"edt_search") {
        SearchDownloaded(UTF16ToUTF8(sender->GetText()));
    }
}

void CMyDownUI::OnClick(uikit::CControlUI* sender, const std::wstring& name) {
    const std::string userData = UTF16ToUTF8(sender->GetUserData());
    if (name == L"btn_down_file") {
        OpenFinishedFile(userData);
    } else if (name == L"btn_down_dict") {
        if (!userData.empty() && FilePathIsExist(UTF8ToUTF16(userData), true)) {
            OpenWithDesktop(userData, true);
        }
    } else if (name == L"btn_down_delete") {
        DeleteFinishedRow(sender);
    } else if (name == L"btn_down_more") {
        ++m_pageIndex;
        LoadDownloadedList(true);
    } else if (name == L"btn_down_begin") {
        BeginTask(userData);
    } else if (name == L"btn_down_pause") {
        PauseTask(userData);
    } else if (name == L"btn_down_close") {
        RemoveTask(userData);
    }
}

void CMyDownUI::ShowLibsPage(int page) {
    if (auto* tab = dynamic_cast<uikit::CTabLayoutUI*>(Child(L"tab_down_libs"))) {
        tab->SelectItem(page);
    }
    if (page == 0) {
        LoadDownloadedList(false);
    } else {
        LoadDownloadingList();
    }
}

void CMyDownUI::SelectDownloadingOption() {
    if (!m_owner.Check())
        return;
    auto* option = dynamic_cast<uikit::COptionUI*>(Child(L"opn_down_loading"));
    if (option == nullptr)
        return;
    if (option->IsSelected()) {
        ShowLibsPage(1);  // selecting it again sends nothing: rebuild all the same
    } else {
        option->Selected(true, true);
    }
}

// A missing file is reported; recordings go to their players; documents and media to the
// desktop's opener; any other file is not run: its folder opens instead.
void CMyDownUI::OpenFinishedFile(const std::string& path) {
    if (!FileExists(path)) {
        Ask(false, L"文件已删除或移动位置!", kWarningKind);
        return;
    }
    const std::wstring wide = UTF8ToUTF16(path);
    switch (down_page::LaunchForFile(path)) {
        // A player that cannot be started is told, not left to a click that does nothing.
        case down_page::FileLaunch::kReplayPlayer:
            if (!PlayGrFile(wide))
                Ask(false, kNoPlayerText, kWarningKind);
            break;
        case down_page::FileLaunch::kOtherPlayer:
            if (!PlayCcrFile(wide))
                Ask(false, kNoPlayerText, kWarningKind);
            break;
        case down_page::FileLaunch::kOpenDocument:
            OpenWithDesktop(path, false);
            break;
        case down_page::FileLaunch::kShowFolder:
            LOG_INFO << "not opened by type, showing its folder. path:[" << path << "]";
            OpenWithDesktop(down_page::FolderOfPath(path), true);
            break;
    }
}


// Told as every other place that opens a downloaded file or its folder tells it (the lesson
// rows, the calendar's pop-up): the same words, one answer however often it is clicked while
// the opener works.
// The page lives as long as its window: a failure told after the window closed stands alone.
void CMyDownUI::OpenWithDesktop(const std::string& path, bool folder) {
    OpenLocalPathTellingFailure(m_hWnd, UTF8ToUTF16(path),
                                folder ? OpenerTarget::kFolder : OpenerTarget::kDocument,
                                [this](const wchar_t* text) { Ask(false, text, kWarningKind); });
}

void CMyDownUI::DeleteFinishedRow(uikit::CControlUI* button) {
    // The row's record is copied and its rows are found again after the question: the box runs
    // a message loop, and a download message may change the lists meanwhile.
    const UINT_PTR tag = button->GetTag();
    const auto found = m_finishedRows.find(tag);
    if (found == m_finishedRows.end())
        return;
    const down_page::FinishedRow view = found->second;
    const UINT answer = Ask(true, L"您确定要删除此项吗？", kQuestionKind);
    // A row that left meanwhile (its download was started again) is not the user's to delete.
    if ((answer == 1 || answer == 2) && m_finishedRows.count(tag) != 0) {
        uikit::CListUI* finished = List(L"list_down_loadeds");
        uikit::CListUI* search = List(L"list_down_search");
        uikit::CControlUI* searchRow = FindFinishedRowByTag(search, tag);
        if (search != nullptr && search->IsVisible() && searchRow != nullptr) {
            RemoveFinishedRow(search, searchRow);
            RemoveFinishedRow(finished, FindFinishedRow(finished, view.uid));
            if (FinishedRowCount(search) == 0) {
                search->SetVisible(false);
                if (finished != nullptr)
                    finished->SetVisible(true);
                if (auto* edit = Child(L"edt_search"))
                    edit->SetText(L"");
            }
        } else {
            RemoveFinishedRow(finished, FindFinishedRowByTag(finished, tag));
        }
        if (answer == 2 && FileExists(view.filePath) &&
            !DeleteFileByPath(UTF8ToUTF16(view.filePath))) {
            LOG_WARNING << "finished file not deleted. path:[" << view.filePath << "]";
        }
        CDbManager::GetInstance()->DeleteDownloadRecord(view.uid);
    }
    ShowNoFinishedTipWhenEmpty();
}

// The queue reports inside these calls (a task whose file is already whole ends before
// AddDownTask returns, a removal ends its row): the row is looked up again afterwards, never
// held across them.
void CMyDownUI::BeginTask(const std::string& uid) {
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord(uid);
    if (record.uid.empty() || record.uid != uid)
        return;
    const int64_t scheduleId = record.currentScheduleId;
    const int standard = record.isStandardClass;
    CDownManager::AddDownTask(UTF8ToUTF16(record.fileName), UTF8ToUTF16(record.uid),
                              UTF8ToUTF16(record.fileUrl), UTF8ToUTF16(record.scheduleSerialNum),
                              UTF8ToUTF16(record.lectureSerialNum), &scheduleId, &standard, 0,
                              record.videoProvider, record.liveDownId);
    if (uikit::CControlUI* row = UnfinishedRowOf(uid)) {
        const int state = CDownManager::GetDownTaskState(uid);
        SetItemButtons(state != 0 && state != 2, row);
        ShowFailure(row, CDownManager::Failure(uid));  // begun again: the old text goes
    }
}

void CMyDownUI::PauseTask(const std::string& uid) {
    CDownManager::PauseDownloading(UTF8ToUTF16(uid));
    if (uikit::CControlUI* row = UnfinishedRowOf(uid))
        SetItemButtons(true, row);
}

void CMyDownUI::RemoveTask(const std::string& uid) {
    if (Ask(false, L"您确定要删除此任务吗？", kQuestionKind) != 1)
        return;
    // The box runs a message loop: a task that ended meanwhile has lost its row, and a finished
    // one must keep its record and file.
    if (m_downRowMap.count(uid) == 0)
        return;
    m_ready = false;
    m_downRowMap.erase(uid);
    CDownManager::RemoveDownNow(uid);
    RemoveUnfinishedRow(uid);
    m_ready = true;
}
