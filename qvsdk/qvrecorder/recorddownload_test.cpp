// The recording's index: files in order, refused names and broken entries, and file addresses.
#include <gtest/gtest.h>

#include "recordindex.h"

namespace {

using qvrecorder::ParseRecordIndex;
using qvrecorder::RecordFileEntry;

TEST(RecordIndex, ListsFilesInOrderWithOptionalSizes) {
    std::vector<RecordFileEntry> files;
    ASSERT_EQ(ParseRecordIndex("<recording>\n <file name=\"record.xml\" size=\"12\"/>\n"
                               " <file  size=\"0\" name=\"a b.flv\" />\n"
                               " <file name=\"c.txt\"/></recording>",
                               &files),
              QV_OK);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "record.xml");
    EXPECT_EQ(files[0].size, 12);
    EXPECT_EQ(files[1].name, "a b.flv");
    EXPECT_EQ(files[1].size, 0);
    EXPECT_EQ(files[2].size, -1);
}

TEST(RecordIndex, RefusesNamesThatLeaveTheFolderAndBrokenEntries) {
    const std::pair<const char*, QvResult> cases[] = {
        {"<recording></recording>", QV_ERROR_NOT_FOUND},
        {"", QV_ERROR_NOT_FOUND},
        {"<files><filename name=\"x\"/></files>", QV_ERROR_NOT_FOUND},
        {"<file name=\"../etc/passwd\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"/abs\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"a\\b\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"..\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\".qvindex\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file filename=\"x\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"a\"/><file name=\"a\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"a\" size=\"-1\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"a\" size=\"1e9\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"a\" size=\"99999999999999999999\"/>", QV_ERROR_NOT_AVAILABLE},
        {"<file name=\"a", QV_ERROR_NOT_AVAILABLE},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<RecordFileEntry> files;
        EXPECT_EQ(ParseRecordIndex(text, &files), expected) << text;
    }
}

TEST(RecordIndex, FileAddressesSitBesideTheIndexWithNamesEncoded) {
    EXPECT_EQ(qvrecorder::FileUrlBesideIndex("http://h:1/vod/r/index.xml?t=1#x", "a b&.flv"),
              "http://h:1/vod/r/a%20b%26.flv");
    EXPECT_EQ(qvrecorder::FileUrlBesideIndex("https://h", "x"), "https://h/x");
}

}  // namespace
