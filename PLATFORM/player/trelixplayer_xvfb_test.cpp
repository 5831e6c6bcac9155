// The player's window as a person meets it: the real TrelixPlayer program on a private X server,
// driven with the pointer and keyboard (xdotool) and read back through screenshots and the text
// the window's page view reports (TRELIXPLAYER_PAGE_TEXT).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <linux/kcmp.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bundleimages.h"
#include "framegeometry.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/socket_states.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/player/testing/player_exit_code.h"
#include "PLATFORM/player/testing/player_program_folder.h"
#include "oxla_testing/ocr.h"
#include "oxla_testing/xvfb.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace player;
using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using player_test::ExitCode;
using oxla_testing::XImageRgb;
using oxla_testing::XvfbServer;

constexpr char kTitle[] = "Recording Player";
constexpr auto kPageBound = oxla_testing::kDefaultWaitBound;

struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowPlace&) const = default;
};

class PlayerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XvfbServer::Installed()) {
            return;
        }
        server = new XvfbServer;
        std::string error;
        if (!server->Start(&error)) {
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (server == nullptr) {
            GTEST_SKIP() << "Xvfb, xdotool or xwd is missing (scripts/install-deps)";
        }
        fs::permissions(dir.Path(), fs::perms::owner_all, fs::perm_options::replace);
        server->MoveTo(1, 1);  // no button starts under the pointer
        MakePlayerRoot(dir.Path());
        changes = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(changes, 0) << std::strerror(errno);
        Watch(dir.Path());
    }
    void TearDown() override {
        if (player > 0) {
            ::kill(player, SIGKILL);
            oxla_testing::ReapWithin(player, "the killed player");
        }
        if (changes >= 0) {
            ::close(changes);
        }
    }

    // The folders a player started by SpawnIn uses, under `root`.
    static void MakePlayerRoot(const std::string& root) {
        fs::create_directories(root + "/run");
        fs::permissions(root + "/run", fs::perms::owner_all, fs::perm_options::replace);
        player_test::MakePlayerProgramFolder(root + "/bin", player_test::kPlayerNameOfItsOwn);
    }
    // Files written into `folder` (the page text) wake the waits below at once.
    void Watch(const std::string& folder) {
        ASSERT_GE(::inotify_add_watch(changes, folder.c_str(),
                                      IN_CLOSE_WRITE | IN_MOVED_TO | IN_MODIFY | IN_CREATE),
                  0)
            << folder << ": " << std::strerror(errno);
    }
    // True once `done` holds within `bound`. Asks again when a watched folder changes, when the
    // player ends and otherwise every 50 ms: the display sends the test no event for what the
    // player shows, and asking without a pause (each question starts a tool) would take a core
    // from the player being waited for. A player that ends while a wait expects more of it ends
    // the wait at once.
    bool Poll(const std::function<bool()>& done, std::chrono::milliseconds bound,
              std::string* why = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        const int ended = player > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, player, 0)) : -1;
        bool ok = false;
        while (!(ok = done())) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd fds[2] = {{changes, POLLIN, 0}, {ended, POLLIN, 0}};
            const int ready = ::poll(fds, ended >= 0 ? 2 : 1,
                                     static_cast<int>(std::min<long long>(left.count(), 50)));
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                char drain[4096];
                while (::read(changes, drain, sizeof(drain)) > 0) {
                }
            }
            if (ready > 0 && ended >= 0 && (fds[1].revents & POLLIN) != 0) {
                ok = done();
                if (!ok && why != nullptr) {
                    // How it ended, the status left for the test's own wait.
                    siginfo_t info{};
                    ::waitid(P_PID, player, &info, WEXITED | WNOHANG | WNOWAIT);
                    const std::string how =
                        info.si_code == CLD_EXITED
                            ? "with " + std::to_string(info.si_status)
                            : "by signal " + std::to_string(info.si_status);
                    *why = "the player ended first (" + how + "); its error output:\n" +
                           ReadFile(dir.Path("player.err")).value_or("");
                }
                break;
            }
        }
        if (ended >= 0) {
            ::close(ended);
        }
        return ok;
    }
    // Poll() that records a failure naming `what` when `done` never holds.
    bool Await(const std::function<bool()>& done, const std::string& what,
               std::chrono::milliseconds bound = oxla_testing::kDefaultWaitBound) {
        std::string why = "timed out after " + std::to_string(bound.count()) + " ms";
        if (Poll(done, bound, &why)) {
            return true;
        }
        ADD_FAILURE() << "waiting for " << what << ": " << why;
        return false;
    }

    pid_t Spawn(const std::vector<std::string>& args, const std::string& errFile,
                const std::string& cwd = "") {
        return SpawnIn(*server, dir.Path(), args, errFile, cwd);
    }
    // A player of its own: its program folder, runtime folder, home and page text under `root`
    // (made by MakePlayerRoot), on `display`.
    pid_t SpawnIn(const XvfbServer& display, const std::string& root,
                  const std::vector<std::string>& args, const std::string& errFile,
                  const std::string& cwd = "") {
        const std::string program = root + "/bin/" + player_test::kPlayerNameOfItsOwn;
        std::vector<std::string> env = {"DISPLAY=" + display.Display(),
                                        "XDG_RUNTIME_DIR=" + root + "/run",
                                        "HOME=" + (home.empty() ? root : home),
                                        "PATH=/usr/bin:/bin",
                                        "GDK_BACKEND=x11",
                                        "NO_AT_BRIDGE=1",
                                        "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                        "TRELIXPLAYER_PAGE_TEXT=" + root + "/page.txt",
                                        "TRELIXPLAYER_ZIP_PASSWORD=" + grtest::kZipPassword,
                                        "TRELIXPLAYER_TEMP_ROOT=" + root + "/run"};
        if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr) {
            env.push_back(std::string("ASAN_OPTIONS=") + asan);
        }
        for (const std::string& extra : extraEnv) {  // replaces an entry of the same name
            const std::string name = extra.substr(0, extra.find('=') + 1);
            std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
            if (extra.back() != '=') {  // "NAME=": left out
                env.push_back(extra);
            }
        }
        return oxla_testing::SpawnWithFiles(program, args, std::move(env), {errFile, "", cwd});
    }
    // Starts the player and waits for its window; false when it never appears.
    bool StartPlayer(const std::vector<std::string>& args) {
        player = Spawn(args, dir.Path("player.err"));
        return Await(
            [&] {
                window = server->FindWindowByTitle(kTitle);
                return window != 0;
            },
            "the player's window", kPageBound);
    }
    // StartPlayer for a player whose title is not in Latin-1 (xdotool matches only such titles):
    // its window is found by its process.
    bool StartChinesePlayer(const std::vector<std::string>& args) {
        player = Spawn(args, dir.Path("player.err"));
        return Await(
            [&] {
                std::istringstream ids(server->Run(
                    {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(player)}));
                unsigned long id = 0;
                window = ids >> id ? static_cast<uint32_t>(id) : 0;
                return window != 0;
            },
            "the player's window", kPageBound);
    }
    WindowPlace Place() const {
        WindowPlace place;
        server->Geometry(window, &place.x, &place.y, &place.width, &place.height);
        return place;
    }
    bool WaitPlace(const WindowPlace& expected, const std::string& what) {
        const bool ok = Await([&] { return Place() == expected; }, what);
        const WindowPlace now = Place();
        EXPECT_EQ(now, expected) << what << ": " << now.x << "," << now.y << " " << now.width << "x"
                                 << now.height;
        return ok;
    }
    std::string PageText(const std::string& root = "") {
        return ReadFile((root.empty() ? dir.Path() : root) + "/page.txt").value_or("");
    }
    bool WaitPageText(const std::string& part, const std::string& what,
                      const std::string& root = "") {
        const bool ok = Await([&] { return PageText(root).find(part) != std::string::npos; },
                              what, kPageBound);
        EXPECT_TRUE(ok) << "page text now:\n" << PageText(root);
        return ok;
    }
    // The web player page of the sample recording, as the window's page view shows it.
    void ExpectRecordingPage(const std::string& what, const std::string& root = "") {
        const std::string xmlLength =
            std::to_string(ReadFile(grtest::Fixture("plain/record.xml"))->size());
        WaitPageText("record.flv signature=FLV tags=100", what, root);
        EXPECT_NE(PageText(root).find("record.xml length=" + xmlLength), std::string::npos);
        EXPECT_EQ(PageText(root).rfind("http://127.0.0.1:", 0), 0u) << PageText(root);
    }
    std::string MediaFolder(const std::string& root = "") {
        return (root.empty() ? dir.Path() : root) + "/run/qzncasttmp/qzmediatmp";
    }

    static XvfbServer* server;
    TempDir dir{"player_window"};
    std::string home;  // the players' home; empty: their root
    std::vector<std::string> extraEnv;  // more settings of the players: "NAME=value", "NAME="
    pid_t player = -1;
    uint32_t window = 0;
    int changes = -1;  // inotify: the watched folders' changes
};

