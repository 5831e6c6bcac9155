// Start-up benchmark of the client: how long OxlaForm takes from its start to the sign-in window
// shown, and its resident size at that point, over a number of runs against the stand-in on
// 127.0.0.1. Each run is a fresh process in a program folder of its own copy of the program.
//
//   client_start_benchmark [runs] [path of OxlaForm] [frame|callgrind]
//
// With "frame" (run it with a display, e.g. under xvfb-run -a) a run ends at the sign-in
// window's first frame presented on the display instead. With "callgrind" each run goes under
// valgrind's callgrind and prints the instructions of the whole run (the start, the sign-in
// window and the shut-down after SIGTERM), a count the machine's load does not change, after one
// plain run that fills the per-user caches; the profile of the last run is kept as
// callgrind.out.start in the working folder. Every run also prints the program's minor page
// faults up to its line (/proc's minflt, every thread's), another count the load leaves alone.
// START_WRAP in the environment holds words put before the program's command (for example
// "perf record -e minor-faults -c 1 -d -o faults.data"); its figures are then the wrapper's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "im/im_endpoint.h"
#include "oxla_testing/bench_scratch.h"
#include "tools/standin/standin_server.h"
#include "win32/clean_spawn.h"
#include "win32/shell.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
    double ms = 0;
    double rssMb = 0;
    double cpuMs = 0;  // user + system of all the program's threads, from its start to the line
    double systemMs = 0;  // the system's part of it (/proc, in 10 ms ticks)
    double minorFaults = 0;  // its minor page faults so far, every thread's, the ended ones too
};

// Field NUMBER (counted from 1, as proc(5) does) of /proc/PID/stat, 0 when it cannot be read.
double StatField(pid_t pid, int number) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= number && fields >> field; ++i) {
        if (i == number) {
            return std::stod(field);
        }
    }
    return 0;
}

