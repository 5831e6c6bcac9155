// A recorded-lesson download started again over what an earlier start left: the package is read
// back on a thread of its own while the transfer goes on (the first request waits for one piece,
// and the sink hears the check's progress meanwhile); and how far the record may trail what the
// download wrote: a sync of a file that starts over meanwhile, and the transfer held at the bound.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "qvrecorder/packagecalls.h"
#include "qvrecorder/packagecheck.h"
#include "qvrecorder/packagecounts.h"
#include "qvrecorder/packagestate.h"
#include "qvrecorder/recorddownload.h"
#include "qvsdk/src/testing/voddownload_fixture.h"

namespace {

using oxla_standin::VodFile;
using qvsdk_test::DownloadPtr;
using qvsdk_test::EntriesOf;
using qvsdk_test::Pattern;
using qvsdk_test::RecordingSink;
using qvsdk_test::Status;
using qvsdk_test::VodDownloadTest;

constexpr int64_t kMiB = 1024 * 1024;

// Holds every caller of Pass while closed, until Open; counts who waits. The gates live as long
// as the process: a download's threads may still pass one after its test ended.
class Gate {
public:
    void Reset(bool open) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = open;
        m_changed.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
        --m_waiting;
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // Opens the gate when it goes out of scope: declared after the download, it lets the
    // download's stop through when a test ends early.
    struct OpenAtExit {
        Gate& gate;
        ~OpenAtExit() { gate.Open(); }
    };
    bool WaitForWaiting(const std::string& what) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(m_changed, lock, [this] { return m_waiting > 0; }, what);
    }

private:
    std::mutex m_mutex;  // guards m_open and m_waiting
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiting = 0;
};

// The program's reads of the package, passed to the system's pread; once `allowed` bytes went
// by, every further read waits at the gate: a disk slower than any bound. With `checkOnly`,
// only the reads of the descriptor read first (the check's: the syncs read back only what a
// transfer wrote, and no transfer runs before the check's first piece).
struct SlowDisk {
    void Reset(int64_t allow, bool onlyTheCheck) {
        gate.Reset(false);
        allowed = allow;
        read = 0;
        checkOnly = onlyTheCheck;
        checkFd = -1;
    }
    Gate gate;
    std::atomic<int64_t> allowed{0};
    std::atomic<int64_t> read{0};  // bytes the program read, up to the gate
    std::atomic<bool> checkOnly{false};
    std::atomic<int> checkFd{-1};
};
SlowDisk g_disk;

ssize_t SlowPread(int fd, void* out, size_t length, off_t offset) {
    int first = -1;
    g_disk.checkFd.compare_exchange_strong(first, fd);
    if (!g_disk.checkOnly || fd == g_disk.checkFd.load()) {
        if (g_disk.read.load() + static_cast<int64_t>(length) > g_disk.allowed.load()) {
            g_disk.gate.Pass();
        }
        g_disk.read += static_cast<int64_t>(length);
    }
    return ::pread(fd, out, length, offset);
}

// The program's syncs wait at the gate, then reach the system.
Gate g_syncs;

int HeldSync(int fd) {
    g_syncs.Pass();
    return ::fdatasync(fd);
}

// The passes of the download's named points.
struct Points {
    std::mutex mutex;  // guards passed
    std::vector<std::string> passed;
    std::function<void(const char*)> onPoint;  // on the download's thread, set before it starts

    int Count(const std::string& point) {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(std::count(passed.begin(), passed.end(), point));
    }
};
Points* g_points = nullptr;

void OnPoint(const char* point) {
    if (g_points->onPoint) {
        g_points->onPoint(point);
    }
    std::lock_guard<std::mutex> lock(g_points->mutex);
    g_points->passed.emplace_back(point);
}

