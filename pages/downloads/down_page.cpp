// The downloads page: building, the two lists and the download messages (see down_page.h).
// The notification handlers are in down_page_notify.cpp.
#include "down_page.h"

#include <memory>

#include "app/base_util.h"
#include "app/client_log.h"
#include "download/down_manager.h"
#include "app/http_request.h"
#include "ui/dialogs/message_box.h"
#include "uikit/controls.h"
#include "uikit/edit.h"
#include "pages/common/wide_text.h"

namespace {

using page_text::W;

constexpr wchar_t kMoreRow[] = L"hor_down_more";
constexpr wchar_t kFinishedList[] = L"list_down_loadeds";
constexpr wchar_t kSearchList[] = L"list_down_search";
constexpr wchar_t kUnfinishedList[] = L"list_down_loading";

void SetTextAndTip(uikit::CControlUI* control, const std::string& text) {
    if (control == nullptr)
        return;
    control->SetText(W(text));
    control->SetToolTip(W(text));
}

}  // namespace

CMyDownUI::CMyDownUI(HWND classWnd, uikit::CPaintManagerUI* manager, AskUser ask)
    : m_hWnd(classWnd), m_pManager(manager), m_ask(std::move(ask)) {
    if (m_pManager != nullptr) {
        m_pManager->AddNotifier(this);
    }
    uikit::CDialogBuilder builder;
    builder.Create(L"Class_DownUI.xml", nullptr, nullptr, m_pManager, this);
    if (auto* loaded = dynamic_cast<uikit::COptionUI*>(Child(L"opn_down_loaded"))) {
        loaded->Selected(true, false);
    }
}

CMyDownUI::~CMyDownUI() {
    if (m_pManager != nullptr) {
        m_pManager->RemoveNotifier(this);
    }
    m_downRowMap.clear();
    m_finishedRows.clear();
}

// ---------------------------------------------------------------------------------------
// Controls

uikit::CControlUI* CMyDownUI::Child(const wchar_t* name) const {
    return Sub(const_cast<CMyDownUI*>(this), name);
}

uikit::CControlUI* CMyDownUI::Sub(uikit::CControlUI* row, const wchar_t* name) const {
    return m_pManager != nullptr && row != nullptr ? m_pManager->FindSubControlByName(row, name)
                                                   : nullptr;
}

uikit::CListUI* CMyDownUI::List(const wchar_t* name) const {
    return dynamic_cast<uikit::CListUI*>(Child(name));
}

bool CMyDownUI::IsOwnControl(uikit::CControlUI* control) const {
    for (; control != nullptr; control = control->GetParent()) {
        if (control == this)
            return true;
    }
    return false;
}

void CMyDownUI::Show(const wchar_t* name, bool visible) const {
    if (uikit::CControlUI* control = Child(name))
        control->SetVisible(visible);
}

const down_page::FinishedRow* CMyDownUI::FinishedRowOf(uikit::CControlUI* row) const {
    if (row == nullptr)
        return nullptr;
    const auto found = m_finishedRows.find(row->GetTag());
    return found == m_finishedRows.end() ? nullptr : &found->second;
}

uikit::CControlUI* CMyDownUI::UnfinishedRowOf(const std::string& uid) const {
    const auto found = m_downRowMap.find(uid);
    return found == m_downRowMap.end() ? nullptr : found->second;
}

// ---------------------------------------------------------------------------------------
// Finished rows

int CMyDownUI::FinishedRowCount(uikit::CListUI* list) const {
    if (list == nullptr)
        return 0;
    int count = 0;
    for (int i = 0; i < list->GetCount(); ++i) {
        count += FinishedRowOf(list->GetItemAt(i)) != nullptr ? 1 : 0;
    }
    return count;
}

