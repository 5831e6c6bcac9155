// Start-up benchmark of the client: how long OxlaForm takes from its start to the sign-in window
// shown, and its resident size at that point, over a number of runs against the stand-in on
// 127.0.0.1. Each run is a fresh process in a program folder of its own copy of the program.
//
//   client_start_benchmark [runs] [path of OxlaForm] [frame]
//
// With "frame" (run it with a display, e.g. under xvfb-run -a) a run ends at the sign-in
// window's first frame presented on the display instead.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "im/im_endpoint.h"
#include "oxla_testing/bench_scratch.h"
#include "standin_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
    double ms = 0;
    double rssMb = 0;
};

double ResidentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024.0;  // kB
        }
    }
    return 0;
}

// One run: start the program, wait for its line, measure, end it with SIGTERM.
bool RunOnce(const std::string& program, const std::string& line, Sample* sample) {
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return false;
    }
    std::string text;
    char buffer[512];
    bool shown = false;
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<size_t>(n));
        if (text.find(line) != std::string::npos) {
            shown = true;
            break;
        }
    }
    const auto end = std::chrono::steady_clock::now();
    sample->ms = std::chrono::duration<double, std::milli>(end - start).count();
    sample->rssMb = ResidentMb(pid);
    kill(pid, SIGTERM);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return shown;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const std::string program = argc > 2 && *argv[2] != '\0' ? argv[2] : OXLA_FORM_PATH;
    const bool frame = argc > 3 && std::string(argv[3]) == "frame";
    const std::string line = frame ? "first sign-in frame presented" : "sign-in window shown";
    // A program folder of its own: the program finds its configuration and libraries there.
    const oxla_testing::BenchScratch scratch("oxla_start_bench");
    if (!scratch.Made()) {
        return 1;
    }
    const fs::path folder = scratch.Path();

    oxla_standin::StandinOptions options;
    options.fixtures_dir = OXLA_STANDIN_FIXTURES;
    oxla_standin::StandinServer standin(options);
    oxla_standin::ImEndpoint im;
    std::string error;
    if (!standin.Start(&error) || !im.Start(&error)) {
        fprintf(stderr, "stand-in: %s\n", error.c_str());
        return 1;
    }
    const fs::path copy = folder / "OxlaForm";
    fs::copy_file(program, copy);
    fs::create_symlink(fs::canonical(fs::path(program).parent_path() / "libOxlaToolsHttp.so"),
                       folder / "libOxlaToolsHttp.so");
    const std::string ini = (folder / "OxlaLogConf.ini").string();
    if (!standin.WriteLocalConfig(ini, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::ofstream(ini, std::ios::app) << "imEndpoint=" << im.Address() << "\n";  // [local] is last

    std::vector<double> ms;
    std::vector<double> rss;
    for (int i = 0; i < runs; ++i) {
        fs::remove_all(folder / "Log");
        Sample sample;
        if (!RunOnce(copy.string(), line, &sample)) {
            fprintf(stderr, "run %d: the sign-in window was not shown\n", i + 1);
            return 1;
        }
        ms.push_back(sample.ms);
        rss.push_back(sample.rssMb);
    }
    const double medianMs = Median(ms);
    const double medianRss = Median(rss);
    printf(
        "client start-up to the sign-in window%s, %d runs: median %.1f ms (min %.1f, max %.1f); "
        "resident %.1f MB (max %.1f)\n",
        frame ? "'s first presented frame" : "", runs, medianMs, *std::min_element(ms.begin(), ms.end()),
        *std::max_element(ms.begin(), ms.end()), medianRss,
        *std::max_element(rss.begin(), rss.end()));
    const double goalMs = frame ? 250 : 150;
    printf("goals: below %.0f ms %s, below 60 MB %s\n", goalMs, medianMs < goalMs ? "met" : "MISSED",
           medianRss < 60 ? "met" : "MISSED");
    return 0;
}
