// The download queue: five tasks at once, pause and resume, removal, refusals and complete files.
#include "down_manager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "app/client_log.h"
#include "down_engine.h"
#include "download/testing/down_test_support.h"
#include "app/manager/user/download_folder.h"
#include "oxla_testing/scoped_environment.h"
#include "app/manager/user/user_manager.h"

namespace oxla_download::test {
namespace {

using oxla_testing::kDefaultWaitBound;
using oxla_testing::ReadFileOrEmpty;
using oxla_testing::WriteFile;

using DownManagerTest = DownQueueFixture;

constexpr size_t kFileSize = 200 * 1024;
constexpr size_t kHeldAt = 32 * 1024;

TEST_F(DownManagerTest, SixTasksRunFiveAtOnceAndTheSixthWaitsForAPlace) {
    std::vector<std::string> sources;
    for (int i = 0; i < 6; ++i) {
        sources.push_back(Pattern(kFileSize, i));
        AddSource("f" + std::to_string(i) + ".bin", sources.back(), kHeldAt);
    }
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        Add("uid-" + n, "f" + n + ".bin", "/files/f" + n + ".bin");
    }
    ASSERT_TRUE(PumpUntilStarted("", 5));
    EXPECT_EQ(Count(WM_DOWN_STARTED, "uid-5"), 0);
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "uid-5", 0), 1);  // shown queued at 0 %
    EXPECT_EQ(CDownManager::GetDownTaskState("uid-5"), 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(CDownManager::GetDownTaskState("uid-" + std::to_string(i)), 0);
        ASSERT_TRUE(PumpUntilStalled("/files/f" + std::to_string(i) + ".bin"));
    }
    // Five bodies are under way; the sixth task has sent no request.
    EXPECT_EQ(Gets("/files/f5.bin"), 0u);
    size_t bodies = 0;
    for (int i = 0; i < 6; ++i) {
        bodies += Gets("/files/f" + std::to_string(i) + ".bin");
    }
    EXPECT_EQ(bodies, 5u);

    m_server.ReleaseStall("/files/f0.bin");
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "uid-0", DOWN_END_FINISHED, 1, "uid-0 to finish"));
    ASSERT_TRUE(PumpUntilStarted("uid-5"));  // promoted into the place it left
    EXPECT_EQ(CDownManager::GetDownTaskState("uid-5"), 0);
    EXPECT_EQ(CDownManager::DownloadingCountForTesting(), 5u);

    for (int i = 1; i < 6; ++i) {
        m_server.ReleaseStall("/files/f" + std::to_string(i) + ".bin");
    }
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "", DOWN_END_FINISHED, 6, "all six to finish"));
    for (int i = 0; i < 6; ++i) {
        const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord(
            "uid-" + std::to_string(i));
        EXPECT_EQ(record.fileStatus, 1);
        EXPECT_EQ(record.totleSize, static_cast<int64_t>(kFileSize));
        EXPECT_EQ(record.filePath, DownloadFolder() + "f" + std::to_string(i) + ".bin");
        EXPECT_TRUE(ReadFileOrEmpty(record.filePath) == sources[i]) << i;
    }
    EXPECT_EQ(WorkersLeft(), 0u);
}

// Nothing is committed inside the click that queues eight files: their records go to disk in
// one commit right after it, after which the five transfers start (the sizes their replies
// give are stored in later batches, which they do not wait for).
TEST_F(DownManagerTest, FilesQueuedTogetherShareOneCommit) {
    constexpr int kFiles = 8;
    for (int i = 0; i < kFiles; ++i) {
        AddSource("c" + std::to_string(i) + ".bin", Pattern(kFileSize, i + 40), kHeldAt);
    }
    const size_t before = RecordCommitsForTesting();
    for (int i = 0; i < kFiles; ++i) {
        const std::string n = std::to_string(i);
        Add("uid-c" + n, "c" + n + ".bin", "/files/c" + n + ".bin");
    }
    EXPECT_EQ(RecordCommitsForTesting(), before);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(PumpUntilStalled("/files/c" + std::to_string(i) + ".bin"));
    }
    EXPECT_GE(RecordCommitsForTesting(), before + 1);
    EXPECT_LE(RecordCommitsForTesting(), before + 6);
    for (int i = 0; i < kFiles; ++i) {
        m_server.ReleaseStall("/files/c" + std::to_string(i) + ".bin");
    }
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "", DOWN_END_FINISHED, kFiles, "all eight to finish"));
    EXPECT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "every worker to go"));
}

