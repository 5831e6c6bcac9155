// The running player's heap does not grow with hand-overs. Scenario: a player runs for a long
// class day and receives hundreds of recordings from the client and from later starts: good
// packages, broken ones, files that are gone, odd names, the same package again, a folder, an
// empty path, and peers that connect and go without a word or in the middle of their path. Its
// live heap (its own count, TRELIXPLAYER_HEAP_REPORT: the sanitizer's in this build) is read as
// each hand-over arrives; after a warm-up it must stay flat within a small bound. Headless (the
// page view records the addresses) and with its window on a private X server (WebKitGTK). With the
// window, the script heap that the page-text report's replies fill is read by their number too.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "PLATFORM/player/testing/player_exit_code.h"
#include "PLATFORM/player/testing/player_program_folder.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"
#include "singleinstance.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using player::CSingleInstance;
using player_test::ExitCode;

// Hand-overs before the heap is first read: the first opens fill caches that then stay (the
// allocator's own, the log's, the engine's), and the calibration window after them.
constexpr int kWarmUp = 50;
constexpr int kCalibration = 50;
// Hand-overs watched after the warm-up.
constexpr int kHandOvers = 500;
// Every this many, the hand-over is a real second start of the program.
constexpr int kSecondStartEvery = 50;
// The growth allowed a hand-over (bytes), on average over the watched ones. Headless the floor
// moved by less than 0.1 B a hand-over (8 runs, idle machine and 2 busy cores alike). In the
// window it moves by about 200 B a hand-over (98-100 kB over the 500, in runs of 55 s idle and
// 70 s on 2 busy cores): the pages' own leftovers, not the run's length. The page-text report
// (TRELIXPLAYER_PAGE_TEXT, a script reply every 100 ms) once left its replies to a collector
// that seldom ran, and the floor then rose with the wall time (110-170 kB in runs of 130-250 s,
// 430 kB in 417 s), so that a slow run failed on right code; the report collects them now.
// Both bounds stay far below the 6.7 kB a hand-over they guard against (5.9 MB measured with
// that much kept a hand-over).
constexpr int64_t kHeadlessBoundPerHandOver = 16;
constexpr int64_t kWindowBoundPerHandOver = 1024;

// The page-text report's replies: the script heap is read after this many since the start page
// was on the screen, and after ten times as many; the report reads the page every this many ms.
constexpr int kReplies = 50;
constexpr int kReplyPollMs = 10;
// The growth allowed a reply (bytes), on average over the 450 between the reads. With each reply
// collected as it comes the capacity did not move at all (the same to the byte at both reads, idle
// and on 2 busy cores); a reply that stays in the heap adds about 1.3 kB with the start page's
// text, and the engine's scheduled collection alone let it grow for thousands of replies.
constexpr int64_t kScriptHeapBoundPerReply = 128;

// What one step of the cycle does.
enum class Step { kPath, kSilentPeer, kHalfPathPeer };

struct HandOverStep {
    Step step;
    std::string path;
};

class PlayerHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.Path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir.Path("run"));
        fs::permissions(dir.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
        player_test::MakePlayerProgramFolder(dir.Path("bin"));
        // The program under a name of its own: the client's quit ends every process of the user
        // named TrelixPlayer, and a client test running beside this one would end the player in
        // the middle of its minutes of hand-overs.
        oxla_testing::LinkOrCopyFile(TRELIXPLAYER_BIN, Program());
        odd = dir.Path("odd 名字 'q' \"x\" %20 #&?.gr");
        fs::copy_file(grtest::Fixture("v1.gr"), odd);
    }
    void TearDown() override {
        if (player > 0) {
            ::kill(player, SIGKILL);
            oxla_testing::ReapWithin(player, "the killed player");
        }
    }

    std::vector<std::string> Environment() const {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir.Path("run"),
                                        "TRELIXPLAYER_ZIP_PASSWORD=" + grtest::kZipPassword,
                                        "TRELIXPLAYER_TEMP_ROOT=" + dir.Path("run"),
                                        "TRELIXPLAYER_HEAP_REPORT=" + dir.Path("heap.txt"),
                                        "PATH=/usr/bin:/bin", "HOME=" + dir.Path(),
                                        "TMPDIR=" + dir.Path("run"), "NO_AT_BRIDGE=1"};
        if (display.empty()) {
            env.push_back("TRELIXPLAYER_PAGEVIEW=record:" + dir.Path("page.txt"));
        } else {
            env.push_back("DISPLAY=" + display);
            env.push_back("GDK_BACKEND=x11");
            env.push_back("WEBKIT_DISABLE_COMPOSITING_MODE=1");
            env.push_back("TRELIXPLAYER_PAGE_TEXT=" + dir.Path("page.txt"));
        }
        // A test's own setting replaces the fixture's of the same name.
        for (const std::string& setting : extraEnv) {
            const std::string name = setting.substr(0, setting.find('=') + 1);
            std::erase_if(env, [&](const std::string& kept) { return kept.rfind(name, 0) == 0; });
            env.push_back(setting);
        }
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name); value != nullptr) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }
    pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile) {
        const std::string program = Program();
        return oxla_testing::SpawnWithFiles(program, args, Environment(), {errFile, "", ""});
    }
    std::string Program() const { return dir.Path("bin/PlayerHeapSoak"); }
    std::string SocketPath() const { return dir.Path("run/trelixplayer/instance.sock"); }

    // What the player shows, as far as the test can tell one page from the next: headless, the
    // number of addresses the page view recorded; with a window, the address its view reports.
    std::string Shown() const {
        const std::string text = ReadFile(dir.Path("page.txt")).value_or("");
        if (!display.empty()) {
            return text.substr(0, text.find('\n'));
        }
        return std::to_string(std::count(text.begin(), text.end(), '\n'));
    }
    // A report of lines "<count> <bytes>", by count.
    std::map<int, int64_t> Report(const std::string& name) const {
        std::map<int, int64_t> heap;
        std::istringstream lines(ReadFile(dir.Path(name)).value_or(""));
        int count = 0;
        int64_t bytes = 0;
        while (lines >> count >> bytes) {
            heap[count] = bytes;
        }
        return heap;
    }
    // The heap report: hand-overs handled before each arrival, and the live bytes then.
    std::map<int, int64_t> HeapReport() const { return Report("heap.txt"); }
    // The script heap report: replies handled, and the script heap's capacity after each.
    std::map<int, int64_t> ScriptHeapReport() const { return Report("script-heap.txt"); }

    // The cycle of hand-overs; `i` makes the names of the missing files new each time.
    std::vector<HandOverStep> Cycle(int i) const {
        const std::string v0 = grtest::Fixture("v0.gr");
        return {{Step::kPath, v0},
                {Step::kPath, grtest::Fixture("good.zip")},
                {Step::kPath, grtest::Fixture("badentry.zip")},
                {Step::kPath, dir.Path("missing-" + std::to_string(i) + ".gr")},
                {Step::kPath, odd},
                {Step::kPath, v0},
                {Step::kPath, v0},  // the same package twice in a row
                {Step::kPath, grtest::Fixture("forged.zip")},
                {Step::kPath, "\"" + grtest::Fixture("good.zip") + "\""},
                {Step::kPath, grtest::Fixture("hostile" + std::to_string(i % 8) + ".zip")},
                {Step::kPath, dir.Path("run")},  // a folder
                {Step::kPath, grtest::Fixture("nested.zip")},
                {Step::kSilentPeer, ""},
                {Step::kHalfPathPeer, ""},
                {Step::kPath, ""}};
    }

    // A peer that connects and closes without a word, or after half of its path.
    void RudePeer(bool halfPath) const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = SocketPath();
        std::memcpy(address.sun_path, path.c_str(),
                    std::min(path.size() + 1, sizeof address.sun_path - 1));
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
            << std::strerror(errno);
        if (halfPath) {
            const uint32_t size = 200;  // and 15 bytes of it
            const std::string half = "/half/of/a/path";
            EXPECT_EQ(::send(fd, &size, sizeof size, MSG_NOSIGNAL), 4);
            EXPECT_EQ(::send(fd, half.data(), half.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(half.size()));
        }
        ::close(fd);
    }

    // Step `i` of the soak: a hand-over, which the player counts (true), or a peer that breaks
    // the protocol, which it does not. Waits until the player has shown what it was handed.
    bool HandOver(int i) {
        const std::vector<HandOverStep> cycle = Cycle(i);
        const HandOverStep& step = cycle[static_cast<size_t>(i) % cycle.size()];
        if (step.step != Step::kPath) {
            RudePeer(step.step == Step::kHalfPathPeer);
            return false;
        }
        const std::string before = Shown();
        if (i % kSecondStartEvery == 0) {
            const pid_t second = Spawn({step.path}, dir.Path("second.err"));
            EXPECT_EQ(ExitCode(second), 1) << ReadFile(dir.Path("second.err")).value_or("");
        } else {
            EXPECT_EQ(CSingleInstance::HandOver(SocketPath(), step.path), 0) << step.path;
        }
        if (!step.path.empty()) {  // an empty path opens nothing: the page stays
            EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Shown() != before; },
                                                "the player to show step " + std::to_string(i) +
                                                    " (" + step.path + ")"))
                << ReadFile(dir.Path("player.err")).value_or("");
        }
        return true;
    }

    // Starts the player, hands it the warm-up and the watched hand-overs, and checks the heap's
    // growth over the watched ones against `boundPerHandOver` bytes (and says what it was).
    void SoakAndExpectAFlatHeap(int64_t boundPerHandOver) {
        player = Spawn({}, dir.Path("player.err"));
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] {
                return ReadFile(dir.Path("player.err")).value_or("").find("TrelixPlayer: running") !=
                       std::string::npos;
            },
            "the player to run"))
            << ReadFile(dir.Path("player.err")).value_or("");
        if (!display.empty()) {  // the start page is on the screen
            ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !Shown().empty(); }, "the start page"))
                << ReadFile(dir.Path("player.err")).value_or("");
        }
        for (int i = 0, handOvers = 0; handOvers < kWarmUp + kHandOvers; ++i) {
            handOvers += HandOver(i) ? 1 : 0;
            ASSERT_FALSE(HasFailure());
        }
        // One more, which only reads the heap: the state after the last.
        ASSERT_EQ(CSingleInstance::HandOver(SocketPath(), ""), 0);
        std::map<int, int64_t> heap;
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] {
                heap = HeapReport();
                return !heap.empty() && heap.rbegin()->first >= kWarmUp + kHandOvers;
            },
            "the last heap report"));
        // The floor of the heap over a window of reports: a garbage collector's sawtooth (the
        // web engine's script wrappers in the window's process) rises and falls between its
        // collections, while what is kept for good raises the floor.
        const auto floorOf = [&heap](int from, int to) {
            int64_t least = INT64_MAX;
            for (auto it = heap.lower_bound(from); it != heap.end() && it->first < to; ++it) {
                least = std::min(least, it->second);
            }
            return least;
        };
        const int last = heap.rbegin()->first;
        ASSERT_EQ(last, kWarmUp + kHandOvers);
        const int64_t early = floorOf(kWarmUp, kWarmUp + kCalibration);
        const int64_t late = floorOf(last - kCalibration, last + 1);
        const int64_t growth = late - early;
        const int64_t count = last - kWarmUp;
        std::ostringstream figures;
        figures << "the heap's floor over hand-overs " << kWarmUp << ".." << kWarmUp + kCalibration
                << ": " << early << " B; over " << last - kCalibration << ".." << last << ": "
                << late << " B; growth " << growth << " B over " << count << " hand-overs ("
                << static_cast<double>(growth) / static_cast<double>(count)
                << " B each); after " << kWarmUp << ": " << heap[kWarmUp] << " B, after " << last
                << ": " << heap[last] << " B";
        std::cout << figures.str() << std::endl;
        EXPECT_LT(growth, boundPerHandOver * count) << figures.str();

        ::kill(player, SIGTERM);
        EXPECT_EQ(ExitCode(player), 0) << ReadFile(dir.Path("player.err")).value_or("");
        player = -1;
        EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));
    }

    // The player's window on an X server of the test's own; skipped without Xvfb.
    void UseAPrivateDisplay() {
        if (!oxla_testing::XvfbServer::Installed()) {
            GTEST_SKIP() << "Xvfb is missing (scripts/install-deps)";
        }
        std::string error;
        ASSERT_TRUE(xserver.Start(&error)) << error;
        display = xserver.Display();
    }

    oxla_testing::XvfbServer xserver;  // started by UseAPrivateDisplay
    TempDir dir{"playerheap"};
    std::string odd;      // a copy of a good package under a name of blanks, quotes and Chinese
    std::string display;  // empty: headless
    std::vector<std::string> extraEnv;  // settings of one test
    pid_t player = -1;
};

