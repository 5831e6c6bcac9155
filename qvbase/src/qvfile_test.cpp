// Files: the factory, open modes, 64-bit positions, and buffered writes.
#include "qvbase/qvfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/qvrefptr.h"
#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

using qvbase_test::LogLine;

int64_t g_now = 0;  // seconds since 1970, for the buffered file's clock
int64_t FakeNow() {
    return g_now;
}

// Holds one reference on a file from the factory and releases it at the end.
struct FileRef {
    explicit FileRef(CQVFileFactory::QV_FILE_TYPE type)
        : held(CQVFileFactory::CreateQVFile(type)), file(held.Get()) {}
    IQVFile* operator->() const { return file; }
    CQvRefPtr<IQVFile> held;
    IQVFile* file;  // held's; null once the test let it go
};

class QVFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folders.Use(m_dir));
        CLogWrapper::SetObserverForTesting(&qvbase_test::CollectLogLine, &m_lines);
        g_now = 1700000000;
        CQVBufferFile::SetClockForTesting(&FakeNow);
    }
    void TearDown() override {
        CQVBufferFile::SetClockForTesting(nullptr);
        CLogWrapper::SetObserverForTesting(nullptr, nullptr);
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static void Create(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static int64_t DiskSize(const std::string& path) {
        struct stat info;
        return stat(path.c_str(), &info) == 0 ? info.st_size : -1;
    }

    oxla_testing::TempDir m_temp{"qvfile_test"};
    const std::string m_dir = m_temp.Path();
    qvbase_test::ScopedFolders m_folders;
    std::vector<LogLine> m_lines;
};

std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    }
    return bytes;
}

TEST_F(QVFileTest, FactoryHandsOutFilesWithoutAReference) {
    IQVFile* simple = CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_SIMPLE);
    ASSERT_NE(dynamic_cast<CQVFileSimple*>(simple), nullptr);
    EXPECT_EQ(simple->AddReference(), 1);
    EXPECT_EQ(simple->ReleaseReference(), 0);  // deleted; LeakSanitizer would tell otherwise

    IQVFile* buffered = CQVFileFactory::CreateQVFile(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_NE(dynamic_cast<CQVBufferFile*>(buffered), nullptr);
    EXPECT_EQ(buffered->AddReference(), 1);
    EXPECT_EQ(buffered->ReleaseReference(), 0);

    EXPECT_EQ(CQVFileFactory::CreateQVFile(static_cast<CQVFileFactory::QV_FILE_TYPE>(2)), nullptr);
}

struct OpenCase {
    const char* name;
    const char* mode;
    const char* before;  // file contents before, or null when missing
    QvResult result;
    const char* after;  // contents after writing "XY", or null when missing
};

// Writing modes create but never empty; the position starts at 0, also for "a".
const OpenCase kOpenCases[] = {
    {"a creates a missing file", "a", nullptr, QV_OK, "XY"},
    {"a writes at the start", "a", "0123456789", QV_OK, "XY23456789"},
    {"wb does not empty", "wb", "0123456789", QV_OK, "XY23456789"},
    {"rb cannot write", "rb", "0123456789", QV_OK, "0123456789"},
    {"r needs the file", "r", nullptr, QV_ERROR_FILE_OPEN, nullptr},
};

TEST_F(QVFileTest, SimpleFileOpenModes) {
    int index = 0;
    for (const OpenCase& test : kOpenCases) {
        SCOPED_TRACE(test.name);
        m_lines.clear();
        const std::string path = Path("open" + std::to_string(index++));
        if (test.before != nullptr) {
            Create(path, test.before);
        }
        FileRef file(CQVFileFactory::QV_FILE_SIMPLE);
        EXPECT_EQ(file->fopen(path, test.mode), test.result);
        if (test.result == QV_OK) {
            EXPECT_EQ(file->fwrite("XY", 2), test.mode[0] == 'r' ? 0 : 2);
            EXPECT_EQ(file->fclose(), QV_OK);
            EXPECT_TRUE(m_lines.empty());
        } else {
            ASSERT_EQ(m_lines.size(), 1u);
            EXPECT_EQ(m_lines[0].level, QV_LOG_WARN);
            EXPECT_EQ(m_lines[0].text, "CQVFileSimple::fopen,file=" + path + ",flag=" + test.mode +
                                           ",err=No such file or directory");
        }
        EXPECT_EQ(std::filesystem::exists(path), test.after != nullptr);
        if (test.after != nullptr) {
            EXPECT_EQ(Contents(path), test.after);
        }
    }
}