uikit::CControlUI* CMyDownUI::FindFinishedRow(uikit::CListUI* list, const std::string& uid) const {
    if (list == nullptr)
        return nullptr;
    for (int i = 0; i < list->GetCount(); ++i) {
        const down_page::FinishedRow* view = FinishedRowOf(list->GetItemAt(i));
        if (view != nullptr && view->uid == uid)
            return list->GetItemAt(i);
    }
    return nullptr;
}

uikit::CControlUI* CMyDownUI::FindFinishedRowByTag(uikit::CListUI* list, UINT_PTR tag) const {
    if (list == nullptr || tag == 0)
        return nullptr;
    for (int i = 0; i < list->GetCount(); ++i) {
        if (list->GetItemAt(i)->GetTag() == tag)
            return list->GetItemAt(i);
    }
    return nullptr;
}

void CMyDownUI::RemoveFinishedRow(uikit::CListUI* list, uikit::CControlUI* row) {
    if (list == nullptr || row == nullptr)
        return;
    m_finishedRows.erase(row->GetTag());
    list->Remove(row);
}

void CMyDownUI::ClearFinishedList(uikit::CListUI* list) {
    if (list == nullptr)
        return;
    for (int i = 0; i < list->GetCount(); ++i) {
        m_finishedRows.erase(list->GetItemAt(i)->GetTag());
    }
    list->RemoveAll();
}

void CMyDownUI::ShowNoFinishedTipWhenEmpty() {
    uikit::CListUI* list = List(kFinishedList);
    if (list != nullptr && FinishedRowCount(list) == 0) {
        list->SetVisible(false);
        Show(L"tip_nodata_loaded", true);
    }
}

// The "more" row always stands last: later pages go in before it, so it can be hidden once a
// page comes back short.
void CMyDownUI::AddMoreRow(uikit::CListUI* list) {
    auto* more = new uikit::CHorizontalLayoutUI();
    more->SetName(kMoreRow);
    more->SetFixedHeight(30);
    auto* button = new uikit::CButtonUI();
    button->SetName(L"btn_down_more");
    button->SetFixedWidth(35);
    button->SetNormalImage(L"file='Default_Btn_More_nor.png' dest='0,9,35,21'");
    button->SetHotImage(L"file='Default_Btn_More_hot.png' dest='0,9,35,21'");
    button->SetPushedImage(L"file='Default_Btn_More_hot.png' dest='0,9,35,21'");
    button->SetToolTip(L"显示更多");
    more->Add(new uikit::CControlUI());
    more->Add(button);
    more->Add(new uikit::CControlUI());
    list->Add(more);
}

void CMyDownUI::addDownloadedToList(const DownloadRecord& record, uikit::CListUI* list,
                                    bool atTop) {
    if (list == nullptr)
        return;
    Show(L"tip_nodata_loaded", false);
    // A finished row arriving while a search is shown joins the hidden whole list.
    const uikit::CControlUI* search = Child(kSearchList);
    if (list != List(kFinishedList) || search == nullptr || !search->IsVisible()) {
        list->SetVisible(true);
    }
    uikit::CControlUI* row =
        m_finishedBuilt
            ? m_finishedBuilder.Create(nullptr, m_pManager)
            : m_finishedBuilder.Create(L"Class_Downloaded_Item.xml", nullptr, nullptr, m_pManager);
    if (row == nullptr) {
        LOG_WARNING << "finished row not built. uid:[" << record.uid << "]";
        return;
    }
    m_finishedBuilt = true;
    const UINT_PTR tag = m_nextRowTag++;
    down_page::FinishedRow view = down_page::MakeFinishedRow(record);
    row->SetTag(tag);
    const int more = list->GetCount() - 1;
    const bool moreLast = more >= 0 && list->GetItemAt(more)->GetName() == kMoreRow;
    list->AddAt(row, atTop ? 0 : (moreLast ? more : list->GetCount()));
    SetTextAndTip(Sub(row, L"lab_down_name"), view.fileName);
    if (auto* time = Sub(row, L"lab_down_time"))
        time->SetText(W(view.fileTime));
    if (auto* size = Sub(row, L"lab_down_size"))
        size->SetText(W(view.sizeText));
    if (auto* file = Sub(row, L"btn_down_file"))
        file->SetUserData(W(view.filePath));
    if (auto* folder = Sub(row, L"btn_down_dict"))
        folder->SetUserData(W(view.folder));
    if (auto* remove = Sub(row, L"btn_down_delete")) {
        remove->SetTag(tag);
        remove->SetUserData(W(view.uid));
    }
    if (auto* type = Sub(row, L"con_down_type"))
        type->SetBkImage(W(view.typeIcon));
    m_finishedRows.emplace(tag, std::move(view));
}

