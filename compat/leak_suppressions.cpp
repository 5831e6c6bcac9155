// What the sanitizer builds' leak checker is told to pass over: blocks that system libraries
// keep for the life of the process and hold through pointers the checker cannot follow
// (fontconfig's parsed configuration, the D-Bus connection SDL opens for the input method).
// Compiled into each program that links a layer using them; release builds never call it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