// Scenario: a system user started with `env -i HOME=/nonexistent` (no XDG_* folders; TMPDIR
// is the test's) downloads two files. Both land in one folder, the user's in the temporary area;
// the finished list (已下载) holds both; the next run finds both there, and the same folder.
TEST_F(DownManagerTest, AUserWithoutAHomeFindsBothDownloadsInOneFolderAgainAtTheNextRun) {
    oxla_testing::ScopedEnvironment env;
    const std::string tmp = m_dir.Path("tmp");
    ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
    // A home that does not exist, in the test's folder: a regression makes nothing outside it.
    ASSERT_TRUE(env.Set("HOME", m_dir.Path("nonexistent")));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
        ASSERT_TRUE(env.Set(name, std::nullopt));
    }
    ASSERT_TRUE(env.Set("TMPDIR", tmp));
    // A run's start as the user manager makes it: the database in the user's data folder. No
    // folder outside the test's may be made (the password database's home is a real one).
    DownloadFolderOps ops = RealDownloadFolderOps();
    ops.makeOwn = [tmp, real = RealDownloadFolderOps()](const std::string& folder) {
        return folder.rfind(tmp + "/", 0) == 0 && real.makeOwn(folder);
    };
    const auto startRun = [ops] {
        CDbManager::GetInstance()->ResetForTesting();
        CDownloadFolder::GetInstance()->ResetForTesting();
        CDownloadFolder::GetInstance()->SetOpsForTesting(ops);
        CDbManager::GetInstance()->SetUser(UTF16ToUTF8(GetUserAppDataDir("")), "1001");
    };
    startRun();
    const std::string one = Pattern(kFileSize, 7);
    const std::string two = Pattern(kFileSize, 8);
    Add("home-1", "one.bin", AddSource("one.bin", one));
    Add("home-2", "two.bin", AddSource("two.bin", two));
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "", DOWN_END_FINISHED, 2, "both files"));

    const std::string folder = tmp + "/oxla-" + std::to_string(::geteuid()) + "/download/";
    const auto finished = [] {
        std::set<std::string> paths;
        for (const DownloadRecord& record : CDbManager::GetInstance()->GetFinishedDownloads(0, 10))
            paths.insert(record.filePath);
        return paths;
    };
    const std::set<std::string> both = {folder + "one.bin", folder + "two.bin"};
    EXPECT_EQ(finished(), both);
    EXPECT_TRUE(ReadFileOrEmpty(folder + "one.bin") == one);
    EXPECT_TRUE(ReadFileOrEmpty(folder + "two.bin") == two);

    startRun();
    EXPECT_EQ(finished(), both);
    EXPECT_EQ(CDownloadFolder::GetInstance()->Current(), folder);
    CDbManager::GetInstance()->ResetForTesting();
    CDownloadFolder::GetInstance()->ResetForTesting();
    EXPECT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "every worker to go"));
}

TEST_F(DownManagerTest, PauseShowsMinusOneAndResumeAsksForTheRest) {
    const std::string source = Pattern(kFileSize);
    const std::string path = AddSource("p.bin", source, kHeldAt);
    Add("uid-p", "p.bin", path);
    ASSERT_TRUE(PumpUntilStarted("uid-p"));
    ASSERT_TRUE(PumpUntilStalled(path));
    const std::string target = DownloadFolder() + "p.bin";
    ASSERT_TRUE(PumpUntil([&] { return GetFileSizeByPath(UTF8ToUTF16(target)) ==
                                       static_cast<int64_t>(kHeldAt); },
                          "the bytes before the hold on disk"));
    // The size the reply gave is the record's while the file runs (a row built again from the
    // record, also after a restart, shows it).
    EXPECT_TRUE(PumpUntil([] { return CDbManager::GetInstance()->GetDownloadRecord("uid-p")
                                          .totleSize == static_cast<int64_t>(kFileSize); },
                          "the size stored while the file runs"));

    CDownManager::PauseDownloading(L"uid-p");
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "uid-p", -1), 1);
    EXPECT_EQ(CDownManager::GetDownTaskState("uid-p"), -1);
    // The held transfer stops at its next callback, although the server sends nothing more.
    ASSERT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "the paused transfer to stop"));
    EXPECT_EQ(Count(WM_DOWN_END, "uid-p"), 0);
    const DownloadRecord paused = CDbManager::GetInstance()->GetDownloadRecord("uid-p");
    EXPECT_EQ(paused.fileStatus, 0);
    EXPECT_EQ(paused.totleSize, static_cast<int64_t>(kFileSize));

    m_server.ReleaseStall(path);
    Add("uid-p", "p.bin", path);  // the resume button queues the stored record again
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "uid-p", DOWN_END_FINISHED, 1, "the resumed file"));
    EXPECT_EQ(LastRange(path), "bytes=" + std::to_string(kHeldAt) + "-");
    EXPECT_TRUE(ReadFileOrEmpty(target) == source);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("uid-p").fileStatus, 1);
}

