// A benchmark program's scratch folder: made in TMPDIR, and gone however the program ends, a
// kill included (the keeper process removes it).
#include "oxla_testing/bench_scratch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/child_process.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

enum class End { kNormal, kExitWithoutCleanUp, kSigterm, kSigkill };

// Forks a program that makes its scratch folder, writes a file into it, tells the folder's path
// through a pipe and ends the way `end` says; returns the path ("" when none came) and the
// program's wait status.
std::string RunProgram(End end, int* status) {
    int ends[2];
    if (pipe(ends) != 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        {
            const oxla_testing::BenchScratch scratch("bench_scratch_test");
            std::FILE* file = std::fopen((scratch.Path() + "/data").c_str(), "w");
            if (file != nullptr) {
                std::fputs("x", file);
                std::fclose(file);
            }
            const std::string line = scratch.Path() + "\n";
            if (write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
                _exit(2);
            }
            switch (end) {
            case End::kNormal:
                break;
            case End::kExitWithoutCleanUp:
                _exit(3);
            case End::kSigterm:
                raise(SIGTERM);
                break;
            case End::kSigkill:
                raise(SIGKILL);
                break;
            }
        }
        _exit(0);
    }
    close(ends[1]);
    std::string path;
    char c = 0;
    while (read(ends[0], &c, 1) == 1 && c != '\n') {
        path += c;
    }
    close(ends[0]);
    *status = oxla_testing::ReapWithin(pid, "the scratch folder's program");
    return path;
}

TEST(BenchScratchTest, FolderInTmpdirIsGoneHoweverTheProgramEnds) {
    oxla_testing::TempDir tmp{"bench_scratch_root"};
    oxla_testing::ScopedEnvironment environment;
    environment.Set("TMPDIR", tmp.Path() + "/");
    struct Case {
        const char* name;
        End end;
        bool signalled;
        int code;  // exit status or signal
    };
    const std::vector<Case> cases = {
        {"normal end", End::kNormal, false, 0},
        {"exit without clean-up", End::kExitWithoutCleanUp, false, 3},
        {"SIGTERM", End::kSigterm, true, SIGTERM},
        {"SIGKILL", End::kSigkill, true, SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int status = 0;
        const std::string path = RunProgram(c.end, &status);
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(tmp.Path()));
        EXPECT_EQ(fs::path(path).filename().string().rfind("bench_scratch_test_", 0), 0u) << path;
        if (c.signalled) {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.code);
        } else {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), c.code);
        }
        oxla_testing::WaitUntil([&] { return !fs::exists(path); }, "the folder's removal",
                                oxla_testing::kLocalWaitBound);
    }
}

TEST(BenchScratchTest, FolderIsPrivateWhileTheProgramRuns) {
    oxla_testing::TempDir tmp{"bench_scratch_root"};
    oxla_testing::ScopedEnvironment environment;
    environment.Set("TMPDIR", tmp.Path());
    std::string path;
    {
        const oxla_testing::BenchScratch scratch("bench_scratch_test");
        ASSERT_TRUE(scratch.Made());
        path = scratch.Path();
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(oxla_testing::WriteFile(path + "/inner", "x"));
    }
    EXPECT_FALSE(fs::exists(path));
}

// The benchmark scripts' scratch folder (scripts/lib/scratch.sh) takes its root as the programs
// do: a relative TMPDIR is not used, for a script that changes folder would then remove the
// wrong one on its way out and leave its own.
TEST(BenchScratchTest, ScriptsFolderIsAbsoluteAndGoneAfterTheScriptMovedAway) {
    oxla_testing::TempDir tmp{"bench_scratch_script"};
    ASSERT_TRUE(fs::create_directory(tmp.Path("rel")));
    const std::string command = "cd '" + tmp.Path() +
                                "' && TMPDIR=rel sh -c '. \"$0\"; scratch_start benchrel || exit 9;"
                                " echo \"$WORK\"; cd /' '" OXLA_SCRATCH_SH "'";
    std::FILE* script = popen(command.c_str(), "r");
    ASSERT_NE(script, nullptr);
    std::string work;
    for (int c = 0; (c = std::fgetc(script)) != EOF && c != '\n';)
        work += static_cast<char>(c);
    while (std::fgetc(script) != EOF) {
    }
    EXPECT_EQ(pclose(script), 0);
    ASSERT_FALSE(work.empty());
    EXPECT_EQ(work[0], '/') << work;
    EXPECT_FALSE(fs::exists(work)) << work;
    EXPECT_TRUE(fs::is_empty(tmp.Path("rel")));
}

}  // namespace
