// What the sanitizer builds' leak checker is told to pass over in the player's window: blocks
// that the desktop libraries keep for the life of the process (type registrations, caches, the
// web engine's process pool) and hold through pointers the checker cannot follow. Compiled into
// the player's program and its picture tool only; release builds never call it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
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
           "leak:libEGL\n"
           "leak:libGLX\n"
           "leak:libX11\n"
#if defined(PLAYER_LOADS_WEB_ENGINE)
           // The dynamic loader's own tables of the libraries the web engine module opens (the
           // global scope, each thread's TLS vector, the dependency lists): kept for the
           // process, and named by the loader's functions, as no module of ours is on their
           // stacks.
           "leak:add_to_global_resize\n"
           "leak:_dl_resize_dtv\n"
           "leak:_dl_map_object_deps\n"
           // A failed load's message, kept by the loader in the failing thread's storage, which
           // is not scanned (below).
           "leak:_dlerror_run\n"
#endif
        ;
}

#if defined(PLAYER_LOADS_WEB_ENGINE)
// The player loads its web engine module after start: the checker's scan of dynamic
// thread-local storage at exit reads the engine's threads' TLS blocks, which the loader has
// already moved, and the checker's tracer dies on them (the player then ends with 1 instead of
// its own status). Thread-local storage is left out of the scan; every other root is scanned.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
#endif
