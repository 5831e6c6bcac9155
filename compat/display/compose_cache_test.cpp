// The per-user folder for the parsed Compose table: made private, refused when others could
// write into it, left alone when the person chose one, and really used by Xlib's input method
// (the table written at the first open, mapped at the next). Xlib keeps no cache for root, so
// under root the Xlib checks run in a child that became an ordinary user (keeping only the right
// to pass the test's private folders).
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <locale.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "display/compose_cache.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "oxla_testing/xvfb.h"
#include "pathsearch/private_folder.h"

// Last: Xlib's macros (None, Bool) would break the test framework's headers.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivileged = 65534;  // nobody

int ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// In a forked child: from root, becomes an ordinary user that keeps only the right to pass and
// write the test's private folders (so TMPDIR may stay 0700). True when the child is not root.
bool BecomeOrdinaryUser() {
    if (geteuid() != 0)
        return true;
    if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
        setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned keep = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective = data[0].permitted & keep;
    data[1].effective = 0;
    return syscall(SYS_capset, &header, data) == 0;
}

// Runs `body` in a child as an ordinary user; its exit code (0 when it held), or -1.
int RunAsOrdinaryUser(const std::function<int()>& body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
        _exit(BecomeOrdinaryUser() ? body() : 100);
    const int status = oxla_testing::ReapWithin(pid, "the ordinary user's child");
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ComposeCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_home = m_dir.Path("home");
        ASSERT_EQ(mkdir(m_home.c_str(), 0700), 0);
        if (geteuid() == 0) {
            ASSERT_EQ(chown(m_home.c_str(), kUnprivileged, kUnprivileged), 0);
        }
        ASSERT_TRUE(m_env.Set("HOME", m_home));
        ASSERT_TRUE(m_env.Set("XDG_CACHE_HOME", std::nullopt));
        ASSERT_TRUE(m_env.Set("XCOMPOSECACHE", std::nullopt));
    }

    oxla_testing::TempDir m_dir{"compose_cache"};
    oxla_testing::ScopedEnvironment m_env;
    std::string m_home;
};

TEST_F(ComposeCacheTest, FolderIsMadePrivateUnderTheCacheHome) {
    struct Case {
        std::optional<std::string> cacheHome;
        std::string expectedBase;  // the cache home the folder lands in
    };
    const std::string own = m_dir.Path("own-cache");
    const std::vector<Case> cases = {
        {std::nullopt, m_home + "/.cache"},
        {own, own},
        {std::string("relative/cache"), m_home + "/.cache"},  // not absolute: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cacheHome.value_or("(unset)"));
        ASSERT_TRUE(m_env.Set("XDG_CACHE_HOME", c.cacheHome));
        const std::string folder = display::MakeComposeCacheFolder("OxlaTest");
        EXPECT_EQ(folder, c.expectedBase + "/OxlaTest/compose");
        for (const std::string& made :
             {c.expectedBase, c.expectedBase + "/OxlaTest", c.expectedBase + "/OxlaTest/compose"})
            EXPECT_EQ(ModeOf(made), 0700) << made;
        // A second start finds it as it was.
        EXPECT_EQ(display::MakeComposeCacheFolder("OxlaTest"), folder);
        fs::remove_all(c.expectedBase);
    }
}

// A user without a home (HOME=/nonexistent) once had the start say that "/nonexistent/.cache"
// could not be made, and kept no cache: the user's private folder in the temporary area holds
// it, and the missing home is never made.
TEST_F(ComposeCacheTest, AUserWithoutAHomeKeepsItInThePrivateFolder) {
    ASSERT_TRUE(m_env.Set("HOME", m_dir.Path("missing")));
    ASSERT_TRUE(m_env.Set("TMPDIR", m_dir.Path()));
    const std::string cache = pathsearch::UserFolderInTemporaryArea("cache");
    ASSERT_EQ(cache.rfind(m_dir.Path() + "/", 0), 0u) << cache;
    EXPECT_EQ(display::MakeComposeCacheFolder("OxlaTest"), cache + "/OxlaTest/compose");
    EXPECT_EQ(ModeOf(cache + "/OxlaTest/compose"), 0700);
    EXPECT_FALSE(fs::exists(m_dir.Path("missing")));
}

