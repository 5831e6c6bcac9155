// The system cursors: LoadCursorW hands out one stable handle per standard cursor, SetCursor makes
// one current. Nothing is drawn here: the current cursor is recorded, and an observer (the
// display host) may follow the changes. Any thread; the observer runs on the caller's thread.
#pragma once

#include <functional>
#include <vector>

#include "win32/resource.h"
#include "win32/types.h"
#include "win32/window.h"

inline constexpr WORD IDC_ARROW_ID = 32512;
inline constexpr WORD IDC_IBEAM_ID = 32513;
inline constexpr WORD IDC_WAIT_ID = 32514;
inline constexpr WORD IDC_CROSS_ID = 32515;
inline constexpr WORD IDC_UPARROW_ID = 32516;
inline constexpr WORD IDC_SIZENWSE_ID = 32642;
inline constexpr WORD IDC_SIZENESW_ID = 32643;
inline constexpr WORD IDC_SIZEWE_ID = 32644;
inline constexpr WORD IDC_SIZENS_ID = 32645;
inline constexpr WORD IDC_SIZEALL_ID = 32646;
inline constexpr WORD IDC_NO_ID = 32648;
inline constexpr WORD IDC_HAND_ID = 32649;
inline constexpr WORD IDC_APPSTARTING_ID = 32650;
inline constexpr WORD IDC_HELP_ID = 32651;

inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(IDC_ARROW_ID);
inline const LPCWSTR IDC_IBEAM = MAKEINTRESOURCEW(IDC_IBEAM_ID);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(IDC_WAIT_ID);
inline const LPCWSTR IDC_CROSS = MAKEINTRESOURCEW(IDC_CROSS_ID);
inline const LPCWSTR IDC_UPARROW = MAKEINTRESOURCEW(IDC_UPARROW_ID);
inline const LPCWSTR IDC_SIZENWSE = MAKEINTRESOURCEW(IDC_SIZENWSE_ID);
inline const LPCWSTR IDC_SIZENESW = MAKEINTRESOURCEW(IDC_SIZENESW_ID);
inline const LPCWSTR IDC_SIZEWE = MAKEINTRESOURCEW(IDC_SIZEWE_ID);
inline const LPCWSTR IDC_SIZENS = MAKEINTRESOURCEW(IDC_SIZENS_ID);
inline const LPCWSTR IDC_SIZEALL = MAKEINTRESOURCEW(IDC_SIZEALL_ID);
inline const LPCWSTR IDC_NO = MAKEINTRESOURCEW(IDC_NO_ID);
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(IDC_HAND_ID);
inline const LPCWSTR IDC_APPSTARTING = MAKEINTRESOURCEW(IDC_APPSTARTING_ID);
inline const LPCWSTR IDC_HELP = MAKEINTRESOURCEW(IDC_HELP_ID);

// A standard cursor (instance null, name one of the IDC_ ids); null with
// ERROR_RESOURCE_NAME_NOT_FOUND for anything else (the program has no cursor resources).
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Makes the cursor current (null hides it) and returns the previous one. A handle that
// LoadCursorW did not give is refused: nothing changes and the current one is returned.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

namespace win32 {

// The IDC_ id of a cursor handle, 0 for null or a handle that is not a cursor.
WORD CursorIdOf(HCURSOR cursor);
// Called with the new cursor's id (0: hidden) each time SetCursor changes the cursor.
void SetCursorObserver(std::function<void(WORD id)> observer);
// Ids set through SetCursor since the last reset, in order; the reset makes the arrow current.
std::vector<WORD> CursorHistoryForTesting();
void ResetCursorForTesting();

}  // namespace win32
