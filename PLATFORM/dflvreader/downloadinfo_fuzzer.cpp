// Fuzz harness of the resume list ".downloadinfo.lst": each input is read as the list, then the
// names are filtered as remote playback filters them. Besides crashes and sanitizer reports it
// stops on broken promises: a record that is taken must write back to the same bytes, a
// complete read must account for every byte, and no name that passes the filter may hold a
// separator or be "..". One thread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dflvreader/remoteplayback.h"
#include "PLATFORM/flash/testing/fuzzsupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return flash_fuzz::SetUpQuietFolder() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    const bool complete = ParseDownloadInfo(bytes, &names);
    const std::string again = FormatDownloadInfo(names);
    FUZZ_CHECK(bytes.compare(0, again.size(), again) == 0);
    FUZZ_CHECK(!complete || again == bytes);
    for (const std::string& name : names) {
        FUZZ_CHECK(name.size() < 32767);
        if (IsPlainFileName(name)) {
            FUZZ_CHECK(name.find_first_of(std::string("/\\\0", 3)) == std::string::npos);
            FUZZ_CHECK(name != ".." && name != ".");
        }
    }
    return 0;
}
