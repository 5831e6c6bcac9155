// The player's file classes: C runtime streams, the fixed 64 KiB buffer and
// the results on closed files.
#include "qvbase/qvfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "PLATFORM/base/testing/player_test_support.h"
#include "qvbase/qvrefptr.h"

namespace {

using namespace player_test;

// Bytes that differ from position to position, so a misplaced read shows.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    }
    return bytes;
}

// Files made by the factory and released by the test.
class PlayerFileTest : public PlayerFolderTest {
protected:
    IQVFile* Make(CQVFileFactory::QV_FILE_TYPE type) {
        m_files.emplace_back(CQVFileFactory::CreateQVFile(type));
        return m_files.back().Get();
    }
    void TearDown() override {
        m_files.clear();
        PlayerFolderTest::TearDown();
    }
    std::string Path(const char* name) const { return (m_home / name).string(); }

    std::vector<CQvRefPtr<IQVFile>> m_files;
};

TEST_F(PlayerFileTest, BufferedFileReads200000BytesInOneCall) {
    const std::string bytes = Pattern(200000);
    WriteFile(m_home / "big", bytes);
    IQVFile* file = Make(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(Path("big"), "rb"), QV_OK);

    std::string read(250000, '\0');
    EXPECT_EQ(file->fread(read.data(), 200000), 200000);
    EXPECT_EQ(read.substr(0, 200000), bytes);
    EXPECT_EQ(file->ftell(), 200000);
    EXPECT_EQ(file->feof(), 1);
    EXPECT_EQ(file->fread(read.data(), 10), 0);
}

TEST_F(PlayerFileTest, BufferedReadsServeTheBufferAndSeekFromTheCallersPosition) {
    const std::string bytes = Pattern(70000);
    WriteFile(m_home / "data", bytes);
    IQVFile* file = Make(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(Path("data"), "rb"), QV_OK);

    char got[1000];
    ASSERT_EQ(file->fread(got, 1000), 1000);
    EXPECT_EQ(file->ftell(), 1000);
    EXPECT_EQ(file->feof(), 0);
    // 64 KiB were read ahead; a seek from the current position counts from 1000.
    ASSERT_EQ(file->fseek(500, 1), QV_OK);
    ASSERT_EQ(file->fread(got, 10), 10);
    EXPECT_EQ(std::string(got, 10), bytes.substr(1500, 10));

    ASSERT_EQ(file->fseek(-10, 2), QV_OK);
    ASSERT_EQ(file->fread(got, 100), 10);
    EXPECT_EQ(std::string(got, 10), bytes.substr(69990));
    EXPECT_EQ(file->feof(), 1);
}

// A file opened for reading only keeps its place itself (playback asks it before every tag):
// after reads from the buffer and from the file, bytes taken from the window, seeks from the
// start, the current place and the end, reads past the end and bytes added to the file while it
// is open, ftell is the place of the next byte read, and that byte is the file's.
TEST_F(PlayerFileTest, BufferedReadOnlyFileTellsItsPlaceThroughReadsSeeksAndGrowth) {
    const std::string bytes = Pattern(300000);
    WriteFile(m_home / "grows", bytes.substr(0, 150000));
    auto* file = static_cast<CQVBufferFile*>(Make(CQVFileFactory::QV_FILE_BUFFER));
    ASSERT_EQ(file->fopen(Path("grows"), "rb"), QV_OK);
    EXPECT_EQ(file->ftell(), 0);

    int64_t place = 0;
    char got[70000];
    const auto readFrom = [&](uint32_t length, int64_t expected) {
        ASSERT_EQ(file->fread(got, length), expected) << "at " << place;
        EXPECT_EQ(std::string(got, static_cast<size_t>(expected)),
                  bytes.substr(static_cast<size_t>(place), static_cast<size_t>(expected)));
        place += expected;
        EXPECT_EQ(file->ftell(), place);
    };
    const auto seekTo = [&](int64_t offset, int origin, int64_t to) {
        ASSERT_EQ(file->fseek(offset, origin), QV_OK);
        place = to;
        EXPECT_EQ(file->ftell(), place);
    };
    readFrom(1000, 1000);
    ASSERT_NE(file->TakeBuffered(24), nullptr);
    place += 24;
    EXPECT_EQ(file->ftell(), place);
    readFrom(70000, 70000);  // across the window's edge
    seekTo(-500, 1, place - 500);
    readFrom(100, 100);
    seekTo(70000, 1, place + 70000);  // past the window's end
    readFrom(100, 100);
    seekTo(65536, 0, 65536);
    readFrom(65536, 65536);

    // More bytes arrive while the file is open (a part still being written).
    std::ofstream(m_home / "grows", std::ios::binary | std::ios::app) << bytes.substr(150000);
    readFrom(60000, 60000);  // across the old end
    seekTo(-7, 1, place - 7);
    readFrom(70000, 70000);
    seekTo(-10, 2, 299990);
    readFrom(100, 10);
    readFrom(100, 0);
    EXPECT_EQ(file->ftell(), 300000);
}

