// Linked into every test program: the program runs with a private folder of its own, made before
// main in the temporary folder and removed at exit. It holds
//   config/    the per-user configuration folder (XDG_CONFIG_HOME), so that what a test writes
//              through the per-user registry, the autostart entries or the player's settings
//              never reaches the developer's own folder, and what the developer's folder holds
//              (a download folder chosen in the client, say) never steers a test;
//   data/      the per-user data folder (XDG_DATA_HOME): the logs and data of code that a test
//              did not give a folder of its own (or no longer does, once its folder is gone);
//   home/      the home folder (HOME), so that what code puts under the user's home when the
//              settings name no folder (the client's default download folder, say) never lands
//              in the developer's own home;
//   children/  the temporary folder (TMPDIR) of every test program this one starts again: a
//              death test's child runs the test's set-up, makes its folders and then ends by a
//              signal, with no destructor left to remove them, so they go with this folder.
// A test that needs other folders sets its own.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "oxla_testing/temp_dir.h"

namespace {

class PrivateTestFolder {
public:
    PrivateTestFolder() {
        // A test's child that runs this program again (a death test, say) keeps its parent's
        // folder, and makes its own temporary folders in it.
        const char* inherited = ::getenv(kMarker);
        if (inherited != nullptr && inherited[0] == '/' && std::filesystem::is_directory(inherited)) {
            const std::string folder = inherited;
            UseFolders(folder);
            ::setenv("TMPDIR", (folder + "/children").c_str(), 1);
            return;
        }
        std::string folder = oxla_testing::TempRoot() + "/oxla_test_private_XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            return;  // the tests then see the environment as it was
        }
        m_folder = folder;
        m_owner = ::getpid();
        for (const char* inner : {"/config", "/data", "/home", "/children"}) {
            if (::mkdir((folder + inner).c_str(), 0700) != 0) {
                return;  // the environment as it was; the folder still goes at exit
            }
        }
        UseFolders(folder);
        ::setenv(kMarker, folder.c_str(), 1);
    }
    ~PrivateTestFolder() {
        // A forked child that ends through exit() leaves the folder to the process that made it.
        if (!m_folder.empty() && ::getpid() == m_owner) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    PrivateTestFolder(const PrivateTestFolder&) = delete;
    PrivateTestFolder& operator=(const PrivateTestFolder&) = delete;

private:
    static void UseFolders(const std::string& folder) {
        ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        ::setenv("HOME", (folder + "/home").c_str(), 1);
    }

    static constexpr const char* kMarker = "OXLA_TEST_PRIVATE_FOLDER";
    std::string m_folder;
    pid_t m_owner = 0;
};

const PrivateTestFolder g_privateTestFolder;

}  // namespace