int CMyDownUI::LoadDownloadedList(bool append) {
    if (!m_owner.Check())
        return 0;
    uikit::CListUI* list = List(kFinishedList);
    if (list == nullptr)
        return 0;
    if (!append) {
        m_pageIndex = 0;
        ClearFinishedList(list);
    }
    if (auto* search = Child(L"edt_search"))
        search->SetText(L"");
    list->SetVisible(true);
    ClearFinishedList(List(kSearchList));
    Show(kSearchList, false);

    const std::vector<DownloadRecord> records =
        CDbManager::GetInstance()->GetFinishedDownloads(m_pageIndex, down_page::kFinishedPageSize);
    const int last = list->GetCount() - 1;
    uikit::CControlUI* more =
        last >= 0 && list->GetItemAt(last)->GetName() == kMoreRow ? list->GetItemAt(last) : nullptr;
    const bool fullPage = static_cast<int>(records.size()) == down_page::kFinishedPageSize;
    if (!fullPage && more != nullptr)
        more->SetVisible(false);
    if (fullPage && more == nullptr && list->GetCount() == 0)
        AddMoreRow(list);
    for (const DownloadRecord& record : records) {
        // Pages are counted in the database's order, which rows finished since the first page
        // have shifted: a record already shown is not shown twice.
        if (append && FindFinishedRow(list, record.uid) != nullptr)
            continue;
        addDownloadedToList(record, list, false);
    }
    ShowNoFinishedTipWhenEmpty();
    return static_cast<int>(records.size());
}

void CMyDownUI::SearchDownloaded(const std::string& text) {
    if (!m_owner.Check())
        return;
    uikit::CListUI* search = List(kSearchList);
    if (search == nullptr)
        return;
    std::vector<DownloadRecord> results;
    if (!text.empty())
        results = CDbManager::GetInstance()->SearchFinishedDownloads(text);
    if (results.empty()) {
        search->SetVisible(false);
        Show(kFinishedList, FinishedRowCount(List(kFinishedList)) > 0);
        return;
    }
    search->SetVisible(true);
    Show(kFinishedList, false);
    ClearFinishedList(search);
    for (const DownloadRecord& record : results)
        addDownloadedToList(record, search, false);
}

// ---------------------------------------------------------------------------------------
// Unfinished rows

void CMyDownUI::FillUnfinishedRow(uikit::CControlUI* row, const down_page::UnfinishedRow& view) {
    SetTextAndTip(Sub(row, L"lab_down_name"), view.fileName);
    auto* layout = Sub(row, L"hor_down_progress");
    auto* bar = dynamic_cast<uikit::CProgressUI*>(Sub(row, L"pro_down_progress"));
    auto* label = Sub(row, L"lab_down_progress");
    if (layout != nullptr && bar != nullptr && label != nullptr) {
        layout->SetVisible(true);
        bar->SetValue(view.percent);
        label->SetText(std::to_wstring(view.percent) + L"%");
    }
    if (auto* size = Sub(row, L"lab_down_size"))
        size->SetText(W(view.sizeText));
    for (const wchar_t* button : {L"btn_down_begin", L"btn_down_pause", L"btn_down_close"}) {
        if (auto* b = Sub(row, button))
            b->SetUserData(W(view.uid));
    }
    if (auto* begin = Sub(row, L"btn_down_begin"))
        begin->SetVisible(view.showBegin);
    if (auto* pause = Sub(row, L"btn_down_pause"))
        pause->SetVisible(!view.showBegin);
    if (auto* type = Sub(row, L"con_down_type"))
        type->SetBkImage(W(view.typeIcon));
}

