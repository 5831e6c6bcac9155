// A recorded-lesson download started again over an unfinished package that the disk no longer
// holds as its record says, and the syncs that keep the record behind what the disk holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "PLATFORM/recorder/grcontainer.h"
#include "qvrecorder/packagecalls.h"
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

constexpr int64_t kPiece = qvrecorder::kCheckedPiece;
// The site holds the last file there, so that an unfinished package counts every file whole
// but that one, and more than one piece of it.
constexpr size_t kStallAt = 1300000;
const char kStalledPath[] = "/vod/dmg/v3.flv";

// The whole of the file at `fd` (a package being written), as it stands now.
std::string ReadWhole(int fd) {
    struct stat info {};
    std::string bytes;
    if (::fstat(fd, &info) == 0) {
        bytes.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::pread(fd, bytes.data() + done, bytes.size() - done,
                                        static_cast<off_t>(done));
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
    }
    return bytes;
}

// Lets go a count sync that a test holds. The event outlives every test:
// a sync left waiting by a test that stopped early is let go by TearDown.
oxla_testing::BoundedEvent g_letHeldSyncFail;
std::atomic<int> g_letHeldSyncFailAt{0};  // the signal count that lets the current test's go

class VodResumeTest : public VodDownloadTest {
protected:
    void SetUp() override {
        VodDownloadTest::SetUp();
        m_files = {{"record.xml", "<conf version=\"1\"/>\n"},
                   {"v1.flv", Pattern(3 * 1024 * 1024 + 5, 'a')},
                   {"empty.txt", ""},
                   {"v2.flv", Pattern(2 * 1024 * 1024 + 77, 'k')},
                   {"v3.flv", Pattern(1536 * 1024 + 11, 'q')}};
        const std::string sequential = PublishLesson("dmg", m_files);
        m_expected = oxla_testing::ReadFile(sequential).value_or("");
        m_entries = EntriesOf(m_files);
        CGRFileReader reader;
        ASSERT_EQ(reader.Open(sequential), QV_OK);
        ASSERT_EQ(reader.Entries().size(), m_files.size());
        for (size_t i = 0; i < m_files.size(); ++i) {
            m_dataStart.push_back(static_cast<size_t>(reader.Entries()[i]->offset));
            m_headStart.push_back(i == 0 ? 0 : m_dataStart[i - 1] + m_files[i - 1].content.size());
        }
    }
    void TearDown() override {
        if (g_letHeldSyncFail.Count() < g_letHeldSyncFailAt.load()) {
            g_letHeldSyncFail.Signal();
        }
        qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
        SetRecordDownloadPointHookForTesting(nullptr);
    }

    int64_t Size(size_t i) const { return static_cast<int64_t>(m_files[i].content.size()); }
    std::string PackageOf(const std::string& tag) const { return Cache(tag) + "/.qvpackage.gr"; }
    std::string RecordOf(const std::string& tag) const { return Cache(tag) + "/.qvstate"; }
    // The counts `tag`'s record holds, unchecked; empty without a record.
    std::vector<int64_t> Counted(const std::string& tag) const {
        return qvrecorder::CPackageState(Cache(tag), Output(tag + ".gr")).Load(m_entries);
    }

    // Downloads the lesson into `tag`'s cache folder until the site holds the last file, then
    // cancels: the unfinished package stays there with its record. `begun` says when to cancel.
    void LeaveUnfinished(const std::string& tag, const std::function<bool()>& begun) {
        VodDownloadTest::LeaveUnfinished(tag, kStalledPath, kStallAt, begun);
    }
    void LeaveUnfinished(const std::string& tag) {
        LeaveUnfinished(tag, [&] {
            const std::vector<int64_t> counted = Counted(tag);
            return counted.size() == m_files.size() && counted.back() > 0;
        });
    }

    // Starts the download in `tag` again: it ends whole, with the package the sequential one
    // byte for byte (cmp), and its cache folder empty.
    void FinishAgain(const std::string& tag) {
        m_site.ClearRequests();
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download started again to end"));
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        ExpectSameBytes(m_dir.Path("sequential-dmg.gr"), Output(tag + ".gr"));
        EXPECT_EQ(std::system(("rmdir '" + Cache(tag) + "'").c_str()), 0);
    }

