// Runs the real TrelixPlayer program: two starts against one private runtime folder, with the
// recording page view writing each navigation to a file.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/player/testing/player_exit_code.h"
#include "PLATFORM/player/testing/player_program_folder.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"
#include "win32/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using player_test::ExitCode;

class TrelixPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::permissions(dir.Path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directories(dir.Path("run"));
        fs::permissions(dir.Path("run"), fs::perms::owner_all, fs::perm_options::replace);
        player_test::MakePlayerProgramFolder(dir.Path("bin"), player_test::kPlayerNameOfItsOwn);
    }
    void TearDown() override {
        for (const pid_t pid : probes) {
            ::kill(pid, SIGKILL);  // reaped by the player or by init
        }
        others.push_back(first);
        for (const pid_t pid : others) {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                oxla_testing::ReapWithin(pid, "a killed player");
            }
        }
    }
    // Starts the program with `args`; its standard error goes to `errFile`.
    // `pageView` is the page view setting (default: record the navigations in "nav.txt");
    // standard output goes to `outFile` when given.
    pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile,
                const std::string& pageView = "", const std::string& outFile = "",
                const std::string& programFile = "", const std::string& cwd = "",
                const std::vector<std::string>& extraEnv = {}) {
        const std::string program = programFile.empty() ? player : programFile;
        const std::string view = pageView.empty() ? "record:" + dir.Path("nav.txt") : pageView;
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir.Path(runDir),
                                        "TRELIXPLAYER_ZIP_PASSWORD=" + grtest::kZipPassword,
                                        "TRELIXPLAYER_TEMP_ROOT=" + dir.Path(runDir),
                                        "PATH=/usr/bin:/bin", "HOME=" + dir.Path(),
                                        // The browser's scratch folders go with the test's.
                                        "TMPDIR=" + dir.Path(runDir)};
        if (pageView != "window") {  // "window": the player's own window, no page view setting
            env.push_back("TRELIXPLAYER_PAGEVIEW=" + view);
        }
        for (const std::string& extra : extraEnv) {  // replaces an entry of the same name
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            if (extra.back() != '=') {  // "NAME=": left out
                env.push_back(extra);
            }
        }
        return oxla_testing::SpawnWithFiles(program, args, std::move(env), {errFile, outFile, cwd});
    }
    std::vector<std::string> Navigations() {
        std::vector<std::string> lines;
        std::ifstream in(dir.Path("nav.txt"));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    static std::string Curl(const std::string& url) {
        std::string out;
        FILE* pipe = popen(("curl -s --max-time 20 '" + url + "'").c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, n);
        }
        pclose(pipe);
        return out;
    }
    // The unpacked recording's files (the preview's media folder), or none.
    std::vector<std::string> MediaFiles(const std::string& run = "run") {
        const std::string media = dir.Path(run + "/qzncasttmp/qzmediatmp/media");
        return fs::exists(media) ? grtest::Listing(media) : std::vector<std::string>{};
    }

    // True once the headless player `pid` (its error output in `errFile`) said it runs: its
    // ending handler is in place and it listens for hand-overs.
    bool WaitUntilRunning(pid_t pid, const std::string& errFile = "first.err") {
        const std::string running =
            "TrelixPlayer: running (headless), pid=" + std::to_string(pid) + "\n";
        if (oxla_testing::WaitUntil(
                [&] {
                    return ReadFile(dir.Path(errFile)).value_or("").find(running) !=
                           std::string::npos;
                },
                "the player to say it runs")) {
            return true;
        }
        ADD_FAILURE() << "the player's error output: " << ReadFile(dir.Path(errFile)).value_or("");
        return false;
    }
    static bool BrowserInstalled() { return ::access("/usr/bin/chromium", X_OK) == 0; }
    // The page view that hands each address to headless Chromium, which prints the page's DOM.
    // The player hands it its forwarding page; Chromium prints no DOM at all now and then (a
    // quarter of the runs on a busy machine, exit status 0) when the page it dumps is still
    // navigating on as its time budget ends, as the forwarding page's refresh does. So the
    // view follows the forwarding page itself and has Chromium dump the page it leads to.
    std::string BrowserView() {
        const std::string script = dir.Path("dump-dom");
        std::ofstream(script) << "#!/bin/sh\n"
                                 "page=${1#file://}\n"
                                 "url=$(sed -n 's/.*url=\\([^\"]*\\)\".*/\\1/p' \"$page\" | "
                                 "head -n 1 | sed 's/&amp;/\\&/g')\n"
                                 "exec chromium --headless --no-sandbox --disable-gpu "
                                 "--user-data-dir=" << dir.Path("chrome")
                              << " --virtual-time-budget=10000 --dump-dom \"$url\"\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return "command:" + script;
    }
    std::string DomFile() { return dir.Path("dom.txt"); }
    // The DOM dumps the browser printed so far.
    size_t DomDumps() {
        const std::string text = ReadFile(DomFile()).value_or("");
        size_t count = 0;
        for (size_t at = text.find("</html>"); at != std::string::npos;
             at = text.find("</html>", at + 1)) {
            ++count;
        }
        return count;
    }
    // The web player page read the fixtures' plain recording (its index and its stream).
    static void ExpectThePlainRecording(const std::string& dom) {
        const std::string xmlLength =
            std::to_string(ReadFile(grtest::Fixture("plain/record.xml"))->size());
        EXPECT_NE(dom.find("record.xml length=" + xmlLength), std::string::npos) << dom;
        EXPECT_NE(dom.find("record.flv signature=FLV tags=100"), std::string::npos) << dom;
    }
    void EndFirstAndExpectTheRecordingRemoved() {
        ::kill(first, SIGTERM);
        EXPECT_EQ(ExitCode(first), 0);
        first = -1;
        EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));
    }

    // The pids of the probe programs the players started (ended by TearDown).
    std::vector<pid_t> probes;
    TempDir dir{"trelixplayer"};
    // The program the tests start.
    const std::string player = dir.Path(std::string("bin/") + player_test::kPlayerNameOfItsOwn);
    std::string runDir = "run";  // the runtime and temporary folder of the next Spawn
    pid_t first = -1;
    std::vector<pid_t> others;  // more players, ended by TearDown
};