// Whether the file holds any page of the page cache, by an independent tool (util-linux's
// fincore); -1 when it cannot tell.
int64_t CachedBytes(const std::string& path) {
    const std::string command = "fincore --bytes --noheadings --output RES '" + path + "'";
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        return -1;
    }
    long long bytes = -1;
    if (std::fscanf(out, "%lld", &bytes) != 1) {
        bytes = -1;
    }
    ::pclose(out);
    return bytes;
}

bool OnTmpfs(const std::string& path) {
    struct statfs info {};
    return ::statfs(path.c_str(), &info) == 0 && info.f_type == 0x01021994;  // TMPFS_MAGIC
}

// Takes the package's pages out of the page cache, as after a reboot.
void DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::fdatasync(fd), 0);
    EXPECT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
    ::close(fd);
    if (!OnTmpfs(path)) {
        EXPECT_EQ(CachedBytes(path), 0) << path << " still in the page cache";
    }
}

class VodCheckTest : public VodDownloadTest {
protected:
    void SetUp() override {
        VodDownloadTest::SetUp();
        g_points = &m_points;
        SetRecordDownloadPointHookForTesting(&OnPoint);
    }
    void TearDown() override {
        // The downloads' stops run, and their threads end, before the calls are the system's
        // again: none is left waiting at a gate.
        g_disk.gate.Reset(true);
        g_syncs.Reset(true);
        DrainNetworkThreads();
        qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
        qvrecorder::SetPaceClockForTesting(nullptr);
        SetRecordDownloadPointHookForTesting(nullptr);
        g_points = nullptr;
    }

    // Publishes `files` as recording `id`, which the site signs in to (PublishLesson); their
    // package as CGRFile writes it is kept as "sequential-<id>.gr".
    void Publish(const std::string& id, const std::vector<VodFile>& files) {
        m_files = files;
        m_sequential = PublishLesson(id, files);
        m_entries = EntriesOf(files);
        CGRFileReader reader;
        ASSERT_EQ(reader.Open(m_sequential), QV_OK);
        m_dataStart.clear();
        for (size_t i = 0; i < files.size(); ++i) {
            m_dataStart.push_back(static_cast<int64_t>(reader.Entries()[i]->offset));
        }
    }
    std::string PackageOf(const std::string& tag) const { return Cache(tag) + "/.qvpackage.gr"; }
    std::vector<int64_t> Counted(const std::string& tag) const {
        return qvrecorder::CPackageState(Cache(tag), Output(tag + ".gr")).Load(m_entries);
    }

    Points m_points;
    std::vector<VodFile> m_files;
    std::vector<qvrecorder::RecordFileEntry> m_entries;
    std::vector<int64_t> m_dataStart;  // of each entry in the package
    std::string m_sequential;
};