XvfbServer* PlayerWindowTest::server = nullptr;

// Share of the opaque pixels of `image` of `list` that the screenshot shows at (x, y).
double Matching(const XImageRgb& shot, const BundleImageList& list, int image, int x, int y) {
    int opaque = 0;
    int same = 0;
    for (int row = 0; row < list.strip.height; ++row) {
        for (int col = 0; col < list.imageWidth; ++col) {
            const uint32_t want = list.strip.Pixel(image * list.imageWidth + col, row);
            if ((want >> 24) != 0xFF || x + col >= shot.width || y + row >= shot.height) {
                continue;
            }
            ++opaque;
            const uint32_t got = shot.At(x + col, y + row);
            bool close = true;
            for (int shift : {0, 8, 16}) {
                close = close && std::abs(static_cast<int>((want >> shift) & 0xFF) -
                                          static_cast<int>((got >> shift) & 0xFF)) <= 8;
            }
            same += close ? 1 : 0;
        }
    }
    return opaque == 0 ? 0.0 : static_cast<double>(same) / opaque;
}

TEST_F(PlayerWindowTest, FrameShowsItsPicturesButtonsAndStartPage) {
    ASSERT_TRUE(StartPlayer({}));
    // Centred on the 1280 x 800 screen at the default size, without the system's frame.
    WaitPlace({190, 50, 900, 700}, "the frame's first place");
    EXPECT_NE(server->Run({"xprop", "-id", std::to_string(window), "_MOTIF_WM_HINTS"})
                  .find("0x2, 0x0, 0x0"),
              std::string::npos)
        << "the window asks for no decorations";
    WaitPageText("No recording is open", "the start page in page view 0");

    CBundleImages images;
    std::vector<int> ids;
    for (const FrameButtonSpec& spec : kFrameButtons) {
        ids.push_back(spec.imageList);
    }
    ASSERT_EQ(images.Load(PLAYER_PROGRAM_DIR, "EN_US", ids), 6);
    const FrameButtons at = LayoutButtons(Rect{0, 0, 900, 700});
    XImageRgb shot;
    // The web page paints after it loads: wait for its colour in the middle of the view.
    ASSERT_TRUE(Await(
        [&] {
            return server->Screenshot(window, &shot, dir.Path("shot.xwd")) &&
                   shot.At(450, 400) == 0x1f3b57;
        },
        "the start page painted in page view 0", kPageBound));
    for (const FrameButtonSpec& spec : kFrameButtons) {
        SCOPED_TRACE("button " + std::to_string(spec.button));
        BundleImageList list;
        ASSERT_TRUE(images.ImageList(spec.imageList, spec.imageWidth, list));
        // Without a recording the tab of view 0 shows its image 1 in every state.
        const int image = spec.button == kButtonTab0 ? 1 : spec.images[0];
        const double match =
            Matching(shot, list, image, at.at[spec.button].x, at.at[spec.button].y);
        if (spec.visible) {
            EXPECT_GT(match, 0.9);
        } else {
            EXPECT_LT(match, 0.5) << "the tab of view 1 stays hidden";
        }
    }

    // A right click inside the page opens no menu: the pointer then still reaches the close
    // button (a menu would hold it), whose hover picture (image 1 of its list) shows, and the
    // page where a menu would have opened keeps its colour.
    server->MoveTo(190 + 450, 50 + 400);
    server->Run({"xdotool", "click", "3"});
    BundleImageList close;
    ASSERT_TRUE(images.ImageList(kImageListClose, 30, close));
    const Point closeAt = at.at[kButtonClose];
    server->MoveTo(190 + closeAt.x + 15, 50 + closeAt.y + 10);
    EXPECT_TRUE(Await(
        [&] {
            return server->Screenshot(window, &shot, dir.Path("shot.xwd")) &&
                   Matching(shot, close, 1, closeAt.x, closeAt.y) > 0.9;
        },
        "the close button's hover picture"));
    for (const Point p : {Point{470, 410}, Point{520, 430}, Point{470, 460}}) {
        EXPECT_EQ(shot.At(p.x, p.y), 0x1f3b57u) << "at " << p.x << "," << p.y;
    }
}