TEST_F(TrelixPlayerTest, SecondStartHandsOverAndExitsOne) {
    first = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Navigations().size() == 1; },
                                        "the first player to show the .gr recording"));
    const std::string page = Navigations()[0];
    ASSERT_EQ(page.rfind("http://127.0.0.1:", 0), 0u) << page;
    ASSERT_EQ(page.substr(page.size() - 12), "/record.html");
    const std::string base = page.substr(0, page.size() - 12);
    EXPECT_NE(Curl(page).find("record.xml"), std::string::npos);
    EXPECT_EQ(Curl(base + "/media/record.xml"), ReadFile(grtest::Fixture("plain/record.xml")));
    EXPECT_EQ(MediaFiles(), grtest::Listing(grtest::Fixture("plain")));

    // A path with blanks, quoted as the client does, split by the shell into two arguments.
    const std::string blanks = dir.Path("my recording.zip");
    fs::copy_file(grtest::Fixture("good.zip"), blanks);
    const pid_t second =
        Spawn({"\"" + dir.Path("my"), "recording.zip\""}, dir.Path("second.err"));
    EXPECT_EQ(ExitCode(second), 1);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Navigations().size() == 2; },
                                        "the first player to show the handed-over zip"));
    EXPECT_NE(ReadFile(dir.Path("first.err"))->find("open path=" + blanks + "\n"),
              std::string::npos);
    const std::string next = Navigations()[1];
    const std::string nextBase = next.substr(0, next.find("/record.html"));
    EXPECT_EQ(Curl(nextBase + "/media/record.flv"), ReadFile(grtest::Fixture("plain/record.flv")));
    // The zip's files replaced the first recording's; the stream went once served.
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] { return MediaFiles() == std::vector<std::string>{"empty.dat", "record.xml"}; },
        "the served stream to leave the media folder"));

    ::kill(first, SIGTERM);
    EXPECT_EQ(ExitCode(first), 0);
    first = -1;
    EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));
    EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
}

