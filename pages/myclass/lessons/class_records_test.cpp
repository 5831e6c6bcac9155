// Class records and the class list: the reply read into records, what a list reply does to
// the page, and the class-list menu's layout.
#include <gtest/gtest.h>

#include "class_list_logic.h"
#include "pages/common/class_records.h"
#include "jsonsafe/parse.h"
#include "app/string_cipher.h"

namespace {

Json::Value Json(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(jsonsafe::Parse(text, &value)) << text;
    return value;
}

TEST(ParseClassInfoTest, HiddenClassesAreLeftOutAndFieldsKeepTheirWidths) {
    const auto classes = ParseClassInfo(1700000000123, Json(R"([
      {"isShow":0,"classStudentId":9007199254740993,"classNo":"A1","classTypeTitle":"Math",
       "dropOutEndDate":-1,"approveDate":4294967296,"hasTodayCourse":true,"skuId":"77",
       "sobot":{"hasService":1,"robotId":"r9"},"hasService":2,
       "teacherInfo":[{"teacherName":"T1","teacherPicUrl":"p1"},{"teacherName":"T2"}]},
      {"isShow":1,"classStudentId":2},
      {"isShow":0,"classStudentId":3,"teacherInfo":{"teacherName":"not an array"}}])"));
    ASSERT_EQ(classes.size(), 2u);
    const ClassInfo& first = classes[0];
    EXPECT_EQ(first.timeStamp, 1700000000123);
    EXPECT_EQ(first.classStudentId, 9007199254740993);  // above 2^53: no detour through double
    EXPECT_EQ(first.dropOutEndDate, -1);
    EXPECT_EQ(first.approveDate, 0);  // a 32-bit field: out of range reads as 0
    EXPECT_EQ(first.hasTodayCourse, 1);
    EXPECT_EQ(first.skuId, 77);
    EXPECT_EQ(first.sobot.hasService, 1);
    EXPECT_EQ(first.sobot.robotId, "r9");
    EXPECT_EQ(first.hasService, 2);
    ASSERT_EQ(first.teacherInfo.size(), 2u);
    EXPECT_EQ(first.teacherInfo[1], (TeacherInfo{"T2", ""}));
    EXPECT_EQ(first.cs, COxlaCryptDes::EncryptWithClientKey("9007199254740993"));
    EXPECT_FALSE(first.shortInfoLoaded);
    EXPECT_EQ(classes[1].classStudentId, 3);
    EXPECT_TRUE(classes[1].teacherInfo.empty());
    EXPECT_EQ(classes[1].sobot, SobotInfo{});
}

TEST(ParseClassInfoTest, CsFollowsTheConfiguredKeyAndCoversIdZero) {
    const std::string before = ParseClassInfo(0, Json(R"([{"classStudentId":0}])"))[0].cs;
    EXPECT_EQ(before, COxlaCryptDes::EncryptText("0", kDefaultStringCipherKey));
    SetStringCipherKey("0123456789abcdef0123456789abcdef");
    const std::string after = ParseClassInfo(0, Json(R"([{"classStudentId":0}])"))[0].cs;
    SetStringCipherKey(kDefaultStringCipherKey);
    EXPECT_FALSE(after.empty());
    EXPECT_NE(before, after);
}

TEST(ParseClassInfoTest, CopiesAreIndependent) {
    ClassInfo original = ParseClassInfo(0, Json(R"([{"classNo":"A","teacherInfo":[{}]}])"))[0];
    ClassInfo copy = original;
    copy.classNo = "B";
    copy.teacherInfo.clear();
    EXPECT_EQ(original.classNo, "A");
    EXPECT_EQ(original.teacherInfo.size(), 1u);
}

TEST(ParseClassInfoTest, MistypedAndHostileElementsNeverThrow) {
    for (const char* text :
         {R"({"a":1})", "[1,\"x\",null,[]]",
          R"([{"classStudentId":"12x","classId":1e300,"type":"6","classNo":{"a":1},
               "needPayNextTerms":"yes","teacherInfo":[1,"x"],"sobot":[1]}])",
          R"([{"classStudentId":18446744073709551615,"courseType":99999999999}])"}) {
        SCOPED_TRACE(text);
        const auto classes = ParseClassInfo(0, Json(text));
        for (const ClassInfo& c : classes) {
            EXPECT_EQ(c.classStudentId, 0);
            EXPECT_EQ(c.courseType, 0);
            EXPECT_EQ(c.classId, 0);
        }
    }
    EXPECT_EQ(ParseClassInfo(0, Json(R"([{"type":"6"}])"))[0].type, 6);  // numeric text
}