TEST_F(DownManagerTest, ResumeWhilePausedTransferStillStopsRunsOnceItHasEnded) {
    const std::string source = Pattern(kFileSize);
    const std::string path = AddSource("q.bin", source, kHeldAt);
    Add("uid-q", "q.bin", path);
    ASSERT_TRUE(PumpUntilStarted("uid-q"));
    ASSERT_TRUE(PumpUntilStalled(path));
    CDownManager::PauseDownloading(L"uid-q");
    m_server.ReleaseStall(path);
    Add("uid-q", "q.bin", path);  // before the stopping thread has ended: no second writer
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "uid-q", DOWN_END_FINISHED, 1, "the resumed file"));
    EXPECT_TRUE(ReadFileOrEmpty(DownloadFolder() + "q.bin") == source);
}

TEST_F(DownManagerTest, RemoveLeavesNoFileAndNoRecord) {
    const std::string path = AddSource("r.bin", Pattern(kFileSize), kHeldAt);
    const std::string pausedPath = AddSource("rp.bin", Pattern(kFileSize, 2), kHeldAt);
    Add("uid-r", "r.bin", path);
    Add("uid-rp", "rp.bin", pausedPath);
    ASSERT_TRUE(PumpUntilStarted("", 2));
    ASSERT_TRUE(PumpUntilStalled(path));
    ASSERT_TRUE(PumpUntilStalled(pausedPath));
    const std::string target = DownloadFolder() + "r.bin";
    const std::string pausedTarget = DownloadFolder() + "rp.bin";
    ASSERT_TRUE(PumpUntil([&] { return GetFileSizeByPath(UTF8ToUTF16(pausedTarget)) > 0; },
                          "the paused file's first bytes"));
    CDownManager::PauseDownloading(L"uid-rp");
    ASSERT_TRUE(PumpUntil([this] { return WorkersLeft() == 1; }, "the paused transfer to stop"));

    CDownManager::RemoveDownNow("uid-r");
    EXPECT_EQ(Count(WM_DOWN_END, "uid-r", DOWN_END_REMOVED), 1);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "uid-r", DOWN_END_REMOVED, 2,
                               "the second removal end from the stopped transfer"));
    CDownManager::RemoveDownNow("uid-rp");  // paused: in no table, its partial file goes too
    for (const auto& [uid, file] : {std::pair{"uid-r", target}, {"uid-rp", pausedTarget}}) {
        EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(file), false)) << file;
        EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord(uid).uid.empty()) << uid;
        EXPECT_EQ(CDownManager::GetDownTaskState(uid), -1);
    }
    EXPECT_EQ(WorkersLeft(), 0u);
    m_server.ReleaseStall(path);
    m_server.ReleaseStall(pausedPath);
}

TEST_F(DownManagerTest, RefusedTasksFreeTheirPlace) {
    for (int i = 0; i < 4; ++i) {
        Add("busy-" + std::to_string(i), "b.bin",
            AddSource("b" + std::to_string(i) + ".bin", Pattern(kFileSize, i), kHeldAt));
    }
    ASSERT_EQ(CDownManager::DownloadingCountForTesting(), 4u);
    for (int i = 0; i < 4; ++i) {
        // Their sizes are judged: the free space below is only the big file's.
        ASSERT_TRUE(PumpUntilStalled("/files/b" + std::to_string(i) + ".bin"));
    }
    const auto refused = [this] {
        return CDownManager::DownloadingCountForTesting() == 4 && WorkersLeft() == 4;
    };

    Add("small", "small.bin", AddSource("small.bin", Pattern(162)));
    ASSERT_TRUE(PumpUntil(refused, "the small file's refusal"));  // 162 bytes is no course file
    // Its row, shown at once, goes once the size has refused it.
    EXPECT_EQ(Count(WM_DOWN_END, "small", DOWN_END_REMOVED), 1);
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord("small").uid.empty());
    EXPECT_FALSE(std::filesystem::exists(DownloadFolder() + "small.bin"));  // nothing written

    SetFreeSpaceProbeForTesting([](const std::string&) { return int64_t{1000}; });
    Add("big", "big.bin", AddSource("big.bin", Pattern(kFileSize)));
    ASSERT_TRUE(PumpUntil(refused, "the big file's refusal"));
    SetFreeSpaceProbeForTesting(nullptr);
    EXPECT_EQ(Count(WM_DOWN_NO_SPACE), 1);
    EXPECT_EQ(Count(WM_DOWN_END, "big", DOWN_END_REMOVED), 1);
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord("big").uid.empty());
    EXPECT_FALSE(std::filesystem::exists(DownloadFolder() + "big.bin"));

    const std::string fits = Pattern(163);
    Add("fits", "fits.bin", AddSource("fits.bin", fits));
    ASSERT_TRUE(PumpUntilStarted("fits"));
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "fits", DOWN_END_FINISHED, 1, "163 bytes to finish"));
    EXPECT_TRUE(ReadFileOrEmpty(DownloadFolder() + "fits.bin") == fits);
    EXPECT_EQ(WorkersLeft(), 4u);
    for (int i = 0; i < 4; ++i) {
        m_server.ReleaseStall("/files/b" + std::to_string(i) + ".bin");
    }
    ASSERT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "every transfer to end"));
}