// The second start runs in another folder and names the recording by a relative path; the first
// player's log is a single file in its program folder (a copy of the program here, with its own
// settings). The second start must touch nothing of it: the running player keeps writing the
// same file, and the hand-over arrives there.
TEST_F(TrelixPlayerTest, SecondStartLeavesTheRunningLogAndHandsOverAnAbsolutePath) {
    const std::string prog = dir.Path("prog");
    player_test::MakePlayerProgramFolder(prog);
    fs::create_directories(prog + "/conf");
    std::ofstream(prog + "/conf/setup.cfg") << "[log]\nlogenable=1\nissinglefile=1\ncacheline=1\n";
    const std::string log = prog + "/TrelixPlayer.qzn";
    first = Spawn({}, dir.Path("first.err"), "", "", prog + "/TrelixPlayer");
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return fs::exists(log); }, "the first player's log"));
    struct stat before{};
    ASSERT_EQ(::stat(log.c_str(), &before), 0);

    fs::create_directories(dir.Path("elsewhere/sub"));
    fs::copy_file(grtest::Fixture("v0.gr"), dir.Path("elsewhere/sub/lesson.gr"));
    const pid_t second = Spawn({"sub/lesson.gr"}, dir.Path("second.err"), "", "",
                               prog + "/TrelixPlayer", dir.Path("elsewhere"));
    EXPECT_EQ(ExitCode(second), 1);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Navigations().size() == 1; },
                                        "the first player to show the handed-over recording"));
    EXPECT_EQ(Navigations()[0].rfind("http://127.0.0.1:", 0), 0u) << Navigations()[0];
    const std::string line = "CPlayerApp::Open, path=" + dir.Path("elsewhere/sub/lesson.gr");
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] { return ReadFile(log).value_or("").find(line) != std::string::npos; },
        "the hand-over's line in the running player's log"));
    struct stat after{};
    ASSERT_EQ(::stat(log.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // Nothing was archived: a second start that had opened the log would have archived it.
    for (const auto& entry : fs::directory_iterator(prog)) {
        EXPECT_NE(entry.path().extension(), ".tra") << entry.path();
    }
}

// Without a display (and no page view setting) the player cannot open its window: it says so
// and ends with 1, leaving no socket behind; asked to run headless, it runs without one.
TEST_F(TrelixPlayerTest, WithoutADisplaySaysSoOrRunsHeadlessWhenAsked) {
    const pid_t windowless = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"), "window");
    EXPECT_EQ(ExitCode(windowless), 1);
    EXPECT_NE(ReadFile(dir.Path("first.err"))->find("cannot open a window: no display"),
              std::string::npos)
        << *ReadFile(dir.Path("first.err"));
    EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
    EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));

    first = Spawn({}, dir.Path("second.err"), "window", "", "", "",
                  {"TRELIXPLAYER_HEADLESS=1"});
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            return ReadFile(dir.Path("second.err")).value_or("").find("running (headless)") !=
                   std::string::npos;
        },
        "the player to run headless"));
    ::kill(first, SIGTERM);
    EXPECT_EQ(ExitCode(first), 0);
    first = -1;
}

// Every signal that asks a program to end ends the player the same way: the preview stops and
// the unpacked recording is removed. One player a signal, each with folders of its own, all at
// once (a player takes seconds to start under a sanitizer).
// The signal goes only to a player that said it runs (its "running" line, with its own pid, is
// written once its ending handler is in place) and that unpacked the recording. Files in the
// media folder alone prove neither: a player still loading its libraries ends by the signal's
// default action, with nothing on its error output and nothing removed.
TEST_F(TrelixPlayerTest, EndingSignalsRemoveTheUnpackedRecording) {
    const std::vector<int> signals = {SIGHUP, SIGQUIT, SIGINT, SIGTERM};
    const auto Run = [](int signal) { return "run-" + std::to_string(signal); };
    const auto Err = [](int signal) { return "err-" + std::to_string(signal); };
    for (const int signal : signals) {
        fs::create_directories(dir.Path(Run(signal)));
        fs::permissions(dir.Path(Run(signal)), fs::perms::owner_all, fs::perm_options::replace);
        runDir = Run(signal);
        others.push_back(Spawn({grtest::Fixture("v0.gr")}, dir.Path(Err(signal))));
        ASSERT_GT(others.back(), 0);  // kill(-1) would signal every process of the user
    }
    for (size_t i = 0; i < signals.size(); ++i) {
        SCOPED_TRACE(strsignal(signals[i]));
        ASSERT_TRUE(WaitUntilRunning(others[i], Err(signals[i])));
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !MediaFiles(Run(signals[i])).empty(); },
                                            "the recording to be unpacked"))
            << ReadFile(dir.Path(Err(signals[i]))).value_or("");
    }
    for (size_t i = 0; i < signals.size(); ++i) {
        ::kill(others[i], signals[i]);
    }
    for (size_t i = 0; i < signals.size(); ++i) {
        SCOPED_TRACE(strsignal(signals[i]));
        EXPECT_EQ(ExitCode(others[i]), 0) << ReadFile(dir.Path(Err(signals[i]))).value_or("");
        others[i] = -1;
        EXPECT_FALSE(fs::exists(dir.Path(Run(signals[i]) + "/qzncasttmp/qzmediatmp")));
        // It says why it ended, and who asked.
        const std::string err = ReadFile(dir.Path(Err(signals[i]))).value_or("");
        const std::string why = "TrelixPlayer: ending on signal " + std::to_string(signals[i]) +
                                " (SIG" + sigabbrev_np(signals[i]) + ") from pid " +
                                std::to_string(::getpid()) + " (";
        EXPECT_NE(err.find(why), std::string::npos) << err;
        EXPECT_NE(err.find("TrelixPlayer: ended, exit status 0, "), std::string::npos) << err;
    }
}

