// The growing buffer: growth, packages that outlive it, and copies.
#include "qvbase/qvautobuf.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qvbase/configreader.h"
#include "qvbase/datapackage.h"
#include "qvbase/logwrapper.h"
#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

void Observe(void* context, uint32_t, uint32_t, const char* text) {
    static_cast<std::vector<std::string>*>(context)->push_back(text);
}

class QVAutoBufTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folders.Use(m_dir));
        CLogWrapper::SetObserverForTesting(&Observe, &m_lines);
    }
    void TearDown() override { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }

    oxla_testing::TempDir m_temp{"qvautobuf_test"};
    const std::string m_dir = m_temp.Path();
    qvbase_test::ScopedFolders m_folders;
    std::vector<std::string> m_lines;
};

TEST_F(QVAutoBufTest, GrowsByTheLargerOfTheWriteAnd1024) {
    CQVAutoBuf buffer;
    EXPECT_EQ(buffer.GetCapacity(), 1024u);

    const std::string big(3000, 'a');
    uint32_t written = 0;
    ASSERT_EQ(buffer.Write(big.data(), 3000, &written), QV_OK);
    EXPECT_EQ(written, 3000u);
    EXPECT_EQ(buffer.GetCapacity(), 4024u);

    ASSERT_EQ(buffer.Write("0123456789", 10, &written), QV_OK);
    EXPECT_EQ(buffer.GetCapacity(), 4024u);
    const std::string fill(1014, 'b');  // exactly up to the capacity
    ASSERT_EQ(buffer.Write(fill.data(), 1014), QV_OK);
    EXPECT_EQ(buffer.GetCapacity(), 4024u);
    ASSERT_EQ(buffer.Write("c", 1), QV_OK);  // one byte over: grows by 1024
    EXPECT_EQ(buffer.GetCapacity(), 5048u);

    EXPECT_EQ(buffer.GetBufferWriteOffset(), 4025u);
    EXPECT_EQ(buffer.Change2String().str(), big + "0123456789" + fill + "c");

    EXPECT_EQ(buffer.Write(nullptr, 5, &written), QV_ERROR_INVALID_ARG);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(buffer.GetBufferWriteOffset(), 4025u);
}

TEST_F(QVAutoBufTest, Change2PackageOutlivesTheBuffer) {
    auto buffer = std::make_unique<CQVAutoBuf>();
    EXPECT_EQ(buffer->Change2Package(), nullptr);  // empty
    EXPECT_EQ(buffer->Change2String().str(), "");

    ASSERT_EQ(buffer->Write("hello", 5), QV_OK);
    CDataPackage* package = buffer->Change2Package();
    buffer.reset();  // AddressSanitizer reports any look at the freed buffer

    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->GetPackageLength(), 5u);
    EXPECT_EQ(package->FlattenPackage().str(), "hello");
    EXPECT_EQ(package->GetFlags(), static_cast<uint32_t>(CDataPackage::DUPLICATED));
    EXPECT_EQ(package->GetNext(), nullptr);
    package->DestroyPackage();
}

TEST_F(QVAutoBufTest, ReadIsNotSupported) {
    CQVAutoBuf buffer;
    ASSERT_EQ(buffer.Write("abc", 3), QV_OK);
    char out[3];
    uint32_t read = 7;
    EXPECT_EQ(buffer.Read(out, 3, &read, 1), QV_ERROR_NOT_IMPLEMENTED);
    ASSERT_EQ(m_lines.size(), 1u);
    EXPECT_EQ(m_lines[0], "qvautobuf.cpp:22 Assert failed: FALSE");
    EXPECT_EQ(buffer.GetBufferWriteOffset(), 3u);
}

// Copies own their bytes: each object frees only its own buffer (a shared
// pointer would be freed twice, which AddressSanitizer reports).
TEST_F(QVAutoBufTest, CopyAssignmentCopiesTheBytes) {
    CQVAutoBuf original;
    ASSERT_EQ(original.Write("abc", 3), QV_OK);
    {
        CQVAutoBuf copy;
        ASSERT_EQ(copy.Write("zz", 2), QV_OK);
        copy = original;
        EXPECT_NE(copy.GetBuffer(), original.GetBuffer());
        ASSERT_EQ(copy.Write("d", 1), QV_OK);
        EXPECT_EQ(copy.Change2String().str(), "abcd");

        CQVAutoBuf constructed(copy);
        EXPECT_EQ(constructed.Change2String().str(), "abcd");
    }
    EXPECT_EQ(original.Change2String().str(), "abc");
}

}  // namespace
