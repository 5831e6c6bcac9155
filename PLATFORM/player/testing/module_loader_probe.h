// Test-only (player_app_tests): where the threads of a web engine load stand in the module
// loader, for the fake engine that opens modules while it loads (fake_web_engine.cpp). The test
// program's own dlopen records them; the fake module asks through these C entries, which the
// program exports. Any thread.
#pragma once

extern "C" {

// Called by the fake module's other thread before it opens a module: that thread's dlopen calls
// count as the other thread's from then on.
void ModuleLoaderProbeMarkOtherThread();

// True once the marked thread is inside the dynamic loader's dlopen, called by the module loader
// (which holds its own lock across that call).
bool ModuleLoaderProbeOtherThreadInDlopen();

// True when the fake engine itself was opened through the module loader, so that the loading
// thread holds the module loader's lock while the engine's constructor runs (no other thread can
// be inside it then).
bool ModuleLoaderProbeLoadHoldsTheModuleLoader();

// A module no one has opened yet, for the other thread to open: the module loader then calls
// dlopen for it under its lock (a module it already holds is only counted again).
const char* ModuleLoaderProbeModuleForTheOtherThread();

}  // extern "C"