TEST_F(QVFileTest, SimpleFileRefusesWhenClosedOrOpenTwice) {
    CQVFileSimple file;
    EXPECT_EQ(file.fseek(0, 0), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(file.fflush(), QV_ERROR_WRONG_STATUS);
    EXPECT_EQ(file.fwrite("x", 1), 0);
    char byte;
    EXPECT_EQ(file.fread(&byte, 1), 0);
    EXPECT_EQ(file.ftell(), -1);
    EXPECT_EQ(file.feof(), 1);
    EXPECT_EQ(file.fclose(), QV_OK);

    // A backslash path reaches the file under "/".
    std::filesystem::create_directory(Path("sub"));
    Create(Path("sub/name.txt"), "abc");
    const std::string windowsName = m_dir + "\\sub\\name.txt";
    ASSERT_EQ(file.fopen(windowsName, "rb"), QV_OK);
    EXPECT_EQ(file.GetFileName(), windowsName);
    EXPECT_EQ(file.fopen(windowsName, "rb"), QV_ERROR_ALREADY_INITIALIZED);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].text, "qvfilesimple.cpp:42 Assert failed: m_file == INVALID_HANDLE_VALUE");
    char bytes[8] = {};
    EXPECT_EQ(file.fread(bytes, sizeof bytes), 3);
    EXPECT_STREQ(bytes, "abc");
    EXPECT_EQ(file.feof(), 1);
}

// Regression: the end-of-file test once compared only the low 32 bits of the
// position and the size, so reading near the end of a file over 4 GiB stopped
// early. A sparse file takes no disk space for the hole.
TEST_F(QVFileTest, EndOfFileComparesFull64BitPositionsPast4GiB) {
    const std::string path = Path("big.bin");
    const std::string marker = "END-OF-BIG-FILE!";
    const int64_t size = (int64_t{1} << 32) + static_cast<int64_t>(marker.size());
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(pwrite(fd, marker.data(), marker.size(), size - marker.size()),
                  static_cast<ssize_t>(marker.size()));
        ::close(fd);
    }

    CQVFileSimple simple;
    ASSERT_EQ(simple.fopen(path, "rb"), QV_OK);
    ASSERT_EQ(simple.fseek(size - 100, 0), QV_OK);  // low 32 bits far above those of the size
    EXPECT_EQ(simple.feof(), 0);
    ASSERT_EQ(simple.fseek(-static_cast<int64_t>(marker.size()), 2), QV_OK);
    EXPECT_EQ(simple.ftell(), size - static_cast<int64_t>(marker.size()));
    EXPECT_EQ(simple.feof(), 0);

    FileRef buffered(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(buffered->fopen(path, "rb"), QV_OK);
    ASSERT_EQ(buffered->fseek(size - 100, 0), QV_OK);
    EXPECT_EQ(buffered->feof(), 0);
    char tail[100];
    ASSERT_EQ(buffered->fread(tail, sizeof tail), 100);
    EXPECT_EQ(std::string(tail + 100 - marker.size(), marker.size()), marker);
    EXPECT_EQ(std::string(tail, 100 - marker.size()), std::string(100 - marker.size(), '\0'));
    EXPECT_EQ(buffered->ftell(), size);
    EXPECT_EQ(buffered->feof(), 1);
}

struct TriggerCase {
    const char* name;
    void (*trigger)(FileRef& file);
    int64_t onDisk;  // bytes on disk afterwards
};