// The fixture puts the pointer at (1, 1) before each test, where the test before may have left it:
// a move to where the pointer already is must not wait for a move that never comes.
TEST_F(PlayerWindowTest, PointerMovedWhereItAlreadyIsReturnsAtOnce) {
    int x = -1;
    int y = -1;
    ASSERT_TRUE(server->PointerAt(&x, &y));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    // A move that waited for motion would never return: the bound is a hang guard, not a speed.
    const auto start = std::chrono::steady_clock::now();
    server->MoveTo(1, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, oxla_testing::kDefaultWaitBound);
    server->MoveTo(40, 30);
    ASSERT_TRUE(server->PointerAt(&x, &y));
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
}

TEST_F(PlayerWindowTest, CaptionMovesAndEdgesResizeNeverBelowTheLimits) {
    ASSERT_TRUE(StartPlayer({}));
    ASSERT_TRUE(WaitPlace({190, 50, 900, 700}, "the frame's first place"));
    // The window comes before its pages: the drags begin once the start page is in, as the main
    // thread starts the web engine's processes meanwhile and a move follows the pointer live.
    WaitPageText("No recording is open", "the start page");
    server->Drag(190 + 300, 50 + 15, 190 + 380, 50 + 35);
    WaitPlace({270, 70, 900, 700}, "the frame moved by its caption");

    // The right edge dragged far to the left stops at 400 pixels; the bottom edge at 300.
    server->Drag(270 + 897, 70 + 350, 100, 70 + 350);
    WaitPlace({270, 70, 400, 700}, "the right edge at the narrowest");
    server->Drag(270 + 200, 70 + 697, 270 + 200, 20);
    WaitPlace({270, 70, 400, 300}, "the bottom edge at the lowest");
    // The left edge dragged right cannot shrink it either; the corner grows it.
    server->Drag(270 + 3, 70 + 150, 270 + 300, 70 + 150);
    WaitPlace({270, 70, 400, 300}, "the left edge at the narrowest");
    server->Drag(270 + 397, 70 + 297, 270 + 497, 70 + 357);
    WaitPlace({270, 70, 500, 360}, "the corner dragged out");

    // A double click on the caption fills the work area (the whole screen without a panel);
    // a second one gives the frame its place back.
    server->MoveTo(270 + 250, 70 + 15);
    server->Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    WaitPlace({0, 0, 1280, 800}, "the frame maximised");
    // Elsewhere in the caption: at the same place in the window the next click would count as a
    // third click of the first pair.
    server->MoveTo(600, 20);
    server->Run({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"});
    WaitPlace({270, 70, 500, 360}, "the frame restored");
}

TEST_F(PlayerWindowTest, CloseButtonEndsThePlayerAndRemovesTheRecording) {
    home = dir.Path("home");  // a home of its own, which the run must leave as it found it
    fs::create_directories(home);
    ASSERT_TRUE(StartPlayer({grtest::Fixture("v0.gr")}));
    ExpectRecordingPage("the recording from the command line");
    EXPECT_TRUE(fs::exists(MediaFolder()));
    const Point closeAt = LayoutButtons(Rect{0, 0, 900, 700}).at[kButtonClose];
    const std::string address = PageText().substr(0, PageText().find('\n'));
    const std::string secret = address.substr(address.find('/', 17) + 1, 32);
    server->Click(190 + closeAt.x + 15, 50 + closeAt.y + 10);
    EXPECT_EQ(ExitCode(player), 0);
    player = -1;
    const std::string err = ReadFile(dir.Path("player.err")).value_or("");
    EXPECT_NE(err.find("TrelixPlayer: ending: its window was closed\n"), std::string::npos) << err;
    EXPECT_NE(err.find("TrelixPlayer: ended, exit status 0\n"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(MediaFolder()));
    EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
    // The web views kept the page and its address in memory: nothing of them is in the home.
    ASSERT_EQ(secret.size(), 32u) << address;
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        std::string name = entry.path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        EXPECT_EQ(name.find("trelixplayer"), std::string::npos) << entry.path();
        if (entry.is_regular_file()) {
            EXPECT_EQ(ReadFile(entry.path().string()).value_or("").find(secret), std::string::npos)
                << entry.path();
        }
    }
}

// Signals that ask the player to end reach it with its window and web views open (their
// libraries' threads included) and end it as its close button does. One player a signal, side by
// side, each on a display and in folders of its own.
TEST_F(PlayerWindowTest, EndingSignalsEndTheWindowedPlayerAndRemoveTheRecording) {
    XvfbServer second;
    std::string error;
    ASSERT_TRUE(second.Start(&error)) << error;
    const std::string secondRoot = dir.Path("second");
    MakePlayerRoot(secondRoot);
    Watch(secondRoot);
    struct Case {
        int signal;
        const XvfbServer* display;
        std::string root;
        pid_t pid = -1;
    };
    struct Cases : std::vector<Case> {
        using std::vector<Case>::vector;
        ~Cases() {
            for (Case& c : *this) {
                if (c.pid > 0) {
                    ::kill(c.pid, SIGKILL);
                    oxla_testing::ReapWithin(c.pid, "a killed player");
                }
            }
        }
    } cases{{SIGTERM, server, dir.Path()}, {SIGHUP, &second, secondRoot}};
    for (Case& c : cases) {
        c.pid = SpawnIn(*c.display, c.root, {grtest::Fixture("v0.gr")}, c.root + "/player.err");
    }
    for (Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        ASSERT_TRUE(Await([&] { return c.display->FindWindowByTitle(kTitle) != 0; },
                          "the player's window", kPageBound));
        ExpectRecordingPage("the recording from the command line", c.root);
    }
    for (Case& c : cases) {
        ::kill(c.pid, c.signal);
    }
    for (Case& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        EXPECT_EQ(ExitCode(c.pid), 0);
        c.pid = -1;
        const std::string err = ReadFile(c.root + "/player.err").value_or("");
        EXPECT_NE(err.find("TrelixPlayer: ending on signal " + std::to_string(c.signal) + " (SIG" +
                           sigabbrev_np(c.signal) + ") from pid " + std::to_string(::getpid())),
                  std::string::npos)
            << err;
        EXPECT_FALSE(fs::exists(MediaFolder(c.root)));
        EXPECT_TRUE(Await([&] { return c.display->FindWindowByTitle(kTitle) == 0; },
                          "the window to go"));
    }
}

// The desktop session ends under the player (its X server goes away): the player ends and
// leaves no unpacked recording behind. Its own server, so the other tests keep theirs.
TEST_F(PlayerWindowTest, LosingTheDisplayEndsThePlayerAndRemovesTheRecording) {
    XvfbServer own;
    std::string error;
    ASSERT_TRUE(own.Start(&error)) << error;
    struct Restore {
        XvfbServer* shared;
        ~Restore() { server = shared; }
    } restore{std::exchange(server, &own)};
    ASSERT_TRUE(StartPlayer({grtest::Fixture("v0.gr")}));
    ExpectRecordingPage("the recording from the command line");
    EXPECT_TRUE(fs::exists(MediaFolder()));
    EXPECT_TRUE(fs::exists(dir.Path("run/qzncasttmp/qzndowntmp")));
    own.Stop();
    EXPECT_EQ(ExitCode(player), 1);
    player = -1;
    // Everything the player made goes: the recording, its folders and the hand-over socket.
    EXPECT_FALSE(fs::exists(dir.Path("run/qzncasttmp")));
    EXPECT_FALSE(fs::exists(dir.Path("run/trelixplayer/instance.sock")));
    EXPECT_NE(ReadFile(dir.Path("player.err")).value_or("").find("the display went away"),
              std::string::npos);
}

// The running programs whose parent is `parent`.
std::vector<pid_t> ChildPids(pid_t parent) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string stat = ReadFile(entry.path().string() + "/stat").value_or("");
        const size_t name = stat.rfind(')');  // the name may hold blanks and parentheses
        char state = 0;
        int ppid = 0;
        if (name == std::string::npos ||
            std::sscanf(stat.c_str() + name + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) {
            continue;
        }
        pids.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
    }
    return pids;
}

// The environments of the running programs whose parent is `parent`.
std::vector<std::string> ChildEnvironments(pid_t parent) {
    std::vector<std::string> environments;
    for (const pid_t child : ChildPids(parent)) {
        environments.push_back(ReadFile("/proc/" + std::to_string(child) + "/environ").value_or(""));
    }
    return environments;
}

// A user without a home (a system user started as `env -i HOME=/nonexistent`: here a folder no
// user can make, below a plain file; no XDG folder and no runtime folder set): the toolkit's settings store once said ten
// times at the start that it could not make its folder under the missing home
// ("dconf-CRITICAL", ten times from the web engine's network process as a recording's first
// page loads). The player keeps those folders in the user's private folder in the temporary
// area, and its error output names no folder that could not be made.
TEST_F(PlayerWindowTest, AUserWithoutAHomeIsToldOfNoFolderThatCannotBeMade) {
    std::ofstream(dir.Path("plain")) << "";
    home = dir.Path("plain/nonexistent");
    const std::string tmp = dir.Path("tmp");
    fs::create_directories(tmp);
    fs::permissions(tmp, fs::perms::owner_all, fs::perm_options::replace);
    extraEnv = {"XDG_RUNTIME_DIR=", "TMPDIR=" + tmp};
    ASSERT_TRUE(StartPlayer({grtest::Fixture("v0.gr")}));
    ExpectRecordingPage("the recording from the command line");
    ::kill(player, SIGTERM);
    EXPECT_EQ(ExitCode(player), 0);
    player = -1;
    const std::string err = ReadFile(dir.Path("player.err")).value_or("");
    for (const std::string& said : {std::string("dconf"), std::string("CRITICAL"), home})
        EXPECT_EQ(err.find(said), std::string::npos) << said << " in\n" << err;
}

// Scenario: the page-text report and its ".part" lie where another user could plant names
// first (scripts/run once kept them in the shared temporary area), and both are links to a file
// of the user's. The window's report replaces the names themselves, never the file behind them;
// where a name cannot be replaced (a ".part" that is a folder with something in it) the report
// is refused with one line saying why, and nothing is written.
TEST_F(PlayerWindowTest, APageTextReportPlantedAsLinksIsNeverWrittenThrough) {
    const std::string target = dir.Path("users-file");
    const std::string kept = "the user's own\n";
    std::ofstream(target) << kept;
    fs::create_symlink(target, dir.Path("page.txt"));
    fs::create_symlink(target, dir.Path("page.txt.part"));
    ASSERT_TRUE(StartPlayer({}));
    WaitPageText("No recording is open", "the start page in the report");
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.Path("page.txt"))));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path("page.txt.part"))));
    EXPECT_EQ(ReadFile(target), kept);
    ::kill(player, SIGTERM);
    EXPECT_EQ(ExitCode(player), 0);
    player = -1;
    EXPECT_EQ(ReadFile(target), kept);

    const std::string root = dir.Path("second");
    MakePlayerRoot(root);
    Watch(root);
    fs::create_symlink(target, root + "/page.txt");
    fs::create_directories(root + "/page.txt.part/inner");
    player = SpawnIn(*server, root, {}, root + "/player.err");
    const std::string refused = "TrelixPlayer: the page-text report is refused: " + root +
                                "/page.txt.part could not be made new";
    const auto said = [&] { return ReadFile(root + "/player.err").value_or(""); };
    EXPECT_TRUE(Await([&] { return said().find(refused) != std::string::npos; },
                      "the report's refusal", kPageBound))
        << said();
    ::kill(player, SIGTERM);
    EXPECT_EQ(ExitCode(player), 0);
    player = -1;
    EXPECT_EQ(ReadFile(target), kept);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(root + "/page.txt")));
    const std::string err = said();
    EXPECT_EQ(err.find("is refused"), err.rfind("is refused")) << "said once:\n" << err;
}

