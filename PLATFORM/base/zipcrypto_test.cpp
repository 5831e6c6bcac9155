// The traditional zip cipher against the system's zip and unzip: archives they make with a
// password are read back here, and what is enciphered here they open.
#include "base/zipcrypto.h"

#include <gtest/gtest.h>

#include <string>

#include "base/logarchive.h"
#include "PLATFORM/base/testing/player_test_support.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/configreader.h"

namespace {

using player_test::Quoted;

// Text that deflates well, and bytes of every value.
std::string SampleText() {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "line " + std::to_string(i) + " of the recording index\n";
    }
    for (int c = 0; c < 256; ++c) {
        text += static_cast<char>(c);
    }
    return text;
}

class ZipCryptoTest : public ::testing::Test {
protected:
    // Makes "<name>.zip" holding "entry.bin" with `zip`'s `options`.
    std::string MakeZip(const std::string& name, const std::string& options) {
        const std::string zip = m_dir.Path(name + ".zip");
        EXPECT_EQ(player_test::Run("cd " + Quoted(m_dir.Path()) + " && zip -q " + options + " " + Quoted(zip) +
                      " entry.bin"),
                  0);
        return zip;
    }
    void SetUp() override {
        ASSERT_TRUE(oxla_testing::WriteFile(m_dir.Path("entry.bin"), m_text));
        // The log's archives take their password from the program folder's settings, read once
        // per process: this folder has none, so they get the default, whatever an earlier test
        // configured.
        CConfigReader::SetProcRunHomeForTesting(m_dir.Path().c_str());
        ForgetLogArchiveSettingsForTesting();
    }
    void TearDown() override { ForgetLogArchiveSettingsForTesting(); }

    oxla_testing::TempDir m_dir;
    const std::string m_text = SampleText();
};

// One archive made by the zip tool: its options and the password it is read with.
struct ReadCase {
    const char* name;
    const char* options;
    const char* password;
    QvResult expected;
};

void PrintTo(const ReadCase& row, std::ostream* out) {
    *out << row.name;
}

class ZipCryptoReadTest : public ZipCryptoTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ZipCryptoReadTest, ReadsWhatTheZipToolMade) {
    const ReadCase& row = GetParam();
    const std::string zip = MakeZip("made", row.options);
    std::string content = "stale";
    EXPECT_EQ(ReadZipEntry(zip, "entry.bin", row.password, content), row.expected);
    EXPECT_EQ(content, row.expected == QV_OK ? m_text : std::string());
}

const ReadCase kReadCases[] = {
    {"DeflatedWithPassword", "-P 'pass word#1'", "pass word#1", QV_OK},
    {"StoredWithPassword", "-0 -P secret", "secret", QV_OK},
    {"WrongPassword", "-P secret", "Secret", QV_ERROR_INVALID_ARG},
    {"NoPasswordGiven", "-P secret", nullptr, QV_ERROR_INVALID_ARG},
    {"PlainArchiveIgnoresThePassword", "", "anything", QV_OK},
};

INSTANTIATE_TEST_SUITE_P(Archives, ZipCryptoReadTest, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipCryptoTest, MissingArchiveOrEntryIsNotFound) {
    std::string content;
    EXPECT_EQ(ReadZipEntry(m_dir.Path("none.zip"), "entry.bin", "x", content),
              QV_ERROR_NOT_FOUND);
    const std::string zip = MakeZip("made", "-P x");
    EXPECT_EQ(ReadZipEntry(zip, "other.bin", "x", content), QV_ERROR_NOT_FOUND);
}

TEST_F(ZipCryptoTest, DecryptUndoesEncryptAndTheHeaderChecksItsByte) {
    std::string bytes = m_text;
    CZipCrypto writer("k");
    unsigned char header[CZipCrypto::kHeaderSize];
    writer.MakeHeader(header, 0xA1B2C3D4u);
    writer.Encrypt(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    EXPECT_NE(bytes, m_text);

    CZipCrypto reader("k");
    unsigned char copy[CZipCrypto::kHeaderSize];
    std::copy(header, header + CZipCrypto::kHeaderSize, copy);
    EXPECT_TRUE(reader.CheckHeader(copy, 0xA1));
    reader.Decrypt(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(bytes, m_text);
}

// The log's archives are written through the same cipher: the zip tool opens them, and so does
// the reader here.
TEST_F(ZipCryptoTest, LogArchiveOpensWithUnzipAndWithTheReader) {
    ASSERT_TRUE(oxla_testing::WriteFile(m_dir.Path("run.log"), m_text));
    ASSERT_EQ(ArchiveLogFile(m_dir.Path("run.log"), false), QV_OK);
    std::string archive;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path())) {
        if (entry.path().extension() == ".tra") {
            archive = entry.path().string();
        }
    }
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(player_test::UnzipTest(archive, player_test::kArchivePassword), 0);
    EXPECT_EQ(player_test::UnzipContent(archive, player_test::kArchivePassword), m_text);
    std::string content;
    EXPECT_EQ(ReadZipEntry(archive, "run.log", player_test::kArchivePassword.c_str(), content),
              QV_OK);
    EXPECT_EQ(content, m_text);
    EXPECT_EQ(ReadZipEntry(archive, "run.log", "wrong", content), QV_ERROR_INVALID_ARG);
}

}  // namespace
