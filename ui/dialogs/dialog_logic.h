// What the small windows decide, apart from their controls: the message box's icon and closing
// code, the about window's version text, the share window's QR address and the toast's
// placement and fade. Plain functions and records; stateless, any thread.
#pragma once

#include <string>
#include <string_view>

#include "win32/types.h"

// The message box's icon for a kind (0 error, 1 and 4 information, 2 question, 3 warning);
// empty for any other kind, which keeps the skin's own image.
std::wstring MessageBoxIconForKind(int kind);

// Closing codes of the message box: cancelled, confirmed, confirmed with "delete the file too".
inline constexpr UINT kMessageBoxCancel = 0;
inline constexpr UINT kMessageBoxConfirm = 1;
inline constexpr UINT kMessageBoxConfirmAndDelete = 2;
// The confirm button's code: 2 only when the check box was shown and ticked.
UINT MessageBoxConfirmCode(bool checkBoxShown, bool checkBoxTicked);

// "软件版本：V" followed by the program's version.
std::wstring AboutVersionText(const std::string& version);

// The user agreement's page under the web site's base address: "info/userhttp" after exactly
// one "/" (the base may or may not end in one).
std::string UserAgreementUrl(const std::string& websiteBase);

// The share QR code's address: the user API's base + "pc/sale-share/qrcode?" + the signed form
// of the three ids.
std::string ShareQrCodeUrl(const std::string& ucApiBase, const std::string& classId,
                           const std::string& classStudentId, const std::string& userId);

// Where the toast goes: (x, y) are the parent's client coordinates of the anchor, already
// converted to the screen; sizes are client sizes.
POINT ToastPosition(POINT anchorOnScreen, SIZE parentClient, SIZE toastClient);

// The toast's fade: one Tick per timer tick. Opacity falls from 250 by 5 per tick; the tick
// after the one that reached 0 closes the toast (tick 52 from the start).
class ToastFade {
public:
    struct Tick {
        bool close = false;  // kill the timer and close the toast (code 8)
        int alpha = 0;       // the opacity to set when not closing
    };
    Tick Next();
    void Restart() { m_step = 0; }
    int Step() const { return m_step; }

private:
    int m_step = 0;
};