void CMyDownUI::addDownloadingToList(const DownloadRecord& record, uikit::CListUI* list) {
    if (list == nullptr)
        return;
    Show(L"tip_nodata_loading", false);
    list->SetVisible(true);
    uikit::CControlUI* row = m_unfinishedBuilt
                                 ? m_unfinishedBuilder.Create(nullptr, m_pManager)
                                 : m_unfinishedBuilder.Create(L"Class_Downloading_Item.xml",
                                                              nullptr, nullptr, m_pManager);
    if (row == nullptr) {
        LOG_WARNING << "unfinished row not built. uid:[" << record.uid << "]";
        return;
    }
    m_unfinishedBuilt = true;
    list->Add(row);
    row->SetUserData(W(record.uid));
    m_downRowMap[record.uid] = row;
    const int state = CDownManager::GetDownTaskState(record.uid);
    FillUnfinishedRow(row, down_page::MakeUnfinishedRow(record, state));
    ShowFailure(row, CDownManager::Failure(record.uid));
    LOG_VERBOSE << "nStatus:[" << state << "] mode.down_file_status:[" << record.fileStatus
                << "] mode.down_id:[" << record.uid << "] mode.down_file_name:[" << record.fileName
                << "]";
}

void CMyDownUI::RemoveUnfinishedRow(const std::string& uid) {
    uikit::CListUI* list = List(kUnfinishedList);
    if (list == nullptr)
        return;
    const std::wstring wideUid = W(uid);
    for (int i = 0; i < list->GetCount(); ++i) {
        if (list->GetItemAt(i)->GetUserData() == wideUid) {
            list->RemoveAt(i);
            break;
        }
    }
    if (list->GetCount() == 0) {
        list->SetVisible(false);
        Show(L"tip_nodata_loading", true);
    }
}

int CMyDownUI::LoadDownloadingList() {
    if (!m_owner.Check())
        return 0;
    uikit::CListUI* list = List(kUnfinishedList);
    if (list == nullptr)
        return 0;
    m_ready = false;
    m_downRowMap.clear();
    list->RemoveAll();
    const std::vector<DownloadRecord> records = CDbManager::GetInstance()->GetUnfinishedDownloads();
    for (const DownloadRecord& record : records)
        addDownloadingToList(record, list);
    if (records.empty()) {
        list->SetVisible(false);
        Show(L"tip_nodata_loading", true);
    }
    m_ready = true;
    return static_cast<int>(records.size());
}

void CMyDownUI::SetItemButtons(bool showBegin, uikit::CControlUI* row) {
    if (!m_owner.Check())
        return;
    if (auto* begin = Sub(row, L"btn_down_begin"))
        begin->SetVisible(showBegin);
    if (auto* pause = Sub(row, L"btn_down_pause"))
        pause->SetVisible(!showBegin);
    m_ready = true;
}

// ---------------------------------------------------------------------------------------
// Download messages

void CMyDownUI::OnDownStartedHandle(const DownloadRecord& record) {
    if (!m_owner.Check())
        return;
    uikit::CListUI* finished = List(kFinishedList);
    RemoveFinishedRow(finished, FindFinishedRow(finished, record.uid));
    ShowNoFinishedTipWhenEmpty();
    uikit::CListUI* search = List(kSearchList);
    RemoveFinishedRow(search, FindFinishedRow(search, record.uid));
    if (search != nullptr && FinishedRowCount(search) == 0)
        search->SetVisible(false);
    uikit::CListUI* unfinished = List(kUnfinishedList);
    if (unfinished != nullptr && m_downRowMap.count(record.uid) == 0) {
        addDownloadingToList(record, unfinished);
    }
}

