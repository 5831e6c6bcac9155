// The recorded-lesson downloads: names beside the target, refused ids, texts, and the queue's
// finish, progress and failures.
#include "gr_download_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/client_log.h"
#include "down_engine.h"
#include "download/testing/down_test_support.h"

namespace oxla_download::test {
namespace {

using oxla_testing::ReadFileOrEmpty;
using oxla_testing::WriteFile;

// A stand-in for the library's download object: records the calls, and reports statuses from a
// thread of its own as the library's message thread does.
class FakeVodDownload : public IVodDownload {
public:
    void SetDomain(const char* domain) override { Log("SetDomain " + std::string(domain)); }
    void SetServiceType(int type) override { Log("SetServiceType " + std::to_string(type)); }
    void SetVodId(const char* id, bool isVodId) override {
        Log("SetVodId " + std::string(id) + (isVodId ? " 1" : " 0"));
    }
    void SetLoginInfo(const char*, const char*) override { Log("SetLoginInfo"); }
    void SetVodPwd(const char*) override { Log("SetVodPwd"); }
    void SetNickName(const char*) override { Log("SetNickName"); }
    void SetLocalPath(const char* path) override { Log("SetLocalPath " + std::string(path)); }
    void SetCachePath(const char* path) override { Log("SetCachePath " + std::string(path)); }
    void SetSink(IVodDownloadSink* sink) override {
        m_sink = sink;
        Log("SetSink");
    }
    int StartDownload() override {
        Log("StartDownload");
        return 0;
    }
    int CancelDownload() override {
        Log("CancelDownload");
        return 0;
    }
    int PauseDownload() override {
        Log("PauseDownload");
        return 0;
    }
    int ResumeDownload() override {
        Log("ResumeDownload");
        return 0;
    }

    void Emit(int status, int percent, int error) {
        std::thread([=, this] { m_sink->OnVodDownloadStatus(this, status, percent, error); }).join();
    }