// Started again over a package an earlier start left, by a lesson small or large, in the page
// cache or not (taken out as after a reboot): the first request goes out after the check read
// back no more than the piece its transfer continues (every later read of the check waits, as
// on a disk slower than any bound), while the sink already says the check runs, and says only
// that until the check ends (the check's percents rising to 100, then the download's own).
// Meanwhile the bytes that come are synced, but the record counts none of them: its count
// would claim the file's earlier pieces, not checked yet. The package ends byte for byte the one
// written in one go, with the rest of the counted file the only request.
TEST_F(VodCheckTest, AResumeAsksForTheMissingBytesAfterOnePieceAndShowsTheCheckMeanwhile) {
    struct Row {
        const char* name;
        int64_t whole;    // the file before the one the stall leaves unfinished
        int64_t resumed;  // the unfinished one
        int64_t stallAt;
        bool cached;
    };
    const Row rows[] = {
        {"6 MiB, cached", 2 * kMiB + 5, 3 * kMiB + 11, 2 * kMiB + 300000, true},
        {"6 MiB, not cached", 2 * kMiB + 5, 3 * kMiB + 11, 2 * kMiB + 300000, false},
        {"40 MiB, cached", 8 * kMiB + 5, 32 * kMiB + 11, 20 * kMiB + 7, true},
        {"40 MiB, not cached", 8 * kMiB + 5, 32 * kMiB + 11, 20 * kMiB + 7, false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "row" + std::to_string(++n);
        ASSERT_NO_FATAL_FAILURE(Publish(tag, {{"record.xml", "<conf version=\"1\"/>\n"},
                                              {"a.flv", Pattern(static_cast<size_t>(row.whole), 'a')},
                                              {"b.flv", Pattern(static_cast<size_t>(row.resumed), 'k')}}));
        const std::string stalled = "/vod/" + tag + "/b.flv";
        ASSERT_NO_FATAL_FAILURE(LeaveUnfinished(tag, stalled, static_cast<size_t>(row.stallAt), [&] {
            const std::vector<int64_t> counted = Counted(tag);
            return counted.size() == 3 && counted[2] > qvrecorder::kCheckedPiece;
        }));
        const std::vector<int64_t> counted = Counted(tag);
        ASSERT_EQ(counted.size(), 3u);
        ASSERT_EQ(counted[1], row.whole);
        if (!row.cached) {
            ASSERT_NO_FATAL_FAILURE(DropFromCache(PackageOf(tag)));
        }

        g_disk.Reset(qvrecorder::kCheckedBeforeRequest, true);
        {
            std::lock_guard<std::mutex> lock(m_points.mutex);
            m_points.passed.clear();
        }
        qvrecorder::PackageCalls slow;
        slow.pread = &SlowPread;
        qvrecorder::SwapPackageCallsForTesting(slow);
        m_site.ClearRequests();
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        Gate::OpenAtExit openDisk{g_disk.gate};
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(oxla_testing::WaitUntil([&] { return !RequestsFor(stalled).empty(); },
                                            "the request for the rest of the counted file"));
        EXPECT_EQ(RequestsFor(stalled)[0].Header("Range"),
                  "bytes=" + std::to_string(counted[2]) + "-");
        ASSERT_TRUE(g_disk.gate.WaitForWaiting("the check's next read held at the gate"));
        EXPECT_LE(g_disk.read.load(), qvrecorder::kCheckedBeforeRequest);
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] {
                const auto statuses = sink.Statuses();
                return std::any_of(statuses.begin(), statuses.end(),
                                   [](const Status& s) { return s.status == VODDOWNLOAD_CHECKING; });
            },
            "the sink told of the check"));
        ASSERT_TRUE(oxla_testing::WaitUntil(
            [&] { return m_points.Count("uncounted") + m_points.Count("counted") > 0; },
            "a sync of the bytes that came"));
        EXPECT_EQ(Counted(tag), counted) << "counted before the earlier pieces were checked";
        std::vector<Status> meanwhile = sink.Statuses();
        g_disk.gate.Open();
        ASSERT_TRUE(sink.WaitForEnd("the download started again to end"));
        qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        ExpectSameBytes(m_sequential, Output(tag + ".gr"));
        EXPECT_TRUE(RequestsFor("/vod/" + tag + "/a.flv").empty());
        EXPECT_EQ(RequestsFor(stalled).size(), 1u);

        // While the check was held the sink heard of it and of nothing else; then the check's
        // percents rose to 100, and the download's own percent came back before the end.
        const auto firstCheck = std::find_if(meanwhile.begin(), meanwhile.end(), [](const Status& s) {
            return s.status == VODDOWNLOAD_CHECKING;
        });
        ASSERT_NE(firstCheck, meanwhile.end());
        EXPECT_EQ(*firstCheck, (Status{VODDOWNLOAD_CHECKING, 0, 0}));
        for (auto it = firstCheck; it != meanwhile.end(); ++it) {
            EXPECT_EQ(it->status, VODDOWNLOAD_CHECKING) << ::testing::PrintToString(meanwhile);
        }
        const std::vector<Status> statuses = sink.Statuses();
        int lastCheck = -1;
        int percent = 0;
        for (size_t i = 0; i < statuses.size(); ++i) {
            if (statuses[i].status == VODDOWNLOAD_CHECKING) {
                EXPECT_GE(statuses[i].percent, percent);
                percent = statuses[i].percent;
                lastCheck = static_cast<int>(i);
            }
        }
        EXPECT_EQ(percent, 100);
        ASSERT_GE(lastCheck, 0);
        ASSERT_LT(static_cast<size_t>(lastCheck) + 2, statuses.size());
        EXPECT_EQ(statuses[static_cast<size_t>(lastCheck) + 1].status, VODDOWNLOAD_RUNNING);
        const int64_t total = 20 + row.whole + row.resumed;
        EXPECT_GE(statuses[static_cast<size_t>(lastCheck) + 1].percent,
                  static_cast<int>((row.whole + counted[2]) * 100 / total));
    }
}

