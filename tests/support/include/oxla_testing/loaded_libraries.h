// Which shared libraries the test's process has mapped: for tests that check a library is loaded
// only when it is needed. Any thread; reads the loader's list (dl_iterate_phdr) only.
#pragma once

#include <link.h>

#include <cstring>

namespace oxla_testing {

// True when an object whose file name holds `fragment` ("libcurl.so") is mapped, whoever
// loaded it.
inline bool LibraryMapped(const char* fragment) {
    struct Search {
        const char* fragment;
        bool found;
    } search{fragment, false};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* search = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, search->fragment)) {
                search->found = true;
            }
            return 0;
        },
        &search);
    return search.found;
}

}  // namespace oxla_testing