    std::vector<std::string> calls;
    bool destroyed = false;

private:
    void Log(std::string call) { calls.push_back(std::move(call)); }
    IVodDownloadSink* m_sink = nullptr;
};

// Objects are kept after their destruction so that a test can look at them.
std::vector<std::unique_ptr<FakeVodDownload>>& Fakes() {
    static std::vector<std::unique_ptr<FakeVodDownload>> fakes;
    return fakes;
}

// Starts each test with an empty list; the earlier tests' objects stay alive (a paused
// lesson's worker may still hold one until the process ends).
void UseFakes() {
    static std::vector<std::unique_ptr<FakeVodDownload>> earlier;
    for (auto& fake : Fakes()) {
        earlier.push_back(std::move(fake));
    }
    Fakes().clear();
    VodDownloadFactory factory;
    factory.create = [] {
        Fakes().push_back(std::make_unique<FakeVodDownload>());
        return static_cast<IVodDownload*>(Fakes().back().get());
    };
    factory.destroy = [](IVodDownload* download) {
        static_cast<FakeVodDownload*>(download)->destroyed = true;
    };
    SetVodDownloadFactoryForTesting(factory);
}

bool Called(const FakeVodDownload& fake, const std::string& call) {
    return std::find(fake.calls.begin(), fake.calls.end(), call) != fake.calls.end();
}

TEST(GrDownLoadManagerTest, NamesOutputAndCacheBesideTheTarget) {
    UseFakes();
    {
        CGrDownLoadManager manager(1);
        EXPECT_EQ(manager.StartDownload("site.example:8443", "uid-1", "123", "/dl/lesson.gr"), 0);
        EXPECT_EQ(manager.OutputFile(), "/dl/123.gr");
        // md5sum of the task's uid "uid-1": the same folder whatever the target is named
        EXPECT_EQ(manager.CacheFolder(), "/dl/GrVideoCache/f3cf54d8f237d5d289f7ccd70d42cf31");
        const std::vector<std::string> expected = {
            "SetDomain site.example:8443",
            "SetServiceType 0",
            "SetVodId 123 1",
            "SetLocalPath /dl/123.gr",
            "SetCachePath /dl/GrVideoCache/f3cf54d8f237d5d289f7ccd70d42cf31",
            "SetSink",
            "StartDownload"};
        EXPECT_EQ(Fakes().back()->calls, expected);
    }
    EXPECT_TRUE(Fakes().back()->destroyed);
}

TEST(GrDownLoadManagerTest, RecordingIdThatIsAPathIsRefused) {
    UseFakes();
    for (const char* id : {"../evil", "a/b", "..", ""}) {
        CGrDownLoadManager manager(1);
        EXPECT_EQ(manager.StartDownload("site", "uid", id, "/dl/lesson.gr"), 10008) << id;
        EXPECT_TRUE(Fakes().back()->calls.empty()) << id;
        EXPECT_EQ(manager.OutputFile(), "") << id;
    }
}

TEST(GrDownLoadManagerTest, ErrorTextsAndPausedProgress) {
    EXPECT_EQ(GetVodErrorText(4), UTF8ToUTF16("常见错误 [密码错误] "));
    EXPECT_EQ(GetVodErrorText(20015), UTF8ToUTF16("网络错误 [Network Connection Lost] "));
    EXPECT_EQ(GetVodErrorText(-1), UTF8ToUTF16("常见错误 [对应的域名不存在或无法访问] "));
    EXPECT_EQ(GetVodErrorText(12345), UTF8ToUTF16("未知错误 [] "));
    UseFakes();
    CGrDownLoadManager manager(1);
    int shown = 0;
    EXPECT_EQ(manager.HandleStatus(VODDOWNLOAD_RUNNING, 40, 0, &shown),
              CGrDownLoadManager::StatusAction::kProgress);
    EXPECT_EQ(shown, 40);
    manager.Pause();
    EXPECT_EQ(manager.HandleStatus(VODDOWNLOAD_RUNNING, 41, 0, &shown),
              CGrDownLoadManager::StatusAction::kProgress);
    EXPECT_EQ(shown, -1);
    manager.Resume();
    EXPECT_TRUE(Called(*Fakes().back(), "PauseDownload"));
    EXPECT_TRUE(Called(*Fakes().back(), "ResumeDownload"));
}

class RecordedLessonQueueTest : public DownQueueFixture {
protected:
    void SetUp() override {
        DownQueueFixture::SetUp();
        UseFakes();
    }
    void AddLesson(const std::string& uid, const std::string& recordingId) {
        Add(uid, "lesson.mp4", "/unused", 2, recordingId);
    }
};

TEST_F(RecordedLessonQueueTest, FinishRenamesTheOutputAndStoresItFinished) {
    AddLesson("lesson-1", "123");
    ASSERT_EQ(Count(WM_DOWN_STARTED, "lesson-1"), 1);
    ASSERT_EQ(Fakes().size(), 1u);
    FakeVodDownload& fake = *Fakes().back();
    EXPECT_TRUE(Called(fake, "SetLocalPath " + DownloadFolder() + "123.gr"));
    fake.Emit(VODDOWNLOAD_BEGIN, 0, 0);
    fake.Emit(VODDOWNLOAD_RUNNING, 55, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-1", 55, 1, "the running percent"));
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-1", 0), 1);

    const std::string content = Pattern(4000);
    ASSERT_TRUE(WriteFile(DownloadFolder() + "123.gr", content));
    fake.Emit(VODDOWNLOAD_FIHISH, 100, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "lesson-1", DOWN_END_FINISHED, 1, "the finish"));
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord("lesson-1");
    EXPECT_EQ(record.fileStatus, 1);
    EXPECT_EQ(record.down_curr_percent, 100);
    EXPECT_EQ(record.totleSize, 4000);
    EXPECT_EQ(record.filePath, DownloadFolder() + "lesson.mp4");
    EXPECT_TRUE(ReadFileOrEmpty(record.filePath) == content);
    EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(DownloadFolder() + "123.gr"), false));
    EXPECT_TRUE(fake.destroyed);
    EXPECT_EQ(WorkersLeft(), 0u);
}

