// Opening web pages and local files with the shell: OpenUrl, and CSessionManager::SafeOpenUrl
// (declared in session_manager.h, defined in page_open.cpp) with the page-opening address of the
// sign-on service that carries the user's ticket. UI thread (the download folder comes from the
// source the start installed, download_folder.h); they read the service domain table, the salt,
// the signed-in user and the download folder. The page-opening address never goes on a program's command line: it is written into a
// sign-on page (signon_page.h, removed after a minute and at exit) whose "file://" address the
// opener is given.
//
// Only http and https addresses are opened, and local files only inside the download folders or
// the update folder, so that a reply or a message can never make the client start a program.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manager/session_manager.h"
#include "app/manager/user/user_manager.h"
#include "win32/shell.h"

// True for an address beginning with "http://" or "https://" (scheme in any case).
bool IsWebAddress(std::wstring_view url);

// The folders whose files OpenUrl may open (absolute, "/" separators, trailing "/"): the download
// folder in the registry ("SOFTWARE\oxla" "OxlaDownLoad", when set), the program folder's
// "download/" and the update folder ("updatebox/").
std::vector<std::wstring> OpenableFolders();

// The page-opening address of the sign-on service for `url` (UTF-16, already trimmed):
//   ssoDomain + "uc/pc-op-web?tc=" + ticket + "&ud=" + user id + "&rl=" + EncodeUrlTail(url)
//   + "&signature=" + MD5("rl=" + url + "&tc=" + ticket + "&ud=" + user id + salt)
// The digest covers the raw address; the query carries it encoded. Never log the result: it
// holds the ticket.
std::wstring BuildPageOpenUrl(const std::wstring& url, const UserInfo& user);

// Opens an http or https address with the shell (SW_SHOWNORMAL), or a file or folder inside
// OpenableFolders() with its associated program; anything else is refused with a log record.
// The address is trimmed first. When the shell reports failure (32 or less) "IEXPLORE.EXE" is
// started with the address as its parameters. Returns 0.
int OpenUrl(const std::wstring& url);

// How long after its start a desktop opener's failure still counts as "could not open": an
// opener that runs on (it waits on the viewer it started) has opened, and a viewer's own end
// later is none of the client's business. Without a desktop, xdg-open tries every browser it
// knows before it gives up: 13 s on a loaded machine where one of them fails to start.
inline constexpr int kOpenerFailureBoundMs = 60000;

// What became of a request to open a local path or a web page at once.
enum class LocalOpen {
    kStarted,  // the opener runs; its outcome is told later
    kRefused,  // not inside OpenableFolders(), or not a web address: nothing started
    kNoOpener, // no desktop opener could be started
    kNoPage,   // the sign-on page could not be written: nothing started
};

// Opens a local file or folder inside OpenableFolders() with the desktop's opener (never runs
// it, whatever its mode) and, when that started, tells `told` once, on another thread, the
// opener's outcome within kOpenerFailureBoundMs (win32::OpenerOutcome: opened, failed, or no
// answer). Any thread; the caller forwards what it is told to its own thread.
LocalOpen OpenLocalPathWithOutcome(const std::wstring& path,
                                   std::function<void(win32::OpenerOutcome outcome)> told);

// As CSessionManager::SafeOpenUrl (a web address, through a sign-on page forwarding to the
// sign-on service's page-opening address unless withOutTicket; kNoPage when that page could not
// be written), with the outcome: when the desktop's opener started, `told` is told its outcome
// once, on another thread, within kOpenerFailureBoundMs. When it
// could not start, the fallback browser is tried as SafeOpenUrl does (its outcome is not told:
// kStarted) and kNoOpener returned when there is none. Any thread; the caller forwards what it
// is told to its own thread.
LocalOpen OpenWebPageWithOutcome(const std::wstring& url, bool withOutTicket,
                                 std::function<void(win32::OpenerOutcome outcome)> told);

// Tells the person about one page CSessionManager::SafeOpenUrl could not open: kNoOpener
// (nothing could be started, or the opener failed within kOpenerFailureBoundMs) or kNoPage (the
// sign-on page could not be written). Called at most once, on any thread.
using PageFailureTell = std::function<void(LocalOpen failure)>;

// Made by SafeOpenUrl as it begins, on its caller's thread (so it can see the window the click
// came from); may return an empty function (nothing is told).
using PageOpenTeller = std::function<PageFailureTell()>;

// Installs the teller of SafeOpenUrl's failures for the whole process (empty removes it): the
// client's windows install one at start, so that a page that could not open is told to the
// person, not only logged. Any thread.
void SetPageOpenTeller(PageOpenTeller teller);
