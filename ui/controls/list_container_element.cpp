// The list row that ignores the header's columns.
#include "list_container_element.h"

#include <vector>

namespace oxla_ui {

void COxlaListContainerElementUI::SetPos(RECT rc, bool bNeedInvalidate) {
    // The header alignment of the base row is skipped on purpose.
    uikit::CHorizontalLayoutUI::SetPos(rc, bNeedInvalidate);
    if (m_pOwner == nullptr || std::wstring(m_pOwner->GetClass()) != L"ListUI")
        return;
    auto* list = static_cast<uikit::CListUI*>(m_pOwner->GetInterface(L"List"));
    if (list == nullptr || list->GetHeader() == nullptr || !list->GetHeader()->IsVisible())
        return;
    // A copy: a cell's SetPos may not change the row's children, but the list is not ours.
    const std::vector<uikit::CControlUI*> cells = m_items;
    for (uikit::CControlUI* cell : cells)
        cell->SetPos(cell->GetPos(), false);
}

}  // namespace oxla_ui
