// The built library as the client loads it: its file name, the names bound with dlsym, and
// nothing exported beyond the nim_http_* functions.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "httptools/nim_http.h"

namespace {

TEST(NimHttpExports, TheClientFindsAllItsNamesInLibOxlaToolsHttp) {
    EXPECT_EQ(std::filesystem::path(OXLA_TOOLS_HTTP_LIBRARY).filename(), "libOxlaToolsHttp.so");
    void* library = ::dlopen(OXLA_TOOLS_HTTP_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const char* name : kNimHttpFunctionNames) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    for (const char* name :
         {"nim_http_set_request_release_cb", "nim_http_set_ca_file", "nim_http_set_max_threads"}) {
        EXPECT_NE(::dlsym(library, name), nullptr) << name;
    }
    EXPECT_EQ(std::size(kNimHttpFunctionNames), 16u);
    ::dlclose(library);
}

TEST(NimHttpExports, NothingButTheNimHttpFunctionsIsExported) {
    const std::string command =
        std::string("nm -D --defined-only ") + OXLA_TOOLS_HTTP_LIBRARY + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    ASSERT_EQ(::pclose(pipe), 0) << output;

    std::istringstream lines(output);
    std::string entry;
    int exported = 0;
    while (std::getline(lines, entry)) {
        // "<address> <type> <name>"; absolute symbols ("A") are version nodes.
        std::istringstream fields(entry);
        std::string address, type, name;
        fields >> address >> type >> name;
        if (type == "A") {
            continue;
        }
        EXPECT_EQ(name.rfind("nim_http_", 0), 0u) << entry;
        ++exported;
    }
    EXPECT_EQ(exported, 20);
}

}  // namespace