// Written bytes wait in memory and go out only on these events.
const TriggerCase kTriggers[] = {
    {"fflush", [](FileRef& f) { EXPECT_EQ(f->fflush(), QV_OK); }, 100},
    {"fseek", [](FileRef& f) { EXPECT_EQ(f->fseek(0, 0), QV_OK); }, 100},
    {"fclose", [](FileRef& f) { EXPECT_EQ(f->fclose(), QV_OK); }, 100},
    {"release of the last reference",
     [](FileRef& f) {
         f.held.Reset();
         f.file = nullptr;
     },
     100},
    {"a full buffer",
     [](FileRef& f) {
         const std::string more(65536, 'z');
         EXPECT_EQ(f->fwrite(more.data(), 65536), 65536);
     },
     65536},
};

TEST_F(QVFileTest, BufferedWritesStayInMemoryUntilWrittenOut) {
    const std::string hundred = Pattern(100);
    int index = 0;
    for (const TriggerCase& test : kTriggers) {
        SCOPED_TRACE(test.name);
        const std::string path = Path("out" + std::to_string(index++));
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        ASSERT_EQ(file->fopen(path, "wb"), QV_OK);
        ASSERT_EQ(file->fwrite(hundred.data(), 100), 100);
        EXPECT_EQ(DiskSize(path), 0);
        EXPECT_EQ(file->ftell(), 100);
        test.trigger(file);
        EXPECT_EQ(DiskSize(path), test.onDisk);
        EXPECT_EQ(Contents(path).substr(0, 100), hundred);
    }
}

TEST_F(QVFileTest, BufferedWriteAfterMoreThanFiveSecondsWritesOut) {
    const std::string path = Path("sparse.log");
    FileRef file(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(path, "wb"), QV_OK);  // last write-out: now
    ASSERT_EQ(file->fwrite("first", 5), 5);
    g_now += 5;  // exactly 5 s: not more than 5
    ASSERT_EQ(file->fputs("second"), 6);
    EXPECT_EQ(DiskSize(path), 0);
    g_now += 1;
    ASSERT_EQ(file->fwrite("third", 5), 5);
    EXPECT_EQ(Contents(path), "firstsecondthird");

    // The write-out restarts the 5 seconds; time alone writes nothing.
    ASSERT_EQ(file->fwrite("4", 1), 1);
    g_now += 100;
    EXPECT_EQ(DiskSize(path), 16);
    g_now -= 95;  // 5 s after the last write-out
    ASSERT_EQ(file->fwrite("5", 1), 1);
    EXPECT_EQ(DiskSize(path), 16);
}

TEST_F(QVFileTest, BufferedReadOf70000BytesIn1000ByteReads) {
    const std::string path = Path("in.bin");
    const std::string bytes = Pattern(70000);
    Create(path, bytes);

    FileRef file(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(path, "rb"), QV_OK);
    std::string read;
    char chunk[1000];
    for (int i = 0; i < 70; ++i) {
        EXPECT_EQ(file->feof(), 0) << "before read " << i;
        ASSERT_EQ(file->fread(chunk, sizeof chunk), 1000) << "read " << i;
        read.append(chunk, sizeof chunk);
        if (i == 0) {
            EXPECT_EQ(file->ftell(), 1000);
        }
    }
    EXPECT_EQ(file->feof(), 1);
    EXPECT_EQ(file->ftell(), 70000);
    EXPECT_EQ(file->fread(chunk, sizeof chunk), 0);
    EXPECT_EQ(read, bytes);

    // A seek from the current position counts from what the caller has read,
    // not from where the read-ahead left the file.
    ASSERT_EQ(file->fseek(1000, 0), QV_OK);
    ASSERT_EQ(file->fread(chunk, 10), 10);
    ASSERT_EQ(file->fseek(490, 1), QV_OK);
    EXPECT_EQ(file->ftell(), 1500);
    ASSERT_EQ(file->fread(chunk, 10), 10);
    EXPECT_EQ(std::string(chunk, 10), bytes.substr(1500, 10));
}

