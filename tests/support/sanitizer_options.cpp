// Linked into every test program: the address sanitizer's options that every test program needs.
//
// intercept_tls_get_addr=0: the runtime of this compiler (GCC 12) records the dynamic
// thread-local storage of each library loaded after start (the HTTP tools library, say) through
// its __tls_get_addr hook, and takes a block whose address lies 16 bytes past a page boundary
// for one with a glibc 2.19 header in front: it reads the two words before the block as the
// block's start and size. Its allocator hands out such blocks all the time (0x602000009010 in
// every run of the class notices tests), and the "range" it then records ({0x3300000af5,
// 4 GiB}) is unmapped memory. The leak checker scans every live thread's recorded ranges at
// exit; when the thread holding such a record is still there, its tracer faults on the range
// ("Tracer caught signal 11 ... LeakSanitizer has encountered a fatal error") and a program
// whose tests all passed ends red. Without the hook nothing is recorded; static thread-local
// storage, stacks and the heap are scanned as before.
//
// Weak: a program that needs other options (compat/webview/testing/lsan_options.cpp) defines
// its own, which replaces this one.
extern "C" __attribute__((weak)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
