// The pager (see list_foot_bar.h).
#include "list_foot_bar.h"

#include <algorithm>

#include "uikit/paint_manager.h"

namespace oxla_ui {

namespace {

constexpr wchar_t kButtonImage[] = L"file='Chart_menu_hot.png' corner='2,2,2,2'";
constexpr wchar_t kPushedImage[] = L"file='Chart_menu_pos.png' corner='2,2,2,2'";
constexpr wchar_t kOptionName[] = L"optionFootBar";
constexpr wchar_t kLeftName[] = L"leftBtn";
constexpr wchar_t kRightName[] = L"rightBtn";
constexpr wchar_t kEllipsis[] = L"...";

void Set(FootBarButton& button, int page, bool enabled = true) {
    button.text = std::to_wstring(page);
    button.tag = page;
    button.enabled = enabled;
}

void Elide(FootBarButton& button) {
    button.text = kEllipsis;
    button.enabled = false;
}

}  // namespace

FootBarLayout LayOutFootBar(int maxButtons, int pageCount, int page,
                            const std::vector<FootBarButton>& built) {
    FootBarLayout layout;
    layout.buttons = built;
    std::vector<FootBarButton>& o = layout.buttons;
    const int b = maxButtons;
    const int c = pageCount;
    const int n = static_cast<int>(o.size());
    const int h = b / 2 + 1;
    auto selectWhere = [&](int index) { layout.selected = index >= 0 && index < n ? index : -1; };
    if (c <= b || n < b || b < 4) {
        // Every page has its button; the tags stay as built.
        for (int i = 0; i < n; ++i) o[i].text = std::to_wstring(i + 1);
        selectWhere(page - 1);
    } else if (page <= h) {  // near the start
        for (int i = 0; i <= b - 3; ++i) Set(o[i], i + 1);
        Elide(o[b - 2]);
        Set(o[b - 1], c);
        selectWhere(page - 1);
    } else if (page <= c - h) {  // in the middle
        Set(o[0], 1);
        Elide(o[1]);
        Elide(o[b - 2]);
        Set(o[b - 1], c);
        for (int i = 2; i <= b - 3; ++i) Set(o[i], i + page - h + 1);
        selectWhere(h - 1);
    } else {  // near the end
        Set(o[0], 1);
        Elide(o[1]);
        for (int i = 2; i < b; ++i) Set(o[i], c + i - b + 1);
        selectWhere(b + page - c - 1);
    }
    return layout;
}

ClistFootBarUI::ClistFootBarUI() { SetAutoDestroy(true); }

LPCWSTR ClistFootBarUI::GetClass() const { return L"ListFootBarUI"; }

void* ClistFootBarUI::GetInterface(LPCWSTR pstrName) {
    if (pstrName != nullptr && std::wstring(pstrName) == L"ListFootBar")
        return this;
    return CHorizontalLayoutUI::GetInterface(pstrName);
}

void ClistFootBarUI::SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) {
    if (pstrName != nullptr && pstrValue != nullptr && std::wstring(pstrName) == L"maxBtnCount") {
        int value = 0;
        try {
            value = std::stoi(pstrValue);
        } catch (...) {
            value = 0;
        }
        if (value > kFootBarDefaultButtons)
            m_maxBtnCount = value;
    }
    CHorizontalLayoutUI::SetAttribute(pstrName, pstrValue);
}

void ClistFootBarUI::Clear() {
    if (!OnOwnerThread())
        return;
    m_curPage = 0;
    m_maxBtnCount = kFootBarDefaultButtons;
    m_options.clear();
    m_pSelectedOption = nullptr;
    m_leftBtn = nullptr;
    m_rightBtn = nullptr;
    m_built = false;
    RemoveAll();
}

uikit::CButtonUI* ClistFootBarUI::MakeArrow(const wchar_t* name, const wchar_t* text,
                                            const wchar_t* padding) {
    auto* button = new uikit::CButtonUI();
    button->SetName(name);
    button->SetText(text);
    button->SetAttribute(L"padding", padding);
    button->SetAttribute(L"align", L"center");
    button->SetAttribute(L"width", L"25");
    button->SetAttribute(L"normalimage", kButtonImage);
    button->SetAttribute(L"hotimage", kPushedImage);
    button->SetAttribute(L"textcolor", L"#FF000000");
    Add(button);
    return button;
}

