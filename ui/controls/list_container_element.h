// COxlaListContainerElementUI (skin tag "OxlaListContainerElement"): a list row that lays its
// cells out as a plain horizontal layout, side by side over the whole row, instead of at the
// columns of the list's header (a "no classes" row spans the list under a header with
// columns). Owner thread only; it owns its cells as any row does.
#pragma once

#include "uikit/list.h"

namespace oxla_ui {

class COxlaListContainerElementUI : public uikit::CListContainerElementUI {
public:
    // The cells placed by the horizontal layout; when the owner is a list showing its header,
    // each cell is given its own place again so that it lays its content out inside it.
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

}  // namespace oxla_ui