// Bytes taken straight from the window and bytes read mix in file order: the window never
// hands out bytes past its end, and ftell counts both.
TEST_F(QVFileTest, BufferedBytesTakenFromTheWindowMixWithReads) {
    const std::string path = Path("in.bin");
    const std::string bytes = Pattern(150000);
    Create(path, bytes);

    CQVBufferFile file;
    ASSERT_EQ(file.fopen(path, "rb"), QV_OK);
    std::string read;
    char chunk[8192];  // the longest step is 7995 bytes
    int taken = 0;
    for (uint32_t length = 1; read.size() < bytes.size(); length = length % 6999 + 997) {
        const uint32_t want =
            static_cast<uint32_t>(std::min<size_t>(length, bytes.size() - read.size()));
        if (const char* window = file.TakeBuffered(want)) {
            read.append(window, want);
            ++taken;
        } else {
            ASSERT_EQ(file.fread(chunk, want), static_cast<int64_t>(want));
            read.append(chunk, want);
        }
        ASSERT_EQ(file.ftell(), static_cast<int64_t>(read.size()));
    }
    EXPECT_EQ(read, bytes);
    EXPECT_GT(taken, 10);
    EXPECT_EQ(file.TakeBuffered(1), nullptr);
    EXPECT_EQ(file.feof(), 1);

    CQVBufferFile out;
    ASSERT_EQ(out.fopen(Path("out.bin"), "wb"), QV_OK);
    ASSERT_EQ(out.fwrite("abc", 3), 3);
    EXPECT_EQ(out.TakeBuffered(1), nullptr);  // written bytes are never read back
    EXPECT_EQ(out.fclose(), QV_OK);
}

struct BufferSizeCase {
    uint32_t requested;
    int64_t effective;
};

const BufferSizeCase kBufferSizes[] = {
    {100, 1024}, {0xFFFFFFFFu, 1024}, {4096, 4096}, {100000, 65536}, {65536, 65536},
};

// The effective size shows as the point where a write goes out.
TEST_F(QVFileTest, SetBufferSizeKeepsWithin1024And65536) {
    for (const BufferSizeCase& test : kBufferSizes) {
        SCOPED_TRACE(test.requested);
        const std::string path = Path("size" + std::to_string(test.requested));
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        auto* buffered = static_cast<CQVBufferFile*>(file.file);
        buffered->SetBufferSize(test.requested);
        ASSERT_EQ(buffered->fopen(path, "wb"), QV_OK);
        const std::string bytes = Pattern(static_cast<size_t>(test.effective));
        ASSERT_EQ(buffered->fwrite(bytes.data(), static_cast<uint32_t>(test.effective) - 1),
                  test.effective - 1);
        EXPECT_EQ(DiskSize(path), 0);
        ASSERT_EQ(buffered->fwrite(bytes.data() + test.effective - 1, 1), 1);
        EXPECT_EQ(DiskSize(path), test.effective);
    }
}

struct ClosedCase {
    const char* name;
    int64_t (*op)(IQVFile* file);
    int64_t result;
    int line;
};

const ClosedCase kClosedCases[] = {
    {"fseek", [](IQVFile* f) -> int64_t { return f->fseek(0, 0); }, QV_ERROR_WRONG_STATUS, 57},
    {"fflush", [](IQVFile* f) -> int64_t { return f->fflush(); }, QV_ERROR_WRONG_STATUS, 75},
    {"fwrite", [](IQVFile* f) { return f->fwrite("x", 1); }, -1, 96},
    {"fread",
     [](IQVFile* f) {
         char byte;
         return f->fread(&byte, 1);
     },
     -1, 142},
    {"ftell", [](IQVFile* f) { return f->ftell(); }, -1, 182},
    {"feof", [](IQVFile* f) -> int64_t { return f->feof(); }, 1, 192},
    {"freserved", [](IQVFile* f) -> int64_t { return f->freserved(1, 2); }, QV_ERROR_INVALID_ARG,
     206},
};

