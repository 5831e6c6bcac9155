// Finding a program in PATH: order, executable regular files, skipped relative and empty entries.
#include "pathsearch/program_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "oxla_testing/temp_dir.h"

namespace {

class ProgramPathTest : public ::testing::Test {
protected:
    // A file `name` in the folder `dir` (made when missing) with the given mode.
    std::string MakeFile(const std::string& dir, const std::string& name, mode_t mode) {
        std::filesystem::create_directories(m_root.Path(dir));
        const std::string path = m_root.Path(dir + "/" + name);
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string Dir(const std::string& dir) { return m_root.Path(dir); }

    oxla_testing::TempDir m_root{"program_path"};
};

TEST_F(ProgramPathTest, TheFirstExecutableRegularFileInPathOrderIsFound) {
    MakeFile("plain", "tool", 0644);                        // not executable
    std::filesystem::create_directories(Dir("folder/tool"));  // a folder of that name
    const std::string first = MakeFile("first", "tool", 0755);
    MakeFile("second", "tool", 0755);
    const std::string path = Dir("missing") + ":" + Dir("plain") + ":" + Dir("folder") + ":" +
                             Dir("first") + ":" + Dir("second");
    EXPECT_EQ(pathsearch::FindProgramIn("tool", path), first);
}

TEST_F(ProgramPathTest, RelativeAndEmptyEntriesAreNeverSearched) {
    MakeFile("rel", "tool", 0755);
    // The working folder holds the program, but only an absolute entry may find it.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(Dir(""));
    const std::string found = pathsearch::FindProgramIn("tool", "rel::.:");
    std::filesystem::current_path(before);
    EXPECT_EQ(found, "");
}

TEST_F(ProgramPathTest, NamesWithASlashOrNoNameAreNotSearched) {
    const std::string program = MakeFile("bin", "tool", 0755);
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"tool", program},
        {"./tool", "./tool"},
        {"/no/such/tool", "/no/such/tool"},
        {"", ""},
        {"other", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathsearch::FindProgramIn(c.name, Dir("bin")), c.expected) << c.name;
    }
}

TEST_F(ProgramPathTest, TheEnvironmentsPathIsSearched) {
    // sh is in every PATH the tests run with, and in the default folders.
    const std::string sh = pathsearch::FindProgramInPath("sh");
    ASSERT_FALSE(sh.empty());
    EXPECT_EQ(sh.front(), '/');
    EXPECT_EQ(std::filesystem::path(sh).filename(), "sh");
    EXPECT_EQ(pathsearch::FindProgramIn("sh", pathsearch::kDefaultProgramPath).empty(), false);
}

}  // namespace
