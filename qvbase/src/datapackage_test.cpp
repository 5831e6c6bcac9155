// Data packages: block chains, ownership, shared blobs, windows and splits.
#include "qvbase/datapackage.h"

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qvbase/blobdata.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

using qvbase_test::LogLine;

// Each test gets its own folder for the program and application-data folders
// (the log writer may write there) and observes the log lines.
class DataPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folders.Use(m_dir));
        CLogWrapper::SetObserverForTesting(&qvbase_test::CollectLogLine, &m_lines);
    }
    void TearDown() override { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }

    oxla_testing::TempDir m_temp{"datapackage_test"};
    const std::string m_dir = m_temp.Path();
    qvbase_test::ScopedFolders m_folders;
    std::vector<LogLine> m_lines;
};

// A package of `text` in a fresh blob with `space` more bytes free.
std::unique_ptr<CDataPackage> BlobPackage(const std::string& text, uint32_t space = 0) {
    auto package =
        std::make_unique<CDataPackage>(static_cast<uint32_t>(text.size()) + space, nullptr, 0, 0);
    EXPECT_EQ(package->Write(text.data(), static_cast<uint32_t>(text.size())), QV_OK);
    return package;
}

std::string Flat(const CDataPackage& package) {
    return package.FlattenPackage().str();
}

// '?' in `pattern` stands for any byte (bytes of space marked written).
bool Matches(const std::string& bytes, const std::string& pattern) {
    if (bytes.size() != pattern.size()) {
        return false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != bytes[i]) {
            return false;
        }
    }
    return true;
}

// Every case runs on a fresh chain "hello" (+3 bytes space) -> "world".
struct OpCase {
    const char* name;
    QvResult (*op)(CDataPackage& chain, char* copied, uint32_t* count);
    QvResult result;
    uint32_t count;      // the out count the operation reports
    const char* copied;  // bytes copied out
    const char* after;   // the chain flattened afterwards
    const char* logged;  // the last log line, or ""
};