TEST_F(PlayerHeapTest, HeadlessHeapStaysFlatOver500HandOvers) {
    SoakAndExpectAFlatHeap(kHeadlessBoundPerHandOver);
}

TEST_F(PlayerHeapTest, WindowHeapStaysFlatOver500HandOvers) {
    UseAPrivateDisplay();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    SoakAndExpectAFlatHeap(kWindowBoundPerHandOver);
}

// The page-text report's replies do not pile up in the player's memory, however many come.
// Scenario: a window test or a benchmark reads the page's text (a script reply every 100 ms,
// every 10 ms here to get many) for as long as the player runs, hours in a long soak; each reply
// is a value in a script heap of the player's own process, outside malloc's count. That heap's
// capacity, which the player reports after each reply, must be the same after 500 replies as
// after 50, within a small bound a reply: a bound by the replies' number, whatever their pace.
TEST_F(PlayerHeapTest, WindowScriptHeapStaysFlatOverPageTextReplies) {
    UseAPrivateDisplay();
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    extraEnv = {"TRELIXPLAYER_PAGE_TEXT_POLL_MS=" + std::to_string(kReplyPollMs),
                "TRELIXPLAYER_SCRIPT_HEAP_REPORT=" + dir.Path("script-heap.txt")};
    player = Spawn({}, dir.Path("player.err"));
    const auto replies = [&] {
        const std::map<int, int64_t> heap = ScriptHeapReport();
        return heap.empty() ? 0 : heap.rbegin()->first;
    };
    // Counted from the start page on: the loads before it are not what a long run repeats.
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return Shown().find("/webplayer/start.html") != std::string::npos; },
        "the start page"))
        << ReadFile(dir.Path("player.err")).value_or("");
    const int shown = replies();
    const int first = shown + kReplies;
    const int last = shown + 10 * kReplies;
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return replies() >= last; },
                                        std::to_string(last) + " page-text replies"))
        << "replies so far: " << replies() << "\n"
        << ReadFile(dir.Path("player.err")).value_or("");
    std::map<int, int64_t> heap = ScriptHeapReport();
    ASSERT_TRUE(heap.count(first) == 1 && heap.count(last) == 1);
    ASSERT_GE(heap[first], 0) << "the web engine does not say what its script heap holds";
    const int64_t growth = heap[last] - heap[first];
    std::ostringstream figures;
    figures << "the script heap after reply " << first << ": " << heap[first] << " B, after "
            << last << ": " << heap[last] << " B; growth " << growth << " B over "
            << last - first << " replies ("
            << static_cast<double>(growth) / static_cast<double>(last - first) << " B each)";
    std::cout << figures.str() << std::endl;
    EXPECT_LT(growth, kScriptHeapBoundPerReply * (last - first)) << figures.str();

    ::kill(player, SIGTERM);
    EXPECT_EQ(ExitCode(player), 0) << ReadFile(dir.Path("player.err")).value_or("");
    player = -1;
}