uikit::CControlUI* CMyDownUI::ReportedRowOf(const std::string& uid) const {
    if (!m_owner.Check())
        return nullptr;
    if (!m_ready || !down_page::IsRowUid(uid))
        return nullptr;
    // Looked up without adding: a report for a uid without a row (a queued task not started
    // yet) must not leave an empty entry that would keep its row from being added later.
    return UnfinishedRowOf(uid);
}

void CMyDownUI::OnDownProgressHandle(int percent, const std::string& uid) {
    uikit::CControlUI* row = ReportedRowOf(uid);
    if (row == nullptr)
        return;
    m_ready = false;
    if (auto* layout = Sub(row, L"hor_down_progress"))
        layout->SetVisible(true);
    if (percent >= 0) {
        if (auto* bar = dynamic_cast<uikit::CProgressUI*>(Sub(row, L"pro_down_progress"))) {
            bar->SetValue(percent);
        }
        if (auto* label = Sub(row, L"lab_down_progress")) {
            label->SetText(std::to_wstring(percent) + L"%");
        }
    }
    if (auto* begin = Sub(row, L"btn_down_begin"))
        begin->SetVisible(percent == -1);
    if (auto* pause = Sub(row, L"btn_down_pause"))
        pause->SetVisible(percent != -1);
    // A failure is told in the row (a pause has no text): the person sees why 开始 is back.
    ShowFailure(row, percent == -1 ? CDownManager::Failure(uid) : oxla_download::DownloadFailure{});
    m_ready = true;
}

void CMyDownUI::OnDownCheckingHandle(int percent, const std::string& uid) {
    uikit::CControlUI* row = ReportedRowOf(uid);
    if (row == nullptr)
        return;
    ShowFailure(row, oxla_download::DownloadFailure{});  // it runs again
    if (auto* label = Sub(row, L"lab_down_progress"))
        label->SetText(down_page::CheckingText(percent));
}

void CMyDownUI::ShowFailure(uikit::CControlUI* row,
                            const oxla_download::DownloadFailure& failure) {
    const std::wstring text = down_page::DownloadFailureText(failure);
    auto* label = Sub(row, L"lab_down_error");
    if (label == nullptr)
        return;
    // The failure takes the progress bar's place, so that 开始 and 删除 stay in the row; a few
    // words show, the whole reason is the tip.
    label->SetText(down_page::FailureLabel(text));
    label->SetToolTip(text);
    label->SetVisible(!text.empty());
    if (auto* progress = Sub(row, L"hor_down_progress"))
        progress->SetVisible(text.empty());
}

void CMyDownUI::OnDownEndHandle(const std::string& uid) {
    if (!m_owner.Check())
        return;
    if (uid.empty())
        return;
    m_downRowMap.erase(uid);
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord(uid);
    if (record.uid == uid && record.fileStatus == 1) {
        uikit::CListUI* finished = List(kFinishedList);
        RemoveFinishedRow(finished, FindFinishedRow(finished, uid));  // never twice
        addDownloadedToList(record, finished, true);
    }
    RemoveUnfinishedRow(uid);
}

void CMyDownUI::OnDownProgress(const std::string& uid, int percent, int second) {
    if (!m_owner.Check())
        return;
    auto message = std::make_unique<HttpResultMsg>("downProgressControl", uid);
    message->intValue = percent;
    message->SetPayload<int>(second);
    SendHttpResult(m_hWnd, std::move(message));
}

UINT CMyDownUI::Ask(bool checkBox, const std::wstring& text, int kind) {
    if (m_ask)
        return m_ask(checkBox, text, kind);
    return CMessageBoxWnd::Show(checkBox, text, L"确定", m_hWnd, kind);
}
