// The pager under a paged list: "<", up to a fixed number of page buttons (the rest elided with
// "...") and ">"; tells the window's notifiers "footbarselectchanged" when the user picks another
// page. The relabelling is a plain function (LayOutFootBar) the control applies. UI thread of
// the window that holds it; the control owns its children (the layout destroys them) and must
// be registered by its owner as a notifier of the window (AddNotifier) to react to clicks.
#pragma once

#include <string>
#include <vector>

#include "uikit/containers.h"
#include "uikit/controls.h"
#include "uikit/ui_base.h"

namespace oxla_ui {

inline constexpr int kFootBarDefaultButtons = 7;
inline constexpr const wchar_t kNotifyFootBarSelectChanged[] = L"footbarselectchanged";

// One page button as a page selection shows it.
struct FootBarButton {
    std::wstring text;
    int tag = 0;           // the page it opens
    bool enabled = true;
    bool operator==(const FootBarButton&) const = default;
};

// The page buttons for `page` of `pageCount` with `maxButtons` buttons at most, and the index of
// the one to select (-1 when none shows `page`). `built` holds the buttons as they are now (as
// built, or after the last selection): the layout keeps their tags and states where it does not
// set them.
struct FootBarLayout {
    std::vector<FootBarButton> buttons;
    int selected = -1;
};
FootBarLayout LayOutFootBar(int maxButtons, int pageCount, int page,
                            const std::vector<FootBarButton>& built);

class ClistFootBarUI : public uikit::CHorizontalLayoutUI, public uikit::INotifyUI {
public:
    ClistFootBarUI();

    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    // "maxBtnCount" only raises the button count above 7; every attribute then goes to the
    // layout.
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void Notify(uikit::TNotifyUI& msg) override;

    // Back to empty: no current page, 7 buttons, no children; the page count stays.
    void Clear();
    // Builds the children for the page count and selects page 1.
    void InitFootBar();
    // Shows and selects `page`; with `notify`, then sends "footbarselectchanged". Nothing when
    // it is the current page or the pager is not built.
    void SelectPage(int page, bool notify);

    int GetMaxButtonCount() const { return m_maxBtnCount; }
    int GetCurrentPage() const { return m_curPage; }
    bool IsBuilt() const { return m_built; }
    const std::vector<uikit::COptionUI*>& PageOptions() const { return m_options; }
    uikit::CButtonUI* LeftButton() const { return m_leftBtn; }
    uikit::CButtonUI* RightButton() const { return m_rightBtn; }

    // The owner reads the selected option (its tag is the current page) and sets the page
    // count before building.
    uikit::COptionUI* m_pSelectedOption = nullptr;
    int m_nPageCount = 0;

private:
    uikit::CButtonUI* MakeArrow(const wchar_t* name, const wchar_t* text, const wchar_t* padding);

    uikit::CButtonUI* m_leftBtn = nullptr;
    uikit::CButtonUI* m_rightBtn = nullptr;
    int m_maxBtnCount = kFootBarDefaultButtons;
    int m_curPage = 0;
    std::vector<uikit::COptionUI*> m_options;  // owned by the layout, left to right
    bool m_built = false;
};

}  // namespace oxla_ui