// A lesson started again over what an earlier start left reads it back first: the row hears
// how far the check is (WM_DOWN_CHECKING, never stored: a restart checks again), then the
// download's own percent.
TEST_F(RecordedLessonQueueTest, TheCheckOfWhatTheCacheHoldsReachesTheRowUnstored) {
    AddLesson("lesson-c", "401");
    ASSERT_EQ(Fakes().size(), 1u);
    FakeVodDownload& fake = *Fakes().back();
    fake.Emit(VODDOWNLOAD_RUNNING, 1, 0);
    for (const int percent : {0, 37, 100}) {
        fake.Emit(VODDOWNLOAD_CHECKING, percent, 0);
        ASSERT_TRUE(PumpUntilCount(WM_DOWN_CHECKING, "lesson-c", percent, 1, "the check"));
    }
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-c", 37), 0);
    EXPECT_LE(CDbManager::GetInstance()->GetDownloadRecord("lesson-c").down_curr_percent, 1);
    fake.Emit(VODDOWNLOAD_RUNNING, 45, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-c", 45, 1, "the download's percent"));
    EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord("lesson-c").down_curr_percent, 45);
    CDownManager::RemoveDownNow("lesson-c");
}

// After a restart the downloads page builds the row from the stored record; a recorded
// lesson's size is unknown there, so its row showed 0 % although the cache held part of it.
TEST_F(RecordedLessonQueueTest, RunningPercentIsKeptWithTheRecordForTheRowAfterARestart) {
    AddLesson("lesson-k", "400");
    ASSERT_EQ(Fakes().size(), 1u);
    FakeVodDownload& fake = *Fakes().back();
    fake.Emit(VODDOWNLOAD_RUNNING, 33, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-k", 33, 1, "the running percent"));
    CDbManager* db = CDbManager::GetInstance();
    EXPECT_EQ(db->GetDownloadRecord("lesson-k").down_curr_percent, 33);
    // The library repeats a percent many times: a repeat is shown but never goes to the
    // database (the row changed behind the task's back shows it), a new percent does.
    DownloadRecord behind = db->GetDownloadRecord("lesson-k");
    behind.down_curr_percent = 10;
    db->SaveDownloadRecord(behind);
    fake.Emit(VODDOWNLOAD_RUNNING, 33, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-k", 33, 2, "the repeated percent"));
    EXPECT_EQ(db->GetDownloadRecord("lesson-k").down_curr_percent, 10);
    fake.Emit(VODDOWNLOAD_RUNNING, 34, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-k", 34, 1, "the next percent"));
    EXPECT_EQ(db->GetDownloadRecord("lesson-k").down_curr_percent, 34);
    fake.Emit(VODDOWNLOAD_RUNNING, 33, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-k", 33, 3, "a percent back"));
    EXPECT_EQ(db->GetDownloadRecord("lesson-k").down_curr_percent, 33);
    // A pause shows -1 and keeps the stored share.
    CDownManager::PauseDownloading(L"lesson-k");
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-k", -1), 1);
    EXPECT_EQ(db->GetDownloadRecord("lesson-k").down_curr_percent, 33);
    CDownManager::RemoveDownNow("lesson-k");

    // What is stored, record by record.
    DownloadRecord open;
    open.uid = "uid-open";
    open.fileName = "a.gr";
    open.filePath = DownloadFolder() + "a.gr";
    open.down_curr_percent = 20;
    DownloadRecord done = open;
    done.uid = "uid-done";
    done.fileStatus = 1;
    done.down_curr_percent = 100;
    db->SaveDownloadRecord(open);
    db->SaveDownloadRecord(done);
    const struct {
        const char* uid;
        int percent;
        bool stored;
        int after;
    } cases[] = {
        {"uid-open", 21, true, 21},   {"uid-open", 21, false, 21},  // unchanged: no write
        {"uid-open", 5, true, 5},     // a cache lost since counts again from its own share
        {"uid-open", -1, false, 5},   {"uid-open", 0, false, 5},    {"uid-open", 100, false, 5},
        {"uid-done", 40, false, 100}, {"uid-gone", 40, false, -1},  {"", 40, false, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoreShownPercent(c.uid, c.percent), c.stored) << c.uid << " " << c.percent;
        const DownloadRecord record = db->GetDownloadRecord(c.uid);
        EXPECT_EQ(record.uid.empty() ? -1 : record.down_curr_percent, c.after) << c.uid;
    }
    EXPECT_EQ(db->GetDownloadRecord("uid-done").fileStatus, 1);
}

TEST_F(RecordedLessonQueueTest, FailedRenameOrErrorKeepsTheRecordUnfinishedAndFreesThePlace) {
    AddLesson("no-rename", "200");
    AddLesson("error", "201");
    AddLesson("bad-id", "../201");  // refused before the library is asked
    ASSERT_EQ(Fakes().size(), 3u);
    // A folder where the file should go: the rename cannot replace it.
    ASSERT_TRUE(CreateDirectoryRecursively(
        UTF8ToUTF16(CDbManager::GetInstance()->GetDownloadRecord("no-rename").filePath + "/x")));
    ASSERT_TRUE(WriteFile(DownloadFolder() + "200.gr", "data"));
    Fakes()[0]->Emit(VODDOWNLOAD_FIHISH, 100, 0);
    Fakes()[1]->Emit(VODDOWNLOAD_ERROR, 30, 20015);
    ASSERT_TRUE(PumpUntil([&] { return Count(WM_DOWN_PROGRESS, "", -1) == 3; },
                          "three stopped tasks"));
    EXPECT_EQ(Count(WM_DOWN_END), 0);
    for (const char* uid : {"no-rename", "error", "bad-id"}) {
        EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord(uid).fileStatus, 0) << uid;
        EXPECT_EQ(CDownManager::GetDownTaskState(uid), -1) << uid;
    }
    EXPECT_TRUE(Fakes()[1]->destroyed);
    EXPECT_TRUE(Fakes()[2]->calls.empty());  // the library never saw the bad id
    EXPECT_EQ(CDownManager::DownloadingCountForTesting(), 0u);
}

// A resumed lesson's file is simply not there yet (the library puts it in place when it is
// whole): its resume says so at information level, and only a stored file that is really gone
// (a finished lesson's, or one whose folder went) is warned about.
TEST_F(RecordedLessonQueueTest, AResumeWhoseFileIsNotWrittenYetSaysSoWithoutAWarning) {
    std::mutex mutex;
    std::vector<std::pair<oxla_log::Severity, std::string>> lines;
    oxla_log::SetRecordObserverForTesting(
        [&](const oxla_log::RecordForTesting& record) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(record.severity, record.message);
        },
        oxla_log::verbose);
    struct Row {
        const char* uid;
        int fileStatus;
        const char* folder;  // of the stored path, under the download folder ("": itself)
        bool warned;
    };
    const Row rows[] = {{"unfinished", 0, "", false},
                        {"finished-gone", 1, "", true},
                        {"folder-gone", 0, "gone/", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.uid);
        DownloadRecord stored;
        stored.uid = row.uid;
        stored.fileName = std::string(row.uid) + ".mp4";
        stored.filePath = DownloadFolder() + row.folder + row.uid + ".mp4";
        stored.videoProvider = 2;
        stored.liveDownId = "600";
        stored.fileStatus = row.fileStatus;
        CDbManager::GetInstance()->SaveDownloadRecord(stored);
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.clear();
        }
        AddLesson(row.uid, "600");
        std::lock_guard<std::mutex> lock(mutex);
        int warnings = 0;
        int resumes = 0;
        for (const auto& [severity, message] : lines) {
            if (message.find("DownLoad Folder in Database is not available") != std::string::npos) {
                ++warnings;
                EXPECT_EQ(severity, oxla_log::warning);
            }
            if (message.find("resume down_id:[" + std::string(row.uid) + "]") !=
                std::string::npos) {
                ++resumes;
                EXPECT_EQ(severity, oxla_log::info) << message;
                EXPECT_NE(message.find("put in place when the lesson is whole"), std::string::npos)
                    << message;
            }
        }
        EXPECT_EQ(warnings, row.warned ? 1 : 0);
        EXPECT_EQ(resumes, row.warned ? 0 : 1);
    }
    oxla_log::SetRecordObserverForTesting(nullptr);
    // The tasks end, and their places go back to the queue.
    ASSERT_EQ(Fakes().size(), 3u);
    for (const auto& fake : Fakes()) {
        fake->Emit(VODDOWNLOAD_ERROR, 0, 10001);
    }
    ASSERT_TRUE(PumpUntil([&] { return Count(WM_DOWN_PROGRESS, "", -1) == 3; },
                          "three stopped tasks"));
}

// Removing a half-downloaded recorded lesson deletes the bytes it has: the running one's and,
// after a restart of the program, the one that only has its stored row and cache folder.
TEST_F(RecordedLessonQueueTest, RemoveDeletesTheCacheFolderOfRunningAndStoredLessons) {
    AddLesson("running", "500");
    ASSERT_EQ(Fakes().size(), 1u);
    const std::string target = CDbManager::GetInstance()->GetDownloadRecord("running").filePath;
    const std::string runningCache = CGrDownLoadManager::CacheFolderFor(target, "running");
    EXPECT_TRUE(Called(*Fakes()[0], "SetCachePath " + runningCache));
    ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(runningCache)));
    ASSERT_TRUE(WriteFile(runningCache + "/v1.flv", "partial"));

    DownloadRecord stored;
    stored.uid = "stored";
    stored.fileName = "stored.mp4";
    stored.filePath = DownloadFolder() + "stored.mp4";
    stored.videoProvider = 2;
    stored.liveDownId = "501";
    stored.fileStatus = 0;
    CDbManager::GetInstance()->SaveDownloadRecord(stored);
    const std::string storedCache = CGrDownLoadManager::CacheFolderFor(stored.filePath, "stored");
    ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(storedCache)));
    ASSERT_TRUE(WriteFile(storedCache + "/v1.flv", "partial"));
    ASSERT_TRUE(WriteFile(DownloadFolder() + "501.gr", "packing"));

    CDownManager::RemoveDownNow("running");
    CDownManager::RemoveDownNow("stored");
    EXPECT_TRUE(Called(*Fakes()[0], "CancelDownload"));
    EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(runningCache), true));
    EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(storedCache), true));
    EXPECT_FALSE(FilePathIsExist(UTF8ToUTF16(DownloadFolder() + "501.gr"), false));
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord("stored").uid.empty());
}