// Files the check cuts back after the walk over the files passed them are fetched again, each
// once, also one cut back while another is fetched again: the package cut short inside the
// second file loses its end and the fourth file, whose verdict is held back (its read waits)
// until the second's range is asked again and held at the site.
TEST_F(VodCheckTest, AFileCutBackWhileAnotherIsFetchedAgainIsFetchedToo) {
    const std::vector<VodFile> files = {{"record.xml", "<conf version=\"1\"/>\n"},
                                        {"v1.flv", Pattern(3 * kMiB + 5, 'a')},
                                        {"empty.txt", ""},
                                        {"v2.flv", Pattern(2 * kMiB + 77, 'k')},
                                        {"v3.flv", Pattern(1536 * 1024 + 11, 'q')}};
    ASSERT_NO_FATAL_FAILURE(Publish("cut", files));
    ASSERT_NO_FATAL_FAILURE(LeaveUnfinished("cut", "/vod/cut/v3.flv", 1300000, [&] {
        const std::vector<int64_t> counted = Counted("cut");
        // A batch's count (at least a piece): the rest waits in memory at the stall.
        return counted.size() == files.size() && counted[4] >= qvrecorder::kCheckedPiece;
    }));
    const std::vector<int64_t> counted = Counted("cut");
    ASSERT_EQ(counted[1], static_cast<int64_t>(files[1].content.size()));
    ASSERT_EQ(counted[3], static_cast<int64_t>(files[3].content.size()));
    ASSERT_EQ(::truncate(PackageOf("cut").c_str(), m_dataStart[1] + 5 * kMiB / 2), 0);

    // The check reads the resumed file's pieces (past the end), the index copy's one,
    // and the second file's first three (the third cut short); then it waits.
    g_disk.Reset(counted[4] + counted[0] + 3 * kMiB, true);
    qvrecorder::PackageCalls slow;
    slow.pread = &SlowPread;
    qvrecorder::SwapPackageCallsForTesting(slow);
    const std::string v1 = "/vod/cut/v1.flv";
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    m_site.SetBehaviour(v1, stall);
    m_site.ClearRequests();
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("cut"), Output("cut.gr"));
    Gate::OpenAtExit openDisk{g_disk.gate};
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(m_site.WaitForStalled(v1, 1, oxla_testing::kDefaultWaitBound));
    ASSERT_TRUE(g_disk.gate.WaitForWaiting("the check held before the fourth file"));
    g_disk.gate.Open();
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            const auto statuses = sink.Statuses();
            return !statuses.empty() && statuses.back().status == VODDOWNLOAD_RUNNING &&
                   std::any_of(statuses.begin(), statuses.end(), [](const Status& s) {
                       return s.status == VODDOWNLOAD_CHECKING && s.percent == 100;
                   });
        },
        "the check's end"));
    m_site.SetBehaviour(v1, oxla_standin::PathBehaviour{});
    m_site.ReleaseStall(v1);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    ExpectSameBytes(m_sequential, Output("cut.gr"));
    const auto askedV1 = RequestsFor(v1);
    ASSERT_EQ(askedV1.size(), 1u);
    EXPECT_EQ(askedV1[0].Header("Range"), "bytes=" + std::to_string(2 * kMiB) + "-");
    const auto askedV2 = RequestsFor("/vod/cut/v2.flv");
    ASSERT_EQ(askedV2.size(), 1u);
    EXPECT_EQ(askedV2[0].Header("Range"), "");
    EXPECT_EQ(RequestsFor("/vod/cut/v3.flv").size(), 1u);
}

