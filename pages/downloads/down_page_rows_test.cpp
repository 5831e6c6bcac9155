// The downloads page's row records, launch choice and the store of a stopped task, the last
// over a real database file.
#include "down_page_rows.h"

#include <gtest/gtest.h>

#include "oxla_testing/temp_dir.h"

namespace {

using down_page::FileLaunch;

// Each case gives current and total bytes, the stored percent and the queue answer, and expects
// the percent, size text and begin button. The ".PPTX" name checks that the icon lookup falls to
// the default for an upper-case extension.
TEST(DownPageRowsTest, UnfinishedRowShowsPercentSizeAndButtonsByQueueState) {
    const struct {
        int64_t curr, total;
        int stored, state;
        int percent;
        const char* size;
        bool begin;
    } cases[] = {
        {0, 0, 37, -1, 37, "( - )", true},         // size unknown: the stored percent
        {512, 2048, 0, 0, 25, "2.00KB", false},    // running
        {2047, 2048, 0, 2, 99, "2.00KB", false},   // waiting: truncated, not rounded
        {4096, 2048, 0, -1, 100, "2.00KB", true},  // more than the size: held at 100
        {-5, 2048, 0, 7, 0, "2.00KB", true},       // a negative count is not shown
        {0, -1, 130, -1, 100, "( - )", true},
    };
    for (const auto& c : cases) {
        DownloadRecord record;
        record.uid = "uid-1";
        record.fileName = "课件.PPTX";
        record.currSize = c.curr;
        record.totleSize = c.total;
        record.down_curr_percent = c.stored;
        // The queue answer affects only showBegin; percent and size come from the record alone.
        const down_page::UnfinishedRow row = down_page::MakeUnfinishedRow(record, c.state);
        // The failure messages name the case by its byte counts.
        EXPECT_EQ(row.percent, c.percent) << c.curr << "/" << c.total;
        EXPECT_EQ(row.sizeText, c.size) << c.curr << "/" << c.total;
        EXPECT_EQ(row.showBegin, c.begin) << c.state;
        // The icon table compares the extension exactly.
        EXPECT_EQ(row.typeIcon, "file='Default_Ex_default.png' dest='0,10,16,30'");
    }
}

TEST(DownPageRowsTest, FinishedRowCarriesPathFolderAndIcon) {
    DownloadRecord record;
    record.uid = "uid-2";
    record.fileName = "第1课.v2.pdf";
    record.filePath = "/data/dl/第1课.v2.pdf";
    record.fileTime = "2026-1-2 3:04:05";
    // 1536 bytes, which FormatFileSize writes as "1.50KB".
    record.totleSize = 1536;
    const down_page::FinishedRow row = down_page::MakeFinishedRow(record);
    // The folder keeps its trailing separator.
    EXPECT_EQ(row.folder, "/data/dl/");
    EXPECT_EQ(row.sizeText, "1.50KB");
    EXPECT_EQ(row.typeIcon, "file='Default_Ex_pdf.png' dest='0,10,16,30'");
    // Backslash paths split the same way. A bare name has no folder, and a name without a dot has
    // no extension.
    EXPECT_EQ(down_page::FolderOfPath("C:\\dl\\a.gr"), "C:\\dl\\");
    EXPECT_EQ(down_page::FolderOfPath("a.gr"), "");
    EXPECT_EQ(down_page::FileExtensionOf("noext"), "");
}

// The extension decides and case does not matter: .gr and .GR both replay. Executables, scripts,
// archives and files with no extension only show their folder. Only the last extension counts, so
// ".ccr.zip" opens as a document.
TEST(DownPageRowsTest, LaunchFollowsTheExtensionAndNeverRunsOtherFiles) {
    const std::pair<const char*, FileLaunch> cases[] = {
        {"/d/lesson.gr", FileLaunch::kReplayPlayer},   {"/d/LESSON.GR", FileLaunch::kReplayPlayer},
        {"/d/other.ccr", FileLaunch::kOtherPlayer},    {"/d/notes.pdf", FileLaunch::kOpenDocument},
        {"/d/slides.pptx", FileLaunch::kOpenDocument}, {"/d/clip.mp4", FileLaunch::kOpenDocument},
        {"/d/setup.exe", FileLaunch::kShowFolder},     {"/d/run.sh", FileLaunch::kShowFolder},
        {"/d/archive.rar", FileLaunch::kShowFolder},   {"/d/noext", FileLaunch::kShowFolder},
        {"/d/第2课--回放.ccr.zip", FileLaunch::kOpenDocument},
        {"/d.pdf/noext", FileLaunch::kShowFolder},  // a dot in the folder is no extension
    };
    for (const auto& [path, launch] : cases) {
        EXPECT_EQ(down_page::LaunchForFile(path), launch) << path;
    }
}

// Every cause the engine reports has its words, and what the row shows of them.
TEST(DownPageRowsTest, EachFailureCauseHasItsWords) {
    using Cause = oxla_download::DownloadFailureCause;
    // Each case pairs a failure with its full text and the label FailureLabel makes of that text.
    const struct {
        oxla_download::DownloadFailure failure;
        std::wstring text, label;
    } cases[] = {
        {{Cause::kNone}, L"", L""},
        {{Cause::kFileNotWritable}, L"下载失败：文件无法写入", L"下载失败：文件无法写入"},
        {{Cause::kFolderNotWritable}, L"下载失败：保存的路径不合法", L"下载失败：保存的路径不合法"},
        {{Cause::kDiskFull}, L"下载失败：磁盘空间不足", L"下载失败：磁盘空间不足"},
        {{Cause::kSizeCeiling}, L"下载失败：文件大小超出上限", L"下载失败：文件大小超出上限"},
        {{Cause::kServerRefused, 404}, L"下载失败：服务器错误 404", L"下载失败：服务器错误 404"},
        {{Cause::kServerRefused, 503}, L"下载失败：服务器错误 503", L"下载失败：服务器错误 503"},
        {{Cause::kNoConnection}, L"下载失败：无法连接服务器", L"下载失败：无法连接服务器"},
        {{Cause::kIncomplete}, L"下载失败：文件不完整", L"下载失败：文件不完整"},
        {{Cause::kReplyMismatch}, L"下载失败：服务器发来的数据不符",
         L"下载失败：服务器发来的数据不符"},
        {{Cause::kConnectionBroken}, L"下载失败：网络中断", L"下载失败：网络中断"},
        {{Cause::kRecordingLibrary, 20015}, L"下载失败：网络错误 [Network Connection Lost] ",
         L"下载失败：网络错误"},
    };
    for (const auto& c : cases) {
        const std::wstring text = down_page::DownloadFailureText(c.failure);
        // The cause's number tags a failing case in the output.
        EXPECT_TRUE(text == c.text) << static_cast<int>(c.failure.cause);
        EXPECT_TRUE(down_page::FailureLabel(text) == c.label) << static_cast<int>(c.failure.cause);
    }
}

// The cases are a bracketed detail with a trailing space, a short text kept whole, a long text cut
// to 15 characters plus the ellipsis, and an empty text.
TEST(DownPageRowsTest, FailureLabelKeepsTheFewWordsBeforeTheDetail) {
    const struct {
        std::wstring text, label;
    } cases[] = {
        {L"下载失败：网络错误 [Network Connect Error] ", L"下载失败：网络错误"},
        {L"下载失败：服务器错误 404", L"下载失败：服务器错误 404"},
        {L"下载失败：这是一段很长很长很长很长的原因", L"下载失败：这是一段很长很长很长…"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(down_page::FailureLabel(c.text), c.label);
        // The length limit is checked for every case, not only the one that is cut.
        EXPECT_LE(down_page::FailureLabel(c.text).size(), down_page::kFailureWords);
    }
}

// Three characters is the boundary: three are rejected and four accepted.
TEST(DownPageRowsTest, UidsOfThreeCharactersOrFewerAreNotRows) {
    EXPECT_FALSE(down_page::IsRowUid(""));
    EXPECT_FALSE(down_page::IsRowUid("lve"));
    EXPECT_TRUE(down_page::IsRowUid("lve1"));
}

// Regression: a task removed while its transfer was still stopping reports -1 afterwards; the
// store on -1 wrote the removed record back, and the unfinished list showed it again.
TEST(DownPageRowsTest, StoppedTaskIsStoredOnlyWhileItsRecordExistsUnfinished) {
    // The database file lives in this temporary folder.
    oxla_testing::TempDir dir("oxla_down_rows");
    CDbManager* db = CDbManager::GetInstance();
    db->ResetForTesting();  // an earlier test's database may be open (and its folder gone)
    // Points the singleton database at a data folder inside the temporary folder, for user "1001".
    db->SetUser(dir.Path("data"), "1001");
    DownloadRecord running;
    running.uid = "uid-run";
    running.fileName = "a.bin";
    running.filePath = dir.Path("a.bin");
    // -1 marks the running record. The finished copy below shares its fields except uid and
    // status.
    running.fileStatus = -1;
    DownloadRecord finished = running;
    finished.uid = "uid-done";
    finished.fileStatus = 1;
    db->SaveDownloadRecord(running);
    db->SaveDownloadRecord(finished);

    // The unfinished record is written back with status 0.
    EXPECT_TRUE(down_page::StoreStoppedDownload("uid-run"));
    EXPECT_EQ(db->GetDownloadRecord("uid-run").fileStatus, 0);
    // The finished record is refused and keeps status 1.
    EXPECT_FALSE(down_page::StoreStoppedDownload("uid-done"));
    EXPECT_EQ(db->GetDownloadRecord("uid-done").fileStatus, 1);
    // Neither a missing uid nor an empty one is stored; the checks below show that no record was
    // created for either.
    EXPECT_FALSE(down_page::StoreStoppedDownload("uid-gone"));
    EXPECT_FALSE(down_page::StoreStoppedDownload(""));
    EXPECT_TRUE(db->GetDownloadRecord("uid-gone").uid.empty());
    EXPECT_TRUE(db->GetDownloadRecord("").uid.empty());
    // Only uid-run is unfinished now, and this is the list the page rebuilds its unfinished rows
    // from.
    EXPECT_EQ(db->GetUnfinishedDownloads().size(), 1u);
    db->ResetForTesting();  // the folder goes with this test
}

}  // namespace