// Scenario: the navigations' file ("record:<file>") lies where another user could plant a link
// first, and did: a link to a file of the user's under its name. The player writes nothing
// through it (the address carries the local server's secret): the record is refused with one
// line saying why, the file behind the link keeps what it held, and the player runs on.
TEST_F(TrelixPlayerTest, ANavigationsFilePlantedAsALinkIsRefusedNotWrittenThrough) {
    const std::string target = dir.Path("users-file");
    std::ofstream(target) << "the user's own\n";
    fs::create_symlink(target, dir.Path("nav.txt"));
    first = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"));
    const std::string refused = "TrelixPlayer: the page address record is refused: " +
                                dir.Path("nav.txt") +
                                " exists and could not be opened without following a link";
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] {
            return ReadFile(dir.Path("first.err")).value_or("").find(refused) != std::string::npos;
        },
        "the player to refuse the record"));
    ASSERT_TRUE(WaitUntilRunning(first));
    ::kill(first, SIGTERM);
    EXPECT_EQ(ExitCode(first), 0);
    first = -1;
    EXPECT_EQ(ReadFile(target), "the user's own\n");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir.Path("nav.txt"))));
    const std::string err = ReadFile(dir.Path("first.err")).value_or("");
    EXPECT_EQ(err.find("is refused"), err.rfind("is refused")) << "said once:\n" << err;
    EXPECT_EQ(err.find("http://"), std::string::npos) << err;
}

// End to end: the browser page view runs headless Chromium, which loads the web player page
// from the local server and dumps the DOM it built from the recording. A browser run takes
// seconds to start, so each test makes one: the recording named at the start, and a zip handed
// over to a player that started without one.
TEST_F(TrelixPlayerTest, HeadlessBrowserShowsTheRecordingNamedAtTheStart) {
    if (!BrowserInstalled()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    }
    // The server's draw lands on a port the browser refuses to load from (IRC's): the server
    // must walk past it.
    first = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"), BrowserView(), DomFile(), "",
                  "", {"TRELIXPLAYER_PORT_DRAW=6665"});
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return DomDumps() == 1; },
                                        "Chromium's DOM dump of the .gr recording",
                                        oxla_testing::kDefaultWaitBound))
        << ReadFile(dir.Path("first.err")).value_or("");
    ExpectThePlainRecording(ReadFile(DomFile()).value_or(""));
    EndFirstAndExpectTheRecordingRemoved();
}

TEST_F(TrelixPlayerTest, HeadlessBrowserShowsAHandedOverRecording) {
    if (!BrowserInstalled()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    }
    first = Spawn({}, dir.Path("first.err"), BrowserView(), DomFile());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitUntilRunning(first));  // listening for hand-overs
    const pid_t second = Spawn({grtest::Fixture("good.zip")}, dir.Path("second.err"), BrowserView());
    EXPECT_EQ(ExitCode(second), 1);
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return DomDumps() == 1; },
                                        "Chromium's DOM dump of the handed-over zip",
                                        oxla_testing::kDefaultWaitBound))
        << ReadFile(dir.Path("first.err")).value_or("");
    ExpectThePlainRecording(ReadFile(DomFile()).value_or(""));
    EndFirstAndExpectTheRecordingRemoved();
}

// A page-view program or desktop opener that records how it was started, then stays alive
// (`life` "exec sleep 600" for a browser that never ends by itself): its pid, its signal mask and
// ignored signals, its arguments and environment. Run N writes "probe/N.*", "probe/N.done" last.
std::string WriteProbe(const TempDir& dir, const std::string& file, const std::string& life) {
    std::filesystem::create_directories(dir.Path("probe"));
    std::ofstream(file) << "#!/bin/sh\n"
                           "out=" << dir.Path("probe") << "\n"
                           "n=$(ls \"$out\" | grep -c '\\.done$')\n"
                           "echo $$ > \"$out/$n.pid\"\n"
                        << oxla_testing::ShellSignalStateLine("\"$out/$n.status\"")
                        << "printf '%s\\n' \"$0\" \"$@\" > \"$out/$n.args\"\n"
                              "env > \"$out/$n.env\"\n"
                              "cat \"$(printf '%s' \"$1\" | sed 's|^file://||')\" > \"$out/$n.page\"\n"
                              ": > \"$out/$n.done\"\n"
                        << life << "\n";
    std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    return file;
}

// The address a forwarding page sends its reader to.
std::string ForwardedAddress(const std::string& page) {
    const size_t at = page.find("url=");
    return at == std::string::npos ? std::string() : page.substr(at + 4, page.find('"', at) - at - 4);
}

// How long the page view lets its program end after SIGTERM before it kills it (pageview.cpp).
constexpr std::chrono::milliseconds kPageViewGrace(1000);