const OpCase kOpCases[] = {
    {"read advances", [](CDataPackage& c, char* b, uint32_t* n) { return c.Read(b, 4, n, 1); },
     QV_OK, 4, "hell", "oworld", ""},
    {"read across blocks past the end",
     [](CDataPackage& c, char* b, uint32_t* n) { return c.Read(b, 12, n, 1); },
     QV_ERROR_PARTIAL_DATA, 10, "helloworld", "", ""},
    {"read without advance",
     [](CDataPackage& c, char* b, uint32_t* n) { return c.Read(b, 7, n, 0); }, QV_OK, 7, "hellowo",
     "helloworld", ""},
    {"read of nothing", [](CDataPackage& c, char* b, uint32_t* n) { return c.Read(b, 0, n, 1); },
     QV_OK, 0, "", "helloworld", ""},
    {"read into null only counts",
     [](CDataPackage& c, char*, uint32_t* n) { return c.Read(nullptr, 6, n, 1); }, QV_OK, 6, "",
     "orld", ""},
    {"peek inside a block",
     [](CDataPackage& c, char* b, uint32_t* n) { return c.Peek(b, 2, 3, n); }, QV_OK, 2, "lo",
     "helloworld", ""},
    {"peek across blocks", [](CDataPackage& c, char* b, uint32_t* n) { return c.Peek(b, 4, 3, n); },
     QV_OK, 4, "lowo", "helloworld", ""},
    {"peek skips a whole block",
     [](CDataPackage& c, char* b, uint32_t* n) { return c.Peek(b, 3, 5, n); }, QV_OK, 3, "wor",
     "helloworld", ""},
    {"peek short at the last block",
     [](CDataPackage& c, char* b, uint32_t* n) { return c.Peek(b, 4, 8, n); },
     QV_ERROR_PARTIAL_DATA, 2, "ld", "helloworld", ""},
    {"peek offset past the end",
     [](CDataPackage& c, char* b, uint32_t* n) { return c.Peek(b, 1, 10, n); },
     QV_ERROR_PARTIAL_DATA, 0, "", "helloworld", ""},
    {"write fits this block",
     [](CDataPackage& c, char*, uint32_t* n) { return c.Write("!!", 2, n); }, QV_OK, 2, "",
     "hello!!world", ""},
    {"write larger than the block's space",
     [](CDataPackage& c, char*, uint32_t* n) { return c.Write("12345", 5, n); },
     QV_ERROR_PARTIAL_DATA, 3, "", "hello123world", ""},
    {"update across blocks",
     [](CDataPackage& c, char*, uint32_t*) { return c.Update("XYZ", 3, 4); }, QV_OK, 0, "",
     "hellXYZrld", ""},
    {"update past the end changes nothing",
     [](CDataPackage& c, char*, uint32_t*) { return c.Update("XYZ", 3, 8); }, QV_ERROR_INVALID_ARG,
     0, "", "helloworld",
     "datapackage.cpp:210 Assert failed: GetPackageLength() >=(aCount + dwOffset)"},
    {"update of nothing", [](CDataPackage& c, char*, uint32_t*) { return c.Update("X", 0, 0); },
     QV_ERROR_INVALID_ARG, 0, "", "helloworld",
     "datapackage.cpp:209 Assert failed: aCount > 0 && aSrc"},
    {"update from null", [](CDataPackage& c, char*, uint32_t*) { return c.Update(nullptr, 1, 0); },
     QV_ERROR_INVALID_ARG, 0, "", "helloworld",
     "datapackage.cpp:209 Assert failed: aCount > 0 && aSrc"},
    {"advance read",
     [](CDataPackage& c, char*, uint32_t* n) { return c.AdvancePackageReadPtr(7, n); }, QV_OK, 7,
     "", "rld", ""},
    {"advance read past the end",
     [](CDataPackage& c, char*, uint32_t* n) { return c.AdvancePackageReadPtr(11, n); },
     QV_ERROR_PARTIAL_DATA, 10, "", "", ""},
    {"advance write into space",
     [](CDataPackage& c, char*, uint32_t* n) { return c.AdvancePackageWritePtr(2, n); }, QV_OK, 2,
     "", "hello??world", ""},
    {"advance write past the chain's space",
     [](CDataPackage& c, char*, uint32_t* n) { return c.AdvancePackageWritePtr(5, n); },
     QV_ERROR_PARTIAL_DATA, 3, "", "hello???world", ""},
    {"rewind to the saved read pointers",
     [](CDataPackage& c, char*, uint32_t*) {
         c.SavePackageReadPtr();
         c.AdvancePackageReadPtr(7);
         c.RewindPackage(1);
         return QV_OK;
     },
     QV_OK, 0, "", "helloworld", ""},
    {"rewind without a save leaves the read pointers",
     [](CDataPackage& c, char*, uint32_t*) {
         c.AdvancePackageReadPtr(4);
         c.RewindPackage(1);
         return QV_OK;
     },
     QV_OK, 0, "", "oworld", ""},
    {"rewind of the write pointers empties the chain",
     [](CDataPackage& c, char*, uint32_t*) {
         c.RewindPackage(0);
         return c.Write("ab", 2);
     },
     QV_OK, 0, "", "ab", ""},
};

TEST_F(DataPackageTest, OperationsOnATwoBlockChain) {
    for (const OpCase& test : kOpCases) {
        SCOPED_TRACE(test.name);
        m_lines.clear();
        auto head = BlobPackage("hello", 3);
        auto second = BlobPackage("world");
        head->Append(second.get());

        char copied[32] = {};
        uint32_t count = 0;
        EXPECT_EQ(test.op(*head, copied, &count), test.result);
        EXPECT_EQ(count, test.count);
        EXPECT_EQ(std::string(copied), test.copied);
        const std::string after = Flat(*head);
        EXPECT_TRUE(Matches(after, test.after)) << "chain holds \"" << after << "\"";
        if (*test.logged == '\0') {
            EXPECT_TRUE(m_lines.empty());
        } else {
            ASSERT_FALSE(m_lines.empty());
            EXPECT_EQ(m_lines.back().level, QV_LOG_ERROR);
            EXPECT_EQ(m_lines.back().text, test.logged);
        }
    }
}

struct ConstructCase {
    const char* name;
    uint32_t size;
    bool callerBytes;
    uint32_t flags;
    uint32_t advance;
    bool hasBlob;
    uint32_t expectedFlags;
    uint32_t length;
    uint32_t space;
};