// The player turns GTK's GL probe off for its own start only: the web engine's helpers (and a
// browser it starts) get the environment the player was started with.
TEST_F(PlayerWindowTest, ProgramsThePlayerStartsInheritNoToolkitSetting) {
    ASSERT_TRUE(StartPlayer({}));
    WaitPageText("No recording is open", "the start page");
    const std::vector<std::string> children = ChildEnvironments(player);
    ASSERT_FALSE(children.empty()) << "the web engine's helpers";
    for (const std::string& environment : children) {
        EXPECT_NE(environment.find("DISPLAY="), std::string::npos);
        EXPECT_EQ(environment.find("GDK_GL="), std::string::npos);
    }
}

// The web engine opens descriptors of its own without close-on-exec (two of /dev/urandom) and
// starts its helpers with every descriptor left open: none of its helpers holds an open file
// of the player's but its standard streams (each opens its own random device; kcmp compares
// the open files themselves, not their names).
TEST_F(PlayerWindowTest, TheWebEnginesHelpersHoldNoOpenFileOfThePlayers) {
    ASSERT_TRUE(StartPlayer({}));
    WaitPageText("No recording is open", "the start page");
    const std::vector<pid_t> helpers = ChildPids(player);
    ASSERT_FALSE(helpers.empty()) << "the web engine's helpers";
    const std::set<int> own = oxla_testing::DescriptorsOf(player);
    ASSERT_FALSE(own.empty());
    for (const pid_t helper : helpers) {
        for (const int fd : oxla_testing::DescriptorsOf(helper)) {
            for (const int mine : own) {
                if (fd > 2 && ::syscall(SYS_kcmp, player, helper, KCMP_FILE, mine, fd) == 0) {
                    ADD_FAILURE() << "helper " << helper << " holds the player's " << mine
                                  << " as " << fd << ": "
                                  << fs::read_symlink("/proc/" + std::to_string(helper) +
                                                      "/fd/" + std::to_string(fd))
                                         .string();
                }
            }
        }
    }
}