TEST_F(PlayerFileTest, BufferedWritesWaitForFullBufferFlushSeekOrClose) {
    IQVFile* file = Make(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(Path("out"), "wb"), QV_OK);
    const std::string bytes = Pattern(70000);

    EXPECT_EQ(file->fwrite(bytes.data(), 100), 100);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "out"), "");
    EXPECT_EQ(file->ftell(), 100);
    EXPECT_EQ(file->feof(), 0);
    EXPECT_EQ(file->fflush(), QV_OK);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "out"), bytes.substr(0, 100));

    // A full buffer goes out at once; the rest waits.
    EXPECT_EQ(file->fwrite(bytes.data() + 100, 69900), 69900);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "out").size(), 100u + 65536u);
    EXPECT_EQ(file->ftell(), 70000);
    EXPECT_EQ(file->fseek(0, 0), QV_OK);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "out"), bytes);
    EXPECT_EQ(file->fputs("head"), 4);
    EXPECT_EQ(file->fclose(), QV_OK);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "out"), "head" + bytes.substr(4));
}

TEST_F(PlayerFileTest, SimpleFileTakesTheRuntimesModeTexts) {
    WriteFile(m_home / "f", "old contents");
    IQVFile* file = Make(CQVFileFactory::QV_FILE_SIMPLE);
    // "wb" empties the file, "ab" appends, "rb" reads.
    ASSERT_EQ(file->fopen(Path("f"), "wb"), QV_OK);
    EXPECT_EQ(file->fwrite("new", 3), 3);
    EXPECT_EQ(file->fclose(), QV_OK);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "f"), "new");

    ASSERT_EQ(file->fopen(Path("f"), "ab"), QV_OK);
    EXPECT_EQ(file->fputs("er"), 2);
    EXPECT_EQ(file->fclose(), QV_OK);
    EXPECT_EQ(ReadFileOrEmpty(m_home / "f"), "newer");

    ASSERT_EQ(file->fopen(Path("f"), "rb"), QV_OK);
    char got[16];
    EXPECT_EQ(file->fread(got, sizeof got), 5);
    EXPECT_EQ(file->feof(), 1);
    EXPECT_EQ(file->ftell(), 5);
    EXPECT_EQ(file->freserved(1, 2), QV_OK);
}

TEST_F(PlayerFileTest, SecondOpenAndMissingFileAreRefused) {
    WriteFile(m_home / "f", "x");
    IQVFile* simple = Make(CQVFileFactory::QV_FILE_SIMPLE);
    IQVFile* buffered = Make(CQVFileFactory::QV_FILE_BUFFER);

    EXPECT_EQ(simple->fopen(Path("missing"), "rb"), QV_ERROR_FILE_OPEN);
    EXPECT_EQ(buffered->fopen(Path("missing"), "rb"), QV_ERROR_FILE_OPEN);
    // A failed open leaves both closed.
    ASSERT_EQ(simple->fopen(Path("f"), "rb"), QV_OK);
    ASSERT_EQ(buffered->fopen(Path("f"), "rb"), QV_OK);

    EXPECT_EQ(simple->fopen(Path("f"), "rb"), QV_ERROR_ALREADY_INITIALIZED);
    EXPECT_EQ(buffered->fopen(Path("f"), "rb"), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "qvfilesimple.cpp:"), 1u);
    EXPECT_EQ(Seen(QV_LOG_ERROR, "qvbufferfile.cpp:"), 1u);
    EXPECT_EQ(Seen(QV_LOG_ERROR, " Assert failed: !m_fp"), 2u);
}

