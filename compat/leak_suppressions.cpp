// What the sanitizer builds' leak checker is told to pass over: blocks that system libraries
// keep for the life of the process and hold through pointers the checker cannot follow
// (fontconfig's parsed configuration, the D-Bus connection the folder dialog's toolkit opens, the
// desktop libraries' type registrations and caches). The one list for every program of the
// build, the client's and the player's alike (the compat_leak_suppressions target); compiled into
// each program that links it; release builds never call it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           // The web engine's libraries, in programs that load it: GTK, GLib's type system
           // and WebKit keep their state for the process (GTK cannot be closed), and the
           // drawing, text and display libraries they bring.
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libpango\n"
           "leak:libcairo\n"
           "leak:libharfbuzz\n"
           "leak:libatk\n"
           "leak:libepoxy\n"
           "leak:libX11\n"
           "leak:libXext.so\n"
           // Xlib's record of an input method server that went away (it may not be closed
           // after its end), and its copy of the locale name of a start callback taken back.
           "leak:_XimOpenIM\n"
           "leak:_XimRegisterIMInstantiateCallback\n"
           "leak:swrast_dri.so\n"
           "leak:libEGL\n"
           "leak:libGLX\n"
#if defined(OXLA_LOADS_WEB_ENGINE)
           // The dynamic loader's own tables of the libraries the engine opens (the global
           // scope, each thread's TLS vector, the dependency lists): kept for the process, and
           // named here by the loader's functions, as no module of ours is on their stacks.
           "leak:add_to_global_resize\n"
           "leak:_dl_resize_dtv\n"
           "leak:_dl_map_object_deps\n"
           // A failed load's message, kept by the loader in the failing thread's storage, which
           // is not scanned (below).
           "leak:_dlerror_run\n"
           // The C library's record of a thread's thread_local destructors, held in that
           // thread's storage too: a program that ends while such a thread still runs (the X
           // server gone) would be reported for it.
           "leak:__cxa_thread_atexit_impl\n"
           // OpenSSL's error state of a thread, made at the thread's first call into its error
           // queue (the package cipher's HMAC sets a mark there) and freed only when the thread
           // ends: the download kit's network threads run until the process ends and hold it in
           // their thread-specific data, not scanned either (the client, ended after any
           // download, was reported for it and ended with 1). The library is built without frame
           // pointers, so the checker's stacks of its blocks end at its allocator, whoever
           // called it: all of them are passed over in these programs. The library's objects of
           // our own code are still checked by the libraries' test programs, which scan
           // thread-local storage and join their threads.
           "leak:CRYPTO_zalloc\n"
#endif
        ;
}

#if defined(OXLA_LOADS_WEB_ENGINE)
// A program that loads the web engine after start (the client, the player): the checker's scan
// of dynamic thread-local storage at exit reads the engine's threads' TLS blocks, which the
// loader has already moved, and the checker's tracer dies on them (the program then ends with 1
// instead of its own status). Thread-local storage is left out of the scan; every other root is
// still scanned.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
#endif
