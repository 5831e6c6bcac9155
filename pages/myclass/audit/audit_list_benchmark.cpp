// Reading audit-list replies as the audit-class window does (parse, typed getters, records),
// for the benchmark script: `oxla_audit_benchmark FILE REPEATS` reads the reply in FILE REPEATS
// times and prints the number of records read in all.
#include <cstdio>
#include <cstdlib>

#include "oxla_testing/bench_input.h"
#include "audit_logic.h"

int main(int argc, char** argv) {
    std::string reply;
    long repeats = 0;
    int status = 0;
    if (!oxla_testing::ReadBenchInput(argc, argv, &reply, &repeats, &status)) return status;
    size_t records = 0;
    for (long i = 0; i < repeats; ++i) {
        const AuditListReply out = ReadAuditListReply(reply);
        records += out.history.size() + out.running.size() + out.ended.size();
    }
    std::printf("%zu\n", records);
    return 0;
}
