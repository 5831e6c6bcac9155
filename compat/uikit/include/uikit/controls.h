// The kit's plain controls: labels and texts, buttons, options and check boxes (with option
// groups), progress bars and animated GIFs. Owner thread only (see control.h); each control
// borrows its manager and is owned by its parent container.
#pragma once

#include <string>
#include <vector>

#include "uikit/control.h"

namespace uikit {

class CLabelUI : public CControlUI {
public:
    CLabelUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    // DT_ bits; default DT_VCENTER | DT_SINGLELINE.
    void SetTextStyle(UINT uStyle);
    UINT GetTextStyle() const;
    void SetTextColor(DWORD dwTextColor);
    DWORD GetTextColor() const;
    void SetDisabledTextColor(DWORD dwTextColor);
    DWORD GetDisabledTextColor() const;
    // A font id of the manager (-1: the default font).
    void SetFont(int index);
    int GetFont() const;
    RECT GetTextPadding() const;
    void SetTextPadding(RECT rc);
    bool IsShowHtml() const;
    void SetShowHtml(bool bShowHtml = true);
    // With automatic width the label estimates its width from its text.
    bool GetAutoCalcWidth() const;
    void SetAutoCalcWidth(bool bAutoCalcWidth);

    void SetText(const std::wstring& text) override;
    SIZE EstimateSize(SIZE szAvailable) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void PaintText(HDC hDC) override;

protected:
    DWORD m_dwTextColor = 0;
    DWORD m_dwDisabledTextColor = 0;
    int m_iFont = -1;
    UINT m_uTextStyle;
    RECT m_rcTextPadding;
    bool m_bShowHtml = false;
    bool m_bAutoCalcWidth = false;
};

// A label for longer texts: word-wrapped, top-left aligned.
class CTextUI : public CLabelUI {
public:
    CTextUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
};

// Sends "click" when the left button goes down and up inside it while it is enabled.
class CButtonUI : public CLabelUI {
public:
    CButtonUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    UINT GetControlFlags() const override;

    bool Activate() override;
    void SetEnabled(bool bEnable = true) override;
    void DoEvent(TEventUI& event) override;

    std::wstring GetNormalImage() const;
    void SetNormalImage(const std::wstring& image);
    std::wstring GetHotImage() const;
    void SetHotImage(const std::wstring& image);
    std::wstring GetPushedImage() const;
    void SetPushedImage(const std::wstring& image);
    std::wstring GetFocusedImage() const;
    void SetFocusedImage(const std::wstring& image);
    std::wstring GetDisabledImage() const;
    void SetDisabledImage(const std::wstring& image);
    std::wstring GetHotForeImage() const;
    void SetHotForeImage(const std::wstring& image);
    void SetHotTextColor(DWORD color);
    DWORD GetHotTextColor() const;
    void SetPushedTextColor(DWORD color);
    DWORD GetPushedTextColor() const;
    void SetFocusedTextColor(DWORD color);
    DWORD GetFocusedTextColor() const;
    void SetHotBkColor(DWORD color);
    DWORD GetHotBkColor() const;
    UINT GetButtonState() const;

    SIZE EstimateSize(SIZE szAvailable) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void PaintText(HDC hDC) override;
    void PaintStatusImage(HDC hDC) override;

protected:
    UINT m_uButtonState = 0;
    DWORD m_dwHotTextColor = 0;
    DWORD m_dwPushedTextColor = 0;
    DWORD m_dwFocusedTextColor = 0;
    DWORD m_dwHotBkColor = 0;
    std::wstring m_sNormalImage;
    std::wstring m_sHotImage;
    std::wstring m_sHotForeImage;
    std::wstring m_sPushedImage;
    std::wstring m_sPushedForeImage;
    std::wstring m_sFocusedImage;
    std::wstring m_sDisabledImage;
};

// A button with a selected state. In a group (same group name in one window) selecting one
// clears the others; without a group a click toggles it.
class COptionUI : public CButtonUI {
public:
    COptionUI();
    ~COptionUI() override;
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    void SetManager(CPaintManagerUI* pManager, CControlUI* pParent, bool bInit = true) override;
    bool Activate() override;
    void SetEnabled(bool bEnable = true) override;

    std::wstring GetGroup() const;
    void SetGroup(const std::wstring& group);
    bool IsSelected() const;
    // Changes the selected state. Nothing happens when it is already so. Selecting clears the
    // other options of the group first (each with the same bTriggerEvent); with bTriggerEvent
    // every change sends "selectchanged" (wParam: the new state), selecting and clearing alike.
    virtual void Selected(bool bSelected, bool bTriggerEvent = true);

    std::wstring GetSelectedImage() const;
    void SetSelectedImage(const std::wstring& image);
    std::wstring GetSelectedHotImage() const;
    void SetSelectedHotImage(const std::wstring& image);
    void SetSelectedTextColor(DWORD color);
    DWORD GetSelectedTextColor() const;
    void SetSelectedBkColor(DWORD color);
    DWORD GetSelectedBkColor() const;

    SIZE EstimateSize(SIZE szAvailable) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void PaintStatusImage(HDC hDC) override;
    void PaintText(HDC hDC) override;

protected:
    bool m_bSelected = false;
    std::wstring m_sGroupName;
    DWORD m_dwSelectedBkColor = 0;
    DWORD m_dwSelectedTextColor = 0;
    std::wstring m_sSelectedImage;
    std::wstring m_sSelectedHotImage;
};

class CCheckBoxUI : public COptionUI {
public:
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;
    void SetCheck(bool bCheck, bool bTriggerEvent = true);
    bool GetCheck() const;
};

// Draws its fore image over the part of its rectangle that the value covers.
class CProgressUI : public CLabelUI {
public:
    CProgressUI();
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    bool IsHorizontal() const;
    void SetHorizontal(bool bHorizontal = true);
    int GetMinValue() const;
    void SetMinValue(int nMin);
    int GetMaxValue() const;
    void SetMaxValue(int nMax);
    int GetValue() const;
    // Clamped into [min, max].
    void SetValue(int nValue);

    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void PaintStatusImage(HDC hDC) override;

protected:
    bool m_bHorizontal = true;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nValue = 0;
};

// Plays the frames of its GIF background with the delays stored in the file, on a timer of its
// window (so the manual clock of tests drives it).
class CGifAnimUI : public CControlUI {
public:
    CGifAnimUI();
    ~CGifAnimUI() override;
    LPCWSTR GetClass() const override;
    void* GetInterface(LPCWSTR pstrName) override;

    void DoInit() override;
    void SetVisible(bool bVisible = true) override;
    void SetBkImage(const std::wstring& image) override;
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkImage(HDC hDC) override;

    // Decodes the frames of the background image; false when it is missing or no GIF.
    bool InitGifImage();
    // Kept for the window that shows the animation (none: its paint manager's window).
    void SetParentHwnd(HWND hwnd);
    void PlayGif();
    void PauseGif();
    void StopGif();
    bool IsPlaying() const;
    int GetFrameCount() const;
    int GetCurrentFrame() const;
    void SetAutoPlay(bool bAuto = true);
    bool IsAutoPlay() const;

private:
    struct Frame {
        TImageInfo* image = nullptr;
        UINT delayMs = 100;
    };
    void DeleteFrames();

    std::vector<Frame> m_frames;
    int m_nCurrentFrame = 0;
    bool m_bPlaying = false;
    bool m_bAutoPlay = true;
    HWND m_hParent = nullptr;
};

}  // namespace uikit
