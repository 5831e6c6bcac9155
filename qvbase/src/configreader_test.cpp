// The configuration reader: values, bounded copies, file names, and saving.
#include "qvbase/configreader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "qvbase/src/testing/qvbase_test_support.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own program folder; the file is <folder>/conf/setup.cfg.
class ConfigReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        CConfigReader::SetProcRunHomeForTesting(m_home.c_str());
        CConfigReader::InitKeyName("setup.cfg");
    }

    void TearDown() override {
        CConfigReader::Save();  // drops pending writes left by a failed test
        CConfigReader::InitKeyName("setup.cfg");  // the name every other reader expects
    }

    std::string ConfigPath() const { return m_home + "/conf/setup.cfg"; }

    void WriteConfig(const std::string& text) {
        fs::create_directories(m_home + "/conf");
        std::ofstream(ConfigPath(), std::ios::binary) << text;
    }

    std::string ReadConfig() const {
        std::ifstream in(ConfigPath(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    oxla_testing::TempDir m_temp{"configreader"};
    const std::string m_home = m_temp.Path();
};

enum class Reader { kString, kInt, kDWord, kWord, kBool, kLongLong };

struct LookupCase {
    const char* name;
    const char* file;
    Reader reader;
    const char* section;
    const char* key;
    const char* defaultValue;  // text for kString, a number otherwise
    const char* expected;      // as text
};

// Lookups; each case reads one value from one file.
const LookupCase kLookupCases[] = {
    {"SectionAndKeyInAnyCaseQuotesDropped", "[log]\nLog_Enable = \"true\"\n", Reader::kBool, "LOG",
     "log_enable", "7", "1"},
    {"TrailingSemicolonDropped", "[LOG]\nLog_Enable=true;\n", Reader::kBool, "LOG", "Log_Enable",
     "7", "1"},
    {"QuotesLookedAtBeforeSemicolon", "[LOG]\nLog_Enable='true';\n", Reader::kBool, "LOG",
     "Log_Enable", "7", "7"},
    {"QuotesBeforeSemicolonKeptInText", "[LOG]\nName='x';\n", Reader::kString, "LOG", "Name", "",
     "'x'"},
    {"FalseGivesDefault", "[LOG]\nLog_Enable=false\n", Reader::kBool, "LOG", "Log_Enable", "5",
     "5"},
    {"OnlyFirstSectionOfNameSearched", "[LOG]\nA=1\n[Other]\nB=2\n[LOG]\nB=3\n", Reader::kInt,
     "LOG", "B", "-1", "-1"},
    {"BlanksInsideBracketsDoNotMatch", "[ LOG ]\nX=4\n", Reader::kInt, "LOG", "X", "-1", "-1"},
    {"CommentLineSkipped", "[LOG]\n  # Log_Level_Max=5\n", Reader::kInt, "LOG", "Log_Level_Max",
     "8", "8"},
    {"KeyBeforeAnySectionNotFound", "Name=top\n[S]\n", Reader::kString, "S", "Name", "dflt",
     "dflt"},
    {"MissingSectionGivesDefault", "[S]\nk=1\n", Reader::kInt, "T", "k", "9", "9"},
    {"FirstMatchingKeyWins", "[S]\nk=1\nK=2\n", Reader::kInt, "S", "k", "0", "1"},
    {"ValueSplitAtFirstEqual", "[S]\nUrl = a=b \n", Reader::kString, "S", "url", "", "a=b"},
    {"QuotedValueTrimmedAgain", "[S]\n  Name =  \" spaced value \"  \r\n", Reader::kString, "S",
     "Name", "", "spaced value"},
    {"MismatchedQuotesKept", "[S]\nk=\"abc'\n", Reader::kString, "S", "k", "", "\"abc'"},
    {"CarriageReturnLineEnds", "[S]\r\nk=v\r\n", Reader::kString, "S", "k", "", "v"},
    {"LongLongBeyond32Bits", "[LOG]\nBig=-9000000000\n", Reader::kLongLong, "LOG", "Big", "0",
     "-9000000000"},
    {"LongLongEmptyValueGivesDefault", "[LOG]\nBig=\n", Reader::kLongLong, "LOG", "Big", "42",
     "42"},
    {"IntReadsLeadingNumber", "[S]\nn= -12abc\n", Reader::kInt, "S", "n", "5", "-12"},
    {"IntNotNumberGivesDefault", "[S]\nn=abc\n", Reader::kInt, "S", "n", "5", "5"},
    {"IntEmptyValueGivesDefault", "[S]\nn=\n", Reader::kInt, "S", "n", "5", "5"},
    {"DWordNegativeWraps", "[S]\nn=-1\n", Reader::kDWord, "S", "n", "5", "4294967295"},
    {"DWordFullRange", "[S]\nn=4000000000\n", Reader::kDWord, "S", "n", "5", "4000000000"},
    {"WordReadsNumber", "[S]\nn=65535\n", Reader::kWord, "S", "n", "5", "65535"},
    {"NullKeyFindsNothing", "[S]\nn=1\n", Reader::kInt, "S", nullptr, "5", "5"},
    // Empty names compare as empty, without handing a null text to the C comparison.
    {"EmptyKeyFindsALineStartingWithEqual", "[S]\n=7\n", Reader::kInt, "S", "", "5", "7"},
    {"EmptyKeyPassesOtherKeys", "[S]\nn=1\n", Reader::kString, "S", "", "d", "d"},
    {"EmptySectionIsAName", "[]\n=3\n", Reader::kInt, "", "", "5", "3"},
};

void PrintTo(const LookupCase& c, std::ostream* out) {
    *out << c.name;
}

class ConfigReaderLookupTest : public ConfigReaderTest,
                               public ::testing::WithParamInterface<LookupCase> {};

TEST_P(ConfigReaderLookupTest, ReadsValue) {
    const LookupCase& c = GetParam();
    WriteConfig(c.file);
    const long long number = std::strtoll(c.defaultValue, nullptr, 10);
    std::string got;
    switch (c.reader) {
        case Reader::kString: {
            char buffer[256] = "untouched";
            const uint32_t length = CConfigReader::GetStringParam(c.section, c.key, buffer,
                                                                  sizeof buffer, c.defaultValue);
            EXPECT_EQ(length, std::strlen(buffer));
            got = buffer;
            break;
        }
        case Reader::kInt:
            got = std::to_string(
                CConfigReader::GetIntParam(c.section, c.key, static_cast<int>(number)));
            break;
        case Reader::kDWord:
            got = std::to_string(
                CConfigReader::GetDWordParam(c.section, c.key, static_cast<uint32_t>(number)));
            break;
        case Reader::kWord:
            got = std::to_string(
                CConfigReader::GetWordParam(c.section, c.key, static_cast<uint16_t>(number)));
            break;
        case Reader::kBool:
            got = std::to_string(
                CConfigReader::GetBOOLParam(c.section, c.key, static_cast<int>(number)));
            break;
        case Reader::kLongLong:
            got = std::to_string(CConfigReader::GetLongLongParam(c.section, c.key, number));
            break;
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigReaderLookupTest, ::testing::ValuesIn(kLookupCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConfigReaderTest, GetStringParamCopiesAreBoundedByBuffer) {
    WriteConfig("[S]\nk=0123456789\n");
    char buffer[8];

    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(CConfigReader::GetStringParam("S", "k", buffer, sizeof buffer, nullptr), 7u);
    EXPECT_STREQ(buffer, "0123456");

    // Regression: a default longer than the buffer overran it.
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(CConfigReader::GetStringParam("S", "missing", buffer, sizeof buffer,
                                            "a default that is too long"),
              7u);
    EXPECT_STREQ(buffer, "a defau");

    // Without a default the buffer is left as it was.
    std::memset(buffer, 'Z', sizeof buffer);
    EXPECT_EQ(CConfigReader::GetStringParam("S", "missing", buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(buffer[0], 'Z');

    EXPECT_EQ(CConfigReader::GetStringParam("S", "k", nullptr, 8, "x"), 0u);
    EXPECT_EQ(CConfigReader::GetStringParam("S", "k", buffer, 0, "x"), 0u);
}

TEST_F(ConfigReaderTest, FileNameFollowsProgramFolderAndKeyName) {
    char name[512];
    CConfigReader::GetConfigFileName(name);
    EXPECT_EQ(std::string(name), ConfigPath());

    CConfigReader::InitKeyName("other.cfg");
    CConfigReader::InitKeyName(nullptr);  // changes nothing
    CConfigReader::GetConfigFileName(name);
    EXPECT_EQ(std::string(name), m_home + "/conf/other.cfg");

    WriteConfig("[S]\nk=1\n");
    std::ofstream(m_home + "/conf/other.cfg") << "[S]\nk=2\n";
    EXPECT_EQ(CConfigReader::GetIntParam("S", "k", 0), 2);
}

TEST_F(ConfigReaderTest, ProgramFolderDefaultsToFolderOfExecutable) {
    CConfigReader::SetProcRunHomeForTesting(nullptr);
    char exe[PATH_MAX] = {};
    ASSERT_GT(readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    EXPECT_EQ(std::string(CConfigReader::GetProcRunHome()), fs::path(exe).parent_path().string());
}

TEST_F(ConfigReaderTest, SaveWritesSortedSectionsAndKeys) {
    EXPECT_EQ(CConfigReader::WriteStringParam("B", "zeta", "first"), 1);
    EXPECT_EQ(CConfigReader::WriteStringParam("B", "zeta", "second"), 1);
    EXPECT_EQ(CConfigReader::WriteLongLongParam("B", "alpha", -5), 1);
    EXPECT_EQ(CConfigReader::WriteStringParam("B", "empty", ""), 1);
    EXPECT_EQ(CConfigReader::WriteDWORDParam("A", "dword", 4294967295u), 1);
    EXPECT_EQ(CConfigReader::WriteBOOLParam("A", "on", 3), 1);
    EXPECT_EQ(CConfigReader::WriteBOOLParam("A", "off", 0), 1);
    EXPECT_EQ(CConfigReader::WriteStringParam("OnlyEmpty", "k", ""), 1);
    EXPECT_EQ(CConfigReader::WriteStringParam(nullptr, "k", "v"), 0);
    EXPECT_EQ(CConfigReader::WriteStringParam("S", nullptr, "v"), 0);
    EXPECT_EQ(CConfigReader::WriteStringParam("S", "k", nullptr), 0);
    EXPECT_FALSE(fs::exists(ConfigPath()));  // nothing reaches the file before Save

    CConfigReader::Save();  // also creates the missing "conf" folder

    EXPECT_EQ(ReadConfig(),
              "[A]\ndword=4294967295\noff=false\non=true\n"
              "[B]\nalpha=-5\nzeta=second\n");
    EXPECT_EQ(CConfigReader::GetLongLongParam("b", "ALPHA", 0), -5);
}

TEST_F(ConfigReaderTest, SaveMergesPendingWritesIntoExistingFile) {
    // Regression: Save wrote only the keys written since the last Save, and
    // every other setting of the file was lost.
    WriteConfig(
        "# kit settings\n"
        "[LOG]\n"
        "Log_Enable=true\n"
        "; note\n"
        "log_buffer_line = 3\n"
        "\n"
        "[Net]\n"
        "Host=example\n"
        "Port=80\n");
    chmod(ConfigPath().c_str(), 0640);

    CConfigReader::WriteStringParam("log", "LOG_BUFFER_LINE", "10");  // replaced, spelling kept
    CConfigReader::WriteStringParam("LOG", "Log_File_Size", "1");     // added to the section
    CConfigReader::WriteStringParam("Net", "port", "");               // removed
    CConfigReader::WriteStringParam("Zed", "k", "v");                 // new section at the end
    CConfigReader::Save();

    EXPECT_EQ(ReadConfig(),
              "# kit settings\n"
              "[LOG]\n"
              "Log_Enable=true\n"
              "; note\n"
              "log_buffer_line=10\n"
              "Log_File_Size=1\n"
              "\n"
              "[Net]\n"
              "Host=example\n"
              "[Zed]\n"
              "k=v\n");
    struct stat info;
    ASSERT_EQ(stat(ConfigPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Written through a temporary file that is renamed over the file.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_home + "/conf")) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u);
    EXPECT_EQ(CConfigReader::GetIntParam("LOG", "Log_Buffer_Line", 0), 10);
    EXPECT_EQ(CConfigReader::GetIntParam("NET", "Port", -1), -1);
}

TEST_F(ConfigReaderTest, SaveWithoutWritesLeavesFileUnchanged) {
    const std::string text = "[S]\n  k = v ; odd spacing kept\n";
    WriteConfig(text);
    CConfigReader::Save();
    EXPECT_EQ(ReadConfig(), text);

    CConfigReader::WriteStringParam("S", "n", "1");
    CConfigReader::Save();
    const std::string saved = ReadConfig();
    std::ofstream(ConfigPath(), std::ios::binary | std::ios::app) << "# added by hand\n";
    CConfigReader::Save();  // the pending writes were dropped by the first Save
    EXPECT_EQ(ReadConfig(), saved + "# added by hand\n");
}

TEST_F(ConfigReaderTest, ClearDeletesFileAndKeepsPendingWrites) {
    WriteConfig("[S]\nk=1\n");
    CConfigReader::Clear();
    EXPECT_FALSE(fs::exists(ConfigPath()));
    CConfigReader::Save();  // no writes: an empty file
    ASSERT_TRUE(fs::exists(ConfigPath()));
    EXPECT_EQ(ReadConfig(), "");

    CConfigReader::WriteStringParam("S", "k", "2");
    CConfigReader::Clear();
    CConfigReader::Save();
    EXPECT_EQ(ReadConfig(), "[S]\nk=2\n");
}

TEST_F(ConfigReaderTest, UnknownProgramFolderMeansNoFile) {
    // Regression: an unknown program path fell back to the world-writable
    // "/tmp/setup.cfg".
    const bool sharedFileExisted = fs::exists("/tmp/setup.cfg");
    CConfigReader::SetProcRunHomeForTesting("");
    char name[512] = "untouched";
    CConfigReader::GetConfigFileName(name);
    EXPECT_STREQ(name, "");
    EXPECT_STREQ(CConfigReader::GetProcRunHome(), "");
    EXPECT_EQ(CConfigReader::GetIntParam("S", "k", 7), 7);

    EXPECT_EQ(CConfigReader::WriteStringParam("S", "k", "1"), 1);
    CConfigReader::Save();
    CConfigReader::Clear();
    if (!sharedFileExisted) {
        EXPECT_FALSE(fs::exists("/tmp/setup.cfg"));
    }
}

}  // namespace