    // The start asked for each file once from `from[i]` (no range from 0, or -1: not begun), and
    // not at all for a file `from` gives whole.
    void ExpectAsked(const std::vector<int64_t>& from) {
        for (size_t i = 0; i < m_files.size(); ++i) {
            const auto asked = RequestsFor("/vod/dmg/" + m_files[i].name);
            if (from[i] == Size(i)) {
                EXPECT_EQ(asked.size(), 0u) << m_files[i].name << " was whole";
                continue;
            }
            ASSERT_EQ(asked.size(), 1u) << m_files[i].name;
            EXPECT_EQ(asked[0].Header("Range"),
                      from[i] > 0 ? "bytes=" + std::to_string(from[i]) + "-" : "")
                << m_files[i].name;
        }
    }

    // The bytes a start may keep of file `i` counted `counted` in the package `held`: the count
    // where every counted byte is as written; else up to the piece its first wrong or missing
    // byte falls in.
    int64_t Kept(const std::string& held, size_t i, int64_t counted) const {
        if (counted <= 0) {
            return counted;
        }
        const size_t start = m_dataStart[i];
        int64_t good = 0;
        while (good < counted && start + good < held.size() &&
               held[start + good] == m_expected[start + good]) {
            ++good;
        }
        return good == counted ? counted : good / kPiece * kPiece;
    }

    std::vector<VodFile> m_files;
    std::vector<qvrecorder::RecordFileEntry> m_entries;
    std::string m_expected;           // the package, whole
    std::vector<size_t> m_headStart;  // of each entry in it
    std::vector<size_t> m_dataStart;
};

void Truncate(const std::string& path, int64_t size) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

