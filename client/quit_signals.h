// Ends the client's message loop on SIGINT, SIGTERM or SIGHUP, so that a client stopped from
// the terminal or by a script still runs its shut-down steps. Call first thing in main, on the
// UI thread, before any other thread starts (the signals are blocked for every thread and
// taken by one waiting thread).
#pragma once

void QuitLoopOnTerminationSignals();

// The X server went away under the display host (installed with
// display::DisplayHost::SetDisplayLostAction): ends the run as SIGHUP does, its line naming the
// X server. Any thread.
void QuitAfterLostDisplay();

// The X server went away under a toolkit's connection (the folder dialog's or the web view's
// GTK) on the UI thread, which cannot go on from there: the program says it ends and ends
// with 0, without exit-time destructors running beside threads that still work (the display
// thread has stopped first). Installed with display::DisplayHost::SetEndAfterToolkitBreak. One
// line says why the client ends, whichever of these comes first.
[[noreturn]] void EndAfterLostDisplay();
