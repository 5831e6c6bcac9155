// The remembered-users drop-down (see userlist_window.h).
#include "userlist_window.h"

#include "uikit/screen.h"
#include "win32/input.h"
#include "win32/resource.h"

namespace {

constexpr wchar_t kItemSkin[] = L"Login_Users_Item.xml";
constexpr DWORD kHotTextColor = 0xFFFEFEFE;
constexpr DWORD kTextColor = 0xFF333333;
constexpr UINT kSkinArchiveId = 114;

}  // namespace

CLognComboxWnd::CLognComboxWnd(CSessionManager* sessions, UserListHost* host)
    : m_sessions(sessions), m_host(host) {}

CLognComboxWnd::~CLognComboxWnd() = default;

uikit::UILIB_RESOURCETYPE CLognComboxWnd::GetResourceType() const {
    return uikit::UILIB_ZIPRESOURCE;
}

LPCWSTR CLognComboxWnd::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinArchiveId);
}

CLognComboxWnd* CLognComboxWnd::ShowDropDown(uikit::CControlUI* ownerControl,
                                             CSessionManager* sessions, UserListHost* host) {
    if (ownerControl == nullptr || ownerControl->GetManager() == nullptr || sessions == nullptr) {
        return nullptr;
    }
    const HWND owner = ownerControl->GetManager()->GetPaintWindow();
    const int count = static_cast<int>(sessions->GetRememberedUsers().size());
    // The control's rectangle in screen coordinates.
    const RECT& pos = ownerControl->GetPos();
    POINT topLeft{pos.left, pos.top};
    POINT bottomRight{pos.right, pos.bottom};
    uikit::ClientToScreen(owner, &topLeft);
    uikit::ClientToScreen(owner, &bottomRight);
    const RECT ownerScreen{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
    const RECT rect = DropDownRect(ownerScreen, count, uikit::GetWorkArea());

    auto* window = new CLognComboxWnd(sessions, host);
    const HWND created = window->Create(owner, L"",
                                        WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                                        WS_EX_TOOLWINDOW);
    if (created == nullptr) {
        return nullptr;  // OnFinalMessage has deleted it
    }
    window->ShowWindow(true, true);
    MoveWindow(created, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    return window;
}

void CLognComboxWnd::InitWindow() {
    m_list = static_cast<uikit::CListUI*>(m_PaintManager.FindControl(L"list_user"));
    if (m_list == nullptr) {
        return;
    }
    for (const RememberedUser& user : m_sessions->GetRememberedUsers()) {
        uikit::CControlUI* row =
            m_itemBuilder.GetMarkup()->IsValid()
                ? m_itemBuilder.Create(nullptr, &m_PaintManager)
                : m_itemBuilder.Create(kItemSkin, nullptr, nullptr, &m_PaintManager);
        if (row == nullptr) {
            continue;
        }
        m_list->Add(row);
        auto* container = static_cast<uikit::CContainerUI*>(row->GetInterface(L"Container"));
        uikit::CControlUI* name = m_PaintManager.FindSubControlByName(row, L"user_name");
        uikit::CControlUI* cross = m_PaintManager.FindSubControlByName(row, L"user_del");
        if (name != nullptr) {
            name->SetText(user.userName);
        }
        if (container != nullptr && cross != nullptr) {
            m_entries.push_back(std::make_unique<RememberedUser>(EntryCopy(user)));
            const auto tag = reinterpret_cast<UINT_PTR>(m_entries.back().get());
            cross->SetTag(tag);
            row->SetTag(tag);
        }
    }
}

void CLognComboxWnd::SetRowTextColor(uikit::CControlUI* row, DWORD color) {
    uikit::CControlUI* control = m_PaintManager.FindSubControlByName(row, L"user_name");
    auto* label = control == nullptr
                      ? nullptr
                      : static_cast<uikit::CLabelUI*>(control->GetInterface(L"Label"));
    if (label != nullptr) {
        label->SetTextColor(color);
    }
}

void CLognComboxWnd::Notify(uikit::TNotifyUI& msg) {
    uikit::CControlUI* sender = msg.pSender;
    if (msg.sType == L"itemclick" && sender != nullptr) {
        const auto* user = reinterpret_cast<const RememberedUser*>(sender->GetTag());
        if (user != nullptr && m_host != nullptr) {
            m_host->ApplyRememberedUser(*user);
        }
        Close();
    } else if (msg.sType == L"click" && sender != nullptr) {
        const auto* user = reinterpret_cast<const RememberedUser*>(sender->GetTag());
        if (sender->GetName() == L"user_del" && user != nullptr) {
            m_sessions->DeleteRememberedUser(user->userName);
        }
        Close();
    } else if (msg.sType == L"mouseenter" && sender != nullptr) {
        SetRowTextColor(sender, kHotTextColor);
    } else if (msg.sType == L"mouseleave" && sender != nullptr) {
        SetRowTextColor(sender, kTextColor);
    }
    WindowImplBase::Notify(msg);
}

LRESULT CLognComboxWnd::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_ACTIVATE && LOWORD(wParam) == WA_INACTIVE) {
        // Clicking elsewhere closes the list without a choice.
        PostMessage(WM_CLOSE);
    }
    return WindowImplBase::HandleMessage(uMsg, wParam, lParam);
}

void CLognComboxWnd::OnFinalMessage(HWND hWnd) {
    WindowImplBase::OnFinalMessage(hWnd);
    delete this;
}

std::vector<std::wstring> CLognComboxWnd::EntryNamesForTesting() const {
    std::vector<std::wstring> names;
    for (const auto& entry : m_entries) {
        names.push_back(entry->userName);
    }
    return names;
}