void ClistFootBarUI::InitFootBar() {
    if (!OnOwnerThread())
        return;
    Add(new uikit::CControlUI());  // takes the free width: the buttons sit at the right
    m_leftBtn = MakeArrow(kLeftName, L"<", L"0,0,5,0");
    const int count = std::min(m_maxBtnCount, m_nPageCount);
    for (int i = 1; i <= count; ++i) {
        auto* option = new uikit::COptionUI();
        option->SetName(kOptionName);
        option->SetAttribute(L"group", L"footBarIndexList");
        option->SetAttribute(L"padding", L"5,0,5,0");
        option->SetAttribute(L"align", L"center");
        option->SetAttribute(L"width", L"25");
        option->SetAttribute(L"normalimage", kButtonImage);
        option->SetAttribute(L"selectedimage", kPushedImage);
        option->SetAttribute(L"textcolor", L"#FF000000");
        option->SetTag(static_cast<UINT_PTR>(i));
        Add(option);
        m_options.push_back(option);
    }
    m_rightBtn = MakeArrow(kRightName, L">", L"5,0,0,0");
    auto* tail = new uikit::CControlUI();
    tail->SetAttribute(L"width", L"40");
    Add(tail);
    m_built = true;
    SelectPage(1, false);
}

void ClistFootBarUI::SelectPage(int page, bool notify) {
    if (!OnOwnerThread() || page == m_curPage || !m_built)
        return;
    if (m_pSelectedOption != nullptr)
        m_pSelectedOption->Selected(false, false);
    std::vector<FootBarButton> now;
    for (uikit::COptionUI* option : m_options)
        now.push_back({option->GetText(), static_cast<int>(option->GetTag()), option->IsEnabled()});
    const FootBarLayout layout = LayOutFootBar(m_maxBtnCount, m_nPageCount, page, now);
    for (size_t i = 0; i < m_options.size(); ++i) {
        m_options[i]->SetText(layout.buttons[i].text);
        m_options[i]->SetTag(static_cast<UINT_PTR>(layout.buttons[i].tag));
        m_options[i]->SetEnabled(layout.buttons[i].enabled);
    }
    // A page no button shows (0, or past the end) leaves nothing selected.
    m_pSelectedOption = layout.selected >= 0 ? m_options[layout.selected] : nullptr;
    m_curPage = m_pSelectedOption != nullptr ? static_cast<int>(m_pSelectedOption->GetTag()) : 0;
    if (m_pSelectedOption != nullptr)
        m_pSelectedOption->Selected(true, false);
    if (m_rightBtn != nullptr) m_rightBtn->SetEnabled(m_curPage != m_nPageCount);
    if (m_leftBtn != nullptr) m_leftBtn->SetEnabled(m_curPage != 1);
    if (notify && m_pManager != nullptr)
        m_pManager->SendNotify(this, kNotifyFootBarSelectChanged);
}

void ClistFootBarUI::Notify(uikit::TNotifyUI& msg) {
    if (msg.pSender == nullptr || !m_built || !OnOwnerThread())
        return;
    const std::wstring name = msg.pSender->GetName();
    if (msg.sType == uikit::kNotifyClick && msg.pSender == m_leftBtn && name == kLeftName) {
        if (m_curPage > 1 && m_curPage <= m_nPageCount) {
            m_leftBtn->SetEnabled(false);
            SelectPage(m_curPage - 1, true);
        }
    } else if (msg.sType == uikit::kNotifyClick && msg.pSender == m_rightBtn &&
               name == kRightName) {
        if (m_curPage > 0 && m_curPage < m_nPageCount) {
            m_rightBtn->SetEnabled(false);
            SelectPage(m_curPage + 1, true);
        }
    } else if (msg.sType == uikit::kNotifySelectChanged && name == kOptionName &&
               std::find(m_options.begin(), m_options.end(), msg.pSender) != m_options.end()) {
        auto* option = static_cast<uikit::COptionUI*>(msg.pSender);
        const int page = static_cast<int>(option->GetTag());
        option->Selected(false, false);
        SelectPage(page, true);
    }
}

}  // namespace oxla_ui
