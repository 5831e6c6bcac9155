// The remembered-users drop-down's plain logic: where the list opens and what picking an account
// puts into the sign-in form. Plain functions; any thread.
#pragma once

#include <string>

#include "app/manager/session_manager.h"
#include "win32/types.h"

inline constexpr int kUserRowHeight = 30;      // pixels per account
inline constexpr int kDropDownExtraHeight = 6;  // border and gaps, pixels

// 30 pixels per account and 6 more; a count below 1 counts as 5.
int DropDownHeight(int accountCount);

// The drop-down's screen rectangle for an owner control at `ownerScreen` (screen coordinates):
// under the control, as wide as it, or above it when its bottom would fall below the bottom of
// `workArea` (the primary monitor's work area).
RECT DropDownRect(const RECT& ownerScreen, int accountCount, const RECT& workArea);

// What picking an account does to the sign-in form.
struct RememberedUserForm {
    bool fill = false;  // false: only btn_login takes the focus
    std::wstring userName;
    std::wstring password;         // an empty text empties the password edit
    bool selectRemember = false;   // chk_rember is selected (a clear flag leaves it as it was)
    bool selectAutoLogin = false;  // chk_autologin is selected (likewise)
};
RememberedUserForm FormForRememberedUser(const RememberedUser& user);

// The copy an entry of the drop-down keeps: the account's section, name, password and flags;
// its ticket, application key, IM account and token are not copied.
RememberedUser EntryCopy(const RememberedUser& user);
