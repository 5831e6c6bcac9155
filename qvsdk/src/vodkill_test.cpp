// A recorded-lesson download killed (SIGKILL) in a process of its own, at named points of its
// package's download, then started again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "oxla_testing/child_process.h"
#include "qvrecorder/packagestate.h"
#include "qvsdk/src/testing/voddownload_fixture.h"

namespace {

using oxla_standin::VodFile;
using qvsdk_test::EntriesOf;
using qvsdk_test::FileSize;
using qvsdk_test::Pattern;
using qvsdk_test::SequentialPackage;
using qvsdk_test::VodDownloadTest;

// Where a killed run is stopped: the `pass`-th pass of the download through `point`.
struct Stop {
    const char* point;
    int pass;
};

class VodKillTest : public VodDownloadTest {
protected:
    // Runs one download of the recording "kill" in a process of its own. With `stop`, kills it
    // (SIGKILL) once it has stopped there and returns -1; else its exit code at its own end.
    // `cache` (empty: Cache(tag)) is the download's cache folder.
    int RunDownload(const std::string& tag, const Stop* stop, const std::string& cache = "") {
        std::vector<std::string> argv = {QVSDK_KILLABLE_DOWNLOAD, m_dir.Path("home"), Domain(),
                                         "kill", cache.empty() ? Cache(tag) : cache,
                                         Output(tag + ".gr")};
        if (stop != nullptr) {
            argv.push_back(stop->point);
            argv.push_back(std::to_string(stop->pass));
        }
        ::mkdir(m_dir.Path("home").c_str(), 0700);  // made by the first run
        oxla_testing::ChildProcess child;
        EXPECT_TRUE(child.Start(argv));
        if (stop != nullptr) {
            EXPECT_TRUE(child.WaitPrinted(std::string("stopped at ") + stop->point))
                << child.Output();
            child.Kill(SIGKILL);
            return -1;
        }
        const int status = child.WaitForExit();
        EXPECT_TRUE(WIFEXITED(status)) << child.Output();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    }

