// Cost of one proxy-script evaluation (a fresh engine, the prelude, a typical script, one call):
// bounded in a child process, as the player runs it, against the same work in this process.
//   player_pac_bench            both, alternated, best of 5 rounds of 200, and the ratio
//   player_pac_bench bounded    200 bounded evaluations (for timing whole processes)
//   player_pac_bench inprocess  200 in-process evaluations
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "tp/proxy/pacscript.h"

namespace {

const char kScript[] =
    "function FindProxyForURL(url, host) {\n"
    "  if (isPlainHostName(host) || dnsDomainIs(host, '.corp.example')) return 'DIRECT';\n"
    "  if (isInNet(myIpAddress(), '10.0.0.0', '255.0.0.0')) return 'PROXY p1:3128; DIRECT';\n"
    "  if (shExpMatch(url, 'https://*.media.example/*')) return 'SOCKS s:1080';\n"
    "  if (weekdayRange('MON', 'FRI') && timeRange(8, 18)) return 'PROXY p2:8080';\n"
    "  return 'PROXY p3:8080; DIRECT';\n"
    "}\n";
constexpr int kCount = 200;

double Run(bool bounded) {
    PacOptions options;
    options.myIp = "10.1.2.3";
    std::string result;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCount; ++i) {
        std::string host(1, 'h');
        host.append(std::to_string(i)).append(".example");
        const int rv = bounded
                           ? EvaluatePac(kScript, "http://" + host, host, result, options)
                           : EvaluatePacUnboundedForTesting(kScript, "http://" + host, host,
                                                            result, options);
        if (rv != 0) {
            std::fprintf(stderr, "evaluation failed\n");
            return -1;
        }
    }
    const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kCount;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        const bool bounded = std::strcmp(argv[1], "bounded") == 0;
        std::printf("%s: %.1f us per evaluation\n", argv[1], Run(bounded));
        return 0;
    }
    double bestBounded = 1e18, bestInProcess = 1e18;
    for (int round = 0; round < 5; ++round) {
        bestBounded = std::min(bestBounded, Run(true));
        bestInProcess = std::min(bestInProcess, Run(false));
    }
    std::printf("bounded %.1f us, in-process %.1f us per evaluation, ratio %.2f\n", bestBounded,
                bestInProcess, bestBounded / bestInProcess);
    return 0;
}
