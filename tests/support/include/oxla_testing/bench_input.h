// The input of a reply-reader benchmark program run as `PROGRAM FILE REPEATS`: the whole file
// and the number of readings. Header-only and without GoogleTest (benchmarks build without
// the tests).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace oxla_testing {

// False (after printing the usage or the read error) when the arguments or the file cannot be
// used; `status` then holds the program's exit status.
inline bool ReadBenchInput(int argc, char** argv, std::string* text, long* repeats,
                           int* status) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE REPEATS\n", argc > 0 ? argv[0] : "benchmark");
        *status = 2;
        return false;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        *status = 1;
        return false;
    }
    *text = content.str();
    *repeats = std::strtol(argv[2], nullptr, 10);
    return true;
}

}  // namespace oxla_testing