TEST_F(RecordedLessonQueueTest, PauseShowsMinusOneAndResumeStartsAfterCancellingTheOldObject) {
    AddLesson("lesson-p", "300");
    ASSERT_EQ(Fakes().size(), 1u);
    FakeVodDownload* first = Fakes()[0].get();
    CDownManager::PauseDownloading(L"lesson-p");
    EXPECT_TRUE(Called(*first, "PauseDownload"));
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-p", -1), 1);
    AddLesson("lesson-p", "300");
    // Late reports of the paused object, even a finish, change nothing.
    ASSERT_TRUE(WriteFile(DownloadFolder() + "300.gr", "partial"));
    first->Emit(VODDOWNLOAD_RUNNING, 70, 0);
    first->Emit(VODDOWNLOAD_FIHISH, 100, 0);
    ASSERT_EQ(Fakes().size(), 2u);
    EXPECT_TRUE(Called(*first, "CancelDownload"));  // frees the cache folder for the new one
    EXPECT_FALSE(first->destroyed);  // its late reports may still be on their way
    EXPECT_TRUE(Called(*Fakes()[1], "StartDownload"));
    Fakes()[1]->Emit(VODDOWNLOAD_RUNNING, 12, 0);
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, "lesson-p", 12, 1, "the new object's percent"));
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-p", 70), 0);
    EXPECT_EQ(Count(WM_DOWN_END, "lesson-p"), 0);
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "lesson-p", -1), 1);  // the pause's own
    EXPECT_EQ(CDownManager::GetDownTaskState("lesson-p"), 0);
    EXPECT_FALSE(first->destroyed);
    CDownManager::RemoveDownNow("lesson-p");  // its place is not left to the next test
    EXPECT_EQ(CDownManager::GetDownTaskState("lesson-p"), -1);
}

}  // namespace
}  // namespace oxla_download::test
