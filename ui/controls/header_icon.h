// CHeaderIconUI: the round avatar control (skin tag "OxlaHeaderUI"): a picture clipped to an
// ellipse with a thin ring. Owner thread only (the window's UI thread): SetBkImage stores the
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
    // "bkimage" (the picture path); every pair then goes to the base control.
    void SetAttribute(LPCWSTR pstrName, LPCWSTR pstrValue) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    // The picture to draw from now on; the control is invalidated and repaints on its owner's
    // next paint. Owner thread only: callers on other threads post to the window first.
    void SetBkImage(const std::wstring& path) override;

    const std::wstring& GetImagePath() const { return m_imagePath; }
    int GetAvatarWidth() const { return m_avatarWidth; }
    int GetAvatarHeight() const { return m_avatarHeight; }
    DWORD GetRingColor() const { return m_ringColor; }

    // Draws the picture at `path` (or a default picture) into the ellipse (x, y, w, h), then
    // the ring. A file that cannot be read draws nothing at all.
    void DrawRoundImage(Gdiplus::Graphics& graphics, DWORD color, int x, int y, int w, int h,
                        const std::wstring& path);

private:
    void ReleaseDefaultPicture();

    std::wstring m_resourceFolder;
    std::wstring m_imagePath;
    int m_avatarHeight = 40;
    int m_avatarWidth = 40;
    DWORD m_ringColor = 0xFFFFFFFF;
    uikit::TImageInfo* m_defaultPicture = nullptr;  // owned
};

// "bordercolor"'s reading: characters 1 to 32 skipped, then one "#", then hexadecimal digits.
DWORD ParseRingColor(const std::wstring& value);

}  // namespace oxla_ui
