// Test program for the real launcher: writes its process id, whether it inherited the
// descriptor named by OXLA_PROBE_FD, its working folder and its arguments to the file named by
// OXLA_ARGV_OUT, and ends. Texts are written as "<byte count> <bytes>" lines so that any byte
// survives. With OXLA_FDS_OUT set, it first writes the descriptors it was started with there,
// one line of ascending numbers ("0 1 2").
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <set>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    // Before anything of ours opens a descriptor.
    const char* probe = std::getenv("OXLA_PROBE_FD");
    const bool probeOpen = probe != nullptr && ::fcntl(std::atoi(probe), F_GETFD) != -1;
    if (const char* fdsOut = std::getenv("OXLA_FDS_OUT")) {
        std::set<int> fds;
        if (DIR* folder = ::opendir("/proc/self/fd")) {
            while (const dirent* entry = ::readdir(folder)) {
                if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9' &&
                    std::atoi(entry->d_name) != ::dirfd(folder)) {
                    fds.insert(std::atoi(entry->d_name));
                }
            }
            ::closedir(folder);
        }
        FILE* list = std::fopen(fdsOut, "we");
        if (list == nullptr) {
            return 4;
        }
        const char* separator = "";
        for (const int fd : fds) {
            std::fprintf(list, "%s%d", separator, fd);
            separator = " ";
        }
        std::fprintf(list, "\n");
        std::fclose(list);
    }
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
