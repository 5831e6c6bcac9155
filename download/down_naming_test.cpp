// Download file names: safe and unique names, recording ids, folders and time texts.
#include "down_naming.h"

#include <gtest/gtest.h>

#include <set>

#include "app/base_util.h"

namespace oxla_download {
namespace {

TEST(DownNamingTest, SafeNameDropsSeparatorsQuotesAndBlanks) {
    const struct {
        const char* given;
        const char* expected;
    } cases[] = {
        {"a/b c*.pdf", "abc.pdf"},
        {"x\\y|z<1>.txt", "xyz1.txt"},
        {"tab\there\r\n.doc", "tabhere.doc"},
        {"\"quoted\" name.ppt", "quotedname.ppt"},
        {"\"\"", "\"\""},  // nothing but quotes: kept as they were
        {"..", "download"},
        {"/", "download"},
        {"讲义 第1课.pdf", "讲义第1课.pdf"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UTF16ToUTF8(MakeSafeDownloadName(UTF8ToUTF16(c.given))), c.expected) << c.given;
    }
}

TEST(DownNamingTest, UniqueNameCountsBeforeTheExtensionOrAtTheEnd) {
    const struct {
        const char* name;
        int taken;  // how many candidates are taken before a free one
        const char* expected;
    } cases[] = {
        {"report.pdf", 0, "report.pdf"},
        {"report.pdf", 1, "report(1).pdf"},
        {"report.pdf", 3, "report(3).pdf"},
        {"archive.tar.gz", 1, "archive.tar(1).gz"},
        // Without an extension the counter goes at the end: two downloads never share a file.
        {"README", 2, "README(2)"},
        {".profile", 1, ".profile(1)"},
    };
    for (const auto& c : cases) {
        std::set<std::string> tried;
        const std::string name =
            MakeUniqueDownloadName("/dl/", c.name, [&](const std::string& path) {
                tried.insert(path);
                return static_cast<int>(tried.size()) <= c.taken;
            });
        EXPECT_EQ(name, c.expected) << c.name;
        EXPECT_EQ(tried.count("/dl/" + std::string(c.name)), 1u);
    }
}

TEST(DownNamingTest, RecordingIdMustBeAPlainName) {
    EXPECT_TRUE(IsSafeRecordingId("123"));
    EXPECT_TRUE(IsSafeRecordingId("abc-DEF_9.x"));
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd"}) {
        EXPECT_FALSE(IsSafeRecordingId(bad)) << bad;
    }
    EXPECT_FALSE(IsSafeRecordingId(std::string_view("a\0b", 3)));
}

TEST(DownNamingTest, FolderOfPathKeepsTheLastSeparator) {
    EXPECT_EQ(FolderOfPath("/dl/lesson.gr"), "/dl/");
    EXPECT_EQ(FolderOfPath("D:\\dl\\lesson.gr"), "D:\\dl\\");
    EXPECT_EQ(FolderOfPath("lesson.gr"), "");
}

TEST(DownNamingTest, TimeTextHasNoLeadingZeros) {
    const std::string text = DownloadTimeNow();
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << text;
    const std::string rebuilt = std::to_string(y) + "-" + std::to_string(mo) + "-" +
                                std::to_string(d) + " " + std::to_string(h) + ":" +
                                std::to_string(mi) + ":" + std::to_string(s);
    EXPECT_EQ(text, rebuilt);
}

}  // namespace
}  // namespace oxla_download
