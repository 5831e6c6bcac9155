// Pop-up menus of the kit: CMenuWnd (a tool window built from a menu skin at a screen point),
// its list CMenuUI and its items CMenuElementUI. A click on an item sends WM_MENUCLICK to the
// owner window, with the item (alive during the call) in wParam, and then closes the menu.
// Window's thread only. CreateMenu's window deletes itself when it closes; the items belong to
// the menu.
#pragma once

#include <string>

#include "uikit/list.h"
#include "uikit/window.h"

// The menu click message: wParam is the clicked CMenuElementUI*, lParam 0.
inline constexpr UINT WM_MENUCLICK = WM_USER + 121;

namespace uikit {

enum MenuAlignment {
    eMenuAlignment_Left = 1 << 1,
    eMenuAlignment_Top = 1 << 2,
    eMenuAlignment_Right = 1 << 3,
    eMenuAlignment_Bottom = 1 << 4,
};

class CMenuWnd;

// The list of a menu. Its size is its items' heights stacked (plus the inset) by the width of
// its "width" attribute, or of its widest item.
class CMenuUI : public CListUI {
public:
    CMenuUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    SIZE EstimateSize(SIZE szAvailable) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    UINT GetItemAlign() const;
    CMenuWnd* GetMenuWnd() const;

private:
    friend class CMenuWnd;
    CMenuWnd* m_pWindow = nullptr;
    UINT m_uItemAlign = DT_LEFT;
};

// A menu item: its name is the command; text, tag and user data are the owner's.
class CMenuElementUI : public CListContainerElementUI {
public:
    CMenuElementUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    // A button release inside an enabled item clicks it.
    void DoEvent(TEventUI& event) override;
    // The fixed size; an item without a fixed width reports 0 and fills its menu's row.
    SIZE EstimateSize(SIZE szAvailable) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

private:
    friend class CMenuUI;
    // The width the item asks of its menu: its fixed width, else its text's and children's.
    LONG ContentWidth();
};

class CMenuWnd : public WindowImplBase {
public:
    // Builds the menu skin (a "Window" holding a "Menu" of "MenuElement"s) in a pop-up tool
    // window owned by pMainPaintManager's window, sized to its items and placed at the screen
    // point by dwAlignment (left/top: the point is the top-left corner; right: the right edge;
    // bottom: the bottom edge), and shows it. Sub-menus are not supported: pOwner must be null.
    // An open menu closes first. Null when the skin does not build.
    static CMenuWnd* CreateMenu(CMenuElementUI* pOwner, const std::wstring& xml, POINT point,
                                CPaintManagerUI* pMainPaintManager,
                                DWORD dwAlignment = eMenuAlignment_Left | eMenuAlignment_Top);
    // The open menu of the calling thread (the last created that is still alive), or null.
    static CMenuWnd* GetOpenMenu();

    CMenuUI* GetMenuUI() const;
    CPaintManagerUI* GetMainPaintManager() const;
    // Sizes the window to its items again and places it by the creation point and alignment.
    void ResizeMenu();
    // Hides the menu (its owner becomes the active window again), sends WM_MENUCLICK for the
    // item to the owner window, then closes the menu.
    void ClickItem(CMenuElementUI* pItem);

    LPCWSTR GetWindowClassName() const override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void InitWindow() override;

protected:
    std::wstring GetSkinFile() override;
    void OnFinalMessage(HWND hWnd) override;

private:
    CMenuWnd();
    ~CMenuWnd() override;

    std::wstring m_sXml;
    POINT m_ptBase;
    DWORD m_dwAlignment = 0;
    CPaintManagerUI* m_pMainPaintManager = nullptr;
    CMenuUI* m_pMenuUI = nullptr;
    bool m_bClosing = false;
};

}  // namespace uikit