TEST_F(PlayerWindowTest, HandedOverRecordingsOpenInTheWindow) {
    ASSERT_TRUE(StartPlayer({}));
    WaitPageText("No recording is open", "the start page");
    fs::create_directories(dir.Path("elsewhere/sub"));
    fs::copy_file(grtest::Fixture("v0.gr"), dir.Path("elsewhere/sub/lesson.gr"));
    const pid_t second = Spawn({"sub/lesson.gr"}, dir.Path("second.err"), dir.Path("elsewhere"));
    EXPECT_EQ(ExitCode(second), 1);
    ExpectRecordingPage("the recording handed over by a relative path");

    // A package that cannot be opened shows the error page, not the server that is gone.
    std::ofstream(dir.Path("elsewhere/broken.gr")) << "neither a container nor a zip";
    const pid_t third = Spawn({"broken.gr"}, dir.Path("third.err"), dir.Path("elsewhere"));
    EXPECT_EQ(ExitCode(third), 1);
    WaitPageText("This recording cannot be opened", "the error page");
    EXPECT_NE(PageText().find("broken.gr"), std::string::npos);
    EXPECT_EQ(PageText().rfind("file://", 0), 0u);
}

TEST_F(PlayerWindowTest, OpenDialogDrivenByKeysOpensTheRecording) {
    ASSERT_TRUE(StartPlayer({}));
    WaitPageText("No recording is open", "the start page");
    const Point openAt = LayoutButtons(Rect{0, 0, 900, 700}).at[kButtonOpen];
    server->Click(190 + openAt.x + 50, 50 + openAt.y + 10);
    uint32_t dialog = 0;
    ASSERT_TRUE(Await(
        [&] {
            dialog = server->FindWindowByTitle("Open Recording");
            return dialog != 0;
        },
        "the open dialog", kPageBound));
    // Typed into the dialog as a person would: Ctrl+L opens the dialog's location field, and
    // Return opens the file. The dialog settles its focus after it appears, so keys that arrive
    // before that are lost; they are typed again (a bounded number of times) until it closes.
    const auto closedWithin = [&](std::chrono::seconds bound) {
        return Poll([&] { return server->FindWindowByTitle("Open Recording") == 0; }, bound);
    };
    bool closed = false;
    for (int attempt = 0; attempt < 4 && !closed; ++attempt) {
        server->Run({"xdotool", "windowfocus", "--sync", std::to_string(dialog)});
        server->Run({"xdotool", "key", "ctrl+l", "ctrl+a"});
        server->Type(grtest::Fixture("v0.gr"));
        server->Run({"xdotool", "key", "Return"});
        closed = closedWithin(std::chrono::seconds(8));
    }
    ASSERT_TRUE(closed) << "the dialog took the typed path";
    ExpectRecordingPage("the recording chosen in the open dialog");
}

