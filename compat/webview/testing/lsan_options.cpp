// Leak-checker options of the test programs that load the web engine. The checker's scan of
// dynamic thread-local storage crashes on the engine's threads (the DTLS blocks that WebKit's
// libraries get from the loader); thread-local storage is left out of the scan.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}

// What the engine keeps only in that storage then shows as leaked at exit, against a library
// already unloaded that no suppression can name: these programs run without the leak check
// however they are started (ctest, scripts/test-programs, a debugger), with every other check.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
