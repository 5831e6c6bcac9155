// The finish of a recorded-lesson download: the package is on the disk before its name at the
// output path says it is finished, and what the download kept goes only once it is there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "qvrecorder/packagecalls.h"
#include "qvrecorder/packagecounts.h"
#include "qvrecorder/packagestate.h"
#include "qvrecorder/recorddownload.h"
#include "qvsdk/src/testing/voddownload_fixture.h"

namespace {

using oxla_standin::VodFile;
using qvsdk_test::DownloadPtr;
using qvsdk_test::EntriesOf;
using qvsdk_test::FileSize;
using qvsdk_test::Pattern;
using qvsdk_test::RecordingSink;
using qvsdk_test::SequentialPackage;
using qvsdk_test::Status;
using qvsdk_test::VodDownloadTest;

// The finish's calls as the download made them, each then made for real unless it is the one
// that fails.
std::mutex g_mutex;  // guards g_calls and g_failing
std::vector<std::string> g_calls;
std::string g_failing;  // "datasync", "rename", "sync" or ""

std::string PathOf(int fd) {
    char path[PATH_MAX];
    const ssize_t got =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return got > 0 ? std::string(path, static_cast<size_t>(got)) : "?";
}

// Records `call` and whether it is made.
bool Made(const std::string& name, const std::string& call) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.push_back(name + " " + call);
    if (g_failing == name) {
        errno = EIO;
        return false;
    }
    return true;
}

int RecordedDatasync(int fd) {
    return Made("datasync", PathOf(fd)) ? ::fdatasync(fd) : -1;
}
int RecordedSync(int fd) {
    return Made("sync", PathOf(fd)) ? ::fsync(fd) : -1;
}
int RecordedRename(const char* from, const char* to) {
    return Made("rename", std::string(from) + " " + to) ? ::rename(from, to) : -1;
}
int RecordedUnlink(const char* path) {
    return Made("unlink", path) ? ::unlink(path) : -1;
}

// The package's first count sync, held until the test lets it fail. The event outlives every
// test: a sync left waiting by a test that stopped early is let go by its TearDown.
oxla_testing::BoundedEvent g_letSyncFail;
std::atomic<int> g_letSyncFailAt{0};  // the signal count that lets the current test's sync go

// The finish's calls recorded; `countSync` (null: the system's) syncs the counted bytes.
void RecordFinishCalls(int (*countSync)(int fd) = nullptr) {
    qvrecorder::PackageCalls calls;
    calls.fdatasync = countSync;
    calls.finishDatasync = &RecordedDatasync;
    calls.finishFsync = &RecordedSync;
    calls.rename = &RecordedRename;
    calls.unlink = &RecordedUnlink;
    qvrecorder::SwapPackageCallsForTesting(calls);
}