TEST_F(QVFileTest, BufferedFileRefusesWhenClosed) {
    FileRef file(CQVFileFactory::QV_FILE_BUFFER);
    for (const ClosedCase& test : kClosedCases) {
        SCOPED_TRACE(test.name);
        m_lines.clear();
        EXPECT_EQ(test.op(file.file), test.result);
        ASSERT_EQ(m_lines.size(), 1u);
        EXPECT_EQ(m_lines[0].level, QV_LOG_ERROR);
        EXPECT_EQ(m_lines[0].text,
                  "qvbufferfile.cpp:" + std::to_string(test.line) + " Assert failed: m_file");
    }
    m_lines.clear();
    EXPECT_EQ(file->fclose(), QV_OK);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(QVFileTest, BufferedOpenIsRefusedUntilClosedEvenAfterAFailure) {
    const std::string missing = Path("missing");
    FileRef file(CQVFileFactory::QV_FILE_BUFFER);
    EXPECT_EQ(file->fopen(missing, "rb"), QV_ERROR_FILE_OPEN);
    m_lines.clear();
    EXPECT_EQ(file->fopen(missing, "wb"), QV_ERROR_WRONG_STATUS);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].text, "qvbufferfile.cpp:21 Assert failed: m_file.Get() == NULL");
    EXPECT_FALSE(std::filesystem::exists(missing));

    EXPECT_EQ(file->fclose(), QV_OK);
    ASSERT_EQ(file->fopen(missing, "wb"), QV_OK);
    EXPECT_EQ(static_cast<CQVBufferFile*>(file.file)->GetFileName(), missing);
    EXPECT_TRUE(std::filesystem::exists(missing));
}

TEST_F(QVFileTest, BufferedSeekFailureIsLogged) {
    const std::string path = Path("seek.bin");
    Create(path, "abc");
    FileRef file(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(path, "rb"), QV_OK);
    EXPECT_EQ(file->fseek(-10, 0), QV_ERROR_FAILURE);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].level, QV_LOG_INFO);
    char expected[128];
    std::snprintf(expected, sizeof expected, "offset=-10, errrason=Invalid argument this=0x%lx",
                  reinterpret_cast<unsigned long>(static_cast<CQVBufferFile*>(file.file)));
    EXPECT_EQ(m_lines[0].text, expected);
}

// Scenario: the disk is full (/dev/full refuses every write with ENOSPC).
// The buffered file used to drop its bytes and report success.
TEST_F(QVFileTest, BufferedFileReportsBytesTheDiskRefused) {
    {
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        ASSERT_EQ(file->fopen("/dev/full", "wb"), QV_OK);
        EXPECT_EQ(file->fwrite("0123456789", 10), 10);  // still in memory
        EXPECT_EQ(file->fflush(), QV_ERROR_FAILURE);
        EXPECT_EQ(file->fclose(), QV_ERROR_FAILURE);
    }
    {
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        ASSERT_EQ(file->fopen("/dev/full", "wb"), QV_OK);
        const std::string bytes = Pattern(70000);
        // The buffer's worth is taken and kept; the rest finds the buffer full.
        EXPECT_EQ(file->fwrite(bytes.data(), 70000), 65536);
        EXPECT_EQ(file->fwrite(bytes.data() + 65536, 70000 - 65536), -1);
        EXPECT_EQ(file->ftell(), 65536);
        EXPECT_EQ(file->fclose(), QV_ERROR_FAILURE);
    }
    {
        // The 5-second write-out fails after the call's bytes were buffered: they are taken.
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        ASSERT_EQ(file->fopen("/dev/full", "wb"), QV_OK);
        EXPECT_EQ(file->fwrite("first", 5), 5);
        g_now += 6;
        EXPECT_EQ(file->fwrite("second", 6), 6);
        EXPECT_EQ(file->ftell(), 11);
        EXPECT_EQ(file->fclose(), QV_ERROR_FAILURE);
    }
    CQVFileSimple simple;
    ASSERT_EQ(simple.fopen("/dev/full", "w"), QV_OK);
    EXPECT_EQ(simple.fwrite("abc", 3), 0);
}