const ConstructCase kConstructCases[] = {
    {"caller bytes as data", 10, true, 0, 10, false, CDataPackage::DONT_DELETE, 10, 0},
    {"transport flags keep only DONT_DELETE", 10, true, 0x201, 0, false, CDataPackage::DONT_DELETE,
     0, 10},
    {"ALLOCATE_BLOCK ignores the caller's bytes", 10, true, CDataPackage::ALLOCATE_BLOCK, 4, true,
     0, 4, 6},
    {"fresh space drops DONT_DELETE", 10, false, CDataPackage::DONT_DELETE | 0x10000, 0, true,
     0x10000, 0, 10},
    {"empty", 0, false, 0, 0, false, 0, 0, 0},
    {"advance past the end is refused", 4, false, 0, 5, true, 0, 0, 4},
};

TEST_F(DataPackageTest, ConstructorsDecideOwnershipAndFlags) {
    char bytes[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    for (const ConstructCase& test : kConstructCases) {
        SCOPED_TRACE(test.name);
        m_lines.clear();
        CDataPackage package(test.size, test.callerBytes ? bytes : nullptr, test.flags,
                             test.advance);
        EXPECT_EQ(package.GetBlobData() != nullptr, test.hasBlob);
        EXPECT_EQ(package.GetFlags(), test.expectedFlags);
        EXPECT_EQ(package.GetPackageLength(), test.length);
        EXPECT_EQ(package.GetPackageSpace(), test.space);
    }
    ASSERT_EQ(m_lines.size(), 1u);  // only the refused advance
    EXPECT_EQ(m_lines[0].text,
              "datapackage.cpp:43 Assert failed: m_pWritePtr + aStep <= m_pEndPtr");

    // Wrapped caller bytes are not copied: a change shows through the package.
    CDataPackage wrapped(10, bytes, 0, 10);
    bytes[0] = 'X';
    EXPECT_EQ(Flat(wrapped), "X123456789");
}

TEST_F(DataPackageTest, BlobIsSharedByReference) {
    CBlobData* blob = nullptr;
    EXPECT_EQ(CBlobData::Create(0, blob), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(blob, nullptr);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].level, QV_LOG_ERROR);
    EXPECT_EQ(m_lines[0].text, "blobdata.cpp:9 Assert failed: aSize > 0");

    ASSERT_EQ(CBlobData::Create(16, blob), QV_OK);
    EXPECT_EQ(blob->GetReference(), 1);
    EXPECT_EQ(blob->GetSize(), 16u);
    {
        CDataPackage package(blob, CDataPackage::DONT_DELETE | CDataPackage::DUPLICATED);
        EXPECT_EQ(blob->GetReference(), 2);
        EXPECT_EQ(package.GetFlags(), static_cast<uint32_t>(CDataPackage::DUPLICATED));
        EXPECT_EQ(package.GetBeginPtr(), blob->GetData());
        EXPECT_EQ(package.GetPackageLength(), 0u);
        EXPECT_EQ(package.GetPackageSpace(), 16u);
    }
    EXPECT_EQ(blob->GetReference(), 1);
    EXPECT_EQ(blob->ReleaseReference(), 0);  // LeakSanitizer checks the block is gone
}

