// The messages page's controls (see notes_window.h).
#include "notes_window.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "ui/dialogs/message_box.h"
#include "notes_poster.h"
#include "ui/dialogs/opener_notice.h"
#include "app/service_domains.h"
#include "app/manager/session_manager.h"
#include "uikit/controls.h"

namespace {

constexpr wchar_t kItemSkin[] = L"Class_NoteUI_Note_Item.xml";
constexpr wchar_t kNoteTypeImage[] = L"file='Class_NoteUI_Sys_Note.png' dest='17,10,43,36'";
constexpr wchar_t kDateFormat[] = L"%04d-%02d-%02d";
constexpr wchar_t kNoBrowserText[] = L"无法打开浏览器，请把链接复制到浏览器中打开：";

}  // namespace

uikit::CControlUI* CDialogBuilderCallbackNotesListItemEx::CreateControl(LPCWSTR pstrClass) {
    const std::wstring tag = pstrClass != nullptr ? pstrClass : L"";
    if (tag == L"WkeWebkit")
        return new oxla_ui::CWkeWebkitUI();
    if (tag == L"ListFootBarUI")
        return new oxla_ui::ClistFootBarUI();
    return nullptr;
}

CMyNotesUI::CMyNotesUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps)
    : m_hWnd(classWnd), m_pManager(manager), m_deps(std::move(deps)) {
    // The web engine is started by the first message shown (LoadNoteHtml), not here: the page
    // is made with the class window, which should not wait for an engine it may never use.
    if (m_deps.ucApi.empty())
        m_deps.ucApi = ucApiDomain;
    if (!m_deps.formatDate) {
        m_deps.formatDate = [](int64_t ms) {
            return CSessionManager::GetInstance()->FormatMillisTime(ms, kDateFormat);
        };
    }
    if (m_pManager != nullptr)
        m_pManager->AddNotifier(this);
    uikit::CDialogBuilder builder;
    builder.Create(L"Class_NoteUI.xml", nullptr, &m_callback, m_pManager, this);
    m_list = dynamic_cast<uikit::CListUI*>(Child(L"list_note"));
    m_pager = dynamic_cast<oxla_ui::ClistFootBarUI*>(Child(L"hor_list_foot_bar"));
    m_web = dynamic_cast<oxla_ui::CWkeWebkitUI*>(Child(L"web_notice_content"));
    m_tab = dynamic_cast<uikit::CTabLayoutUI*>(Child(L"tab_note_list_or_content"));
    if (m_list == nullptr || m_pager == nullptr || m_web == nullptr || m_tab == nullptr) {
        LOG_ERROR << "CMyNotesUI::CMyNotesUI the skin lacks a control of the page";
    }
    // A message is text, tables, pictures and links: its view runs no script of the message.
    if (m_web != nullptr)
        m_web->SetScriptEnabled(false);
    oxla_ui::SetNoBrowserNotice([this](const std::wstring& url) {
        CMessageBoxWnd::Show(false, kNoBrowserText + url, L"确定", m_hWnd, 1);
    });
    oxla_ui::SetOpenerOutcome(
        [window = m_hWnd] { return TellOpenerFailureLater(window, OpenerTarget::kWebPage); });
    NotesRequestPoster* poster = m_deps.poster;
    if (poster == nullptr) {
        m_ownPoster = std::make_unique<HttpNotesRequestPoster>(m_hWnd, m_deps.ticket);
        poster = m_ownPoster.get();
    }
    m_page = std::make_unique<NotesPage>(*this, *poster, m_deps.ucApi);
}

CMyNotesUI::~CMyNotesUI() {
    m_page.reset();
    oxla_ui::SetNoBrowserNotice(nullptr);
    oxla_ui::SetOpenerOutcome(nullptr);
    if (m_web != nullptr)
        m_web->m_pListener = nullptr;
    if (m_pManager != nullptr) {
        m_pManager->RemoveNotifier(this);
        if (m_pagerNotifier && m_pager != nullptr)
            m_pManager->RemoveNotifier(m_pager);
    }
    if (m_engineStarted)
        oxla_ui::ShutdownWkeEngine();
}

uikit::CControlUI* CMyNotesUI::Child(const wchar_t* name) const {
    return m_pManager != nullptr
               ? m_pManager->FindSubControlByName(const_cast<CMyNotesUI*>(this), name)
               : nullptr;
}

uikit::CControlUI* CMyNotesUI::ItemChild(uikit::CControlUI* item, const wchar_t* name) const {
    return m_pManager != nullptr && item != nullptr ? m_pManager->FindSubControlByName(item, name)
                                                    : nullptr;
}

