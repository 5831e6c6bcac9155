// The record of an unfinished package (".qvstate" in the cache folder) and the package itself
// (".qvpackage.gr") are opened only as files of the user's own with one name: whatever else has
// their name is set aside, nothing is written through it, and the download goes on as without a
// record or a package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "qvrecorder/packagestate.h"
#include "qvrecorder/recorddownload.h"
#include "qvsdk/src/testing/voddownload_fixture.h"

namespace {

namespace fs = std::filesystem;
using oxla_standin::VodFile;
using qvsdk_test::DownloadPtr;
using qvsdk_test::EntriesOf;
using qvsdk_test::Pattern;
using qvsdk_test::RecordingSink;
using qvsdk_test::Status;
using qvsdk_test::VodDownloadTest;

// The site holds the last file there, so that a download stops with a record counting bytes.
constexpr size_t kStallAt = 1300000;
const char kStalledPath[] = "/vod/rn/v2.flv";

// What a file holds and when it last changed.
struct Seen {
    std::string bytes;
    struct timespec modified {};
    bool operator==(const Seen& other) const {
        return bytes == other.bytes && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};
// The same of the file open at `fd`.
Seen LookAt(int fd) {
    Seen seen;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        seen.bytes = "(none)";
        return seen;
    }
    seen.modified = info.st_mtim;
    seen.bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < seen.bytes.size()) {
        const ssize_t got = ::pread(fd, seen.bytes.data() + done, seen.bytes.size() - done,
                                    static_cast<off_t>(done));
        if (got <= 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    seen.bytes.resize(done);
    return seen;
}
Seen Look(const std::string& path) {
    Seen seen;
    seen.bytes = oxla_testing::ReadFile(path).value_or("(none)");
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        seen.modified = info.st_mtim;
    }
    return seen;
}

// What the user's own file holds in the tests that plant it, or a folder holding it, under a
// name the download uses: 400 lines of text.
std::string UsersNotes() {
    std::string notes;
    for (int i = 0; i < 400; ++i) {
        notes += "line " + std::to_string(i) + " of the user's notes\n";
    }
    return notes;
}

class VodRecordNameTest : public VodDownloadTest {
protected:
    void SetUp() override {
        VodDownloadTest::SetUp();
        m_files = {{"record.xml", "<conf version=\"1\"/>\n"},
                   {"v1.flv", Pattern(1024 * 1024 + 5, 'a')},
                   {"v2.flv", Pattern(1536 * 1024 + 11, 'q')}};
        m_entries = EntriesOf(m_files);
        m_whole = oxla_testing::ReadFile(PublishLesson("rn", m_files)).value_or("");
    }

    void TearDown() override { SetRecordDownloadPointHookForTesting(nullptr); }

    std::string RecordOf(const std::string& tag) const { return Cache(tag) + "/.qvstate"; }
    std::string PackageOf(const std::string& tag) const { return Cache(tag) + "/.qvpackage.gr"; }
    std::vector<int64_t> Counted(const std::string& tag) const {
        return qvrecorder::CPackageState(Cache(tag), Output(tag + ".gr")).Load(m_entries);
    }

    // Downloads into `tag`'s cache folder until the site holds the last file and the record
    // counts some of it, then cancels: the unfinished package stays with its record.
    void LeaveUnfinished(const std::string& tag) {
        LeaveUnfinishedWhenHeld(Cache(tag), Output(tag + ".gr"), kStalledPath, kStallAt, [&] {
            const std::vector<int64_t> counted = Counted(tag);
            return counted.size() == m_files.size() && counted.back() > 0;
        });
    }