// True when `pid` has ended: no such process, or one that died and waits to be reaped (by a
// player that ended first, its parent is now whoever adopts orphans).
bool Gone(pid_t pid) {
    if (::kill(pid, 0) != 0) {
        return true;
    }
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

// Every program the player starts to show a page begins with a clean signal state and never
// sees the local server's secret; the player neither waits for it nor lets it outlive its own
// end. A page-view program that stays alive, one that ignores SIGTERM (killed after the grace),
// and a desktop opener that runs its browser in the foreground for 30 s (the player must not
// wait for it).
TEST_F(TrelixPlayerTest, PageProgramsStartCleanNeverSeeTheSecretAndNeverHoldThePlayer) {
    struct Row {
        const char* name;
        bool desktop;
        const char* life;
    };
    for (const Row& row : {Row{"page-view program", false, "exec sleep 600"},
                           Row{"page-view program that ignores SIGTERM", false,
                               "trap '' TERM; exec sleep 600"},
                           Row{"desktop opener", true, "exec sleep 30"}}) {
        SCOPED_TRACE(row.name);
        fs::remove_all(dir.Path("probe"));
        fs::create_directories(dir.Path("stub"));
        const std::string probe =
            WriteProbe(dir, dir.Path(row.desktop ? "stub/xdg-open" : "stub/view"), row.life);
        const std::string view = row.desktop ? "desktop" : "command:" + probe;
        first = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"), view, "", "", "",
                      {"PATH=" + dir.Path("stub") + ":/usr/bin:/bin"});
        const auto probeDone = [&](int n) {
            return oxla_testing::WaitUntil(
                [&] { return fs::exists(dir.Path("probe/" + std::to_string(n) + ".done")); },
                "the page program's run " + std::to_string(n));
        };
        ASSERT_TRUE(probeDone(0)) << ReadFile(dir.Path("first.err")).value_or("");
        const pid_t shown = std::stoi(ReadFile(dir.Path("probe/0.pid")).value_or("0"));
        probes.push_back(shown);
        EXPECT_EQ(ReadFile(dir.Path("probe/0.status")),
                  "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
        // The page it was handed forwards to the page with the secret, which the server serves.
        const std::string address = ForwardedAddress(ReadFile(dir.Path("probe/0.page")).value_or(""));
        ASSERT_EQ(address.rfind("http://127.0.0.1:", 0), 0u) << address;
        const std::string secret = address.substr(address.find('/', 17) + 1, 32);
        ASSERT_EQ(secret.size(), 32u) << address;
        for (const char* part : {"args", "env"}) {
            EXPECT_EQ(ReadFile(dir.Path("probe/0." + std::string(part))).value_or(secret).find(secret),
                      std::string::npos)
                << part;
        }
        EXPECT_NE(Curl(address).find("record.xml"), std::string::npos);

        // A hand-over shows the second page without waiting for the first program.
        const pid_t second = Spawn({grtest::Fixture("good.zip")}, dir.Path("second.err"), view);
        EXPECT_EQ(ExitCode(second), 1);
        ASSERT_TRUE(probeDone(1)) << ReadFile(dir.Path("first.err")).value_or("");
        const pid_t next = std::stoi(ReadFile(dir.Path("probe/1.pid")).value_or("0"));
        probes.push_back(next);
        EXPECT_EQ(ReadFile(dir.Path("probe/1.status")),
                  "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
        EXPECT_NE(ForwardedAddress(ReadFile(dir.Path("probe/1.page")).value_or("")), address);
        if (!row.desktop) {
            // The page view's program before the hand-over was ended, one that ignores SIGTERM
            // by SIGKILL after the grace. Its SIGTERM went before the next program started, so
            // the grace and a second from here is more than it may take.
            EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Gone(shown); },
                                                "the first page program to end",
                                                kPageViewGrace + std::chrono::seconds(1)));
        }

        // What a person relies on at the player's end: the recording, the page, the socket
        // and the page program are gone. How long the end takes is a sanitizer's business (the
        // leak check's scan at exit takes seconds on a busy machine): a hang guard only.
        ::kill(first, SIGTERM);
        EXPECT_EQ(player_test::ExitCodeWithin(first, oxla_testing::kDefaultWaitBound), 0)
            << ReadFile(dir.Path("first.err")).value_or("");
        first = -1;
        EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));
        EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/page.html")));
        EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
        if (!row.desktop) {
            EXPECT_TRUE(Gone(next)) << "the page program outlived the player";
        }
    }
}

