// The local server's served paths: files beneath the roots, links that stay beneath them, and
// roots fixed when the server starts.
#include "servedpath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

// What the opened descriptor reads (a few bytes are enough here).
std::string ReadAll(int fd) {
    char buffer[256];
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
    return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

struct Opened {
    int fd = -1;
    ServedPath path;
    std::string body;
};

Opened Open(const std::string& target, const ServedRoots& roots) {
    Opened opened;
    opened.fd = OpenServedPath(target, roots, opened.path);
    if (opened.fd >= 0) {
        opened.body = ReadAll(opened.fd);
        ::close(opened.fd);
    }
    return opened;
}

class ServedPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path("base/web"));
        fs::create_directories(dir.Path("rec/media/deep"));
        fs::create_directories(dir.Path("outside"));
        WriteFile(dir.Path("base/web/page.html"), "page");
        WriteFile(dir.Path("rec/media/record.flv"), "flv");
        WriteFile(dir.Path("rec/media/deep/part.bin"), "part");
        WriteFile(dir.Path("rec/notes.bin"), "notes");
        WriteFile(dir.Path("outside/secret.bin"), "secret");
        real = fs::canonical(dir.Path()).string();
    }

    TempDir dir{"servedpath"};
    std::string real;  // the folder's canonical name
};

TEST_F(ServedPathTest, FilesBeneathTheRootsOpenUnderTheirCanonicalNames) {
    const ServedRoots roots(dir.Path("base"), dir.Path("rec") + "/");
    ASSERT_TRUE(roots.base.IsOpen());
    ASSERT_TRUE(roots.media.IsOpen());
    EXPECT_EQ(roots.media.RealPath(), real + "/rec");
    struct Case {
        const char* target;
        const char* body;  // null: refused or missing
        bool isMedia;
        const char* file;  // below the canonical folder
    };
    const Case cases[] = {
        {"/web/page.html?x=1#top", "page", false, "/base/web/page.html"},
        {"/media/record.flv", "flv", true, "/rec/media/record.flv"},
        {"/media/deep/part.bin", "part", true, "/rec/media/deep/part.bin"},
        {"/media/missing.flv", nullptr, true, ""},
        {"/web/page.html/more", nullptr, false, ""},
        {"/media/../notes.bin", nullptr, true, ""},
        {"/media//record.flv", nullptr, true, ""},
        {"/media/%2e%2e/notes.bin", nullptr, true, ""},
        {"/", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Opened opened = Open(c.target, roots);
        EXPECT_EQ(opened.path.isMedia, c.isMedia);
        if (c.body == nullptr) {
            EXPECT_LT(opened.fd, 0);
            EXPECT_EQ(opened.path.file, "");
            continue;
        }
        ASSERT_GE(opened.fd, 0);
        EXPECT_EQ(opened.body, c.body);
        EXPECT_EQ(opened.path.file, real + c.file);
    }
}

TEST_F(ServedPathTest, LinksAreFollowedOnlyWhileTheyStayBeneathTheRoot) {
    fs::create_symlink("record.flv", dir.Path("rec/media/relative.flv"));
    fs::create_symlink(dir.Path("rec/notes.bin"), dir.Path("rec/media/absolute.bin"));
    fs::create_symlink("deep", dir.Path("rec/media/folder"));
    fs::create_symlink(dir.Path("outside/secret.bin"), dir.Path("rec/media/escape.bin"));
    fs::create_symlink("../../outside/secret.bin", dir.Path("rec/media/climb.bin"));
    fs::create_symlink(dir.Path("outside"), dir.Path("rec/media/away"));
    fs::create_symlink("/proc/self/root/" + dir.Path("outside/secret.bin"),
                       dir.Path("rec/media/proc.bin"));
    const ServedRoots roots(dir.Path("base"), dir.Path("rec"));
    struct Case {
        const char* target;
        const char* body;  // null: refused
        const char* file;  // the link's end, below the canonical folder
    };
    const Case cases[] = {
        {"/media/relative.flv", "flv", "/rec/media/record.flv"},
        {"/media/absolute.bin", "notes", "/rec/notes.bin"},
        {"/media/folder/part.bin", "part", "/rec/media/deep/part.bin"},
        {"/media/escape.bin", nullptr, ""},
        {"/media/climb.bin", nullptr, ""},
        {"/media/away/secret.bin", nullptr, ""},
        {"/media/proc.bin", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Opened opened = Open(c.target, roots);
        if (c.body == nullptr) {
            EXPECT_LT(opened.fd, 0);
            continue;
        }
        ASSERT_GE(opened.fd, 0);
        EXPECT_EQ(opened.body, c.body);
        EXPECT_EQ(opened.path.file, real + c.file);
    }
}

TEST_F(ServedPathTest, RootsAreTheFoldersOpenedAtStartWhateverTheirNamesLaterLeadTo) {
    // The media root given through a link: the folder it named at start stays the root when the
    // link is turned to another folder, or the folder is renamed.
    fs::create_symlink(dir.Path("rec"), dir.Path("current"));
    const ServedRoots roots(dir.Path("base"), dir.Path("current"));
    ASSERT_TRUE(roots.media.IsOpen());
    EXPECT_EQ(roots.media.RealPath(), real + "/rec");
    fs::create_directories(dir.Path("other/media"));
    WriteFile(dir.Path("other/media/record.flv"), "other");
    fs::remove(dir.Path("current"));
    fs::create_symlink(dir.Path("other"), dir.Path("current"));
    EXPECT_EQ(Open("/media/record.flv", roots).body, "flv");
    fs::rename(dir.Path("rec"), dir.Path("rec-moved"));
    EXPECT_EQ(Open("/media/record.flv", roots).body, "flv");

    // Roots that do not open serve nothing.
    const ServedRoots missing(dir.Path("none"), "");
    EXPECT_FALSE(missing.base.IsOpen());
    EXPECT_FALSE(missing.media.IsOpen());
    EXPECT_LT(Open("/web/page.html", missing).fd, 0);
    EXPECT_LT(Open("/media/record.flv", missing).fd, 0);
    const ServedRoots file(dir.Path("base/web/page.html"), dir.Path("base/web/page.html"));
    EXPECT_FALSE(file.base.IsOpen());
}

}  // namespace