// Sets a file size limit for the test's process and restores it; writes past
// the limit are cut short (SIGXFSZ ignored, EFBIG after the limit).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previousHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        m_applied = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { Restore(); }
    void Restore() {
        if (m_applied) {
            setrlimit(RLIMIT_FSIZE, &m_saved);
            signal(SIGXFSZ, m_previousHandler);
            m_applied = false;
        }
    }
    bool Applied() const { return m_applied; }

private:
    rlimit m_saved{};
    sighandler_t m_previousHandler = SIG_DFL;
    bool m_applied = false;
};

// Scenario: the system takes only a part of a write-out. The simple file says
// how much it took; the buffered file keeps the rest and says it failed, and a
// later flush writes the rest once the disk takes it.
TEST_F(QVFileTest, PartialWritesAreCountedAndKept) {
    const std::string simplePath = Path("simple.bin");
    const std::string bufferedPath = Path("buffered.bin");
    const std::string bytes = Pattern(2000);

    CQVFileSimple simple;
    FileRef buffered(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(simple.fopen(simplePath, "wb"), QV_OK);
    ASSERT_EQ(buffered->fopen(bufferedPath, "wb"), QV_OK);
    ASSERT_EQ(buffered->fwrite(bytes.data(), 2000), 2000);

    FileSizeLimit limit(600);
    ASSERT_TRUE(limit.Applied());
    EXPECT_EQ(simple.fwrite(bytes.data(), 1000), 600);
    EXPECT_EQ(buffered->fflush(), QV_ERROR_FAILURE);
    limit.Restore();

    EXPECT_EQ(DiskSize(simplePath), 600);
    EXPECT_EQ(DiskSize(bufferedPath), 600);
    EXPECT_EQ(buffered->ftell(), 2000);  // 600 on disk + 1400 kept
    EXPECT_EQ(buffered->fclose(), QV_OK);
    EXPECT_EQ(Contents(bufferedPath), bytes);
}

// Scenario: the disk refuses a write-out in the middle of a large write and takes bytes
// again later; the caller writes again from where the returned count says. The buffered file
// used to return -1 while keeping the bytes, and the retry wrote them a second time.
TEST_F(QVFileTest, ACallerRetryingWhatWasNotTakenWritesEveryByteOnce) {
    const std::string path = Path("retried.bin");
    const std::string bytes = Pattern(70000);
    FileRef file(CQVFileFactory::QV_FILE_BUFFER);
    ASSERT_EQ(file->fopen(path, "wb"), QV_OK);
    FileSizeLimit limit(600);
    ASSERT_TRUE(limit.Applied());
    size_t offset = 0;
    int refusals = 0;
    while (offset < bytes.size() && refusals < 2) {
        const int64_t took = file->fwrite(bytes.data() + offset,
                                          static_cast<uint32_t>(bytes.size() - offset));
        if (took < 0) {
            ++refusals;
            limit.Restore();  // room on the disk again
            continue;
        }
        ASSERT_GT(took, 0);
        offset += static_cast<size_t>(took);
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(file->fclose(), QV_OK);
    EXPECT_EQ(Contents(path), bytes);
}

TEST_F(QVFileTest, BufferedFileInOtherModeHandsCallsThrough) {
    const std::string path = Path("mixed.bin");
    Create(path, "0123456789");
    {
        // Read mode: a write goes straight to the inner file (opened for
        // reading, so it takes nothing).
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        ASSERT_EQ(file->fopen(path, "rb"), QV_OK);
        EXPECT_EQ(file->fwrite("x", 1), 0);
        EXPECT_EQ(file->freserved(1, 2), QV_OK);
    }
    {
        // Write mode: a read goes straight to the inner file (write-only).
        FileRef file(CQVFileFactory::QV_FILE_BUFFER);
        ASSERT_EQ(file->fopen(path, "wb"), QV_OK);
        char byte;
        EXPECT_EQ(file->fread(&byte, 1), 0);
        ASSERT_EQ(file->fseek(4, 0), QV_OK);
        ASSERT_EQ(file->fwrite("ab", 2), 2);
        EXPECT_EQ(file->ftell(), 6);
    }
    EXPECT_EQ(Contents(path), "0123ab6789");
}

}  // namespace
