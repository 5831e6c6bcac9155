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
           "leak:libX11\n";
}