uikit::CControlUI* CMyNotesUI::Badge(NoteKind kind) const {
    return Child(kind == kNoteKindClass ? L"lab_note_class_count" : L"lab_note_system_count");
}

// ---- The class window's calls

void CMyNotesUI::OnPageShow() {
    if (!OnOwnerThread())
        return;
    if (m_list != nullptr)
        m_list->SetAutoDestroy(true);
    if (auto* option = dynamic_cast<uikit::COptionUI*>(Child(L"opn_note_class")))
        option->Selected(true, false);
    if (m_web != nullptr)
        m_web->m_pListener = this;
    if (m_pager != nullptr && m_pManager != nullptr && !m_pagerNotifier) {
        m_pManager->AddNotifier(m_pager);
        m_pagerNotifier = true;
    }
}

void CMyNotesUI::LoadNoReadNotesCount() { m_page->LoadNoReadNotesCount(); }

void CMyNotesUI::SelectClassMsgOption() {
    if (auto* system = dynamic_cast<uikit::COptionUI*>(Child(L"opn_note_system"))) {
        if (system->IsSelected()) system->Selected(false, false);
    }
    if (auto* cls = dynamic_cast<uikit::COptionUI*>(Child(L"opn_note_class"))) {
        if (!cls->IsSelected()) cls->Selected(true, false);
    }
}

void CMyNotesUI::LoadClassMsgList(int page) { m_page->LoadClassMsgList(page); }

void CMyNotesUI::OnLoadNoReadNotesCountHandle(const std::string& data) {
    m_page->OnNoReadCountReply(data);
}

void CMyNotesUI::OnLoadClassMsgListHandle(const std::string& data) {
    m_page->OnClassMsgListReply(data);
}

void CMyNotesUI::OnLoadSystemMsgListHandle(const std::string& data) {
    m_page->OnSystemMsgListReply(data);
}

void CMyNotesUI::OnSetMsgReadSignHandle(const std::string& data) {
    m_page->OnSetReadSignReply(data);
}

// ---- Notifications of the window

void CMyNotesUI::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender == nullptr || !OnOwnerThread())
        return;
    const std::wstring name = msg.pSender->GetName();
    if (msg.sType == uikit::kNotifyClick && name == L"btn_note_back") {
        ShowTab(0);
    } else if (msg.sType == uikit::kNotifyClick && name == L"btn_msg_list_retry") {
        m_page->OnRetry(static_cast<int>(msg.pSender->GetTag()));
    } else if (msg.sType == uikit::kNotifySelectChanged &&
               (name == L"opn_note_class" || name == L"opn_note_system")) {
        // Both options of the group report a change; only the one now selected loads, so one
        // click sends one request.
        auto* option = dynamic_cast<uikit::COptionUI*>(msg.pSender);
        if (option == nullptr || !option->IsSelected())
            return;
        ShowTab(0);
        if (name == L"opn_note_class")
            m_page->LoadClassMsgList(1);
        else
            m_page->LoadSystemMsgList(1);
    } else if (msg.sType == oxla_ui::kNotifyFootBarSelectChanged && name == L"hor_list_foot_bar") {
        m_page->OnPagerPageChanged();
    } else if (msg.sType == uikit::kNotifyItemActivate && name == L"listitem_note" &&
               m_list != nullptr && m_list->GetItemIndex(msg.pSender) >= 0) {
        const UINT_PTR tag = msg.pSender->GetTag();
        if (tag >= 1)
            m_page->OpenNote(static_cast<size_t>(tag - 1));
    }
}

// ---- The message view

bool CMyNotesUI::OnNavigation(wkeWebView, int navigationType, wkeString url) {
    const wchar_t* text = oxla_ui::WkeApi().wkeGetStringW != nullptr
                              ? oxla_ui::WkeApi().wkeGetStringW(url)
                              : nullptr;
    const std::wstring address = text != nullptr ? text : L"";
    switch (m_page->OnNavigation(navigationType, address)) {
        case NoteNavigation::kAllow:
            return true;
        case NoteNavigation::kOpenOutside:
            oxla_ui::OpenWebAddressOutside(address);
            return false;
        case NoteNavigation::kRefuse:
            break;
    }
    return false;
}

void CMyNotesUI::OnLoadingFinish(wkeWebView, wkeString, int, wkeString) {}
void CMyNotesUI::OnTitleChanged(wkeWebView, wkeString) {}
void CMyNotesUI::OnURLChanged(wkeWebView, wkeString) {}
wkeWebView CMyNotesUI::OnCreateView(wkeWebView, void*, int, wkeString, const wkeWindowFeatures*) {
    return nullptr;
}

// ---- The page logic's decisions

