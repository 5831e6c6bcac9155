// A module that loads but is no web engine: it exports one unrelated function.
extern "C" __attribute__((visibility("default"))) int OxlaForeignModuleAnswer() {
    return 42;
}
