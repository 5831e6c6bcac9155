// Telling a person that the desktop's opener could not open what they clicked: a web page (a
// message's link, the homework page) or a document (a lesson's courseware). The opener tells
// its outcome on a thread of its own; the notice brings a failure back to the thread that asked
// and shows the client's message box there, over the window the click came from (when it still
// exists). UI thread, except the outcome functions, which any thread may call.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "app/page_open.h"
#include "win32/window.h"

enum class OpenerTarget {
    kWebPage,   // an http or https address
    kDocument,  // a local file
    kFolder,    // a local folder
};

inline constexpr wchar_t kNoBrowserOpenerText[] = L"找不到可以打开网页的程序，无法打开";
inline constexpr wchar_t kNoDocumentOpenerText[] = L"找不到可以打开此文件的程序，无法打开";
inline constexpr wchar_t kNoFolderOpenerText[] = L"找不到可以打开文件夹的程序，无法打开";
// Neither replay player (PlayGrFile, PlayCcrFile of player_launch.h) could be started.
inline constexpr wchar_t kNoPlayerText[] = L"找不到播放器，无法播放此回放";
inline constexpr wchar_t kDocumentOutsideFoldersText[] = L"此文件不在下载文件夹中，无法打开";
// The desktop's opener neither opened nor failed within its bound (kOpenerFailureBoundMs).
inline constexpr wchar_t kOpenerNoAnswerText[] = L"打开程序没有响应，无法打开";
// The sign-on page (the signed address, kept out of the opener's command line) was not written.
inline constexpr wchar_t kNoSignOnPageText[] = L"无法写入登录页面，无法打开网页";

// What a failure of `target` says.
const wchar_t* OpenerFailureText(OpenerTarget target);

// Shows the failure of `target` in the message box over `owner` now. UI thread.
void TellOpenerFailure(HWND owner, OpenerTarget target);

// Shows kNoPlayerText in the message box over `owner` now. UI thread.
void TellNoPlayer(HWND owner);

// Opens a local file or folder inside the download folders (OpenLocalPathWithOutcome; `target`
// kDocument or kFolder, which the failure names) or a web page (OpenWebPageWithOutcome, through
// the sign-on page unless withOutTicket) with the desktop's opener; whatever keeps it from
// opening (outside the folders, no opener, the opener's failure) is told over `owner`, at once
// or when the opener ends; so is a sign-on page that could not be written, and an opener that
// did not answer within its bound (kOpenerNoAnswerText). The same path or page asked again over
// the same owner while its opener has not answered starts nothing, however long it takes: one
// open, one answer. UI thread.
// `tell`, when given, shows a failure's words in place of the message box while `owner` exists
// (a page with its own way of asking the person).
using OpenerFailureTell = std::function<void(const wchar_t* text)>;
void OpenLocalPathTellingFailure(HWND owner, const std::wstring& path,
                                 OpenerTarget target = OpenerTarget::kDocument,
                                 OpenerFailureTell tell = {});
void OpenWebPageTellingFailure(HWND owner, const std::wstring& url, bool withOutTicket);

// How long an open stays pending at most: its answer comes within the opener's own bound
// (kOpenerFailureBoundMs); the margin covers its way to this thread. Only an answer that never
// arrives (its thread's notice window gone) ends a pending open this way, so that the same
// target is not barred for the rest of the run.
inline constexpr std::chrono::milliseconds kOpenerPendingBound{kOpenerFailureBoundMs + 10000};

// Replaces the clock that pending opens are timed by (null: the steady clock). Tests only.
void SetOpenerPendingClockForTesting(std::chrono::steady_clock::time_point (*clock)());

// An outcome function for the desktop's opener (win32::OpenWithDesktopOpener and the functions
// of page_open.h built on it): when told the opener failed, it has TellOpenerFailure run on the
// calling thread's message loop. Made on a UI thread; called on any thread, once.
std::function<void(bool opened)> TellOpenerFailureLater(HWND owner, OpenerTarget target);

// Installs (SetPageOpenTeller, page_open.h) the teller of CSessionManager::SafeOpenUrl's failures: a page that
// could not open is told as OpenWebPageTellingFailure tells it, with the same words, over the
// window that was active on SafeOpenUrl's thread when it was called (the window the click came
// from). A failure known at once on this thread is shown at once; any other (the opener's end,
// a call from another thread) is handed to this thread's message loop. Made once on the UI
// thread at start; the thread's failures are told while it lives.
void TellSafeOpenUrlFailures();
