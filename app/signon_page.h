// Sign-on pages: the page-opening address carries the user's ticket, and a program's arguments
// are readable by every local user (ps, /proc/<pid>/cmdline). So the address never goes on the
// desktop opener's command line: it is written into a small forwarding page in a folder private
// to the user, and the opener is handed that page's "file://" address.
// Any thread. The pages written are kept in a process-wide list (guarded inside) and removed
// kSignOnPageLifeMs after they were written (by a timer of the thread that wrote them, and by
// the next page written), and at the end of the process (its exit handlers and ExitProcess's).
#pragma once

#include <string>

#include "win32/types.h"

// How long a sign-on page stays for the browser to read it, in milliseconds of the tick clock.
inline constexpr ULONGLONG kSignOnPageLifeMs = 60000;

// The page's text: a meta refresh, a script that replaces the page by the address, and a link
// for a browser that does neither, each carrying `address` HTML-escaped (& < > " ').
std::string SignOnPageHtml(const std::string& address);

// The folder pages are written in (no trailing "/"): "$XDG_RUNTIME_DIR/oxla-pages" when
// XDG_RUNTIME_DIR names an absolute folder of this user's own closed to others; else a folder
// this process made in $TMPDIR (else /tmp) as "oxla-pages-<pid>-<start time>-XXXXXX" (the last
// part nobody's guess), made once and kept until the process ends. Made 0700 when missing and
// accepted only as a real folder (not a link) owned by this user with no access for group or
// others. Empty when none can be had (logged).
std::string SignOnPageFolder();

// Writes the sign-on page for `address` (0600, a new file never there before, named
// "signon-<pid>-<start time>-<32 random hex>.html" after this run) in SignOnPageFolder() and
// returns its "file://" address; empty when it could not be written (logged, without the
// address). Removes the pages whose time has passed first and sets the calling thread's
// removal timer (a thread timer, served by its message loop).
std::string WriteSignOnPage(const std::string& address);

// What runs that ended without their exit handlers (killed, crashed) left: in the runtime page
// folder, the pages named after a run that is gone; in $TMPDIR (else /tmp), the private folders
// of this user's own (not links, no access for others) named after such a run, with their pages.
// A page or folder is named after its run's pid and start time (pathsearch/run_name.h), so a
// live run's stay whatever its pid; a run that has ended but is not yet reaped (a zombie) is
// gone, and so is `crashedRun` ("<pid>-<start time>"; empty: none), the crashed run that
// started this process, which is ending while this one starts. A page named after no run
// (written before names carried it) goes only when its time has passed. The client's start calls
// it before its first window. Any thread.
void RemoveDeadRunsSignOnPages(const std::string& crashedRun = {});

// Removes the pages written kSignOnPageLifeMs or more ago. Returns the milliseconds until the
// next page's time, 0 when none is left.
ULONGLONG RemoveExpiredSignOnPages();

// Removes every page written, and the folder this process made for them (when it made one).
// Idempotent; safe in an exit handler (no log, no lock of other layers).
void RemoveAllSignOnPages();

// The absolute path of a "file://" address as WriteSignOnPage gives it ("%XX" decoded); empty
// for any other text.
std::string PathOfFileAddress(const std::string& fileAddress);

// RemoveAllSignOnPages, the calling thread's removal timer stopped and the made folder forgotten.
// Tests only.
void ResetSignOnPagesForTesting();
