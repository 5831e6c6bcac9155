// The player's single instance: the hand-over to the running player, its limits and stale
// sockets, other users refused, and the private runtime folder.
#include "singleinstance.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/recorder/privatedir.h"
#include "PLATFORM/recorder/localrecorder.h"

namespace {

using oxla_testing::TempDir;
using player::CSingleInstance;

// Records the paths handed over (on the listener thread).
struct Received {
    std::mutex mutex;  // guards paths
    std::vector<std::string> paths;
    CSingleInstance::Handler Handler() {
        return [this](const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            paths.push_back(path);
            return true;
        };
    }
    std::vector<std::string> Paths() {
        std::lock_guard<std::mutex> lock(mutex);
        return paths;
    }
};

TEST(SingleInstance, HandOverIsTakenAndAcknowledgedAfterTheHandlerRan) {
    TempDir dir("instance");
    const std::string socket = dir.Path("instance.sock");
    Received received;
    CSingleInstance first(socket);
    ASSERT_TRUE(first.Listen(received.Handler()));
    CSingleInstance second(socket);
    EXPECT_FALSE(second.Listen(received.Handler()));  // a player answers there

    EXPECT_EQ(CSingleInstance::HandOver(socket, "\"/rec/with blanks.gr\""), 0);
    EXPECT_EQ(CSingleInstance::HandOver(socket, ""), 0);
    // The acknowledgement came after the handler: both are recorded by now.
    EXPECT_EQ(received.Paths(), (std::vector<std::string>{"/rec/with blanks.gr", ""}));

    first.Stop();
    first.Stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_EQ(CSingleInstance::HandOver(socket, "/x.gr"), -1);
}

TEST(SingleInstance, HandOverOf1024UnitsOrMoreIsRefused) {
    TempDir dir("instance_long");
    const std::string socket = dir.Path("s");
    Received received;
    CSingleInstance first(socket);
    ASSERT_TRUE(first.Listen(received.Handler()));
    const std::string fits = "/" + std::string(1022, 'a');
    EXPECT_EQ(CSingleInstance::HandOver(socket, fits), 0);
    EXPECT_EQ(CSingleInstance::HandOver(socket, fits + "b"), 1);
    // Counted in UTF-16 units: U+1F600 takes two, U+00E9 one.
    EXPECT_EQ(player::Utf16Units("\xC3\xA9\xF0\x9F\x98\x80"), 3u);
    std::string wide = "/";
    for (int i = 0; i < 511; ++i) {
        wide += "\xF0\x9F\x98\x80";
    }
    EXPECT_EQ(CSingleInstance::HandOver(socket, wide), 0);  // 1 + 2 x 511 = 1023 units
    EXPECT_EQ(CSingleInstance::HandOver(socket, wide + "\xC3\xA9"), 1);
    EXPECT_EQ(received.Paths().size(), 2u);
}

TEST(SingleInstance, StaleSocketIsTakenOver) {
    TempDir dir("instance_stale");
    const std::string socket = dir.Path("s");
    // A socket file left by a player that died: bound, never unlinked, nobody listening.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    Received received;
    CSingleInstance first(socket);
    ASSERT_TRUE(first.Listen(received.Handler()));
    EXPECT_EQ(CSingleInstance::HandOver(socket, "/a.gr"), 0);
    EXPECT_EQ(received.Paths(), (std::vector<std::string>{"/a.gr"}));
}

TEST(SingleInstance, OtherUsersAreRefused) {
    TempDir dir("instance_uid");
    ::chmod(dir.Path().c_str(), 0755);
    const std::string socket = dir.Path("s");
    Received received;
    CSingleInstance first(socket);
    ASSERT_TRUE(first.Listen(received.Handler()));
    ::chmod(socket.c_str(), 0777);
    if (::getuid() == 0) {
        // A real second user: a child that drops to "nobody" and tries to hand over.
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(10);
            }
            ::_exit(CSingleInstance::HandOver(socket, "/from/other/user.gr") == -1 ? 0 : 11);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The same check as a unit where the user cannot change: this user is "another" one.
    first.SetAllowedUidForTesting(::getuid() + 1);
    EXPECT_EQ(CSingleInstance::HandOver(socket, "/x.gr"), -1);
    EXPECT_TRUE(received.Paths().empty());
}

TEST(SingleInstance, EnclosingQuotes) {
    const std::pair<std::string, std::string> cases[] = {
        {"\"/a b/c.gr\"", "/a b/c.gr"}, {"/a/c.gr", "/a/c.gr"}, {"\"", "\""},
        {"\"\"", ""},                   {"\"a\"b\"", "a\"b"},   {"\"/a.gr", "\"/a.gr"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(player::StripEnclosingQuotes(in), out) << in;
    }
}

TEST(PrivateDir, RefusesFoldersOthersCanReachOrThatAreLinks) {
    TempDir dir("privdir");
    EXPECT_TRUE(player::EnsurePrivateDir(dir.Path("mine")));
    ::mkdir(dir.Path("open").c_str(), 0777);
    ::chmod(dir.Path("open").c_str(), 0777);
    EXPECT_FALSE(player::EnsurePrivateDir(dir.Path("open")));
    std::filesystem::create_directory_symlink(dir.Path("mine"), dir.Path("link"));
    EXPECT_FALSE(player::EnsurePrivateDir(dir.Path("link")));
    // Removing a tree removes links inside it, not what they point at.
    oxla_testing::WriteFile(dir.Path("keep.txt"), "keep");
    const std::string temp = player::MakeTempDir(dir.Path("mine"), "rec-");
    ASSERT_FALSE(temp.empty());
    std::filesystem::create_symlink(dir.Path("keep.txt"), temp + "/to_keep");
    std::filesystem::create_directory_symlink(dir.Path(), temp + "/to_parent");
    EXPECT_TRUE(player::RemoveTree(temp));
    EXPECT_EQ(oxla_testing::ReadFile(dir.Path("keep.txt")), "keep");
}

// Another user made the usual unpack folders of a shared root first (for real when the test may
// hand folders to another user, else through the owner the checks see): the unpacking takes a
// new folder of its own there instead of giving up.
TEST(PrivateDir, FoldersOfAnotherUserLeadToTheNextCandidate) {
    TempDir dir("privdir_squat");
    ::chmod(dir.Path().c_str(), 01777);
    const std::vector<std::string> squatted = {dir.Path("qzncasttmp"),
                                               dir.Path("qzncasttmp-" + std::to_string(::getuid()))};
    for (const std::string& path : squatted) {
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
        if (::getuid() == 0) {
            ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        }
    }
    player::SetFolderOwnerForTesting([&](const std::string& path, uid_t owner) {
        return std::find(squatted.begin(), squatted.end(), path) != squatted.end() ? ::getuid() + 1
                                                                                   : owner;
    });
    const std::string chosen = CLocalRecorder::ChooseTempPath({dir.Path()});
    player::SetFolderOwnerForTesting(nullptr);
    ASSERT_EQ(chosen.rfind(dir.Path("qzncasttmp-"), 0), 0u) << chosen;
    EXPECT_NE(chosen, squatted[1] + "/");
    struct stat info {};
    ASSERT_EQ(::lstat(chosen.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, ::getuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    for (const std::string& path : squatted) {
        ::chown(path.c_str(), ::getuid(), ::getgid());
    }
}

// Without XDG_RUNTIME_DIR the runtime folder is a private one in the user's home, never a fixed
// name in a folder every user can write.
TEST(PrivateDir, RuntimeFolderWithoutXdgRuntimeDirIsPrivateInTheHome) {
    TempDir dir("privdir_home");
    std::string runtime, refused;
    {
        oxla_testing::ScopedEnvironment env;
        env.Set("XDG_RUNTIME_DIR", std::nullopt);
        env.Set("HOME", dir.Path());
        runtime = player::PlayerRuntimeDir();
        // Another user's folder there is refused, never taken.
        player::SetFolderOwnerForTesting([](const std::string&, uid_t) { return ::getuid() + 1; });
        refused = player::PlayerRuntimeDir();
        player::SetFolderOwnerForTesting(nullptr);
    }
    EXPECT_EQ(runtime, dir.Path(".trelixplayer"));
    struct stat info {};
    ASSERT_EQ(::lstat(runtime.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(refused, "");
}

// A user without a home (a system user, HOME=/nonexistent) and without XDG_RUNTIME_DIR: the
// user's own folder in the temporary area, the same for every start.
TEST(PrivateDir, RuntimeFolderWithoutAHomeIsTheUsersInTheTemporaryArea) {
    TempDir dir("privdir_nohome");
    std::filesystem::create_directories(dir.Path("tmp"));
    std::string runtime, again;
    {
        oxla_testing::ScopedEnvironment env;
        env.Set("XDG_RUNTIME_DIR", std::nullopt);
        env.Set("HOME", dir.Path("missing"));
        env.Set("TMPDIR", dir.Path("tmp"));
        runtime = player::PlayerRuntimeDir();
        again = player::PlayerRuntimeDir();
    }
    EXPECT_EQ(runtime, dir.Path("tmp/oxla-" + std::to_string(::geteuid()) + "/trelixplayer"));
    EXPECT_EQ(again, runtime);
    struct stat info {};
    ASSERT_EQ(::lstat(runtime.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A socket deeper than an address holds (a deep home) is bound and reached through its folder;
// a stale one left there is taken over, and Stop removes it.
TEST(SingleInstance, ASocketPathLongerThanAnAddressHoldsWorks) {
    TempDir dir("instance_deep");
    std::string folder = dir.Path();
    while (folder.size() < 150) {
        folder += "/deeper_folder";
    }
    std::filesystem::create_directories(folder);
    const std::string socket = folder + "/instance.sock";
    ASSERT_GT(socket.size(), sizeof(sockaddr_un{}.sun_path));
    Received received;
    {
        CSingleInstance first(socket);
        ASSERT_TRUE(first.Listen(received.Handler()));
        EXPECT_TRUE(std::filesystem::exists(socket));
        CSingleInstance second(socket);
        EXPECT_FALSE(second.Listen(received.Handler()));  // the first answers there
        EXPECT_EQ(CSingleInstance::HandOver(socket, "/rec/deep.gr"), 0);
        EXPECT_EQ(received.Paths(), std::vector<std::string>{"/rec/deep.gr"});
        first.Stop();
        EXPECT_FALSE(std::filesystem::exists(socket));
    }
    // Left by a player that was killed: a socket file nobody listens on.
    const int folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string viaFolder = "/proc/self/fd/" + std::to_string(folderFd) + "/instance.sock";
    std::strcpy(address.sun_path, viaFolder.c_str());
    const int stale = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);
    ::close(folderFd);
    ASSERT_TRUE(std::filesystem::exists(socket));
    CSingleInstance next(socket);
    EXPECT_TRUE(next.Listen(received.Handler()));
    EXPECT_EQ(CSingleInstance::HandOver(socket, "/rec/next.gr"), 0);
    next.Stop();
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// XDG_RUNTIME_DIR counts only when it names a folder of this user's where the player's folder
// can be made private; otherwise the home's folder serves, as when the variable is unset.
TEST(PrivateDir, AnUnusableXdgRuntimeDirFallsBackToTheHome) {
    TempDir dir("privdir_xdg");
    std::filesystem::create_directories(dir.Path("xdg"));
    std::filesystem::create_directories(dir.Path("home"));
    std::ofstream(dir.Path("file")) << "x";
    const std::string xdg = dir.Path("xdg");
    const struct {
        const char* what;
        std::string runtime;
        std::string notMine;  // a path judged another user's
        std::string expected;
    } rows[] = {
        {"usable", xdg, "", xdg + "/trelixplayer"},
        {"another user's folder", xdg, xdg, dir.Path("home/.trelixplayer")},
        {"its player folder another user's", xdg, xdg + "/trelixplayer",
         dir.Path("home/.trelixplayer")},
        {"a file", dir.Path("file"), "", dir.Path("home/.trelixplayer")},
        {"missing", dir.Path("gone"), "", dir.Path("home/.trelixplayer")},
        {"relative", "xdg", "", dir.Path("home/.trelixplayer")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string runtime;
        {
            oxla_testing::ScopedEnvironment env;
            env.Set("XDG_RUNTIME_DIR", row.runtime);
            env.Set("HOME", dir.Path("home"));
            const std::string notMine = row.notMine;
            player::SetFolderOwnerForTesting([notMine](const std::string& path, uid_t owner) {
                return path == notMine ? ::getuid() + 1 : owner;
            });
            runtime = player::PlayerRuntimeDir();
            player::SetFolderOwnerForTesting(nullptr);
        }
        EXPECT_EQ(runtime, row.expected);
    }
}

}  // namespace