TEST_F(DownManagerTest, CompleteFileEndsAtOnceWithoutATransfer) {
    const std::string source = Pattern(5000);
    const struct {
        const char* uid;
        int64_t storedTotal;  // 0: a first download (probed); else a resume (not probed)
        const char* expectedMethods;
        int started;  // a probed task is shown at once, before its size is known
    } cases[] = {{"probed", 0, "GET", 1}, {"known", 5000, "", 0}};
    for (const auto& c : cases) {
        const std::string path = AddSource(std::string(c.uid) + ".bin", source);
        const std::string target = DownloadFolder() + c.uid + ".bin";
        ASSERT_TRUE(WriteFile(target, source));
        DownloadRecord stored;
        stored.uid = c.uid;
        stored.fileName = std::string(c.uid) + ".bin";
        stored.fileUrl = m_server.Url(path);
        stored.filePath = target;
        stored.totleSize = c.storedTotal;
        stored.fileStatus = 0;
        CDbManager::GetInstance()->SaveDownloadRecord(stored);
        m_server.ClearRequests();

        Add(c.uid, "ignored name.bin", path);
        ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, c.uid, DOWN_END_FINISHED, 1, c.uid));
        EXPECT_EQ(Count(WM_DOWN_STARTED, c.uid), c.started) << c.uid;
        std::string methods;
        for (const auto& request : m_server.Requests()) {
            methods += request.method;
        }
        EXPECT_EQ(methods, c.expectedMethods) << c.uid;
        const DownloadRecord after = CDbManager::GetInstance()->GetDownloadRecord(c.uid);
        EXPECT_EQ(after.fileStatus, 1);
        EXPECT_EQ(after.filePath, target);  // the stored record is kept, not rebuilt
    }
    EXPECT_EQ(WorkersLeft(), 0u);
    EXPECT_EQ(CDownManager::DownloadingCountForTesting(), 0u);
}

// An error page never ends finished; a server that ignores the resume's range sends the
// whole file, which starts the file again from byte 0 once and ends whole.
TEST_F(DownManagerTest, AnErrorPageFailsAndAnIgnoredRangeStartsTheFileAgain) {
    const std::string source = Pattern(kFileSize);
    // A first download answered with an error page.
    const std::string missing = AddSource("missing.bin", source);
    oxla_standin::PathBehaviour notFound;
    notFound.reply = oxla_standin::ReplyOverride::kNotFound;
    m_server.SetBehaviour(missing, notFound);
    // A resume answered with the whole file from byte 0.
    const std::string ignoring = AddSource("ignoring.bin", source);
    oxla_standin::PathBehaviour ignoreRange;
    ignoreRange.reply = oxla_standin::ReplyOverride::kIgnoreRange;
    m_server.SetBehaviour(ignoring, ignoreRange);
    const std::string partial = DownloadFolder() + "ignoring.bin";
    ASSERT_TRUE(WriteFile(partial, std::string(1000, 'x')));  // not even the file's start
    DownloadRecord stored;
    stored.uid = "ignoring";
    stored.fileName = "ignoring.bin";
    stored.fileUrl = m_server.Url(ignoring);
    stored.filePath = partial;
    stored.totleSize = static_cast<int64_t>(source.size());
    stored.fileStatus = 0;
    CDbManager::GetInstance()->SaveDownloadRecord(stored);

    Add("missing", "missing.bin", missing);
    Add("ignoring", "ignoring.bin", ignoring);
    ASSERT_TRUE(PumpUntil(
        [&] {
            return Count(WM_DOWN_PROGRESS, "missing", -1) == 1 &&
                   Count(WM_DOWN_END, "ignoring", DOWN_END_FINISHED) == 1;
        },
        "the error page to fail and the ignored range to finish"));
    EXPECT_EQ(Count(WM_DOWN_END, "missing"), 0);
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("missing").fileStatus, 0);
    EXPECT_EQ(CDownManager::GetDownTaskState("missing"), -1);  // its place is free again
    EXPECT_EQ(ReadFileOrEmpty(DownloadFolder() + "missing.bin"), "");
    const DownloadRecord whole = CDbManager::GetInstance()->GetDownloadRecord("ignoring");
    EXPECT_EQ(whole.fileStatus, 1);
    EXPECT_EQ(whole.filePath, partial);
    EXPECT_TRUE(ReadFileOrEmpty(partial) == source);
}