    // The bytes the unfinished package in `tag`'s cache folder holds of each file, as its state
    // counts them.
    std::vector<int64_t> Held(const std::string& tag, const std::vector<VodFile>& files) {
        return qvrecorder::CPackageState(Cache(tag), Output(tag + ".gr")).Load(EntriesOf(files));
    }
};

// Killed at each point below and started again, the download keeps what it had whole (every
// byte its state counts is in the unfinished package, in its place, and no file is kept twice),
// asks the site only for the ranges it lacks, and ends with the package a download in one go
// writes, byte for byte. Counts follow the package's syncs, which run beside the download, so
// a kill may find fewer bytes counted than written (none at all before the first sync ends);
// what is not counted is fetched again; a kill inside the index of a start that goes on from
// an earlier kill loses nothing of it.
TEST_F(VodKillTest, AKilledDownloadKeepsWholeBytesAndFetchesOnlyTheMissingRanges) {
    // The first file spans three write batches (1 MiB), so a kill can fall inside it.
    // An empty file is whole once its head is written.
    const std::vector<VodFile> files = {{"v1.flv", Pattern(3 * 1024 * 1024 + 5, 'a')},
                                        {"record.xml", "<conf version=\"1\"/>\n"},
                                        {"empty.txt", ""},
                                        {"v2.flv", Pattern(2 * 1024 * 1024 + 77, 'k')},
                                        {"page1.txt", Pattern(5000, 'A')}};
    const std::vector<int64_t> sizes = {3 * 1024 * 1024 + 5, 20, 0, 2 * 1024 * 1024 + 77, 5000};
    oxla_standin::SetVodSignInReply(
        m_site, oxla_standin::VodSignInAccepted(
                    oxla_standin::PublishVodRecording(m_site, "kill", files)));
    ASSERT_EQ(RunDownload("one-go", nullptr), 0);
    const std::string oneGo = Output("one-go.gr");
    ExpectPackageHolds(oneGo, files);
    const std::string whole = oxla_testing::ReadFile(oneGo).value_or("");
    CGRFileReader reader;
    ASSERT_EQ(reader.Open(oneGo), QV_OK);
    ASSERT_EQ(reader.Entries().size(), files.size());

    using HeldCheck = std::function<bool(const std::vector<int64_t>&)>;
    const auto inFirstOnly = [&](const std::vector<int64_t>& held) {
        return held[0] > 0 && held[0] < sizes[0] &&
               std::all_of(held.begin() + 1, held.end(), [](int64_t h) { return h == -1; });
    };
    // No count above `most` (-1: the file's entry not begun).
    const auto atMost = [](std::vector<int64_t> most) {
        return [most](const std::vector<int64_t>& held) {
            for (size_t i = 0; i < most.size(); ++i) {
                if (held[i] > most[i]) {
                    return false;
                }
            }
            return true;
        };
    };
    const std::vector<int64_t> firstTwo = {sizes[0], sizes[1], -1, -1, -1};
    struct Row {
        const char* name;
        std::vector<Stop> kills;  // one run each, killed there, before the run that ends
        HeldCheck held;
        bool counted;    // a count was recorded before the kill
        bool uncounted;  // the package holds bytes past what the state counts
        // A file the site holds back while the killed runs last (none: ""): a count follows a
        // sync, which a short download may end before.
        std::string heldBack;
    };
    const Row rows[] = {
        {"before the first file ends",
         {{"counted", 1}},
         inFirstOnly,
         true,
         false,
         "/vod/kill/v2.flv"},
        {"a batch written, not counted",
         {{"written", 2}},
         atMost({sizes[0] - 1, -1, -1, -1, -1}),
         false,
         true,
         ""},
        {"between files", {{"file", 2}}, atMost(firstTwo), false, false, ""},
        {"inside the index, after a kill between files",
         {{"file", 2}, {"index", 1}},
         atMost(firstTwo),
         false,
         false,
         ""},
        {"right before the package is closed",
         {{"closing", 1}},
         atMost(sizes),
         false,
         false,
         ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "row" + std::to_string(++n);
        if (!row.heldBack.empty()) {
            oxla_standin::PathBehaviour stall;
            stall.stall = true;
            m_site.SetBehaviour(row.heldBack, stall);
        }
        for (const Stop& stop : row.kills) {
            ASSERT_EQ(RunDownload(tag, &stop), -1);
        }
        if (!row.heldBack.empty()) {
            m_site.SetBehaviour(row.heldBack, oxla_standin::PathBehaviour{});
            m_site.ReleaseStall(row.heldBack);
        }
        // What the kill left: the counted bytes whole and in their places, nothing twice.
        std::vector<int64_t> held = Held(tag, files);
        if (!row.counted && held.empty()) {
            held.assign(files.size(), -1);  // killed before the first sync ended
        }
        ASSERT_EQ(held.size(), files.size()) << "no record of what the package holds";
        EXPECT_TRUE(row.held(held)) << ::testing::PrintToString(held);
        const std::string kept =
            oxla_testing::ReadFile(Cache(tag) + "/.qvpackage.gr").value_or("");
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(FileSize(Cache(tag) + "/" + files[i].name), -1) << "a plain copy";
            if (held[i] < 0) {
                continue;
            }
            const GRFileInfo& entry = *reader.Entries()[i];
            const size_t begin = i == 0 ? 0
                                        : static_cast<size_t>(reader.Entries()[i - 1]->offset +
                                                              reader.Entries()[i - 1]->length);
            const size_t end = static_cast<size_t>(entry.offset) + static_cast<size_t>(held[i]);
            ASSERT_GE(kept.size(), end) << files[i].name << ": counted bytes not on disk";
            EXPECT_TRUE(kept.compare(begin, end - begin, whole, begin, end - begin) == 0)
                << files[i].name << ": counted bytes differ from the one-go package's";
        }
        if (row.uncounted) {
            EXPECT_GT(kept.size(), reader.Entries()[0]->offset + static_cast<size_t>(held[0]));
        }
        EXPECT_EQ(FileSize(Output(tag + ".gr")), -1)
            << "a file at the output path of a download that did not finish (an empty one too)";

        // Started again: only what is missing is asked for, and the package is the one-go one.
        m_site.ClearRequests();
        ASSERT_EQ(RunDownload(tag, nullptr), 0);
        for (size_t i = 0; i < files.size(); ++i) {
            const auto asked = RequestsFor("/vod/kill/" + files[i].name);
            if (held[i] == sizes[i]) {
                EXPECT_EQ(asked.size(), 0u) << files[i].name << " was whole";
                continue;
            }
            ASSERT_EQ(asked.size(), 1u) << files[i].name;
            EXPECT_EQ(asked[0].Header("Range"),
                      held[i] > 0 ? "bytes=" + std::to_string(held[i]) + "-" : "")
                << files[i].name;
        }
        const std::string command = "cmp -s '" + oneGo + "' '" + Output(tag + ".gr") + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_EQ(std::system(("rmdir '" + Cache(tag) + "'").c_str()), 0)
            << "the finished download leaves its cache folder empty";
    }
}

// Killed once the package is whole, the download is never fetched again: after the finish's
// sync of the package (its record counts every byte; the package waits in the cache folder),
// the next start asks only for the sign-in and the index; after the package is renamed to the
// output path (the cache still holds its record), or after the finish was reported and the
// caller killed before it took the package, the next start asks the site for nothing, reports
// the finish, and leaves the package as it was and the cache folder empty.
TEST_F(VodKillTest, AKillOnceThePackageIsWholeFetchesNothingAgain) {
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(2 * 1024 * 1024 + 3, 'a')},
                                        {"page1.txt", Pattern(5000, 'A')}};
    const std::string whole = oxla_testing::ReadFile(PublishLesson("kill", files)).value_or("");
    struct Row {
        const char* name;
        Stop kill;          // point "": the download runs to its end
        bool signsIn;       // the next start asks for the sign-in and the index
        bool outputBefore;  // the whole package is at the output path before the next start
    };
    const Row rows[] = {
        {"after the package's sync", {"synced", 1}, true, false},
        {"after the package's rename", {"placed", 1}, false, true},
        {"after the finish was reported", {"", 0}, false, true},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "whole" + std::to_string(++n);
        ASSERT_EQ(RunDownload(tag, row.kill.point[0] != '\0' ? &row.kill : nullptr),
                  row.kill.point[0] != '\0' ? -1 : 0);
        EXPECT_EQ(FileSize(Output(tag + ".gr")) >= 0, row.outputBefore);
        if (!row.outputBefore) {
            const std::vector<int64_t> held = Held(tag, files);
            ASSERT_EQ(held.size(), files.size()) << "no record of the package";
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(held[i], static_cast<int64_t>(files[i].content.size())) << i;
            }
        }

        m_site.ClearRequests();
        ASSERT_EQ(RunDownload(tag, nullptr), 0);
        const auto asked = m_site.Requests();
        std::string paths;
        for (const auto& request : asked) {
            paths += request.path + " ";
        }
        EXPECT_EQ(asked.size(), row.signsIn ? 2u : 0u) << paths;
        for (const auto& file : files) {
            EXPECT_EQ(RequestsFor("/vod/kill/" + file.name).size(), 0u) << file.name;
        }
        EXPECT_TRUE(oxla_testing::ReadFile(Output(tag + ".gr")) == whole)
            << "the package differs from the one-go one";
        EXPECT_EQ(std::system(("rmdir '" + Cache(tag) + "'").c_str()), 0)
            << "the finished download leaves its cache folder empty";
    }
}