    std::vector<VodFile> m_files;
    std::vector<qvrecorder::RecordFileEntry> m_entries;
    std::string m_whole;
};

// Scenario: an unfinished package's record name holds something else when the download is
// started again (a FIFO, a link or a second name of one of the user's files, a folder). The
// start neither waits on it nor writes through it: it takes nothing of the package (every file
// is fetched from its start) and ends whole within the bound, keeping a new record of its own
// meanwhile (a second cancel leaves counts the next start goes on from); the file behind the
// name keeps its bytes and time, and a folder's files are kept where it was moved.
TEST_F(VodRecordNameTest, ARecordNameHoldingAnythingElseIsSetAsideAndNeverWrittenThrough) {
    const std::string usersFile = m_dir.Path("users-notes.txt");
    const std::string notes = UsersNotes();
    struct Row {
        const char* name;
        std::function<void(const std::string& record)> plant;
    };
    const Row rows[] = {
        {"a FIFO", [](const std::string& record) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
        {"a link to the user's file",
         [&](const std::string& record) { fs::create_symlink(usersFile, record); }},
        {"a second name of the user's file",
         [&](const std::string& record) { fs::create_hard_link(usersFile, record); }},
        {"a folder",
         [&](const std::string& record) {
             fs::create_directories(record);
             ASSERT_TRUE(oxla_testing::WriteFile(record + "/inner.txt", notes));
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "rn" + std::to_string(++n);
        ASSERT_TRUE(oxla_testing::WriteFile(usersFile, notes));
        ASSERT_NO_FATAL_FAILURE(LeaveUnfinished(tag));
        ASSERT_EQ(::unlink(RecordOf(tag).c_str()), 0);
        ASSERT_NO_FATAL_FAILURE(row.plant(RecordOf(tag)));
        const Seen before = Look(usersFile);

        // Started again, held once more at the last file: a record of its own counts bytes.
        m_site.ClearRequests();
        LeaveUnfinished(tag);
        if (HasFatalFailure() && fs::is_fifo(RecordOf(tag))) {
            // An opener waiting on the FIFO is let go, so that the process can end.
            ::close(::open(RecordOf(tag).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        ASSERT_FALSE(HasFatalFailure());
        for (const auto& file : m_files) {
            const auto asked = RequestsFor("/vod/rn/" + file.name);
            ASSERT_EQ(asked.size(), 1u) << file.name;
            EXPECT_EQ(asked[0].Header("Range"), "") << file.name << ": taken from the package";
        }
        EXPECT_TRUE(Look(usersFile) == before) << "the user's file was written";

        // And finished from that record.
        const std::vector<int64_t> counted = Counted(tag);
        ASSERT_EQ(counted.size(), m_files.size());
        m_site.ClearRequests();
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        ASSERT_TRUE(sink.WaitForEnd("the download to end"));
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        EXPECT_EQ(RequestsFor("/vod/rn/" + m_files[0].name).size(), 0u);
        const auto last = RequestsFor(kStalledPath);
        ASSERT_EQ(last.size(), 1u);
        EXPECT_EQ(last[0].Header("Range"), "bytes=" + std::to_string(counted.back()) + "-");
        EXPECT_TRUE(oxla_testing::ReadFile(Output(tag + ".gr")) == m_whole);
        EXPECT_TRUE(Look(usersFile) == before) << "the user's file was written";
        EXPECT_EQ(fs::hard_link_count(usersFile), 1u);
        if (std::string(row.name) == "a folder") {
            size_t kept = 0;
            for (const auto& entry : fs::recursive_directory_iterator(Cache(tag))) {
                kept += entry.path().filename() == "inner.txt" &&
                        oxla_testing::ReadFile(entry.path()) == notes;
            }
            EXPECT_EQ(kept, 1u) << "the folder's file, moved aside";
        }
    }
}

// Scenario: an unfinished package's own name holds something else when the download is started
// again (a FIFO, a link or a second name of one of the user's files, another user's file, a
// folder), its record still counting bytes, or with no record beside it. The start neither
// waits on it nor writes through it: it takes nothing of the package (every file is fetched from
// its start) and ends whole within the bound; the file behind the name keeps its bytes and time
// and the user's file its one name, and a folder's files are kept where it was moved.
TEST_F(VodRecordNameTest, APackageNameHoldingAnythingElseIsSetAsideAndNeverWrittenThrough) {
    const std::string usersFile = m_dir.Path("users-notes.txt");
    const std::string notes = UsersNotes();
    struct Row {
        const char* name;
        std::function<void(const std::string& package)> plant;
        bool recorded;  // the record of the package is left beside it
    };
    const Row rows[] = {
        {"a FIFO",
         [](const std::string& package) { ASSERT_EQ(::mkfifo(package.c_str(), 0600), 0); }, true},
        {"a link to the user's file",
         [&](const std::string& package) { fs::create_symlink(usersFile, package); }, true},
        {"a second name of the user's file",
         [&](const std::string& package) { fs::create_hard_link(usersFile, package); }, true},
        {"another user's file",
         [&](const std::string& package) {
             ASSERT_TRUE(oxla_testing::WriteFile(package, notes));
             ASSERT_EQ(::chown(package.c_str(), 65534, 65534), 0);
         },
         true},
        {"a folder",
         [&](const std::string& package) {
             fs::create_directories(package);
             ASSERT_TRUE(oxla_testing::WriteFile(package + "/inner.txt", notes));
         },
         true},
        {"a folder with no record beside it",
         [&](const std::string& package) {
             fs::create_directories(package);
             ASSERT_TRUE(oxla_testing::WriteFile(package + "/inner.txt", notes));
         },
         false},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "another user's file" && ::geteuid() != 0) {
            continue;  // only root can give a file to another user
        }
        const std::string tag = "pn" + std::to_string(++n);
        const std::string package = PackageOf(tag);
        fs::remove(usersFile);  // a file of one name, whatever an earlier row did to it
        ASSERT_TRUE(oxla_testing::WriteFile(usersFile, notes));
        ASSERT_NO_FATAL_FAILURE(LeaveUnfinished(tag));
        ASSERT_EQ(::unlink(package.c_str()), 0);
        if (!row.recorded) {
            ASSERT_EQ(::unlink(RecordOf(tag).c_str()), 0);
        }
        ASSERT_NO_FATAL_FAILURE(row.plant(package));
        // What the name leads to, kept open to be looked at after the download.
        const int behind = fs::is_regular_file(package)
                               ? ::open(package.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                               : -1;
        const Seen before = behind >= 0 ? LookAt(behind) : Seen{};
        const Seen usersBefore = Look(usersFile);

        m_site.ClearRequests();
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        const bool ended = sink.WaitForEnd("the download to end");
        if (!ended && fs::is_fifo(package)) {
            // An opener waiting on the FIFO is let go, so that the process can end.
            ::close(::open(package.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        for (const auto& file : m_files) {
            const auto asked = RequestsFor("/vod/rn/" + file.name);
            ASSERT_EQ(asked.size(), 1u) << file.name;
            EXPECT_EQ(asked[0].Header("Range"), "") << file.name << ": taken from the package";
        }
        ExpectSameBytes(m_dir.Path("sequential-rn.gr"), Output(tag + ".gr"));
        if (behind >= 0) {
            EXPECT_TRUE(LookAt(behind) == before) << "written through the package's name";
            ::close(behind);
        }
        EXPECT_TRUE(Look(usersFile) == usersBefore) << "the user's file was written";
        EXPECT_EQ(fs::hard_link_count(usersFile), 1u);
        if (std::string(row.name).starts_with("a folder")) {
            size_t kept = 0;
            for (const auto& entry : fs::recursive_directory_iterator(Cache(tag))) {
                kept += entry.path().filename() == "inner.txt" &&
                        oxla_testing::ReadFile(entry.path()) == notes;
            }
            EXPECT_EQ(kept, 1u) << "the folder's file, moved aside";
        }
    }
}

// Where the download's first batch is written, before any count is recorded: the record's name
// becomes a second name of the user's file there (set by the test before the start).
std::string g_usersFile;
std::string g_record;
std::atomic<bool> g_planted{false};

void PlantAtTheFirstBatch(const char* point) {
    if (std::strcmp(point, "written") == 0 && !g_planted.exchange(true)) {
        g_planted = ::link(g_usersFile.c_str(), g_record.c_str()) == 0;
    }
}

// A name planted while the download runs, after its start looked for a record and before the
// first count is written, is set aside as well: the count goes into a record made new, never
// into the file behind the name.
TEST_F(VodRecordNameTest, ARecordNamePlantedWhileTheDownloadRunsIsNeverWrittenThrough) {
    g_usersFile = m_dir.Path("users-notes.txt");
    g_record = RecordOf("late");
    g_planted = false;
    ASSERT_TRUE(oxla_testing::WriteFile(g_usersFile, "the user's own text\n"));
    ASSERT_EQ(::chmod(g_usersFile.c_str(), 0600), 0);
    const Seen before = Look(g_usersFile);
    SetRecordDownloadPointHookForTesting(&PlantAtTheFirstBatch);
    RecordingSink sink;
    DownloadPtr download = Make(&sink, Cache("late"), Output("late.gr"));
    ASSERT_EQ(download->StartDownload(), 0);
    ASSERT_TRUE(sink.WaitForEnd("the download to end"));
    SetRecordDownloadPointHookForTesting(nullptr);
    EXPECT_TRUE(g_planted.load()) << "the name was not planted";
    EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
    EXPECT_TRUE(oxla_testing::ReadFile(Output("late.gr")) == m_whole);
    EXPECT_TRUE(Look(g_usersFile) == before) << "the user's file was written";
    EXPECT_EQ(fs::hard_link_count(g_usersFile), 1u);
}

// The copy of the index kept beside the package follows the same rule: a FIFO under its name is
// never waited on, a second name of the user's file never written through; the download ends
// whole within the bound and the user's file keeps its bytes and time.
TEST_F(VodRecordNameTest, AnIndexCopyNameHoldingAFifoOrASecondNameIsNeitherWaitedOnNorWritten) {
    const std::string usersFile = m_dir.Path("users-index.txt");
    struct Row {
        const char* name;
        std::function<void(const std::string& copy)> plant;
    };
    const Row rows[] = {
        {"a FIFO", [](const std::string& copy) { ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0); }},
        {"a second name of the user's file",
         [&](const std::string& copy) { fs::create_hard_link(usersFile, copy); }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "ix" + std::to_string(++n);
        ASSERT_TRUE(oxla_testing::WriteFile(usersFile, "the user's own text\n"));
        fs::create_directories(Cache(tag));
        const std::string copy = Cache(tag) + "/.qvindex";
        ASSERT_NO_FATAL_FAILURE(row.plant(copy));
        const Seen before = Look(usersFile);
        RecordingSink sink;
        DownloadPtr download = Make(&sink, Cache(tag), Output(tag + ".gr"));
        ASSERT_EQ(download->StartDownload(), 0);
        const bool ended = sink.WaitForEnd("the download to end");
        if (!ended && fs::is_fifo(copy)) {
            ::close(::open(copy.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));  // lets it go
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(sink.Last(), (Status{2, 100, 0}));
        EXPECT_TRUE(oxla_testing::ReadFile(Output(tag + ".gr")) == m_whole);
        EXPECT_TRUE(Look(usersFile) == before) << "the user's file was written";
    }
}

}  // namespace