// Without XDG_RUNTIME_DIR the player keeps its socket in a private folder of its home; paths that
// are no regular file (a FIFO, which would block an open for ever, or nothing at all) show the
// error page with their name, and the player still ends on a signal.
TEST_F(TrelixPlayerTest, FifoAndMissingPathsShowTheErrorPageInAHomeRuntimeFolder) {
    fs::create_directories(dir.Path("home"));
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=", "HOME=" + dir.Path("home")};
    first = Spawn({}, dir.Path("first.err"), "", "", "", "", env);
    ASSERT_TRUE(WaitUntilRunning(first));
    struct stat info {};
    ASSERT_EQ(::stat(dir.Path("home/.trelixplayer").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(dir.Path("home/.trelixplayer/instance.sock")));
    ASSERT_EQ(::mkfifo(dir.Path("lesson.gr").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string page;
    } rows[] = {{dir.Path("lesson.gr"), "error.html?file=lesson.gr&code=10017"},
                {dir.Path("gone.gr"), "error.html?file=gone.gr&code=10011"}};
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].path);
        const pid_t next = Spawn({rows[i].path}, dir.Path("next.err"), "", "", "", "", env);
        EXPECT_EQ(ExitCode(next), 1);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return Navigations().size() == i + 1; },
                                            "the error page"));
        EXPECT_NE(Navigations()[i].find(rows[i].page), std::string::npos) << Navigations()[i];
        EXPECT_EQ(Navigations()[i].rfind("file://", 0), 0u);
    }
    // The socket gone is what the end must give; the bound is a hang guard.
    ::kill(first, SIGTERM);
    EXPECT_EQ(player_test::ExitCodeWithin(first, oxla_testing::kDefaultWaitBound), 0);
    first = -1;
    EXPECT_FALSE(fs::exists(dir.Path("home/.trelixplayer/instance.sock")));
}

// The client's quit ends the user's players by name (win32::EndProcessesByName, as its
// KillProcessByName does): asked first, the player ends by its own hand and leaves neither its
// unpacked recording nor its socket, and its log is closed: the next start files no crash trace
// beside the program. The copy of the player has a name of its own, so that the players of
// other test programs running beside this one are not ended; its grace is the wait bound, so
// that a player slow to end under a sanitizer is not counted as stubborn.
TEST_F(TrelixPlayerTest, EndedByTheClientsQuitLeavesNoUnpackedFileNoSocketAndNoCrashTrace) {
    const std::string prog = dir.Path("prog");
    player_test::MakePlayerProgramFolder(prog);
    fs::create_directories(prog + "/conf");
    std::ofstream(prog + "/conf/setup.cfg") << "[log]\nlogenable=1\nissinglefile=1\ncacheline=1\n";
    const std::string name = "TrelixPlayerQuit" + std::to_string(::getpid());
    oxla_testing::LinkOrCopyFile(player, prog + "/" + name);
    first = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"), "", "", prog + "/" + name);
    ASSERT_TRUE(WaitUntilRunning(first));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !MediaFiles().empty(); },
                                        "the recording to be unpacked"));
    ASSERT_TRUE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
    ASSERT_TRUE(fs::exists(prog + "/" + name + ".qzn"));

    const win32::EndedProcesses ended = win32::EndProcessesByName(
        {std::wstring(name.begin(), name.end()) + L".exe"},
        static_cast<DWORD>(oxla_testing::kDefaultWaitBound.count()));
    EXPECT_EQ(ended.matched, 1u);
    EXPECT_EQ(ended.killed, 0u);
    EXPECT_EQ(ExitCode(first), 0) << ReadFile(dir.Path("first.err")).value_or("");
    first = -1;
    EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));
    EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));

    first = Spawn({}, dir.Path("next.err"), "", "", prog + "/" + name);
    ASSERT_TRUE(WaitUntilRunning(first, "next.err"));
    size_t archives = 0;
    for (const auto& entry : fs::directory_iterator(prog)) {
        if (entry.path().extension() == ".tra") {
            ++archives;
            EXPECT_EQ(entry.path().stem().string().find("crash"), std::string::npos)
                << entry.path();
        }
    }
    EXPECT_EQ(archives, 1u) << "the ended run's log, archived as it closed";
}