TEST(ClassListBodyTest, TypesBelowZeroAreNull) {
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    EXPECT_EQ(Json::writeString(compact, ClassListBody(-1)), R"({"clientType":1,"courseType":null})");
    EXPECT_EQ(Json::writeString(compact, ClassListBody(3)), R"({"clientType":1,"courseType":3})");
}

using Kind = ClassListOutcome::Kind;

TEST(ReadClassListTest, RepliesTable) {
    const std::string two =
        R"({"code":200,"timeStamp":5,"result":[{"classStudentId":11,"classNo":"N1"},
                                                {"classStudentId":12,"classNo":"N2"}]})";
    struct Case {
        const char* name;
        std::string reply;
        bool firstLoad;
        int64_t current;
        Kind kind;
        int64_t chosen;
        bool options;
    } cases[] = {
        {"first load picks the first", two, true, 0, Kind::kSelectFirst, 11, true},
        {"refresh keeps the current", two, false, 12, Kind::kReloadCurrent, 12, true},
        {"refresh without current picks first", two, false, 0, Kind::kSelectFirst, 11, true},
        {"refresh of a gone class", two, false, 99, Kind::kCurrentGone, 0, true},
        {"one class without classNo", R"({"code":200,"result":[{"classStudentId":5}]})", true,
         0, Kind::kNoClass, 0, false},
        {"empty result", R"({"code":200,"result":[]})", true, 0, Kind::kNoClass, 0, false},
        {"result an object", R"({"code":200,"result":{}})", true, 0, Kind::kNoClass, 0, false},
        {"204", R"({"code":204})", true, 0, Kind::kNoInternet, 0, false},
        {"code 500", R"({"code":500})", true, 0, Kind::kOtherCode, 0, false},
        {"code as text", R"({"code":"204"})", true, 0, Kind::kNoInternet, 0, false},
        {"empty", "", true, 0, Kind::kFailed, 0, false},
        {"not JSON", "<html>", true, 0, Kind::kFailed, 0, false},
        {"an array", "[1]", true, 0, Kind::kFailed, 0, false},
        {"code huge", R"({"code":1e40,"result":[{"classNo":"x"}]})", true, 0, Kind::kOtherCode,
         0, false},
        {"deep nesting", std::string(100000, '['), true, 0, Kind::kFailed, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ClassListOutcome out = ReadClassList(c.reply, c.firstLoad, c.current);
        EXPECT_EQ(out.kind, c.kind);
        EXPECT_EQ(out.chosen.classStudentId, c.chosen);
        EXPECT_EQ(out.showOptions, c.options);
    }
    EXPECT_TRUE(ReadClassList(two, true, 0).showLoadedPanel);
    EXPECT_FALSE(ReadClassList(two, false, 0).showLoadedPanel);
    EXPECT_EQ(ReadClassList(two, true, 0).chosen.timeStamp, 5);
}

TEST(ClassMenuTest, EmptyMenuIs260WideWithTheCourseTypesText) {
    const ClassMenuLayout menu = BuildClassMenu(1, {}, 900, 60, 980);
    ASSERT_EQ(menu.items.size(), 1u);
    EXPECT_EQ(menu.items[0].name, "class_name_menu_no_data");
    EXPECT_EQ(menu.items[0].text, "暂无专题课课程");
    EXPECT_FALSE(menu.items[0].mouseEnabled);
    EXPECT_EQ(menu.width, 260);
    EXPECT_EQ(menu.x, 640);
    EXPECT_EQ(menu.y, 60);
    EXPECT_TRUE(menu.centered);
    EXPECT_EQ(EmptyMenuText(3), "暂无赠送课程");
    EXPECT_EQ(EmptyMenuText(-1), "暂无系统班课程");
    EXPECT_EQ(EmptyMenuText(7), "暂无系统班课程");
}

TEST(ClassMenuTest, ScrollBarOnlyAbove402Pixels) {
    std::vector<ClassInfo> classes(10);  // 400 px
    classes[0].classStudentId = 4294967296 + 5;
    classes[0].classTypeTitle = "T";
    classes[0].classNo = "N";
    classes[0].skuId = 99;
    ClassMenuLayout menu = BuildClassMenu(0, classes, 900, 60, 980);
    EXPECT_FALSE(menu.scrollBar);
    EXPECT_EQ(menu.height, 400);
    EXPECT_EQ(menu.x, 520);
    EXPECT_EQ(menu.items[0].userData, "4294967301");  // the whole 64-bit id
    EXPECT_EQ(menu.items[0].text, "T N");
    EXPECT_EQ(menu.items[0].tag, 99);
    classes.resize(11);  // 440 px
    menu = BuildClassMenu(0, classes, 900, 60, 980);
    EXPECT_TRUE(menu.scrollBar);
    EXPECT_EQ(menu.height, 402);
    EXPECT_EQ(menu.x, 600);
}

}  // namespace