// The record never takes back a count for bytes a file no longer counts: a sync of the file's
// first bytes is held while the transfer is paused and, resumed, refused its range (the site
// answers 200 with the whole file) so that the file starts over; when the held sync lands, the
// file's count in the record stays the restart's (not begun), and the download ends whole.
TEST_F(VodCheckTest, AFileThatStartsOverWhileASyncOfItIsInFlightNeverGetsItsOldCountBack) {
    ASSERT_NO_FATAL_FAILURE(Publish("rs", {{"v.flv", Pattern(6 * kMiB + 3, 'r')}}));
    const std::string path = "/vod/rs/v.flv";
    g_syncs.Reset(false);
    qvrecorder::PackageCalls held;
    held.fdatasync = &HeldSync;
    qvrecorder::SwapPackageCallsForTesting(held);
    oxla_standin::PathBehaviour stall;
    stall.stall = true;
    stall.stall_at_byte = 2 * kMiB + 100;
    m_site.SetBehaviour(path, stall);

    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("rs"), Output("rs.gr"));
    Gate::OpenAtExit openSyncs{g_syncs};
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(g_syncs.WaitForWaiting("a sync of the file's first bytes held"));
    ASSERT_TRUE(m_site.WaitForStalled(path, 1, oxla_testing::kDefaultWaitBound));
    EXPECT_EQ(download->PauseDownload(), 0);
    DrainNetworkThreads();
    m_site.ReleaseStall(path);  // the paused transfer's reply, which the program dropped
    oxla_standin::PathBehaviour whole;
    whole.reply = oxla_standin::ReplyOverride::kIgnoreRange;
    whole.stall = true;
    whole.stall_at_byte = 100;  // less than a batch: nothing of it is written yet
    m_site.SetBehaviour(path, whole);
    EXPECT_EQ(download->ResumeDownload(), 0);
    // The range refused, the file is asked again from its start (held after 100 bytes).
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] {
            const auto asked = RequestsFor(path);
            return asked.size() == 3 && asked[1].Header("Range") != "" &&
                   asked[2].Header("Range") == "";
        },
        "the file asked again from its start"));
    ASSERT_TRUE(m_site.WaitForStalled(path, 1, oxla_testing::kDefaultWaitBound));
    EXPECT_EQ(Counted("rs"), std::vector<int64_t>{-1});
    EXPECT_EQ(m_points.Count("counted") + m_points.Count("uncounted"), 0);
    g_syncs.Open();
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return m_points.Count("counted") + m_points.Count("uncounted") >= 1; },
        "the held sync's outcome"));
    EXPECT_EQ(Counted("rs"), std::vector<int64_t>{-1});

    m_site.SetBehaviour(path, oxla_standin::PathBehaviour{});
    m_site.ReleaseStall(path);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    ExpectSameBytes(m_sequential, Output("rs.gr"));
}

// The time the bound's window reads: the test's own, moved on by each batch written.
std::atomic<int64_t> g_paceMs{0};

std::chrono::steady_clock::time_point PaceClock() {
    return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(g_paceMs.load());
}

