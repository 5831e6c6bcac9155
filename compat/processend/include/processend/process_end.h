// The end of a program that leaves no thread of its own running when main returns (the test
// programs): an owner that keeps threads for the whole process (the download kit's, the web
// engine's pump, the display host's parked thread) offers a stop that ends and joins them,
// and such a program runs the offered stops once, on its main thread, before main returns.
// Any thread may offer. A program that runs no such stops (the client, the player) offers
// nothing to: the threads then stay until the process ends, as the owners intend.
//
// The program says that it runs the stops by defining and exporting the C function
// `oxla_process_end_add_stop` (tests/support/no_threads_at_exit.cpp); it is found at run time,
// so a shared library (libqvsdk.so, libOxlaWebEngine.so) reaches it without linking to it and
// without an export of its own.
#pragma once

namespace processend {

// The program's end calls `stop` once (after every stop offered later, on its main thread,
// with no test running); `stop` stops and joins the owner's threads within a bound of its
// own. Returns whether the program runs such stops (false: nothing was recorded).
bool OfferStop(void (*stop)());

}  // namespace processend

// What such a program defines and exports: records `stop` for its end. Any thread.
extern "C" void oxla_process_end_add_stop(void (*stop)());
