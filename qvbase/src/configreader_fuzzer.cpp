// Fuzz harness of the configuration reader: each input is the program's "conf/setup.cfg"; the
// sections and keys it names (and empty ones) are looked up with every reader, then a write is
// merged into it and read back. Besides crashes and sanitizer reports it stops on broken
// promises: a copied text longer than its buffer or not ended, a saved value that does not read
// back. One thread.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "oxla_testing/fuzz_harness.h"
#include "qvbase/configreader.h"

namespace {

std::string g_folder;

struct Lookup {
    std::string section;
    std::string key;
};

// The last section header before each "name=" line, as the reader would see them (roughly:
// the harness needs names that hit, not a second parser).
std::vector<Lookup> NamesIn(std::string_view text) {
    std::vector<Lookup> lookups = {{"", ""}, {"LOG", "Log_Enable"}};
    std::string section;
    while (!text.empty() && lookups.size() < 12) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string_view::npos)
            continue;
        line.remove_prefix(first);
        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close != std::string_view::npos)
                section = std::string(line.substr(1, close - 1));
            continue;
        }
        const size_t equal = line.find('=');
        if (equal != std::string_view::npos)
            lookups.push_back({section, std::string(line.substr(0, equal))});
    }
    return lookups;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_folder = oxla_testing::MakeFuzzFolderOrAbort("oxla_configreader_fuzz");
    std::filesystem::create_directories(g_folder + "/conf");
    setenv("XDG_DATA_HOME", g_folder.c_str(), 1);
    CConfigReader::SetProcRunHomeForTesting(g_folder.c_str());
    CConfigReader::InitKeyName("setup.cfg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string path = g_folder + "/conf/setup.cfg";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;

    for (const Lookup& lookup : NamesIn(text)) {
        // C strings end at the first zero byte, as the callers' names do.
        const char* section = lookup.section.c_str();
        const char* key = lookup.key.c_str();
        char small[8];
        std::memset(small, 'x', sizeof small);
        const uint32_t length = CConfigReader::GetStringParam(section, key, small, sizeof small, "d");
        FUZZ_CHECK(length < sizeof small && small[length] == '\0' && std::strlen(small) == length);
        CConfigReader::GetIntParam(section, key, 7);
        CConfigReader::GetDWordParam(section, key, 7);
        CConfigReader::GetWordParam(section, key, 7);
        CConfigReader::GetBOOLParam(section, key, 7);
        CConfigReader::GetLongLongParam(section, key, 7);
    }

    // A value written under a plain name reads back whatever else the file holds.
    CConfigReader::WriteStringParam("FuzzSection", "FuzzKey", "written value");
    CConfigReader::Save();
    char back[64] = "";
    CConfigReader::GetStringParam("FuzzSection", "FuzzKey", back, sizeof back, "");
    FUZZ_CHECK(std::string(back) == "written value");
    std::filesystem::remove(path);
    return 0;
}
