// Test-only: the audit window's lists and the controls in their rows, found by name the way the
// window's tests read them. Header-only; the window's UI thread.
#pragma once

#include "uikit/testing/driver.h"

namespace audit_test {

inline uikit::CListUI* List(HWND window, const wchar_t* name) {
    return dynamic_cast<uikit::CListUI*>(uikit::testing::FindControl(window, name));
}

inline uikit::CControlUI* InRow(HWND window, uikit::CListUI* list, int row, const wchar_t* name) {
    return uikit::testing::ManagerOf(window)->FindSubControlByName(list->GetItemAt(row), name);
}

}  // namespace audit_test
