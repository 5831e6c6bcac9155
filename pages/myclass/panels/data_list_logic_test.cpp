// The class data list window's decisions: rows of a lesson's data files (uid, address, disk
// name), the teacher request and its reply check, the row button's clicks and the queued task.
#include "data_list_logic.h"

#include <gtest/gtest.h>

namespace {

BigClassDataItem Item(int64_t id, const std::string& filename, const std::string& url) {
    BigClassDataItem item;
    item.id = id;
    item.filename = filename;
    item.url = url;
    return item;
}

TEST(DataListLogicTest, RowsCarryUidFoldedAddressAndSafeName) {
    const std::vector<DataListRow> rows = BuildDataListRows(
        {Item(41, "讲义.pdf", "group1///M00//01/a.pdf"), Item(42, "b.docx", "/group1/b.docx"),
         Item(4294967297, "c.pdf", "c.pdf")},
        "http://tu.example");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].uid, "big41");
    EXPECT_EQ(rows[0].label, "讲义.pdf");
    EXPECT_EQ(rows[0].fileName, "讲义.pdf");
    // Runs of two or three slashes fold to one; a leading slash gets no second one.
    EXPECT_EQ(rows[0].fileUrl, "http://tu.example/group1/M00/01/a.pdf");
    EXPECT_EQ(rows[1].fileUrl, "http://tu.example/group1/b.docx");
    // The whole 64-bit id, as the lessons' uids: 2^32 + 1 is not file 1's download.
    EXPECT_EQ(rows[2].uid, "big4294967297");
    EXPECT_TRUE(BuildDataListRows({}, "http://tu.example").empty());
    // No url, no address (a click on its "下载" then does nothing).
    EXPECT_EQ(BuildDataListRows({Item(5, "x.pdf", "")}, "http://tu.example")[0].fileUrl, "");
}

TEST(DataListLogicTest, ServiceNamesThatCannotBeStoredLeaveTheRowWithoutAName) {
    const std::pair<const char*, const char*> cases[] = {
        {"../../.bashrc", ".._.._.bashrc"},  // separators become "_": one name, in the folder
        {"a/b\\c:d.pdf", "a_b_c_d.pdf"},
        {"  notes.pdf ", "notes.pdf"},
        {"..", ""},
        {".", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& [given, stored] : cases) {
        const auto rows = BuildDataListRows({Item(1, given, "x.pdf")}, "http://t");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].fileName, stored) << given;
        EXPECT_EQ(rows[0].label, given);  // shown as the service wrote it
        const std::optional<LessonDownloadTask> task = DataListTask(rows[0], "/home/u/download/");
        EXPECT_EQ(task.has_value(), !std::string(stored).empty()) << given;
    }
}

TEST(DataListLogicTest, TaskHasTheQueueFieldsOfAPlainFile) {
    DataListRow row{"讲义.pdf", "big41", "讲义.pdf", "http://t/a.pdf"};
    const std::optional<LessonDownloadTask> task = DataListTask(row, "/home/u/download");
    ASSERT_TRUE(task);
    EXPECT_EQ(task->uid, "big41");
    EXPECT_EQ(task->fileName, "讲义.pdf");
    EXPECT_EQ(task->fileUrl, "http://t/a.pdf");
    EXPECT_EQ(task->scheduleSerialNum, "");
    EXPECT_EQ(task->lectureSerialNum, "");
    EXPECT_EQ(task->currentScheduleId, 0);
    EXPECT_EQ(task->isStandardClass, 0);
    EXPECT_EQ(task->videoProvider, 1);
    EXPECT_EQ(task->liveDownId, "");
}

TEST(DataListLogicTest, DownloadedNeedsRecordFileAndFinishedStatus) {
    DownloadRecord record;
    record.uid = "big41";
    record.fileStatus = 1;
    EXPECT_TRUE(IsDataFileDownloaded(record, true));
    EXPECT_FALSE(IsDataFileDownloaded(record, false));
    record.fileStatus = 0;
    EXPECT_FALSE(IsDataFileDownloaded(record, true));
    EXPECT_FALSE(IsDataFileDownloaded(DownloadRecord{}, true));
}

TEST(DataListLogicTest, ClicksFollowTheButtonTextAndTheRecord) {
    const DataListRow withUrl{"a", "big1", "a.pdf", "http://t/a.pdf"};
    const DataListRow noUrl{"a", "big1", "a.pdf", ""};
    EXPECT_EQ(DecideDataListClick("打开", withUrl, true), DataListClick::kOpen);
    EXPECT_EQ(DecideDataListClick("打开", withUrl, false), DataListClick::kBackToDownload);
    EXPECT_EQ(DecideDataListClick("下载", withUrl, false), DataListClick::kDownload);
    EXPECT_EQ(DecideDataListClick("下载", noUrl, false), DataListClick::kNothing);
    EXPECT_EQ(DecideDataListClick("其他", withUrl, true), DataListClick::kNothing);
}

TEST(DataListLogicTest, TeacherRequestAddressAndParameters) {
    DownParameter lesson;
    lesson.classId = "501";
    lesson.skuId = 77;
    const TeacherRequest request = BuildTeacherRequest("http://k/api/", "10001", lesson);
    EXPECT_EQ(request.url, "http://k/api/privilege/getProUpParam");
    EXPECT_EQ(request.params, "userId=10001&platform=3&appType=999&classId=501&skuId=77");
}

TEST(DataListLogicTest, OnlyAnExactSuccessReplyGivesThePicture) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"state":0,"stateInfo":"SUCCESS","resInfo":{"smallImg":"http://p/t.png"}})",
         "http://p/t.png"},
        {R"({"state":0,"stateInfo":"success","resInfo":{"smallImg":"http://p/t.png"}})", ""},
        {R"({"stateInfo":"SUCCESS","resInfo":{"smallImg":"http://p/t.png"}})", ""},
        {R"({"state":"0","stateInfo":"SUCCESS","resInfo":{"smallImg":"http://p/t.png"}})", ""},
        {R"({"state":1,"stateInfo":"SUCCESS","resInfo":{"smallImg":"http://p/t.png"}})", ""},
        {R"({"state":0,"stateInfo":"SUCCESS"})", ""},
        {R"({"state":0,"stateInfo":"SUCCESS","resInfo":{"smallImg":""}})", ""},
        {R"({"state":0,"stateInfo":"SUCCESS","resInfo":{"smallImg":5}})", ""},
        {R"([{"state":0}])", ""},
        {"", ""},
        {"not json", ""},
    };
    for (const auto& [reply, picture] : cases) {
        EXPECT_EQ(ParseTeacherReply(reply).value_or(""), picture) << reply;
    }
}

TEST(DataListLogicTest, ResultNamesAndStatusUids) {
    EXPECT_EQ(RouteDataListResult("loadClassTeacherInfo"), DataListResult::kTeacherInfo);
    EXPECT_EQ(RouteDataListResult("DownloadTeacherHeaderImage"), DataListResult::kTeacherImage);
    EXPECT_EQ(RouteDataListResult("SetButtonStatus"), DataListResult::kSetButtonStatus);
    EXPECT_EQ(RouteDataListResult("setbuttonstatus"), DataListResult::kOther);
    EXPECT_TRUE(IsDataListUid("big1"));
    EXPECT_EQ(DataListUid(2147483648), "big2147483648");  // not "big-2147483648"
    EXPECT_FALSE(IsDataListUid("big"));
    EXPECT_FALSE(IsDataListUid("ppt41"));
}

}  // namespace
