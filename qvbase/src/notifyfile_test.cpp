// The notify file: records written and read once, across processes, and their limits.
#include "qvbase/notifyfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFromSaved = 0xFFFFFFFF;

struct Record {
    uint32_t value1;
    uint32_t value2;
    std::string text1;
    std::string text2;
    bool operator==(const Record&) const = default;
};

// The records of one ReadFromNotify call, freed as the reader's caller must.
struct ReadResult {
    QvResult result;
    std::vector<Record> records;
};

ReadResult Read(uint32_t maxCount, uint32_t& offset) {
    QVNotifyRecordList list;
    ReadResult read{ReadFromNotify(&list, maxCount, &offset), {}};
    for (QVNotifyRecord* record : list) {
        read.records.push_back(
            {record->dwValue1, record->dwValue2, record->strText1.str(), record->strText2.str()});
        delete record;
    }
    return read;
}

QvResult Notify(uint32_t value1, uint32_t value2, const std::string& text1,
                const std::string& text2) {
    const CStringWrapper first(text1);
    const CStringWrapper second(text2);
    return Notify2Backsvr(value1, value2, &first, &second);
}

// Bytes of one record as the file holds it.
std::string RecordBytes(uint32_t value1, uint32_t value2, const std::string& text1,
                        const std::string& text2) {
    std::string bytes;
    for (uint32_t v : {value1, value2}) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes += static_cast<char>(v >> shift);
        }
    }
    for (const std::string* text : {&text1, &text2}) {
        bytes += static_cast<char>(text->size() & 0xFF);
        bytes += static_cast<char>(text->size() >> 8);
        bytes += *text;
    }
    return bytes;
}

// The program folder (where the file lives) and the log's data folder are a
// temporary folder of the test's own.
class NotifyFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folders.Use(m_folder));
        qvbase_test::SkipExitSleep();
    }
    void TearDown() override { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }

    std::string FileBytes() const {
        std::ifstream in(m_file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Append(const std::string& bytes) const {
        std::ofstream(m_file, std::ios::binary | std::ios::app) << bytes;
    }
    void Resize(uintmax_t size) const { fs::resize_file(m_file, size); }

    oxla_testing::TempDir m_temp{"notifyfile_test"};
    const std::string m_folder = m_temp.Path();
    const std::string m_file = m_folder + "/.notify.svr";
    qvbase_test::ScopedFolders m_folders;
};

const std::string kHeader4("\x04\x00\x00\x00", 4);

TEST_F(NotifyFile, FirstRecordCreatesNineteenByteFile) {
    ASSERT_EQ(Notify(1, 2, "ab", "c"), 0);
    EXPECT_EQ(FileBytes(), kHeader4 + std::string("\x01\x00\x00\x00"
                                                  "\x02\x00\x00\x00"
                                                  "\x02\x00"
                                                  "ab"
                                                  "\x01\x00"
                                                  "c",
                                                  15));
}

TEST_F(NotifyFile, FullReadEmptiesTheFileInsteadOfReadingAgain) {
    // Regression: after everything was read, a call from offset 4 used to hand
    // out every record a second time.
    ASSERT_EQ(Notify(1, 2, "ab", "c"), 0);
    uint32_t offset = kFromSaved;
    ReadResult read = Read(10, offset);
    ASSERT_EQ(read.result, 0);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0], (Record{1, 2, "ab", "c"}));
    EXPECT_EQ(offset, 19u);

    read = Read(10, offset);
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(FileBytes(), kHeader4);

    read = Read(10, offset);
    EXPECT_TRUE(read.records.empty());
    EXPECT_EQ(offset, 4u);
    uint32_t fromSaved = kFromSaved;
    EXPECT_TRUE(Read(10, fromSaved).records.empty());
    EXPECT_EQ(fromSaved, 4u);

    ASSERT_EQ(Notify(3, 4, "", "d"), 0);
    read = Read(10, offset);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0], (Record{3, 4, "", "d"}));
    EXPECT_EQ(offset, 4u + 8 + 2 + 2 + 1);
}

