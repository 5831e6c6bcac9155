// Reads red-package replies (one JSON reply per line of the file) as the red-package window
// does and prints how many were read and the bytes of text they give. For benchmark.sh.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "class_notice_logic.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: oxla_notices_benchmark FILE\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    size_t replies = 0;
    size_t bytes = 0;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto text = ReadRedPackageContent(line)) {
            ++replies;
            bytes += text->size();
        }
    }
    std::printf("%zu replies, %zu bytes of text\n", replies, bytes);
    return replies > 0 ? 0 : 1;
}
