// The study calendar's controls (see date_window.h).
#include "date_window.h"

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/service_domains.h"
#include "pages/common/wide_text.h"

namespace {

using page_text::W;

constexpr DWORD kTodayTextColor = 0xFFFFFFFF;

}  // namespace

std::string CMyDateUI::CurrentUcApi() { return ucApiDomain; }

CMyDateUI::CMyDateUI(HWND classWnd, uikit::CPaintManagerUI* manager, Deps deps)
    : m_hWnd(classWnd), m_pManager(manager), m_deps(std::move(deps)),
      m_alive(std::make_shared<CMyDateUI*>(this)) {
    if (m_pManager != nullptr) m_pManager->AddNotifier(this);
    uikit::CDialogBuilder builder;
    builder.Create(L"Class_DateUI.xml", nullptr, nullptr, m_pManager, this);
    const std::time_t now = m_deps.now ? m_deps.now() : std::time(nullptr);
    m_grid = dynamic_cast<uikit::CTileLayoutUI*>(Child(L"til_date_list"));
    if (m_grid != nullptr) m_grid->SetAutoDestroy(true);
    ClassRequestPoster* poster = m_deps.poster;
    if (poster == nullptr) {
        m_ownPoster = std::make_unique<HttpClassRequestPoster>(m_hWnd, m_deps.ticket);
        poster = m_ownPoster.get();
    }
    m_page = std::make_unique<DatePage>(*this, *poster, m_deps.ucApi, LocalDateOf(now));
    m_page->InitCurrDate();
}

CMyDateUI::~CMyDateUI() {
    *m_alive = nullptr;
    if (m_pManager != nullptr) m_pManager->RemoveNotifier(this);
    m_page.reset();
}

uikit::CControlUI* CMyDateUI::Sub(uikit::CControlUI* parent, const wchar_t* name) const {
    return m_pManager != nullptr ? m_pManager->FindSubControlByName(parent, name) : nullptr;
}

uikit::CControlUI* CMyDateUI::Child(const wchar_t* name) const {
    return Sub(const_cast<CMyDateUI*>(this), name);
}

bool CMyDateUI::IsMine(uikit::CControlUI* control) const {
    for (; control != nullptr; control = control->GetParent()) {
        if (control == this) return true;
    }
    return false;
}

void CMyDateUI::Notify(uikit::TNotifyUI& msg) {
    if (msg.sType != L"click" || !IsMine(msg.pSender)) return;
    const std::wstring& name = msg.pSender->GetName();
    if (name == L"btn_left") {
        m_page->ShowPreviousMonth();
    } else if (name == L"btn_right") {
        m_page->ShowNextMonth();
    } else if (name == L"btn_date" && msg.pSender->GetTag() != 0) {
        OpenDay(msg.pSender, msg.ptMouse);
    }
}

void CMyDateUI::OpenDay(uikit::CControlUI* button, POINT point) {
    DayRequest request;
    request.classWnd = m_pManager != nullptr ? m_pManager->GetPaintWindow() : m_hWnd;
    request.daySeconds = static_cast<int64_t>(button->GetTag());
    request.point = point;
    request.dayButton = [alive = std::weak_ptr<CMyDateUI*>(m_alive),
                         day = request.daySeconds](bool enabled) {
        const auto page = alive.lock();
        if (page && *page != nullptr) (*page)->EnableDayButton(day, enabled);
    };
    if (m_deps.openDay) {
        m_deps.openDay(request);
        return;
    }
    auto* window = new CDataCourseWnd(request.classWnd, m_deps.dayWindow);
    if (window->ShowAt(m_hWnd, request.dayButton, point)) {
        window->LoadDayCourse(request.daySeconds * 1000);
    }
}

void CMyDateUI::EnableDayButton(int64_t daySeconds, bool enabled) {
    if (m_grid == nullptr) return;
    for (int i = 0; i < m_grid->GetCount(); ++i) {
        uikit::CControlUI* button = Sub(m_grid->GetItemAt(i), L"btn_date");
        if (button != nullptr && static_cast<int64_t>(button->GetTag()) == daySeconds) {
            button->SetEnabled(enabled);
        }
    }
}

void CMyDateUI::OnPostInitCurrDateHandle(const std::string& data) {
    m_page->OnPostInitCurrDateHandle(data);
}

void CMyDateUI::SetTitle(const std::string& text) {
    if (auto* title = Child(L"lab_class_name")) title->SetText(W(text));
}

void CMyDateUI::ClearCells() {
    if (m_grid != nullptr) m_grid->RemoveAll();
}

void CMyDateUI::AddCell(const DayCell& cell) {
    if (m_grid == nullptr) return;
    const bool current = cell.currentMonth;
    uikit::CDialogBuilder& builder = current ? m_currBuilder : m_otherBuilder;
    bool& built = current ? m_builtCurr : m_builtOther;
    const wchar_t* skin = current ? L"Class_Curr_Mouth_Item.xml" : L"Class_Other_Mouth_Item.xml";
    uikit::CControlUI* item = built ? builder.Create(nullptr, m_pManager)
                                    : builder.Create(skin, nullptr, nullptr, m_pManager);
    if (item == nullptr) return;
    built = true;
    item->SetUserData(W(cell.UserData()));
    if (current) item->SetTag(static_cast<UINT_PTR>(cell.Tag()));
    m_grid->Add(item);
    auto* label = Sub(item, L"lab_date_day");
    if (label != nullptr) label->SetText(std::to_wstring(cell.date.day));
    if (!cell.today) return;
    if (auto* text = dynamic_cast<uikit::CLabelUI*>(label)) text->SetTextColor(kTodayTextColor);
    if (label != nullptr) label->SetBkImage(L"Class_DateUI_CurrDay_img.png");
    if (auto* marker = Sub(item, L"ctl_date_ishave")) {
        marker->SetBkImage(L"Class_DateUI_HasClass_White_img.png");
    }
}

void CMyDateUI::MarkCell(size_t index, bool whiteMarker, int64_t buttonTag) {
    if (m_grid == nullptr || index >= static_cast<size_t>(m_grid->GetCount())) return;
    uikit::CControlUI* item = m_grid->GetItemAt(static_cast<int>(index));
    if (auto* marker = Sub(item, L"ctl_date_ishave")) {
        marker->SetVisible(true);
        if (whiteMarker) marker->SetBkImage(L"Class_DateUI_HasClass_White_img.png");
    }
    if (auto* button = Sub(item, L"btn_date")) button->SetTag(static_cast<UINT_PTR>(buttonTag));
}

void CMyDateUI::EnableArrows(bool enabled) {
    for (const wchar_t* arrow : {L"btn_left", L"btn_right"}) {
        if (auto* button = Child(arrow)) button->SetEnabled(enabled);
    }
}
