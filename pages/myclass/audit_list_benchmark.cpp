// Reading audit-list replies as the audit-class window does (parse, typed getters, records),
// for the benchmark script: `oxla_audit_benchmark FILE REPEATS` reads the reply in FILE REPEATS
// times and prints the number of records read in all.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audit_logic.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: oxla_audit_benchmark FILE REPEATS\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const std::string reply = text.str();
    const long repeats = std::strtol(argv[2], nullptr, 10);
    size_t records = 0;
    for (long i = 0; i < repeats; ++i) {
        const AuditListReply out = ReadAuditListReply(reply);
        records += out.history.size() + out.running.size() + out.ended.size();
    }
    std::printf("%zu\n", records);
    return 0;
}
