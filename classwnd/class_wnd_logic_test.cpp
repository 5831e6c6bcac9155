// The class window's decisions: the option of a tab index, and the recorded lesson's completion
// over real files in a temporary folder.
#include "class_wnd_logic.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "download/down_messages.h"
#include "oxla_testing/temp_dir.h"

namespace {

using oxla_testing::ReadFile;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

TEST(ClassWndTabsTest, IndexSelectsItsOptionAndEveryOtherValueTheClasses) {
    const std::pair<int, const char*> cases[] = {
        {0, "opn_learn"}, {1, "opn_course"}, {2, "opn_video"}, {3, "opn_down"},
        {4, "opn_course"}, {7, "opn_course"}, {-1, "opn_course"}};
    for (const auto& [index, option] : cases) EXPECT_STREQ(OptionOfTab(index), option) << index;
    EXPECT_EQ(TabOfOption("opn_message"), 4);
    EXPECT_EQ(TabOfOption("opn_down_loading"), -1);
}

int FailCrossDevice(const char*, const char*) {
    errno = EXDEV;
    return -1;
}

class RecordedLessonTest : public ::testing::Test {
protected:
    DownloadRecord Row() {
        DownloadRecord row;
        row.uid = "lve101";
        row.filePath = dir.Path("lesson.gr");
        row.videoProvider = 2;
        row.liveDownId = "123";
        row.fileStatus = 0;
        return row;
    }
    TempDir dir{"classwnd_logic"};
};

TEST_F(RecordedLessonTest, FinishedRecordingIsMovedOntoTheRowsFileAndTheRowFinished) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording-bytes"));
    ASSERT_TRUE(WriteFile(dir.Path("lesson.gr"), "stale"));  // a file there is replaced
    DownloadRecord row = Row();
    EXPECT_EQ(CompleteRecordedLesson(row, DOWN_END_FINISHED, "2026-12-3 4:5:6"),
              RecordingOutcome::kCompleted);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "recording-bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("123.gr")));
    EXPECT_EQ(row.fileStatus, 1);
    EXPECT_EQ(row.down_curr_percent, 100);
    EXPECT_EQ(row.totleSize, 15);
    EXPECT_EQ(row.fileTime, "2026-12-3 4:5:6");
}

TEST_F(RecordedLessonTest, PlainFilesAndRemovedDownloadsAreNotTouched) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording-bytes"));
    DownloadRecord plain = Row();
    plain.videoProvider = 1;
    EXPECT_EQ(CompleteRecordedLesson(plain, DOWN_END_FINISHED, "t"),
              RecordingOutcome::kNotARecording);
    DownloadRecord removed = Row();
    EXPECT_EQ(CompleteRecordedLesson(removed, DOWN_END_REMOVED, "t"),
              RecordingOutcome::kNotARecording);
    DownloadRecord missing = Row();
    missing.uid.clear();  // no row in the database
    EXPECT_EQ(CompleteRecordedLesson(missing, DOWN_END_FINISHED, "t"),
              RecordingOutcome::kNotARecording);
    EXPECT_TRUE(std::filesystem::exists(dir.Path("123.gr")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("lesson.gr")));
    EXPECT_EQ(removed.fileStatus, 0);
}

TEST_F(RecordedLessonTest, FailedMoveLeavesTheRowUnfinished) {
    DownloadRecord row = Row();  // no 123.gr: the rename fails
    EXPECT_EQ(CompleteRecordedLesson(row, DOWN_END_FINISHED, "t"), RecordingOutcome::kFailed);
    EXPECT_EQ(row.fileStatus, 0);
    EXPECT_NE(row.down_curr_percent, 100);
    EXPECT_TRUE(row.fileTime.empty());
}

TEST_F(RecordedLessonTest, RecordingIdThatNamesAnotherFolderIsRefused) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.Path("sub")));
    ASSERT_TRUE(WriteFile(dir.Path("secret.gr"), "not a recording"));
    DownloadRecord row = Row();
    row.filePath = dir.Path("sub/lesson.gr");
    row.liveDownId = "../secret";
    EXPECT_EQ(RecordingFileOf(row), "");
    EXPECT_EQ(CompleteRecordedLesson(row, DOWN_END_FINISHED, "t"), RecordingOutcome::kFailed);
    EXPECT_TRUE(std::filesystem::exists(dir.Path("secret.gr")));
    EXPECT_FALSE(std::filesystem::exists(dir.Path("sub/lesson.gr")));
}

TEST_F(RecordedLessonTest, RowTheQueueCompletedAlreadyIsLeftAsItIs) {
    ASSERT_TRUE(WriteFile(dir.Path("lesson.gr"), "whole"));
    DownloadRecord row = Row();
    row.fileStatus = 1;
    row.fileTime = "earlier";
    EXPECT_EQ(CompleteRecordedLesson(row, DOWN_END_FINISHED, "t"),
              RecordingOutcome::kAlreadyComplete);
    EXPECT_EQ(row.fileTime, "earlier");
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "whole");
}

TEST_F(RecordedLessonTest, MoveAcrossFileSystemsCopiesAndRemovesTheSource) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording-bytes"));
    DownloadRecord row = Row();
    EXPECT_EQ(CompleteRecordedLesson(row, DOWN_END_FINISHED, "t", &FailCrossDevice),
              RecordingOutcome::kCompleted);
    EXPECT_EQ(ReadFile(dir.Path("lesson.gr")), "recording-bytes");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("123.gr")));
}

TEST_F(RecordedLessonTest, CopyThatCannotBeWrittenLeavesTheRecordingAndTheRowUnfinished) {
    ASSERT_TRUE(WriteFile(dir.Path("123.gr"), "recording-bytes"));
    ASSERT_TRUE(std::filesystem::create_directory(dir.Path("lesson.gr")));  // no file goes there
    DownloadRecord row = Row();
    EXPECT_EQ(CompleteRecordedLesson(row, DOWN_END_FINISHED, "t", &FailCrossDevice),
              RecordingOutcome::kFailed);
    EXPECT_EQ(row.fileStatus, 0);
    EXPECT_EQ(ReadFile(dir.Path("123.gr")), "recording-bytes");
}

}  // namespace