TEST_F(ComposeCacheTest, FolderOthersCouldChangeIsRefusedAndLeftAsItIs) {
    const std::string parent = m_home + "/.cache/OxlaTest";
    fs::create_directories(parent);
    // Writable by everyone.
    ASSERT_EQ(mkdir((parent + "/compose").c_str(), 0700), 0);
    ASSERT_EQ(chmod((parent + "/compose").c_str(), 0777), 0);
    EXPECT_EQ(display::MakeComposeCacheFolder("OxlaTest"), "");
    EXPECT_EQ(ModeOf(parent + "/compose"), 0777);
    // A link, even to a private folder.
    fs::remove(parent + "/compose");
    ASSERT_EQ(mkdir(m_dir.Path("elsewhere").c_str(), 0700), 0);
    fs::create_directory_symlink(m_dir.Path("elsewhere"), parent + "/compose");
    EXPECT_EQ(display::MakeComposeCacheFolder("OxlaTest"), "");
    // A private folder in a program folder that others may write in, or that is a link.
    fs::remove(parent + "/compose");
    ASSERT_EQ(mkdir((parent + "/compose").c_str(), 0700), 0);
    ASSERT_EQ(chmod(parent.c_str(), 0777), 0);
    EXPECT_EQ(display::MakeComposeCacheFolder("OxlaTest"), "");
    EXPECT_EQ(ModeOf(parent), 0777);
    ASSERT_EQ(chmod(parent.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(m_dir.Path("elsewhere/compose").c_str(), 0700), 0);
    fs::rename(parent, m_dir.Path("moved"));
    fs::create_directory_symlink(m_dir.Path("elsewhere"), parent);
    EXPECT_EQ(display::MakeComposeCacheFolder("OxlaTest"), "");
    // A program name that is a path.
    EXPECT_EQ(display::MakeComposeCacheFolder("../OxlaTest"), "");
    EXPECT_EQ(display::MakeComposeCacheFolder(""), "");
}

TEST_F(ComposeCacheTest, PersonsOwnCacheChoiceIsKept) {
    const std::string home = m_home;
    const int code = RunAsOrdinaryUser([home] {
        // (1) XCOMPOSECACHE set: kept as it is.
        setenv("XCOMPOSECACHE", "/their/choice", 1);
        if (!display::UseComposeCache("OxlaTest").empty() ||
            std::string(getenv("XCOMPOSECACHE")) != "/their/choice")
            return 1;
        unsetenv("XCOMPOSECACHE");
        // (2) ~/.compose-cache, which Xlib uses by itself.
        if (mkdir((home + "/.compose-cache").c_str(), 0700) != 0)
            return 2;
        if (!display::UseComposeCache("OxlaTest").empty() || getenv("XCOMPOSECACHE") != nullptr ||
            access((home + "/.cache").c_str(), F_OK) == 0)
            return 3;
        rmdir((home + "/.compose-cache").c_str());
        // (3) Otherwise the program's own folder.
        const std::string folder = display::UseComposeCache("OxlaTest");
        if (folder != home + "/.cache/OxlaTest/compose" || getenv("XCOMPOSECACHE") != folder)
            return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
}

// Opens Xlib's own input method in the C.UTF-8 locale on `display`; true when it opened.
bool OpenLocalInputMethod(const std::string& display) {
    if (setlocale(LC_ALL, "C.UTF-8") == nullptr || XSetLocaleModifiers("@im=none") == nullptr)
        return false;
    Display* x = XOpenDisplay(display.c_str());
    if (x == nullptr)
        return false;
    XIM im = XOpenIM(x, nullptr, nullptr, nullptr);
    const bool opened = im != nullptr;
    if (opened)
        XCloseIM(im);
    XCloseDisplay(x);
    return opened;
}

bool MapsFileIn(const std::string& folder) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(folder + "/") != std::string::npos;
}

TEST_F(ComposeCacheTest, FirstOpenWritesTheParsedTableAndTheNextMapsIt) {
    if (!oxla_testing::XvfbServer::Installed())
        GTEST_SKIP() << "Xvfb is not installed";
    oxla_testing::XvfbServer x;
    std::string error;
    ASSERT_TRUE(x.Start(&error)) << error;
    const std::string display = x.Display();
    const std::string folder = m_home + "/.cache/OxlaTest/compose";
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                  if (display::UseComposeCache("OxlaTest") != folder)
                      return 1;
                  if (!OpenLocalInputMethod(display))
                      return 2;
                  return fs::is_empty(folder) ? 3 : 0;
              }),
              0);
    std::vector<fs::path> written;
    for (const auto& entry : fs::directory_iterator(folder))
        written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(ModeOf(written[0].string()), 0600);
    const auto writtenAt = fs::last_write_time(written[0]);
    EXPECT_EQ(RunAsOrdinaryUser([&] {
                  if (display::UseComposeCache("OxlaTest") != folder)
                      return 1;
                  if (!OpenLocalInputMethod(display))
                      return 2;
                  return MapsFileIn(folder) ? 0 : 3;
              }),
              0);
    EXPECT_EQ(fs::last_write_time(written[0]), writtenAt);
}

}  // namespace