// A file whose size nobody tells (no length in the reply, a chunked body) ends finished at the
// body's last chunk; past the bound of such a file it fails, the row's reason says why, and
// the file, which no resume could complete, is gone.
TEST_F(DownManagerTest, AFileOfUnknownSizeFinishesAtItsEndOrFailsAtTheBound) {
    TransferSettings settings = GetTransferSettings();
    settings.unknownLengthCap = 20000;
    SetTransferSettings(settings);
    oxla_standin::PathBehaviour chunked;
    chunked.chunked = true;
    const std::string small = AddSource("small.bin", Pattern(15000));
    const std::string large = AddSource("large.bin", Pattern(kFileSize));
    m_server.SetBehaviour(small, chunked);
    m_server.SetBehaviour(large, chunked);
    Add("small", "small.bin", small);
    Add("large", "large.bin", large);
    ASSERT_TRUE(PumpUntil(
        [&] {
            return Count(WM_DOWN_END, "small", DOWN_END_FINISHED) == 1 &&
                   Count(WM_DOWN_PROGRESS, "large", -1) == 1;
        },
        "the small file to finish and the large one to stop at the bound"));
    EXPECT_TRUE(ReadFileOrEmpty(DownloadFolder() + "small.bin") == Pattern(15000));
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("small").fileStatus, 1);
    EXPECT_EQ(Count(WM_DOWN_END, "large"), 0);
    EXPECT_EQ(CDownManager::Failure("large").cause, DownloadFailureCause::kSizeCeiling);
    const DownloadRecord failed = CDbManager::GetInstance()->GetDownloadRecord("large");
    EXPECT_EQ(failed.fileStatus, 0);
    EXPECT_EQ(failed.currSize, 0);
    EXPECT_FALSE(std::filesystem::exists(DownloadFolder() + "large.bin"));
}

// A task paused before its first byte (or whose partial file went) is begun again: its own
// stored row is no name clash, so it keeps "again.bin" instead of becoming "again(1).bin".
TEST_F(DownManagerTest, ATaskBegunAgainKeepsItsStoredName) {
    const std::string source = Pattern(kFileSize);
    const std::string path = AddSource("again.bin", source);
    DownloadRecord stored;
    stored.uid = "again";
    stored.fileName = "again.bin";
    stored.fileUrl = m_server.Url(path);
    stored.filePath = DownloadFolder() + "again.bin";  // no file on disk yet
    stored.fileStatus = 0;
    CDbManager::GetInstance()->SaveDownloadRecord(stored);

    Add("again", "again.bin", path);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "again", DOWN_END_FINISHED, 1, "the task to finish"));
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord("again");
    EXPECT_EQ(record.filePath, DownloadFolder() + "again.bin");
    EXPECT_TRUE(ReadFileOrEmpty(record.filePath) == source);
    EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(DownloadFolder() + "again(1).bin"), false));
}