// The system time the program has taken so far, in ms (/proc/PID/stat's stime, in ticks).
double SystemMs(pid_t pid) {
    return StatField(pid, 15) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The program's processor time so far, in ms: its process clock counts every thread, the ended
// ones too, to the nanosecond (/proc's tick counts are 10 ms steps). -1 when it cannot be read.
double ProcessorMs(pid_t pid) {
    clockid_t clock = 0;
    timespec now{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &now) != 0) {
        return -1;
    }
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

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

// One run: start the program, wait for its line, measure, end it with SIGTERM (when `until` is
// given, once it holds or after ten seconds).
bool RunOnce(const std::vector<std::string>& command, const std::string& line, Sample* sample,
             const std::function<bool()>& until = {}) {
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const win32::CleanSpawnAttributes attributes;
    const int rc = attributes.Get() == nullptr
                       ? ENOMEM
                       : posix_spawnp(&pid, argv[0], &actions, attributes.Get(), argv.data(),
                                      environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        return false;
    }
    std::string text;
    char buffer[512];
    bool shown = false;
    // A program that hangs before its line ends the run after a minute (valgrind's included).
    const auto giveUp = start + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            giveUp - std::chrono::steady_clock::now());
        pollfd readable{out[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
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
    sample->cpuMs = ProcessorMs(pid);
    sample->systemMs = SystemMs(pid);
    sample->minorFaults = StatField(pid, 10);  // minflt
    sample->rssMb = ResidentMb(pid);
    for (int left = 1000; shown && until && !until() && left > 0; --left) {
        poll(nullptr, 0, 10);
    }
    kill(pid, SIGTERM);
    close(out[0]);
    // Its shut-down gets ten seconds; then it is killed.
    win32::EndChildWithin(pid, 10000);
    return shown;
}

// The instruction count of a callgrind profile (its "totals:" line), 0 when it has none.
double CallgrindInstructions(const fs::path& profile) {
    std::ifstream in(profile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("totals:", 0) == 0) {
            return std::stod(line.substr(7));
        }
    }
    return 0;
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
    const bool callgrind = argc > 3 && std::string(argv[3]) == "callgrind";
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

    // A per-user cache folder of its own: the first run starts without the program's caches
    // (the compose table's among them), as a person's first start does; the later runs reuse them.
    const fs::path cacheHome = folder / "cache";
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);

    std::vector<double> ms;
    std::vector<double> rss;
    std::vector<double> cpu;
    std::vector<double> system;
    std::vector<double> faults;
    if (callgrind) {
        // A run ends at its line, often before the display thread's input method has written
        // the Compose cache (always under valgrind): one plain run that lasts until the cache
        // is there comes first, so that every counted run is a later start, the same each time.
        const fs::path composeCache = cacheHome / "OxlaForm" / "compose";
        const auto cached = [&composeCache] {
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(composeCache, error)) {
                if (entry.is_regular_file(error) && entry.file_size(error) > 0) {
                    poll(nullptr, 0, 100);  // its last writes
                    return true;
                }
            }
            return false;
        };
        Sample warm;
        if (!RunOnce({copy.string()}, line, &warm, cached)) {
            fprintf(stderr, "warm-up run: the sign-in window was not shown\n");
            return 1;
        }
        fs::remove_all(folder / "Log");
    }
    for (int i = 0; i < runs; ++i) {
        fs::remove_all(folder / "Log");
        Sample sample;
        std::vector<std::string> command = {copy.string()};
        const fs::path profile = folder / "callgrind.out";
        if (callgrind) {
            command.insert(command.begin(), {"valgrind", "--tool=callgrind", "-q",
                                             "--callgrind-out-file=" + profile.string()});
        }
        if (const char* wrap = getenv("START_WRAP")) {
            std::istringstream words(wrap);
            std::vector<std::string> prefix;
            for (std::string word; words >> word;) {
                prefix.push_back(word);
            }
            command.insert(command.begin(), prefix.begin(), prefix.end());
        }
        if (!RunOnce(command, line, &sample)) {
            fprintf(stderr, "run %d: the sign-in window was not shown\n", i + 1);
            return 1;
        }
        printf("run %d: %.1f ms, processor %.1f ms (system %.0f ms), %.0f minor faults, resident "
               "%.1f MB\n",
               i + 1, sample.ms, sample.cpuMs, sample.systemMs, sample.minorFaults, sample.rssMb);
        if (callgrind) {
            printf("run %d: %.1f M instructions\n", i + 1, CallgrindInstructions(profile) / 1e6);
            fs::copy_file(profile, "callgrind.out.start", fs::copy_options::overwrite_existing);
        }
        ms.push_back(sample.ms);
        rss.push_back(sample.rssMb);
        cpu.push_back(sample.cpuMs);
        system.push_back(sample.systemMs);
        faults.push_back(sample.minorFaults);
    }
    const double medianMs = Median(ms);
    const double medianRss = Median(rss);
    const double medianCpu = Median(cpu);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    printf(
        "client start-up to the sign-in window%s, %d runs: median %.1f ms (min %.1f, max %.1f); "
        "processor time median %.1f ms (min %.1f, max %.1f, first run %.1f; system time median "
        "%.0f ms); minor faults median %.0f (min %.0f, max %.0f); resident %.1f MB (max %.1f); "
        "load %.2f\n",
        frame ? "'s first presented frame" : "", runs, medianMs, *std::min_element(ms.begin(), ms.end()),
        *std::max_element(ms.begin(), ms.end()), medianCpu,
        *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()),
        cpu.front(), Median(system), Median(faults), *std::min_element(faults.begin(), faults.end()),
        *std::max_element(faults.begin(), faults.end()), medianRss, *std::max_element(rss.begin(), rss.end()), load[0]);
    const double goalMs = frame ? 250 : 150;
    printf("goals: below %.0f ms %s, processor time at most 100 ms %s, below 60 MB %s\n", goalMs,
           medianMs < goalMs ? "met" : "MISSED", medianCpu <= 100 ? "met" : "MISSED",
           medianRss < 60 ? "met" : "MISSED");
    return 0;
}