// A folder of its own on /dev/shm (another file system than the test's folder where there is
// one), removed with what it holds at the end.
class ShmFolder {
public:
    ShmFolder() {
        std::string pattern = "/dev/shm/vodkill_XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
        }
    }
    ~ShmFolder() {
        if (!m_path.empty()) {
            std::system(("rm -rf '" + m_path + "'").c_str());
        }
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Where the output lies on another file system than the cache folder, the package cannot be
// renamed from the cache: it is written beside the output under a hidden name instead, so that
// a kill in the middle of the download leaves nothing at the output path (a half-written
// package there would look finished), and the next start writes the package whole.
TEST_F(VodKillTest, AKilledDownloadWhoseOutputIsOnAnotherFileSystemLeavesNothingThere) {
    ShmFolder shm;
    struct stat cacheFs {};
    struct stat outputFs {};
    ::mkdir(m_dir.Path("out").c_str(), 0700);
    if (shm.Path().empty() || ::stat(shm.Path().c_str(), &cacheFs) != 0 ||
        ::stat(m_dir.Path("out").c_str(), &outputFs) != 0 || cacheFs.st_dev == outputFs.st_dev) {
        GTEST_SKIP() << "no second file system at /dev/shm on this machine";
    }
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(3 * 1024 * 1024 + 5, 'a')},
                                        {"page1.txt", Pattern(5000, 'A')}};
    oxla_standin::SetVodSignInReply(
        m_site, oxla_standin::VodSignInAccepted(
                    oxla_standin::PublishVodRecording(m_site, "kill", files)));
    const std::string cache = shm.Path() + "/cache";
    const Stop stop{"written", 2};
    ASSERT_EQ(RunDownload("apart", &stop, cache), -1);
    EXPECT_EQ(FileSize(Output("apart.gr")), -1) << "a half-written package at the output path";
    ASSERT_EQ(RunDownload("apart", nullptr, cache), 0);
    EXPECT_TRUE(oxla_testing::ReadFile(Output("apart.gr")) ==
                SequentialPackage(m_dir, "apart", files));
    EXPECT_EQ(FileSize(Output(".apart.qvpart.gr")), -1);
}

}  // namespace