// The player beside the client speaks its language ("lang.dat" says ZH_CN): the window comes at
// once with the bundle's opening page, before the recording is unpacked, and its pictures and
// pages read in Chinese.
TEST_F(PlayerWindowTest, ChineseBundleShowsTheWindowBeforeUnpackingAndReadsInChinese) {
    std::ofstream(dir.Path("bin/lang.dat")) << "[global]\ncurrent=ZH_CN\n";
    ASSERT_TRUE(StartChinesePlayer({grtest::Fixture("v0.gr")}));
    EXPECT_NE(server->Run({"xprop", "-id", std::to_string(window), "_NET_WM_NAME"})
                  .find("\"录像播放器\""),
              std::string::npos);
    ExpectRecordingPage("the recording from the command line");
    // The window was on the screen (mapped and drawn with the opening page) before the recording
    // was opened, which unpacks it.
    const std::string err = ReadFile(dir.Path("player.err")).value_or("");
    const size_t shown = err.find("TrelixPlayer: window shown, opening the recording");
    const size_t opened = err.find("TrelixPlayer: open path=");
    ASSERT_NE(shown, std::string::npos) << err;
    ASSERT_NE(opened, std::string::npos) << err;
    EXPECT_LT(shown, opened) << err;
    // The web engine was loaded only once the window was on the screen.
    const size_t loading = err.find("TrelixPlayer: window shown, loading the web engine");
    ASSERT_NE(loading, std::string::npos) << err;
    EXPECT_LT(loading, err.find("TrelixPlayer: web engine loaded")) << err;

    if (oxla_testing::OcrInstalled()) {
        XImageRgb shot;
        ASSERT_TRUE(server->Screenshot(window, &shot, dir.Path("shot.xwd")));
        const FrameButtons at = LayoutButtons(Rect{0, 0, 900, 700});
        const std::vector<std::string> words = oxla_testing::ReadWordsEach(
            shot,
            {{40, 0, 140, 36},
             {at.at[kButtonOpen].x, at.at[kButtonOpen].y, 112, 26},
             {at.at[kButtonTab0].x + 6, at.at[kButtonTab0].y + 2, 85, 21}},  // inside its edges
            dir.Path("ocr"));
        ASSERT_EQ(words.size(), 3u);
        EXPECT_EQ(words[0], "录像播放器");
        EXPECT_EQ(words[1], "打开录像");
        EXPECT_EQ(words[2], "录像");
    }

    // A path that is gone shows the bundle's error page, in Chinese, with the file's name.
    const pid_t second = Spawn({dir.Path("gone.gr")}, dir.Path("second.err"));
    EXPECT_EQ(ExitCode(second), 1);
    WaitPageText("无法打开这个录像", "the Chinese error page");
    EXPECT_NE(PageText().find("gone.gr"), std::string::npos);
    EXPECT_NE(PageText().find("这个位置已经没有文件了"), std::string::npos) << PageText();
}