// A window in the middle of a blob (as readers hand out slices of one read block): its
// duplicates and split-off tails show the window's bytes, not the blob's first ones, and the
// reference moves with the window.
TEST_F(DataPackageTest, WindowInsideABlobDuplicatesAndSplitsAsItself) {
    CBlobData* first = nullptr;
    CBlobData* second = nullptr;
    ASSERT_EQ(CBlobData::Create(16, first), QV_OK);
    ASSERT_EQ(CBlobData::Create(8, second), QV_OK);
    std::memcpy(first->GetData(), "0123456789abcdef", 16);
    std::memcpy(second->GetData(), "ABCDEFGH", 8);
    {
        CDataPackage package(nullptr, CDataPackage::DUPLICATED);
        package.ShareWindow(first, first->GetData() + 6, 5);
        EXPECT_EQ(first->GetReference(), 2);
        EXPECT_EQ(Flat(package), "6789a");
        EXPECT_EQ(package.GetPackageSpace(), 0u);
        EXPECT_EQ(package.Write("x", 1), QV_ERROR_PARTIAL_DATA);

        CDataPackage* copy = package.DuplicatePackage();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(Flat(*copy), "6789a");
        CDataPackage* tail = copy->Disjoint(2);
        ASSERT_NE(tail, nullptr);
        EXPECT_EQ(Flat(*copy), "67");
        EXPECT_EQ(Flat(*tail), "89a");
        tail->DestroyPackage();
        copy->DestroyPackage();

        package.ShareWindow(first, first->GetData() + 1, 2);  // same blob: no new reference
        EXPECT_EQ(first->GetReference(), 2);
        EXPECT_EQ(Flat(package), "12");
        package.ShareWindow(second, second->GetData() + 7, 1);
        EXPECT_EQ(first->GetReference(), 1);
        EXPECT_EQ(second->GetReference(), 2);
        EXPECT_EQ(Flat(package), "H");
    }
    EXPECT_EQ(second->GetReference(), 1);
    // The creator's references, by hand: the counts are what this test follows.
    first->ReleaseReference();
    second->ReleaseReference();
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(DataPackageTest, DisjointInsideABlockSharesTheBlob) {
    auto package = BlobPackage("0123456789");
    CDataPackage* tail = package->Disjoint(4);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(Flat(*package), "0123");
    EXPECT_EQ(package->GetNext(), nullptr);
    EXPECT_EQ(Flat(*tail), "456789");
    EXPECT_EQ(tail->GetNext(), nullptr);
    EXPECT_NE(tail->GetFlags() & CDataPackage::DUPLICATED, 0u);
    EXPECT_EQ(tail->GetBlobData(), package->GetBlobData());
    EXPECT_EQ(package->GetBlobData()->GetReference(), 2);
    tail->DestroyPackage();
    EXPECT_EQ(package->GetBlobData()->GetReference(), 1);
    EXPECT_TRUE(m_lines.empty());

    // Nothing is left over: no tail, nothing changes.
    auto whole = BlobPackage("0123456789");
    EXPECT_EQ(whole->Disjoint(10), nullptr);
    EXPECT_EQ(whole->Disjoint(11), nullptr);
    EXPECT_EQ(Flat(*whole), "0123456789");
}

// Scenario: the split falls at the end of a caller's block with more caller
// blocks behind it. The tail must not hold the caller's blocks, since whoever
// takes it frees it with DestroyPackage.
TEST_F(DataPackageTest, DisjointReplacesCallerBlocksBehindTheSplit) {
    auto first = BlobPackage("aaaaa");
    auto second = BlobPackage("bbbbb");
    char third[] = "ccccc";
    CDataPackage callerMemory(5, third, 0, 5);
    first->Append(second.get());
    first->Append(&callerMemory);

    CDataPackage* tail = first->Disjoint(5);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(Flat(*first), "aaaaa");
    EXPECT_EQ(first->GetNext(), nullptr);
    EXPECT_EQ(second->GetNext(), nullptr);  // the links of replaced blocks are cut
    EXPECT_EQ(Flat(*tail), "bbbbbccccc");
    for (CDataPackage* block = tail; block != nullptr; block = block->GetNext()) {
        EXPECT_NE(block->GetFlags() & CDataPackage::DUPLICATED, 0u);
        EXPECT_NE(block, second.get());
        EXPECT_NE(block, &callerMemory);
    }
    EXPECT_EQ(tail->GetBlobData(), second->GetBlobData());
    ASSERT_EQ(m_lines.size(), 2u);
    for (const LogLine& line : m_lines) {
        EXPECT_EQ(line.level, QV_LOG_WARN);
        EXPECT_EQ(line.text,
                  "CDataPackage::Disjoint, there are not DUPLICATED blocks behind the disjointed "
                  "block.");
    }
    tail->DestroyPackage();
}

TEST_F(DataPackageTest, DuplicateOfCallerMemoryOutlivesTheCallersBuffer) {
    char* buffer = new char[8];
    std::memcpy(buffer, "ABCDEFGH", 8);
    CDataPackage wrapped(8, buffer, 0, 8);
    wrapped.AdvancePackageReadPtr(2);
    auto blobBacked = BlobPackage("xyz");
    wrapped.Append(blobBacked.get());

    CDataPackage* copy = wrapped.DuplicatePackage();
    delete[] buffer;  // AddressSanitizer reports any later look at it

    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Flat(*copy), "CDEFGHxyz");
    EXPECT_NE(copy->GetBlobData(), nullptr);
    EXPECT_EQ(copy->GetFlags(), static_cast<uint32_t>(CDataPackage::DUPLICATED));
    EXPECT_EQ(copy->GetReadPtr() - copy->GetBeginPtr(), 2);
    // A blob-backed block is shared, not copied.
    ASSERT_NE(copy->GetNext(), nullptr);
    EXPECT_EQ(copy->GetNext()->GetBlobData(), blobBacked->GetBlobData());
    EXPECT_EQ(blobBacked->GetBlobData()->GetReference(), 2);
    copy->DestroyPackage();
    EXPECT_EQ(blobBacked->GetBlobData()->GetReference(), 1);
}