// The user's file that a planted report name leads to, and what it held before.
constexpr char kUsersText[] = "the user's own text\n";
constexpr uid_t kNobody = 65534;

// Scenario: the heap reports' files lie where another user could plant their names first (a
// shared temporary area): a link to a file of the user's, a second name of one, or a file of
// another user (given away by root here). Each report is then refused with one line on standard
// error saying why, and nothing is written through the name: the file it leads to keeps its
// bytes and its time. The heap report is written as hand-overs arrive (headless here); the
// script heap report as the window's page-text replies come.
TEST_F(PlayerHeapTest, ReportNamesPlantedByAnotherUserAreRefusedAndNeverWrittenThrough) {
    struct Report {
        const char* name;
        const char* setting;
        const char* said;
        bool window;
    };
    const Report reports[] = {
        {"heap.txt", "TRELIXPLAYER_HEAP_REPORT", "the heap report is refused", false},
        {"script-heap.txt", "TRELIXPLAYER_SCRIPT_HEAP_REPORT", "the script heap report is refused",
         true}};
    struct Plant {
        const char* name;
        std::function<void(const std::string& users, const std::string& report)> plant;
        const char* why;
    };
    const Plant plants[] = {
        {"a link to the user's file",
         [](const std::string& users, const std::string& report) {
             fs::create_symlink(users, report);
         },
         "could not be opened without following a link"},
        {"a second name of the user's file",
         [](const std::string& users, const std::string& report) {
             fs::create_hard_link(users, report);
         },
         "is not a private file of this user's own with one name"},
        {"another user's private file",
         [](const std::string& users, const std::string& report) {
             fs::copy_file(users, report);
             fs::permissions(report, fs::perms::owner_read | fs::perms::owner_write,
                             fs::perm_options::replace);
             ASSERT_EQ(::chown(report.c_str(), kNobody, kNobody), 0);
         },
         "is not a private file of this user's own with one name"},
    };
    int n = 0;
    for (const Report& report : reports) {
        if (report.window && display.empty()) {
            UseAPrivateDisplay();
            if (IsSkipped() || HasFatalFailure()) {
                return;
            }
        }
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(report.name) + " planted as " + plant.name);
            if (std::string(plant.name) == "another user's private file" && ::geteuid() != 0) {
                continue;  // only root can give a file to another user
            }
            const std::string users = dir.Path("users-file-" + std::to_string(++n));
            const std::string planted =
                dir.Path("planted-" + std::to_string(n) + "-" + report.name);
            std::ofstream(users) << kUsersText;
            fs::permissions(users, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
            ASSERT_NO_FATAL_FAILURE(plant.plant(users, planted));
            struct stat before {};
            ASSERT_EQ(::stat(users.c_str(), &before), 0);
            const std::string plantedBefore = ReadFile(planted).value_or("");
            extraEnv = {std::string(report.setting) + "=" + planted};
            if (report.window) {
                extraEnv.push_back("TRELIXPLAYER_PAGE_TEXT_POLL_MS=" +
                                   std::to_string(kReplyPollMs));
            }
            const std::string err = dir.Path("refused-" + std::to_string(n) + ".err");
            player = Spawn({}, err);
            const std::string refused = std::string("TrelixPlayer: ") + report.said + ": " +
                                        planted + " exists and " + plant.why;
            const auto said = [&] { return ReadFile(err).value_or(""); };
            ASSERT_TRUE(oxla_testing::WaitUntil(
                [&] { return said().find("TrelixPlayer: running") != std::string::npos; },
                "the player to run"))
                << said();
            if (!report.window) {
                ASSERT_EQ(CSingleInstance::HandOver(SocketPath(), grtest::Fixture("v0.gr")), 0);
            }
            EXPECT_TRUE(oxla_testing::WaitUntil(
                [&] { return said().find(refused) != std::string::npos; }, "the refusal"))
                << said();
            ::kill(player, SIGTERM);
            EXPECT_EQ(ExitCode(player), 0) << said();
            player = -1;
            const std::string text = said();
            EXPECT_EQ(text.find("is refused"), text.rfind("is refused")) << "said once:\n" << text;
            struct stat after {};
            ASSERT_EQ(::stat(users.c_str(), &after), 0);
            EXPECT_EQ(ReadFile(users), kUsersText);
            EXPECT_TRUE(after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                        after.st_mtim.tv_nsec == before.st_mtim.tv_nsec)
                << "the user's file was written";
            EXPECT_EQ(ReadFile(planted).value_or(""), plantedBefore)
                << "the planted file was written";
        }
    }
}

}  // namespace