// Two players of one program folder, in two sessions of the user (each its own runtime folder,
// so neither hands over): the second once took the first's log for a killed run's, archived it
// as a crash and emptied it, and the first then wrote into a removed file. The first's log is
// its own from start to end; the second writes one beside it; no crash archive appears.
TEST_F(TrelixPlayerTest, ASecondPlayerOfTheProgramFolderLeavesTheFirstsLogWhole) {
    const std::string prog = dir.Path("prog");
    player_test::MakePlayerProgramFolder(prog);
    fs::create_directories(prog + "/conf");
    std::ofstream(prog + "/conf/setup.cfg") << "[log]\nlogenable=1\nissinglefile=1\ncacheline=1\n";
    const std::string name = "TrelixPlayerLog" + std::to_string(::getpid());
    oxla_testing::LinkOrCopyFile(player, prog + "/" + name);
    const std::string log = prog + "/" + name + ".qzn";
    first = Spawn({}, dir.Path("first.err"), "", "", prog + "/" + name);
    ASSERT_TRUE(WaitUntilRunning(first));
    // What the first wrote so far, without the end marker that its next line overwrites.
    std::string before = ReadFile(log).value_or("");
    ASSERT_NE(before.find("Current Program PID = " + std::to_string(first)), std::string::npos)
        << before;
    before.resize(before.rfind("**************  This is the end"));

    fs::create_directories(dir.Path("run2"));
    fs::permissions(dir.Path("run2"), fs::perms::owner_all, fs::perm_options::replace);
    runDir = "run2";
    const pid_t second = Spawn({}, dir.Path("second.err"), "", "", prog + "/" + name);
    others.push_back(second);
    ASSERT_TRUE(WaitUntilRunning(second, "second.err"));
    runDir = "run";
    const auto crashArchives = [&] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(prog)) {
            if (entry.path().filename().string().find("crash.tra") != std::string::npos) {
                found.push_back(entry.path().filename());
            }
        }
        return found;
    };
    EXPECT_EQ(ReadFile(log).value_or("").rfind(before, 0), 0u) << "the first's log, kept whole";
    EXPECT_NE(ReadFile(prog + "/" + name + "-2.qzn")
                  .value_or("")
                  .find("Current Program PID = " + std::to_string(second)),
              std::string::npos)
        << "the second's log, beside it";
    ::kill(second, SIGTERM);
    EXPECT_EQ(ExitCode(second), 0) << ReadFile(dir.Path("second.err")).value_or("");
    others.pop_back();

    // The first goes on writing into its own file: a recording handed to it is logged there.
    const pid_t handing = Spawn({grtest::Fixture("v0.gr")}, dir.Path("handing.err"), "", "",
                                prog + "/" + name);
    EXPECT_EQ(ExitCode(handing), 1) << ReadFile(dir.Path("handing.err")).value_or("");
    EXPECT_TRUE(oxla_testing::WaitUntil(
        [&] {
            const std::string now = ReadFile(log).value_or("");
            return now.rfind(before, 0) == 0 && now.find("v0.gr") != std::string::npos;
        },
        "the hand-over in the first's log"))
        << "first " << first << ", second " << second << ", handing " << handing << ":\n"
        << ReadFile(log).value_or("");
    EXPECT_EQ(crashArchives(), std::vector<std::string>{});
    ::kill(first, SIGTERM);
    EXPECT_EQ(ExitCode(first), 0) << ReadFile(dir.Path("first.err")).value_or("");
    first = -1;
    EXPECT_EQ(crashArchives(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(log)) << "archived as it closed";
}

// A player killed outright (SIGKILL: no end of its own) leaves its unpacked recording and its
// socket; the next start removes the recording before anything else and takes the socket over.
// A player of the same user in another session (its own runtime folder, the same temporary
// folder) is running meanwhile: what it unpacked is its own and stays.
TEST_F(TrelixPlayerTest, AKilledRunIsCleanedAtTheNextStartButNotALivePlayersFiles) {
    first = Spawn({grtest::Fixture("v0.gr")}, dir.Path("first.err"));
    ASSERT_TRUE(WaitUntilRunning(first));
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !MediaFiles().empty(); },
                                        "the recording to be unpacked"));
    ::kill(first, SIGKILL);
    EXPECT_EQ(ExitCode(first), -SIGKILL);
    first = -1;
    ASSERT_FALSE(MediaFiles().empty());
    ASSERT_TRUE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));

    first = Spawn({}, dir.Path("next.err"));
    ASSERT_TRUE(WaitUntilRunning(first, "next.err"));
    EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp/qzmediatmp")));
    // The socket is the new player's: a later start hands over to it.
    const pid_t handing = Spawn({grtest::Fixture("v0.gr")}, dir.Path("handing.err"));
    EXPECT_EQ(ExitCode(handing), 1) << ReadFile(dir.Path("handing.err")).value_or("");
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !MediaFiles().empty(); },
                                        "the handed-over recording to be unpacked"));

    // Another session's player starts beside it: the files are a live player's, they stay.
    fs::create_directories(dir.Path("run2"));
    fs::permissions(dir.Path("run2"), fs::perms::owner_all, fs::perm_options::replace);
    runDir = "run2";
    others.push_back(Spawn({}, dir.Path("other.err"), "", "", "", "",
                           {"TRELIXPLAYER_TEMP_ROOT=" + dir.Path("run")}));
    ASSERT_TRUE(WaitUntilRunning(others.back(), "other.err"));
    EXPECT_FALSE(MediaFiles().empty());

    ::kill(first, SIGTERM);
    EXPECT_EQ(ExitCode(first), 0);
    first = -1;
    EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
}