TEST_F(DataPackageTest, ReclaimGarbageFreesFullyReadDuplicatedBlocks) {
    auto a = BlobPackage("aa");
    auto b = BlobPackage("bb");
    auto c = BlobPackage("cc");
    a->Append(b.get());
    a->Append(c.get());
    CDataPackage* copy = a->DuplicatePackage();
    ASSERT_NE(copy, nullptr);
    CDataPackage* third = copy->GetNext()->GetNext();
    ASSERT_EQ(copy->AdvancePackageReadPtr(5), QV_OK);

    CDataPackage* head = copy->ReclaimGarbage();  // frees the first two copies
    EXPECT_EQ(head, third);
    EXPECT_EQ(Flat(*head), "c");
    EXPECT_EQ(a->GetBlobData()->GetReference(), 1);
    EXPECT_EQ(b->GetBlobData()->GetReference(), 1);
    EXPECT_EQ(c->GetBlobData()->GetReference(), 2);

    head->AdvancePackageReadPtr(1);
    EXPECT_EQ(head->ReclaimGarbage(), nullptr);
    EXPECT_EQ(c->GetBlobData()->GetReference(), 1);

    // Blocks the caller owns are passed over, not freed.
    a->AdvancePackageReadPtr(2);
    EXPECT_EQ(a->ReclaimGarbage(), b.get());
}

TEST_F(DataPackageTest, FillIovGathersNonEmptyBlocksForOneWrite) {
    auto a = BlobPackage("abc");
    CDataPackage empty(0, nullptr, 0, 0);
    auto b = BlobPackage("de");
    auto c = BlobPackage("fgh");
    a->Append(&empty);
    a->Append(b.get());
    a->Append(c.get());

    iovec iov[2];
    uint32_t total = 99;
    CDataPackage* rest = nullptr;
    ASSERT_EQ(a->FillIov(iov, 2, total, rest), 2u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(rest, c.get());

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(writev(fds[1], iov, 2), 5);
    char received[8] = {};
    EXPECT_EQ(read(fds[0], received, sizeof received), 5);
    EXPECT_STREQ(received, "abcde");
    close(fds[0]);
    close(fds[1]);

    iovec more[4];
    ASSERT_EQ(rest->FillIov(more, 4, total, rest), 1u);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(rest, nullptr);
}

TEST_F(DataPackageTest, AdvanceWritePtrRefusesABlockAlreadyReadFrom) {
    auto package = BlobPackage("hello", 4);
    package->AdvancePackageReadPtr(1);
    uint32_t advanced = 99;
    EXPECT_EQ(package->AdvancePackageWritePtr(2, &advanced), QV_ERROR_PARTIAL_DATA);
    EXPECT_EQ(advanced, 0u);
    EXPECT_EQ(package->GetPackageSpace(), 4u);

    char expected[256];
    std::snprintf(expected, sizeof expected,
                  "CDataPackage::AdvancePackageWritePtr, can't advance. m_pBeginPtr=0x%lx "
                  "m_pReadPtr=0x%lx",
                  reinterpret_cast<unsigned long>(package->GetBeginPtr()),
                  reinterpret_cast<unsigned long>(package->GetReadPtr()));
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0].level, QV_LOG_ERROR);
    EXPECT_EQ(m_lines[0].text, expected);
}

}  // namespace
