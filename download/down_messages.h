// The download window messages: what the download engine sends to the class window, and the
// one request the day-lessons window posts to it. Plain ids above WM_USER (1024); every id
// and result value is part of the contract with the class window: never renumber.
//
// All but WM_DOWN_REQUEST are sent with SendMessageW on the UI thread (the engine forwards
// what its transfer threads and the recorded-lesson library report), so the pointers they
// carry need to live only until the call returns; nothing is sent while no class window has
// been recorded (CDownManager::SetClassWindow), and the downloads go on.
#pragma once

#include "win32/types.h"

// wParam 0, lParam 0: the download folder's drive has less free space than the file needs.
inline constexpr UINT WM_DOWN_NO_SPACE = 1047;
// Posted by the day-lessons window to the class window: wParam points to the replay's
// DownParameter (its first member is the uid), which stays valid until the class window has
// handled the message; lParam 0.
inline constexpr UINT WM_DOWN_REQUEST = 1048;
// lParam: const DownloadRecord* of the task that starts; wParam 0.
inline constexpr UINT WM_DOWN_STARTED = 1125;
// wParam: const std::string* holding the uid; lParam: percent 0-100, or -1 when the task was
// paused, failed or stopped (its stored record then says fileStatus 0).
inline constexpr UINT WM_DOWN_PROGRESS = 1126;
// wParam: const std::string* holding the uid; lParam: DOWN_END_FINISHED or DOWN_END_REMOVED.
inline constexpr UINT WM_DOWN_END = 1127;
// wParam: const std::string* holding the uid; lParam: the share (0-100) of what an unfinished
// recorded lesson already holds that is checked, while it is read back before and while its
// download goes on. The download's own percent comes again with WM_DOWN_PROGRESS.
inline constexpr UINT WM_DOWN_CHECKING = 1128;

inline constexpr LPARAM DOWN_END_FINISHED = 101;
inline constexpr LPARAM DOWN_END_REMOVED = 102;
