// What the sanitizer builds' leak checker is told to pass over: blocks that system libraries
// keep for the life of the process and hold through pointers the checker cannot follow
// (fontconfig's parsed configuration, the D-Bus connection SDL opens for the input method).
// Compiled into each program that links a layer using them; release builds never call it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n"
           // The web engine's libraries, in programs that load it: GTK, GLib's type system
           // and WebKit keep their state for the process (GTK cannot be closed), and the
           // dynamic loader's tables of the libraries they bring.
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libgtk-3.so\n"
           "leak:libgdk-3.so\n"
           "leak:libwebkit2gtk-4.1.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libXext.so\n"
           "leak:swrast_dri.so\n"
           "leak:libEGL_mesa.so\n"
           "leak:libGLX_mesa.so\n";
}