// The player starts wherever its user can: an XDG_RUNTIME_DIR it cannot use (another user's
// folder, as after su keeping the environment; a file) is passed over for the home, and a home
// deeper than a socket address holds (120 bytes) still gives a socket that a second start
// reaches. Each row: a start, a hand-over to it, its end by a signal with the socket gone.
TEST_F(TrelixPlayerTest, StartsWithAnUnusableRuntimeFolderAndADeepHome) {
    const std::string others_ = dir.Path("someone");
    fs::create_directories(others_);
    if (::getuid() == 0) {
        ASSERT_EQ(::chown(others_.c_str(), 65534, 65534), 0);
    }
    const std::string someoneElses = ::getuid() == 0 ? others_ : "/";  // not this user's
    std::ofstream(dir.Path("afile")) << "x";
    std::string deep = dir.Path("h");
    deep += "/" + std::string(120 - deep.size() - 1, 'd');
    ASSERT_EQ(deep.size(), 120u);
    fs::create_directories(deep);
    fs::create_directories(dir.Path("home"));
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::string socket;
    } rows[] = {
        {"another user's runtime folder",
         {"XDG_RUNTIME_DIR=" + someoneElses, "HOME=" + dir.Path("home")},
         dir.Path("home/.trelixplayer/instance.sock")},
        {"a runtime folder that is a file",
         {"XDG_RUNTIME_DIR=" + dir.Path("afile"), "HOME=" + dir.Path("home")},
         dir.Path("home/.trelixplayer/instance.sock")},
        {"a 120-byte home", {"XDG_RUNTIME_DIR=", "HOME=" + deep},
         deep + "/.trelixplayer/instance.sock"},
        // A system user started with `env -i HOME=/nonexistent` (a missing home in the test's
        // folder here): the user's folder in TMPDIR.
        {"no home and no runtime folder", {"XDG_RUNTIME_DIR=", "HOME=" + dir.Path("nonexistent")},
         dir.Path("run/oxla-" + std::to_string(::geteuid()) + "/trelixplayer/instance.sock")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(dir.Path("nav.txt"));
        first = Spawn({}, dir.Path("first.err"), "", "", "", "", row.env);
        ASSERT_TRUE(WaitUntilRunning(first));
        EXPECT_TRUE(fs::exists(row.socket));
        const pid_t second = Spawn({grtest::Fixture("v0.gr")}, dir.Path("second.err"), "", "", "",
                                   "", row.env);
        EXPECT_EQ(ExitCode(second), 1) << ReadFile(dir.Path("second.err")).value_or("");
        EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Navigations().size() == 1; },
                                            "the handed-over recording"));
        ::kill(first, SIGTERM);
        EXPECT_EQ(ExitCode(first), 0);
        first = -1;
        EXPECT_FALSE(fs::exists(row.socket));
    }
}

// Scenario: a system user without a home (`env -i HOME=/nonexistent`) opens a recording while
// a player of theirs runs, and another local user made `$TMPDIR/oxla-<uid>` first. Both players
// find the user's own folder beside that name, so the second hands its recording over to the
// first instead of starting beside it; when the player has ended, the user's one folder is all
// that is left of it in the temporary area.
TEST_F(TrelixPlayerTest, WithoutAHomeAndItsFolderNameTakenASecondStartHandsOver) {
    runDir = "taken";
    ASSERT_EQ(::mkdir(dir.Path(runDir).c_str(), 0700), 0);
    const std::string usual = "oxla-" + std::to_string(::geteuid());
    const std::string taken = dir.Path(runDir) + "/" + usual;
    ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(taken.c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=", "HOME=" + dir.Path("nonexistent")};
    auto ours = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.Path(runDir))) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("oxla-", 0) == 0 && name != usual) {
                names.push_back(name);
            }
        }
        return names;
    };

    first = Spawn({}, dir.Path("first.err"), "", "", "", "", env);
    ASSERT_TRUE(WaitUntilRunning(first));
    const std::vector<std::string> folders = ours();
    ASSERT_EQ(folders.size(), 1u) << ReadFile(dir.Path("first.err")).value_or("");
    EXPECT_TRUE(std::regex_match(folders[0], std::regex(usual + "-[A-Za-z0-9]{6}"))) << folders[0];
    const std::string socket = dir.Path(runDir) + "/" + folders[0] + "/trelixplayer/instance.sock";
    EXPECT_TRUE(fs::exists(socket)) << socket;

    const pid_t second =
        Spawn({grtest::Fixture("v0.gr")}, dir.Path("second.err"), "", "", "", "", env);
    EXPECT_EQ(ExitCode(second), 1) << ReadFile(dir.Path("second.err")).value_or("");
    EXPECT_TRUE(oxla_testing::WaitUntil([&] { return Navigations().size() == 1; },
                                        "the handed-over recording"));
    EXPECT_EQ(ours(), folders) << "no folder of the second start's own";

    ::kill(first, SIGTERM);
    EXPECT_EQ(ExitCode(first), 0);
    first = -1;
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(ours(), folders);
    fs::remove_all(taken);
}

}  // namespace
