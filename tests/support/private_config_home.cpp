// Linked into every test program: the program runs with a configuration folder of its own
// (XDG_CONFIG_HOME), made before main and removed at exit, so that what a test writes through
// the per-user registry, the autostart entries or the player's settings never reaches the
// developer's own folder, and what the developer's folder holds (a download folder chosen in
// the client, say) never steers a test. A test that needs another folder sets its own.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateConfigHome {
public:
    PrivateConfigHome() {
        // A test's child that runs this program again (a death test, say) keeps its parent's.
        const char* inherited = ::getenv(kMarker);
        if (inherited != nullptr && inherited[0] == '/' && std::filesystem::is_directory(inherited)) {
            ::setenv("XDG_CONFIG_HOME", inherited, 1);
            return;
        }
        const char* tmp = ::getenv("TMPDIR");
        std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") +
                             "/oxla_test_config_XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr) {
            return;  // the tests then see the environment as it was
        }
        m_folder = folder;
        m_owner = ::getpid();
        ::setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
        ::setenv(kMarker, m_folder.c_str(), 1);
    }
    ~PrivateConfigHome() {
        // A forked child that ends through exit() leaves the folder to the process that made it.
        if (!m_folder.empty() && ::getpid() == m_owner) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    PrivateConfigHome(const PrivateConfigHome&) = delete;
    PrivateConfigHome& operator=(const PrivateConfigHome&) = delete;

private:
    static constexpr const char* kMarker = "OXLA_TEST_PRIVATE_CONFIG_HOME";
    std::string m_folder;
    pid_t m_owner = 0;
};

const PrivateConfigHome g_privateConfigHome;

}  // namespace