// With the program's syncs held, the transfer takes bytes until the record would lack more than
// 16 MiB (here less than 2 s of download: the test's clock moves on by 1 s a batch), and no
// more: it holds there (nothing more is written however long the network thread runs) and goes
// on when the sync lands; the package ends whole.
TEST_F(VodCheckTest, TheTransferHoldsWhereTheRecordWouldLackTheBound) {
    const int64_t size = qvrecorder::kLeastUnrecorded + 8 * kMiB + 13;
    ASSERT_NO_FATAL_FAILURE(Publish("hb", {{"v.flv", Pattern(static_cast<size_t>(size), 'h')}}));
    qvrecorder::SetPaceClockForTesting(&PaceClock);
    g_syncs.Reset(false);
    qvrecorder::PackageCalls held;
    held.fdatasync = &HeldSync;
    qvrecorder::SwapPackageCallsForTesting(held);
    const std::string package = PackageOf("hb");
    std::atomic<int64_t> writtenWhenHeld{-1};
    m_points.onPoint = [&](const char* point) {
        if (std::strcmp(point, "written") == 0) {
            g_paceMs += 1000;
        } else if (std::strcmp(point, "held") == 0 && writtenWhenHeld.load() < 0) {
            writtenWhenHeld = qvsdk_test::FileSize(package) - m_dataStart[0];
        }
    };

    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("hb"), Output("hb.gr"));
    Gate::OpenAtExit openSyncs{g_syncs};
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(oxla_testing::WaitUntil(
        [&] { return m_points.Count("held") > 0 || sink.Finals() > 0; }, "the transfer held"));
    ASSERT_EQ(m_points.Count("held"), 1) << "ended without holding";
    const int64_t written = writtenWhenHeld.load();
    EXPECT_LE(written, qvrecorder::kLeastUnrecorded);
    // It went on up to the bound: within a batch and a receive buffer of it.
    EXPECT_GT(written, qvrecorder::kLeastUnrecorded - 2 * kMiB);
    const int batches = m_points.Count("written");
    DrainNetworkThreads();
    DrainNetworkThreads();
    EXPECT_EQ(m_points.Count("written"), batches);
    EXPECT_EQ(qvsdk_test::FileSize(package) - m_dataStart[0], written);
    EXPECT_EQ(sink.Finals(), 0);

    g_syncs.Open();
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    EXPECT_GT(m_points.Count("written"), batches);
    ExpectSameBytes(m_sequential, Output("hb.gr"));
}

// The bound's window: what a transfer takes in 2 s of taking bytes at the pace of its last 2 s
// (of its time so far when shorter, but at least a quarter second), time it held not counted,
// a clock gone back taken as no time, one far ahead as an empty window.
TEST(PaceWindow, GivesTwoSecondsOfWhatTheTransferTookAtItsLatestPace) {
    qvrecorder::SetPaceClockForTesting(&PaceClock);
    struct Step {
        const char* what;
        int64_t atMs;
        char op;  // 'a' add `bytes`, 'h' hold, 'g' go on
        int64_t bytes;
        int64_t window;  // Bytes() after the step
    };
    const Step steps[] = {
        {"the first bytes: at least a quarter second", 0, 'a', 100, 800},
        {"a second later", 1000, 'a', 50, 300},
        {"the first fall out", 2100, 'a', 7, 57},
        {"held: time stops", 2200, 'h', 0, 57},
        {"still held a minute later", 62200, 'a', 0, 57},
        {"going on where it held", 62300, 'g', 0, 57},
        {"2 s after the second, counting only the time taking bytes", 63100, 'a', 0, 7},
        {"a clock gone back keeps the window", 1000, 'a', 3, 10},
        {"an hour later the window is empty", 3663100, 'a', 0, 0},
    };
    qvrecorder::CReceiveWindow window;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        g_paceMs = step.atMs;
        if (step.op == 'h') {
            window.Hold();
        } else if (step.op == 'g') {
            window.GoOn();
        } else {
            window.Add(step.bytes);
        }
        EXPECT_EQ(window.Bytes(), step.window);
    }
    qvrecorder::SetPaceClockForTesting(nullptr);
}

}  // namespace