TEST_F(DownManagerTest, TakenNamesGetACounterAndUidsAreQueuedOnce) {
    ASSERT_TRUE(WriteFile(DownloadFolder() + "a.pdf", "old"));
    ASSERT_TRUE(WriteFile(DownloadFolder() + "notes", "old"));
    const std::string path = AddSource("n.bin", Pattern(kFileSize), kHeldAt);
    Add("n1", "a.pdf", path);
    Add("n2", "notes", path);
    Add("n3", "a/b c*.pdf", path);
    Add("n4", "a.pdf", path);  // queued before n1's size is known: still another name
    Add("n1", "a.pdf", path);  // already running: nothing new
    ASSERT_TRUE(PumpUntilStarted("", 4));
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("n1").filePath,
              DownloadFolder() + "a(1).pdf");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("n4").filePath,
              DownloadFolder() + "a(2).pdf");
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("n2").filePath,
              DownloadFolder() + "notes(1)");
    const DownloadRecord n3 = CDbManager::GetInstance()->GetDownloadRecord("n3");
    EXPECT_EQ(n3.filePath, DownloadFolder() + "abc.pdf");
    EXPECT_EQ(n3.fileName, "a/b c*.pdf");
    m_server.ReleaseStall(path);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "", DOWN_END_FINISHED, 4, "the four files"));
}

TEST_F(DownManagerTest, WaitingUidRequestedAgainStaysQueuedOnce) {
    for (int i = 0; i < 5; ++i) {
        Add("w" + std::to_string(i), "w.bin",
            AddSource("w" + std::to_string(i) + ".bin", Pattern(kFileSize, i), kHeldAt));
    }
    const std::string path = AddSource("late.bin", Pattern(kFileSize, 9));
    Add("late", "late.bin", path);
    CDownManager::PauseDownloading(L"w0");  // a place frees: the waiting task takes it
    EXPECT_EQ(CDownManager::GetDownTaskState("late"), 0);
    Add("late", "late.bin", path);
    ASSERT_TRUE(PumpUntilStarted("late"));
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "late", DOWN_END_FINISHED, 1, "the late file"));
    for (int i = 0; i < 5; ++i) {
        m_server.ReleaseStall("/files/w" + std::to_string(i) + ".bin");
    }
    ASSERT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "every transfer to end"));
}

}  // namespace
}  // namespace oxla_download::test

namespace oxla_download::test {
namespace {

TEST_F(DownManagerTest, DownloadAddressSecretsNeverReachTheLog) {
    std::mutex mutex;
    std::vector<std::string> lines;
    oxla_log::SetRecordObserverForTesting(
        [&](const oxla_log::RecordForTesting& record) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(record.function + " " + record.message);
        },
        oxla_log::verbose);
    AddSource("s.bin", Pattern(5000));
    Add("secret", "s.bin", "/files/s.bin?token=s3cr3t&ticket=t1ck3t");
    ASSERT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "the task to end"));
    oxla_log::SetRecordObserverForTesting(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(lines.empty());
    bool urlLogged = false;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("t1ck3t"), std::string::npos) << line;
        urlLogged = urlLogged || line.find("down_file_url:[") != std::string::npos;
    }
    EXPECT_TRUE(urlLogged);
}

}  // namespace
}  // namespace oxla_download::test

namespace oxla_download::test {
namespace {

TEST(DownManagerDeathTest, CallFromAnotherThreadThanTheQueuesIsRefused) {
    EXPECT_DEATH(
        {
            CDownManager::GetDownTaskState("x");  // this thread becomes the queue's owner
            std::thread([] { CDownManager::PauseDownloading(L"x"); }).join();
        },
        "CDownManager");
}

// Regression: with no download folder the user can write (HOME naming a folder that does not
// exist, an installed program folder), a task was given the program folder's and failed with
// the generic words. Now the folder's owner answers "" and the task is shown failed at once,
// saying that the folder cannot be written; nothing is stored, no file is made, nothing runs.
TEST_F(DownManagerTest, ATaskWithoutAFolderTheUserCanWriteIsShownFailedAndSaysSo) {
    const std::string path = AddSource("nofolder.bin", Pattern(4096));
    CDownManager::SetDownloadFolderSource([] { return std::string(); });
    Add("no-folder", "nofolder.bin", path);
    CDownManager::SetDownloadFolderSource({});
    EXPECT_EQ(Count(WM_DOWN_STARTED, "no-folder"), 1);
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "no-folder", -1), 1);
    EXPECT_EQ(CDownManager::Failure("no-folder").cause, DownloadFailureCause::kFolderNotWritable);
    EXPECT_EQ(CDownManager::GetDownTaskState("no-folder"), -1);
    EXPECT_EQ(WorkersLeft(), 0u);
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord("no-folder").uid.empty());
    EXPECT_EQ(Gets(path), 0u);
    EXPECT_FALSE(std::filesystem::exists("nofolder.bin"));  // not beside the working folder
}

}  // namespace
}  // namespace oxla_download::test
