// The remembered-users drop-down's plain logic (see userlist_logic.h).
#include "userlist_logic.h"

int DropDownHeight(int accountCount) {
    const int rows = accountCount < 1 ? 5 : accountCount;
    return kUserRowHeight * rows + kDropDownExtraHeight;
}

RECT DropDownRect(const RECT& ownerScreen, int accountCount, const RECT& workArea) {
    const int height = DropDownHeight(accountCount);
    RECT rect{ownerScreen.left, ownerScreen.bottom, ownerScreen.right, ownerScreen.bottom + height};
    if (rect.bottom > workArea.bottom) {
        rect.top = ownerScreen.top - height;
        rect.bottom = ownerScreen.top;
    }
    return rect;
}

RememberedUserForm FormForRememberedUser(const RememberedUser& user) {
    RememberedUserForm form;
    if (user.userName.empty()) {
        return form;
    }
    form.fill = true;
    form.userName = user.userName;
    form.password = user.userPwd;
    form.selectRemember = user.isRememberPwd;
    form.selectAutoLogin = user.isAutoLogin;
    return form;
}

RememberedUser EntryCopy(const RememberedUser& user) {
    RememberedUser copy;
    copy.section = user.section;
    copy.userName = user.userName;
    copy.userPwd = user.userPwd;
    copy.isRememberPwd = user.isRememberPwd;
    copy.isAutoLogin = user.isAutoLogin;
    return copy;
}
