// Ends the client's message loop on SIGINT, SIGTERM or SIGHUP, so that a client stopped from
// the terminal or by a script still runs its shut-down steps. Call first thing in main, on the
// UI thread, before any other thread starts (the signals are blocked for every thread and
// taken by one waiting thread).
#pragma once

void QuitLoopOnTerminationSignals();
