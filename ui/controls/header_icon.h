// CHeaderIconUI: the round avatar control (skin tag "OxlaHeaderUI"): a picture clipped to an
// ellipse with a thin ring; while no picture file is there and a name is known, the name's
// first character in white on a disc coloured by the name. Owner thread only (the window's UI thread): SetBkImage stores the
// path and asks for a repaint; painting happens only in DoPaint, on the owner thread. Owns the
// default picture it loaded; borrows the user manager's default names.
#pragma once

#include <string>

#include "uikit/control.h"
#include "uikit/gdiplus.h"

namespace oxla_ui {

class CHeaderIconUI : public uikit::CControlUI {
public:
    CHeaderIconUI();
    ~CHeaderIconUI() override;

    // "height", "width" (decimal), "bordercolor" (hex, leading blanks and one "#" skipped),
    // "bkimage" (the picture path), "initialfont" (the skin font of the drawn initial); every
    // pair then goes to the base control.
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    // The picture to draw from now on; the control is invalidated and repaints on its owner's
    // next paint. Owner thread only: callers on other threads post to the window first.
    void SetBkImage(const std::wstring& path) override;

    // The name whose first character stands in for a picture that is not there (blanks at
    // either end skipped); an empty name brings back the default picture. Owner thread only.
    void SetInitialOf(const std::wstring& name);
    const std::wstring& GetInitial() const { return m_initial; }
    DWORD GetInitialColor() const { return m_initialColor; }

    const std::wstring& GetImagePath() const { return m_imagePath; }
    int GetAvatarWidth() const { return m_avatarWidth; }
    int GetAvatarHeight() const { return m_avatarHeight; }
    DWORD GetRingColor() const { return m_ringColor; }

    // Draws the picture at `path` (or, when there is no such file, the initial, else a default
    // picture) into the ellipse (x, y, w, h), then the ring. A file that cannot be read draws
    // nothing at all.
    void DrawRoundImage(HDC hDC, Gdiplus::Graphics& graphics, DWORD color, int x, int y, int w, int h,
                        const std::wstring& path);

private:
    void ReleaseDefaultPicture();

    std::wstring m_resourceFolder;
    std::wstring m_imagePath;
    int m_avatarHeight = 40;
    int m_avatarWidth = 40;
    DWORD m_ringColor = 0xFFFFFFFF;
    std::wstring m_initial;
    DWORD m_initialColor = 0;
    int m_initialFont = -1;
    uikit::TImageInfo* m_defaultPicture = nullptr;  // owned
};

// The disc colour of a name's initial: one of a few colours of the client's palette, the same
// for the same name on every run.
DWORD InitialDiscColor(const std::wstring& name);

// "bordercolor"'s reading: characters 1 to 32 skipped, then one "#", then hexadecimal digits.
DWORD ParseRingColor(const std::wstring& value);

}  // namespace oxla_ui
