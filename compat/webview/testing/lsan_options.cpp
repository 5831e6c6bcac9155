// Leak-checker options of the test programs that load the web engine. The checker's scan of
// dynamic thread-local storage crashes on the engine's threads (the DTLS blocks that WebKit's
// libraries get from the loader); thread-local storage is left out of the scan.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