// The web engine's module is missing from the program folder: the window still comes, says in
// its page views (in the bundle's language) that its pages cannot be shown, still opens the
// recording handed to it and ends by its close button as always, removing the recording.
TEST_F(PlayerWindowTest, WithoutItsWebEngineTheWindowSaysSoAndStillEnds) {
    std::ofstream(dir.Path("bin/lang.dat")) << "[global]\ncurrent=ZH_CN\n";
    fs::remove(dir.Path("bin/libTrelixPlayerWeb.so"));
    ASSERT_TRUE(StartChinesePlayer({grtest::Fixture("v0.gr")}));
    const auto err = [&] { return ReadFile(dir.Path("player.err")).value_or(""); };
    ASSERT_TRUE(Await([&] { return err().find("TrelixPlayer: open path=") != std::string::npos; },
                      "the recording to open without the engine"));
    EXPECT_NE(err().find("TrelixPlayer: no web engine: cannot load the web engine: " +
                         dir.Path("bin")),
              std::string::npos)
        << err();
    EXPECT_TRUE(Await([&] { return fs::exists(MediaFolder()); }, "the recording unpacked"));

    if (oxla_testing::OcrInstalled()) {
        const Rect views = LayoutPageViews(Rect{0, 0, 900, 700});
        XImageRgb shot;
        std::string read;
        EXPECT_TRUE(Await(
            [&] {
                return server->Screenshot(window, &shot, dir.Path("shot.xwd")) &&
                       !oxla_testing::FindWords(shot,
                                                {views.left, views.top, views.Width(),
                                                 views.Height()},
                                                "网页引擎未能加载", dir.Path("ocr"), &read)
                            .empty();
            },
            "the page view's message"))
            << "read: " << read;
    }

    WaitPlace({190, 50, 900, 700}, "the frame's first place");
    const Point closeAt = LayoutButtons(Rect{0, 0, 900, 700}).at[kButtonClose];
    server->Click(190 + closeAt.x + 15, 50 + closeAt.y + 10);
    EXPECT_EQ(ExitCode(player), 0);
    player = -1;
    EXPECT_FALSE(fs::exists(MediaFolder()));
}

}  // namespace