struct ClosedCase {
    const char* operation;
    std::function<int64_t(IQVFile*)> call;
    int64_t simple;    // result of the simple file
    int64_t buffered;  // result of the buffered file, which also logs "m_fp"
};

TEST_F(PlayerFileTest, ClosedFilesGiveTheirClosedValues) {
    char byte = 0;
    const ClosedCase cases[] = {
        {"fseek", [](IQVFile* f) { return f->fseek(0, 0); }, 10015, 10015},
        {"fflush", [](IQVFile* f) { return f->fflush(); }, 10015, 10015},
        {"fwrite", [&](IQVFile* f) { return f->fwrite(&byte, 1); }, 0, -1},
        {"fputs", [](IQVFile* f) { return f->fputs("x"); }, 0, -1},
        {"fread", [&](IQVFile* f) { return f->fread(&byte, 1); }, 0, -1},
        {"ftell", [](IQVFile* f) { return f->ftell(); }, -1, -1},
        {"feof", [](IQVFile* f) { return f->feof(); }, 1, 1},
        {"freserved", [](IQVFile* f) { return f->freserved(0, 0); }, 10008, 10008},
        {"fclose", [](IQVFile* f) { return f->fclose(); }, 0, 0},
    };
    IQVFile* simple = Make(CQVFileFactory::QV_FILE_SIMPLE);
    IQVFile* buffered = Make(CQVFileFactory::QV_FILE_BUFFER);
    for (const ClosedCase& each : cases) {
        m_seen.clear();
        EXPECT_EQ(each.call(simple), each.simple) << each.operation;
        // Only freserved asserts on a closed simple file.
        const size_t simpleAsserts = std::string(each.operation) == "freserved" ? 1 : 0;
        EXPECT_EQ(Seen(QV_LOG_ERROR, "Assert failed: m_fp"), simpleAsserts) << each.operation;

        m_seen.clear();
        EXPECT_EQ(each.call(buffered), each.buffered) << each.operation;
        const size_t bufferedAsserts = std::string(each.operation) == "fclose" ? 0 : 1;
        EXPECT_EQ(Seen(QV_LOG_ERROR, "qvbufferfile.cpp:"), bufferedAsserts) << each.operation;
        EXPECT_EQ(Seen(QV_LOG_ERROR, " Assert failed: m_fp"), bufferedAsserts) << each.operation;
    }
}

TEST_F(PlayerFileTest, FailedBufferedSeekIsLogged) {
    WriteFile(m_home / "f", "abc");
    IQVFile* file = Make(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(Path("f"), "rb"), QV_OK);

    EXPECT_EQ(file->fseek(-5, 0), QV_ERROR_FAILURE);

    EXPECT_EQ(
        Seen(QV_LOG_INFO, "CQVBufferFile::fseek, offset=-5, errrason=Invalid argument this=0x"),
        1u);
}

TEST_F(PlayerFileTest, FactoryKnowsTwoTypes) {
    IQVFile* simple = CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_SIMPLE);
    IQVFile* buffered = CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_BUFFER);
    EXPECT_NE(dynamic_cast<CQVFileSimple*>(simple), nullptr);
    EXPECT_NE(dynamic_cast<CQVBufferFile*>(buffered), nullptr);
    // Handed out with count 0: the first reference is the caller's.
    EXPECT_EQ(simple->AddReference(), 1);
    EXPECT_EQ(buffered->AddReference(), 1);
    simple->ReleaseReference();
    buffered->ReleaseReference();
    EXPECT_EQ(CQVFileFactory::CreateQVFile(static_cast<CQVFileFactory::QV_FILE_TYPE>(2)), nullptr);
}

}  // namespace