void CMyNotesUI::ClearNoteItems() {
    if (m_list != nullptr) m_list->RemoveAll();
}

void CMyNotesUI::AddNoteItem(size_t index, const NoteInfo& note, NoteKind kind) {
    if (m_list == nullptr)
        return;
    uikit::CControlUI* item =
        m_itemMarkupLoaded ? m_itemBuilder.Create(&m_callback, m_pManager)
                           : m_itemBuilder.Create(kItemSkin, nullptr, &m_callback, m_pManager);
    m_itemMarkupLoaded = m_itemBuilder.GetMarkup()->IsValid();
    if (item == nullptr) {
        LOG_ERROR << "CMyNotesUI::AddNoteItem the item skin did not build";
        return;
    }
    // The tag indexes the page logic's record of the message (1-based); the kind and the
    // message itself live there.
    item->SetTag(static_cast<UINT_PTR>(index + 1));
    item->SetUserData(UTF8ToUTF16(note.content));
    m_list->Add(item);
    if (uikit::CControlUI* type = ItemChild(item, L"con_note_type"))
        type->SetBkImage(kNoteTypeImage);
    if (uikit::CControlUI* dot = ItemChild(item, L"con_note_type_point"))
        dot->SetVisible(note.readSign == 0);
    if (uikit::CControlUI* title = ItemChild(item, L"lab_note_class"))
        title->SetText(UTF8ToUTF16(note.title));
    if (uikit::CControlUI* time = ItemChild(item, L"lab_note_time"))
        time->SetText(m_deps.formatDate(note.date));
    (void)kind;
}

void CMyNotesUI::HideNoteDot(size_t index) {
    if (m_list == nullptr)
        return;
    if (uikit::CControlUI* dot =
            ItemChild(m_list->GetItemAt(static_cast<int>(index)), L"con_note_type_point"))
        dot->SetVisible(false);
}

int CMyNotesUI::PagerPageCount() const { return m_pager != nullptr ? m_pager->m_nPageCount : 0; }

void CMyNotesUI::ApplyPager(const PagerPlan& plan) {
    if (m_pager == nullptr)
        return;
    if (!plan.visible) {
        m_pager->m_nPageCount = plan.pageCount;
        m_pager->SetVisible(false);
        return;
    }
    m_pager->SetVisible(true);
    if (plan.rebuild) {
        m_pager->Clear();
        m_pager->m_nPageCount = plan.pageCount;
        m_pager->InitFootBar();
    }
    m_pager->SelectPage(plan.select, false);
}

int CMyNotesUI::PagerSelectedPage() const {
    return m_pager != nullptr && m_pager->m_pSelectedOption != nullptr
               ? static_cast<int>(m_pager->m_pSelectedOption->GetTag())
               : 0;
}

void CMyNotesUI::ShowTab(int page) {
    if (m_tab != nullptr) m_tab->SelectItem(page);
}

int CMyNotesUI::CurrentTab() const { return m_tab != nullptr ? m_tab->GetCurSel() : -1; }

void CMyNotesUI::ShowListError(const std::string& text, bool retry, NoteKind retryKind) {
    if (uikit::CControlUI* label = Child(L"lab_msg_list_error"))
        label->SetText(UTF8ToUTF16(text));
    if (uikit::CControlUI* button = Child(L"btn_msg_list_retry")) {
        button->SetVisible(retry);
        if (retry) button->SetTag(static_cast<UINT_PTR>(retryKind));
    }
}

void CMyNotesUI::SetBadge(NoteKind kind, const BadgeState& state) {
    uikit::CControlUI* badge = Badge(kind);
    if (badge == nullptr)
        return;
    badge->SetTag(static_cast<UINT_PTR>(state.count));
    if (state.visible)
        badge->SetText(std::to_wstring(state.count));
    badge->SetVisible(state.visible);
}

int CMyNotesUI::BadgeCount(NoteKind kind) const {
    uikit::CControlUI* badge = Badge(kind);
    return badge != nullptr ? static_cast<int>(badge->GetTag()) : 0;
}

bool CMyNotesUI::IsClassOptionSelected() const {
    auto* option = dynamic_cast<uikit::COptionUI*>(Child(L"opn_note_class"));
    return option != nullptr && option->IsSelected();
}

void CMyNotesUI::LoadNoteHtml(const std::wstring& html) {
    if (m_web == nullptr)
        return;
    if (!m_engineStarted) {
        m_engineStarted = m_deps.enginePath.empty() ? oxla_ui::InitWkeEngine()
                                                    : oxla_ui::InitWkeEngineAt(m_deps.enginePath);
    }
    m_web->LoadHtml(html);
}