class VodFinishTest : public VodDownloadTest {
protected:
    void TearDown() override {
        qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
        SetRecordDownloadPointHookForTesting(nullptr);
        if (g_letSyncFail.Count() < g_letSyncFailAt.load()) {
            g_letSyncFail.Signal();
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        g_calls.clear();
        g_failing.clear();
    }
};

// Scenario: a machine that loses power in the seconds after a download's finish. The package's
// data is synced before it is renamed to the output path, the output's folder after the rename;
// only then do the plain copies, the index copy and, last, the package's record go. Where a step
// fails the download fails there: before the rename the package stays in the cache folder with
// a record counting all of it, so the next start fetches no file again; after it, the package
// at the output path is taken up by the next start, which asks the site for nothing.
TEST_F(VodFinishTest, ThePackageIsSyncedBeforeItsRenameAndTheFolderAfterItsRecordGoesLast) {
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(1536 * 1024 + 9, 'a')},
                                        {"page1.txt", Pattern(5000, 'A')}};
    const std::string whole = oxla_testing::ReadFile(PublishLesson("fin", files)).value_or("");
    struct Row {
        const char* failing;  // the call that fails; "": none
        size_t callsMade;     // of the full list below
        bool signsInAgain;    // the next start asks for the sign-in and the index
    };
    const Row rows[] = {
        {"", 9, false}, {"datasync", 1, true}, {"rename", 2, true}, {"sync", 3, false}};
    for (const Row& row : rows) {
        const std::string tag = std::string("fin-") + (row.failing[0] ? row.failing : "none");
        SCOPED_TRACE(tag);
        const std::string cache = Cache(tag);
        const std::string output = Output(tag + ".gr");
        const std::string package = cache + "/.qvpackage.gr";
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_calls.clear();
            g_failing = row.failing;
        }
        RecordFinishCalls();
        {
            RecordingSink sink;
            DownloadPtr download = Make(&sink, cache, output);
            ASSERT_EQ(download->StartDownload(), 0);
            ASSERT_TRUE(sink.WaitForEnd("the download to end"));
            const Status last = sink.Last();
            EXPECT_EQ(last.status, row.failing[0] ? 3 : 2);
            EXPECT_EQ(last.error, row.failing[0] ? 10001 : 0);
        }
        qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
        namespace fs = std::filesystem;
        const std::vector<std::string> all = {
            "datasync " + fs::canonical(cache).string() + "/.qvpackage.gr",
            "rename " + package + " " + output,
            "sync " + fs::canonical(Output("")).string(),
            "unlink " + cache + "/record.xml",
            "unlink " + cache + "/v1.flv",
            "unlink " + cache + "/page1.txt",
            "unlink " + cache + "/.qvindex",
            "unlink " + package,
            "unlink " + cache + "/.qvstate"};
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            EXPECT_EQ(g_calls, std::vector<std::string>(all.begin(), all.begin() + row.callsMade));
        }
        if (row.signsInAgain) {
            // The package waits in the cache folder, its record counting every byte.
            EXPECT_EQ(FileSize(output), -1);
            const std::vector<qvrecorder::RecordFileEntry> entries = EntriesOf(files);
            const std::vector<int64_t> held =
                qvrecorder::CPackageState(cache, output).Load(entries);
            ASSERT_EQ(held.size(), files.size());
            for (size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(held[i], entries[i].size) << files[i].name;
            }
        }
        if (row.failing[0] == '\0') {
            EXPECT_TRUE(oxla_testing::ReadFile(output) == whole);
            continue;
        }

        // Started again with the system's calls: nothing of the package is fetched again.
        m_site.ClearRequests();
        RecordingSink sink;
        DownloadPtr download = Make(&sink, cache, output);
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download started again to end"));
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        EXPECT_EQ(m_site.Requests().size(), row.signsInAgain ? 2u : 0u);
        for (const auto& file : files) {
            EXPECT_EQ(RequestsFor("/vod/fin/" + file.name).size(), 0u) << file.name;
        }
        EXPECT_TRUE(oxla_testing::ReadFile(output) == whole);
        EXPECT_EQ(std::system(("rmdir '" + cache + "'").c_str()), 0);
    }
}

// The passes of the download's "file" point.
std::atomic<int> g_filesWhole{0};

int HeldThenFailingSync(int) {
    g_letSyncFail.WaitFor(g_letSyncFailAt.load(), "the test to let the sync fail");
    errno = EIO;
    return -1;
}

void CountWholeFiles(const char* point) {
    if (std::strcmp(point, "file") == 0) {
        ++g_filesWhole;
    }
}

// A sync of the package's counts that fails may have lost bytes that a later sync of the file
// reports as clean: a package is never put at the output path while such a sync runs, nor after
// it failed, whatever the finish's own sync says. Scenario: the first sync is still running
// when the last file is whole (the download's thread has gone on and is idle); then it fails.
// The download fails, and the next start takes nothing of the package (nothing was counted):
// every file is fetched again and the package ends whole.
TEST_F(VodFinishTest, APackageWhoseSyncFailedIsNeverPutInPlace) {
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(1024 * 1024 + 9, 'b')}};
    oxla_standin::SetVodSignInReply(
        m_site,
        oxla_standin::VodSignInAccepted(oxla_standin::PublishVodRecording(m_site, "cnt", files)));
    g_letSyncFailAt = g_letSyncFail.Count() + 1;
    g_filesWhole = 0;
    SetRecordDownloadPointHookForTesting(&CountWholeFiles);
    RecordFinishCalls(&HeldThenFailingSync);
    const std::string output = Output("cnt.gr");
    {
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache("cnt"), output);
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return g_filesWhole.load() == static_cast<int>(files.size()); },
            "every file whole"));
        DrainNetworkThreads();  // what followed the last file on the download's thread is done
        g_letSyncFail.Signal();
        ASSERT_TRUE(sink.WaitForEnd("the download to end"));
        EXPECT_EQ(sink.Last().status, 3);
        EXPECT_EQ(sink.Last().error, 10001);
    }
    SetRecordDownloadPointHookForTesting(nullptr);
    qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        EXPECT_EQ(g_calls, std::vector<std::string>{});
    }
    EXPECT_EQ(FileSize(output), -1);

    m_site.ClearRequests();
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("cnt"), output);
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the download started again to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    for (const auto& file : files) {
        const auto asked = RequestsFor("/vod/cnt/" + file.name);
        ASSERT_EQ(asked.size(), 1u) << file.name;
        EXPECT_EQ(asked[0].Header("Range"), "") << file.name;
    }
    EXPECT_TRUE(oxla_testing::ReadFile(output) == SequentialPackage(m_dir, "cnt", files));
}

}  // namespace
