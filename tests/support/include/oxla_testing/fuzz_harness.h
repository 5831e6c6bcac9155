// Fuzz-harness helpers shared by every folder's harnesses (oxla_add_fuzzer links them in):
// the invariant check, and a temporary folder of the harness's own that goes when the process
// exits. Header-only and free of GoogleTest, so that libFuzzer programs take it as they are.
// One thread: the set-up calls these once, before the first input.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "oxla_testing/temp_dir.h"

// An invariant of the code under test: a broken one ends the run where the fuzzer sees it,
// naming the check.
#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d broken: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                    \
        }                                                                               \
    } while (0)

namespace oxla_testing {

namespace fuzz_detail {

inline std::vector<std::string>& FoldersToRemove() {
    static std::vector<std::string> folders;
    return folders;
}

inline void RemoveFolders() {
    for (const std::string& folder : FoldersToRemove()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace fuzz_detail

// Makes "<$TMPDIR or /tmp>/<prefix>_XXXXXX" (mkdtemp) and removes it with its contents when the
// process exits. Its path, or empty when it cannot be made (errno says why).
inline std::string MakeFuzzFolder(const std::string& prefix) {
    std::string pattern = TempRoot() + "/" + prefix + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::string();
    }
    if (fuzz_detail::FoldersToRemove().empty()) {
        std::atexit(&fuzz_detail::RemoveFolders);
    }
    fuzz_detail::FoldersToRemove().push_back(pattern);
    return pattern;
}

// MakeFuzzFolder for a harness that cannot run without its folder: says why and aborts.
inline std::string MakeFuzzFolderOrAbort(const std::string& prefix) {
    std::string folder = MakeFuzzFolder(prefix);
    if (folder.empty()) {
        std::perror("mkdtemp");
        abort();
    }
    return folder;
}

}  // namespace oxla_testing
