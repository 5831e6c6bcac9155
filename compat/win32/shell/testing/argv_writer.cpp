// Test program for the real launcher: writes its process id, whether it inherited the
// descriptor named by OXLA_PROBE_FD, its working folder and its arguments to the file named by
// OXLA_ARGV_OUT, and ends. Texts are written as "<byte count> <bytes>" lines so that any byte
// survives.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Before anything of ours opens a descriptor.
    const char* probe = std::getenv("OXLA_PROBE_FD");
    const bool probeOpen = probe != nullptr && ::fcntl(std::atoi(probe), F_GETFD) != -1;
    const char* out = std::getenv("OXLA_ARGV_OUT");
    if (out == nullptr) {
        return 2;
    }
    FILE* file = std::fopen(out, "w");
    if (file == nullptr) {
        return 3;
    }
    char cwd[4096] = "";
    if (::getcwd(cwd, sizeof(cwd)) == nullptr) {
        cwd[0] = '\0';
    }
    std::fprintf(file, "%ld\n%s\n%zu %s\n", static_cast<long>(::getpid()),
                 probeOpen ? "probe-open" : "probe-closed", std::strlen(cwd), cwd);
    for (int i = 0; i < argc; ++i) {
        std::fprintf(file, "%zu %s\n", std::strlen(argv[i]), argv[i]);
    }
    std::fclose(file);
    return 0;
}