TEST_F(NotifyFile, RecordsFromAnotherProcessAreReadOnceInPairs) {
    // The child appends three records and waits; the parent reads them two at a
    // time to the end; the child appends two more and exits; the parent reads
    // those, and nothing is ever handed out twice.
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        close(toChild[1]);
        int failures = 0;
        for (uint32_t i = 0; i < 3; ++i) {
            failures += Notify(i, i * 10, "t" + std::to_string(i), "payload") != 0;
        }
        char go = 0;
        failures += write(toParent[1], "r", 1) != 1;
        failures += read(toChild[0], &go, 1) != 1;
        for (uint32_t i = 3; i < 5; ++i) {
            failures += Notify(i, i * 10, "t" + std::to_string(i), "payload") != 0;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    close(toParent[1]);
    close(toChild[0]);

    std::vector<Record> seen;
    auto drain = [&](uint32_t& offset) {
        for (int call = 0; call < 10; ++call) {
            ReadResult read = Read(2, offset);
            ASSERT_EQ(read.result, 0);
            EXPECT_LE(read.records.size(), 2u);
            if (read.records.empty()) {
                return;
            }
            seen.insert(seen.end(), read.records.begin(), read.records.end());
        }
        FAIL() << "reading never came to an end";
    };

    char ready = 0;
    ASSERT_EQ(read(toParent[0], &ready, 1), 1);
    uint32_t offset = kFromSaved;
    ReadResult first = Read(2, offset);
    ASSERT_EQ(first.records.size(), 2u);
    seen = first.records;
    const uint32_t afterTwo = offset;
    ReadResult second = Read(2, offset);
    ASSERT_EQ(second.records.size(), 1u);
    seen.insert(seen.end(), second.records.begin(), second.records.end());
    // Going on from afterTwo saved it in the header.
    EXPECT_EQ(FileBytes().substr(0, 4), RecordBytes(afterTwo, 0, "", "").substr(0, 4));
    drain(offset);  // the empty call cuts the file back
    EXPECT_EQ(offset, 4u);
    EXPECT_EQ(FileBytes(), kHeader4);

    ASSERT_EQ(write(toChild[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    close(toParent[0]);
    close(toChild[1]);

    drain(offset);
    EXPECT_TRUE(Read(2, offset).records.empty());
    uint32_t fromSaved = kFromSaved;
    EXPECT_TRUE(Read(2, fromSaved).records.empty());

    ASSERT_EQ(seen.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i], (Record{i, i * 10, "t" + std::to_string(i), "payload"}));
    }
}

TEST_F(NotifyFile, RecordCutShortIsReturnedOnlyWhenWhole) {
    ASSERT_EQ(Notify(1, 2, "ab", "c"), 0);
    const std::string next = RecordBytes(7, 8, "xyz", "hello");
    // Every cut: inside the values, the lengths and both texts.
    for (size_t cut = 1; cut < next.size(); ++cut) {
        Resize(19);
        Append(next.substr(0, cut));
        uint32_t offset = 19;
        ReadResult read = Read(10, offset);
        EXPECT_EQ(read.result, 0);
        EXPECT_TRUE(read.records.empty()) << "cut at " << cut;
        EXPECT_EQ(offset, 19u);

        Append(next.substr(cut));
        read = Read(10, offset);
        ASSERT_EQ(read.records.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(read.records[0], (Record{7, 8, "xyz", "hello"}));
        EXPECT_EQ(offset, 19u + next.size());
    }
}

TEST_F(NotifyFile, EmptySecondTextIsRefused) {
    ASSERT_EQ(Notify(1, 2, "ab", "c"), 0);
    std::vector<std::string> lines;
    CLogWrapper::SetObserverForTesting(
        [](void* context, uint32_t, uint32_t, const char* text) {
            static_cast<std::vector<std::string>*>(context)->emplace_back(text);
        },
        &lines);
    EXPECT_EQ(Notify(3, 4, "x", ""), QV_ERROR_INVALID_ARG);
    // A length of 65536 is 0 in the two bytes the file keeps.
    EXPECT_EQ(Notify(3, 4, "x", std::string(65536, 'z')), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(lines, std::vector<std::string>(2, "notifyfile.cpp:41 Assert failed: dwPos > 0"));
    const CStringWrapper text("x");
    EXPECT_EQ(Notify2Backsvr(3, 4, nullptr, &text), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(Notify2Backsvr(3, 4, &text, nullptr), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(fs::file_size(m_file), 19u);
}

TEST_F(NotifyFile, TextsKeepAtMost65535Bytes) {
    const std::string longText(70000, 'q');
    ASSERT_EQ(Notify(5, 6, longText, "y"), 0);
    uint32_t offset = kFromSaved;
    ReadResult read = Read(1, offset);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].text1, std::string(70000 % 65536, 'q'));
    EXPECT_EQ(read.records[0].text2, "y");
}

TEST_F(NotifyFile, LargestCountUsesItsLow16Bits) {
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(Notify(i, 0, "", "v"), 0);
    }
    uint32_t offset = kFromSaved;
    EXPECT_EQ(Read(0x10003, offset).records.size(), 3u);
    EXPECT_TRUE(Read(0x10000, offset).records.empty());
    EXPECT_EQ(Read(0xFFFF, offset).records.size(), 1u);
}

TEST_F(NotifyFile, ReadRefusesMissingFileAndBadArguments) {
    uint32_t offset = kFromSaved;
    EXPECT_EQ(Read(5, offset).result, QV_ERROR_WRONG_STATUS);
    offset = 4;
    EXPECT_EQ(Read(5, offset).result, QV_ERROR_WRONG_STATUS);

    ASSERT_EQ(Notify(1, 2, "ab", "c"), 0);
    QVNotifyRecordList list;
    EXPECT_EQ(ReadFromNotify(nullptr, 5, &offset), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(ReadFromNotify(&list, 5, nullptr), QV_ERROR_INVALID_ARG);
    // An offset inside the header or past the end points at no record.
    for (uint32_t bad : {0u, 3u, 20u, 1000u}) {
        offset = bad;
        EXPECT_EQ(Read(5, offset).result, QV_ERROR_INVALID_ARG) << bad;
        EXPECT_EQ(offset, bad);
    }
    EXPECT_EQ(FileBytes().substr(0, 4), kHeader4);
    EXPECT_EQ(fs::file_size(m_file), 19u);
}

}  // namespace
