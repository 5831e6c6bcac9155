// A tiny shared object for the module tests: one exported function.
extern "C" __attribute__((visibility("default"))) int OxlaTestModuleAnswer() {
    return 42;
}