void WriteAt(const std::string& path, const std::string& bytes, int64_t offset) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// An unfinished package damaged on disk, or a record claiming more than it checks, is taken up
// only as far as its bytes read back with the record's checksums: each start ends with the
// whole package, fetching again only the pieces that failed (a range from the last piece that
// holds) and the files after a cut. A record from before checksums were kept checks nothing:
// its files are fetched again from their start.
TEST_F(VodResumeTest, ADamagedPackageIsTakenOnlyForWhatTheDiskHolds) {
    LeaveUnfinished("base");
    const std::vector<int64_t> counted = Counted("base");
    ASSERT_EQ(counted.size(), m_files.size());
    for (size_t i = 0; i + 1 < m_files.size(); ++i) {
        ASSERT_EQ(counted[i], Size(i)) << m_files[i].name;
    }
    ASSERT_GE(counted.back(), kPiece);  // two pieces of the last file, the second partial
    ASSERT_LE(counted.back(), static_cast<int64_t>(kStallAt));
    const int64_t packageSize = qvsdk_test::FileSize(PackageOf("base"));

    struct Row {
        const char* name;
        std::function<void(const std::string& tag)> damage;
        bool checksums;  // the record keeps its pieces' checksums
    };
    const Row rows[] = {
        {"cut short inside a counted file",
         [&](const std::string& tag) {
             Truncate(PackageOf(tag), static_cast<int64_t>(m_dataStart[1]) + 5 * kPiece / 2);
         },
         true},
        {"400 kB of counted bytes zeroed",
         [&](const std::string& tag) {
             WriteAt(PackageOf(tag), std::string(400 * 1024, '\0'),
                     static_cast<int64_t>(m_dataStart[3]) + kPiece + kPiece / 5);
         },
         true},
        {"halved after the last count",
         [&](const std::string& tag) { Truncate(PackageOf(tag), packageSize / 2); }, true},
        {"a record counting past the package's end",
         [&](const std::string& tag) {
             char field[qvrecorder::kStateField + 1];
             std::snprintf(field, sizeof field, "%31lld\n", static_cast<long long>(Size(4)));
             WriteAt(RecordOf(tag), std::string(field, qvrecorder::kStateField),
                     4 * static_cast<int64_t>(qvrecorder::kStateField));
         },
         true},
        {"a record without checksums, as an earlier version wrote it",
         [&](const std::string& tag) {
             Truncate(RecordOf(tag),
                      static_cast<int64_t>(m_files.size() * qvrecorder::kStateField));
         },
         false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "row" + std::to_string(++n);
        ASSERT_EQ(std::system(("cp -a '" + Cache("base") + "' '" + Cache(tag) + "'").c_str()), 0);
        row.damage(tag);
        const std::string held = oxla_testing::ReadFile(PackageOf(tag)).value_or("");
        std::vector<int64_t> from(m_files.size());
        for (size_t i = 0; i < m_files.size(); ++i) {
            from[i] = !row.checksums ? std::min<int64_t>(counted[i], 0) : Kept(held, i, counted[i]);
        }
        FinishAgain(tag);
        ExpectAsked(from);
        if (n == 1) {
            ExpectPackageHolds(Output(tag + ".gr"), m_files);  // and both readers open it
        }
    }
}

// What a sync of the package leaves on disk, and what a machine crash at a recorded count would
// keep of the package and its record.
struct CrashWatch {
    std::mutex mutex;  // guards the members below
    std::string synced;  // the package as the latest sync found it
    std::string crashPackage;
    std::string crashRecord;
    int counts = 0;  // passes of the download's "counted" point
    std::vector<std::string> faults;
    // Set before the download starts.
    std::function<void(CrashWatch&)> onCounted;
};
CrashWatch* g_watch = nullptr;

// The program's own sync, recorded and passed through: what the file held when it was synced.
int CopyingSync(int fd) {
    std::string bytes = ReadWhole(fd);
    {
        std::lock_guard<std::mutex> lock(g_watch->mutex);
        g_watch->synced = std::move(bytes);
    }
    return ::fdatasync(fd);
}

void OnPoint(const char* point) {
    if (std::strcmp(point, "counted") == 0) {
        std::lock_guard<std::mutex> lock(g_watch->mutex);
        ++g_watch->counts;
        g_watch->onCounted(*g_watch);
    }
}

// A count reaches the record only once the program's own sync (the system's fdatasync, which
// the test only records and passes through) has taken its bytes to the disk: at each count the
// record is saved, the package as the latest sync left it holds every counted byte (and each
// counted file's head) as written. A crash there, keeping only those synced bytes and that
// record, loses nothing counted: the next start fetches exactly what was not counted.
TEST_F(VodResumeTest, EveryCountedByteIsSyncedBeforeItsCountIsRecorded) {
    CrashWatch watch;
    g_watch = &watch;
    watch.onCounted = [&](CrashWatch& w) {
        // On the download's thread, between its writes: the record is still.
        const std::vector<int64_t> counted = Counted("crash");
        for (size_t i = 0; i < counted.size(); ++i) {
            if (counted[i] < 0) {
                continue;
            }
            const size_t end = m_dataStart[i] + static_cast<size_t>(counted[i]);
            if (w.synced.size() < end ||
                w.synced.compare(m_headStart[i], end - m_headStart[i], m_expected,
                                 m_headStart[i], end - m_headStart[i]) != 0) {
                w.faults.push_back(m_files[i].name + " counted " + std::to_string(counted[i]) +
                                   " bytes a crash loses");
            }
        }
        w.crashPackage = w.synced;
        w.crashRecord = oxla_testing::ReadFile(RecordOf("crash")).value_or("");
    };
    // Nothing replaces the program's calls: the sync that reaches the system is its own.
    qvrecorder::PackageCalls recording;
    recording.fdatasync = &CopyingSync;
    const qvrecorder::PackageCalls before = qvrecorder::SwapPackageCallsForTesting(recording);
    ASSERT_EQ(before.fdatasync, qvrecorder::SystemPackageCalls().fdatasync);
    ASSERT_EQ(before.fdatasync, &::fdatasync);
    SetRecordDownloadPointHookForTesting(&OnPoint);
    LeaveUnfinished("crash");
    SetRecordDownloadPointHookForTesting(nullptr);
    qvrecorder::SwapPackageCallsForTesting(before);
    {
        std::lock_guard<std::mutex> lock(watch.mutex);
        ASSERT_GE(watch.counts, 1);
        EXPECT_TRUE(watch.faults.empty()) << ::testing::PrintToString(watch.faults);
        // The crash: the disk keeps what the last sync before a count took to it.
        ASSERT_TRUE(oxla_testing::WriteFile(PackageOf("crash"), watch.crashPackage));
        ASSERT_TRUE(oxla_testing::WriteFile(RecordOf("crash"), watch.crashRecord));
    }
    std::vector<int64_t> from = Counted("crash");
    ASSERT_EQ(from.size(), m_files.size());
    FinishAgain("crash");
    ExpectAsked(from);
    g_watch = nullptr;
}

std::atomic<int> g_syncs{0};

int FirstSyncFails(int fd) {
    if (g_syncs++ == 0) {
        errno = EIO;
        return -1;
    }
    return ::fdatasync(fd);
}

// A sync that fails may have lost bytes that later syncs report as clean (the kernel drops the
// pages it could not write): from then on nothing is counted, not even what later syncs cover,
// so the next start fetches every file again from its start.
TEST_F(VodResumeTest, AfterAFailedSyncNothingIsCounted) {
    g_syncs = 0;
    qvrecorder::PackageCalls failing;
    failing.fdatasync = &FirstSyncFails;
    const qvrecorder::PackageCalls before = qvrecorder::SwapPackageCallsForTesting(failing);
    // Past the stall every file but the last is whole in the package.
    LeaveUnfinished("failed", [] { return g_syncs.load() >= 1; });
    qvrecorder::SwapPackageCallsForTesting(before);
    for (const int64_t count : Counted("failed")) {
        EXPECT_LE(count, 0);
    }
    FinishAgain("failed");
    ExpectAsked(std::vector<int64_t>(m_files.size(), -1));
}

// The package's second count sync is held until the download's stop reaches its record, then
// fails; every other sync is the system's. When it is held the record counts what the first
// (clean) sync covered: the counts are taken then.
std::atomic<int> g_countSyncs{0};
std::atomic<bool> g_heldSyncFailed{false};
std::atomic<bool> g_failBeforeTheStop{false};  // the row: it fails before the stop goes on
std::mutex g_heldMutex;  // guards g_countedAtHeld and g_counted
std::vector<int64_t> g_countedAtHeld;
std::function<std::vector<int64_t>()> g_counted;

int SecondSyncHeldThenFails(int fd) {
    if (++g_countSyncs != 2) {
        return ::fdatasync(fd);
    }
    {
        std::lock_guard<std::mutex> lock(g_heldMutex);
        g_countedAtHeld = g_counted();
    }
    g_letHeldSyncFail.WaitFor(g_letHeldSyncFailAt.load(), "the stop to let the sync fail");
    g_heldSyncFailed = true;
    errno = EIO;
    return -1;
}

// On the download's thread, where its stop is about to record what the package holds.
void LetTheHeldSyncFailAtTheStop(const char* point) {
    if (std::strcmp(point, "dropping") != 0) {
        return;
    }
    g_letHeldSyncFail.Signal();
    if (g_failBeforeTheStop) {
        // Failed, its outcome posted behind the stop: not taken by the download yet.
        EXPECT_TRUE(oxla_testing::WaitUntil([] { return g_heldSyncFailed.load(); },
                                            "the held sync to fail"));
    }
}

// Scenario: a download cancelled while a sync of its counts runs, which then fails (or has
// failed, its outcome not yet taken). The kernel reports a writeback error once per open file,
// so a sync made at the stop could report clean what the disk lost: nothing is counted past the
// last clean sync. The next start fetches those bytes again and the package ends whole (cmp).
TEST_F(VodResumeTest, ACountSyncThatFailsAfterTheStopLeavesNoCountPastTheLastCleanSync) {
    struct Row {
        const char* name;
        bool failsBeforeTheStop;
    };
    const Row rows[] = {{"it fails while the stop waits", false},
                        {"it failed before the stop took its outcome", true}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "stopfail" + std::to_string(++n);
        g_countSyncs = 0;
        g_heldSyncFailed = false;
        g_failBeforeTheStop = row.failsBeforeTheStop;
        g_letHeldSyncFailAt = g_letHeldSyncFail.Count() + 1;
        {
            std::lock_guard<std::mutex> lock(g_heldMutex);
            g_countedAtHeld.clear();
            g_counted = [this, tag] { return Counted(tag); };
        }
        qvrecorder::PackageCalls holding;
        holding.fdatasync = &SecondSyncHeldThenFails;
        qvrecorder::SwapPackageCallsForTesting(holding);
        SetRecordDownloadPointHookForTesting(&LetTheHeldSyncFailAtTheStop);
        ASSERT_NO_FATAL_FAILURE(LeaveUnfinished(tag, [] { return g_countSyncs.load() >= 2; }));
        SetRecordDownloadPointHookForTesting(nullptr);
        qvrecorder::SwapPackageCallsForTesting(qvrecorder::SystemPackageCalls());
        EXPECT_TRUE(g_heldSyncFailed.load());

        std::vector<int64_t> atHeld;
        {
            std::lock_guard<std::mutex> lock(g_heldMutex);
            atHeld = g_countedAtHeld;
        }
        ASSERT_EQ(atHeld.size(), m_files.size());
        ASSERT_GT(*std::max_element(atHeld.begin(), atHeld.end()), 0)
            << "the first sync counted nothing";
        EXPECT_EQ(Counted(tag), atHeld) << "counted past the last clean sync";
        FinishAgain(tag);
        ExpectAsked(atHeld);
    }
}

}  // namespace
