// The client's configuration file: defaults, the environment section, the log's folder, levels
// and rolling.
#include "client_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>

#include "base_util.h"
#include "client_log.h"
#include "ini_read.h"
#include "service_domains.h"
#include "win32/testing/temp_dir.h"

namespace {

using win32::test::ReadFile;
using win32::test::TempDir;

// The UTF-8 byte order mark that starts each log file in the layout regexes below.
constexpr char kBom[] = "\xEF\xBB\xBF";

// Each test's program folder is a temporary folder; what InitOxlaPLog read and the file log it
// started are the process's, forgotten before and after each test.
class ClientConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset first, so that a configuration or log left by an earlier test does not carry over.
        ResetClientConfigForTesting();
        // If the temporary config home cannot be set up, the ASSERT stops the test before its body
        // runs.
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        // A fixed clock makes every record's timestamp match the regexes exactly; m_zone pins it
        // to UTC.
        oxla_log::SetClockForTesting(
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1714979289)); });
        // The temporary folder becomes the program folder, so InitOxlaPLog reads its
        // OxlaLogConf.ini and writes into its Log/.
        SetProgramFolderForTesting(m_dir.WidePath());
    }
    void TearDown() override {
        ResetClientConfigForTesting();
        // Empty turns the override off for whatever runs next.
        SetProgramFolderForTesting(L"");
        oxla_log::SetClockForTesting(nullptr);
    }

    void WriteIni(const std::string& text) {
        // Binary mode writes the text byte for byte, with "\n" line ends.
        std::ofstream(m_dir.Path("OxlaLogConf.ini"), std::ios::binary) << text;
    }
    std::string DefaultLog() const { return m_dir.Path("Log/OxlaClientChat.log"); }

    TempDir m_dir{"oxla_client_config"};

    oxla_testing::ScopedEnvironment m_env;  // HOME and XDG_CONFIG_HOME
    // Pins TZ so that log timestamps do not depend on the machine's zone.
    oxla_testing::ScopedTimeZone m_zone{"UTC"};
};

// Checks each table entry against its compiled default, through whichever of wide or utf8 the
// entry uses.
void ExpectEveryAddressCompiled() {
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        if (entry.wide != nullptr) {
            EXPECT_EQ(*entry.wide, UTF8ToUTF16(entry.compiledDefault));
        } else {
            EXPECT_EQ(*entry.utf8, entry.compiledDefault);
        }
    }
}

TEST_F(ClientConfigTest, MissingFileGivesEveryDefault) {
    InitOxlaPLog();

    EXPECT_EQ(GetEnvIndex(), 3);
    EXPECT_EQ(GetEnvironmentName(), L"pro");
    EXPECT_EQ(GetResourceTemplateId(), 3);
    EXPECT_TRUE(IsUserEffectOn());
    EXPECT_EQ(GetImEndpoint(), "");
    ExpectEveryAddressCompiled();
    const ClientLogSettings& log = GetClientLogSettings();
    EXPECT_EQ(log.level, 2);
    EXPECT_EQ(log.folder, m_dir.WidePath("Log/"));
    EXPECT_EQ(log.fileName, m_dir.WidePath("Log/OxlaClientChat.log"));
    EXPECT_EQ(log.maxFileSize, 20);
    EXPECT_EQ(log.maxFiles, 10);
    // Level 2 lets errors through and drops warnings.
    EXPECT_TRUE(oxla_log::IsLogEnabled(oxla_log::error));
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::warning));
}

// A test environment whose section overrides one address: only that address changes, and the
// log keeps level 2 and the default folder.
TEST_F(ClientConfigTest, EnvironmentSectionReplacesOnlyItsAddresses) {
    // envIndex=1 picks [test], so the [pro] tongjiDomain and [pro] endpoint must stay unused, as
    // must pro=9.
    WriteIni(
        "[global]\n"
        "envIndex=1\n"
        "UserEffect=0\n"
        "[test]\n"
        "ucApiDomain=https://ucapi.test.oxla.example/\n"
        "imEndpoint=127.0.0.1:7001\n"
        "[pro]\n"
        "tongjiDomain=https://tongji.elsewhere.oxla.example/\n"
        "imEndpoint=127.0.0.1:9\n"
        "[resourceAPIDIndex]\n"
        "test=7\n"
        "pro=9\n");
    InitOxlaPLog();

    EXPECT_EQ(GetEnvironmentName(), L"test");
    EXPECT_EQ(GetResourceTemplateId(), 7);
    EXPECT_FALSE(IsUserEffectOn());
    EXPECT_EQ(GetImEndpoint(), "127.0.0.1:7001") << "the environment's own endpoint";
    // Only ucApiDomain may differ from its compiled default.
    for (const ServiceDomainEntry& entry : ServiceDomainTable()) {
        if (entry.utf8 == &ucApiDomain) {
            EXPECT_EQ(ucApiDomain, "https://ucapi.test.oxla.example/");
        } else if (entry.wide != nullptr) {
            EXPECT_EQ(*entry.wide, UTF8ToUTF16(entry.compiledDefault));
        } else {
            EXPECT_EQ(*entry.utf8, entry.compiledDefault);
        }
    }
    EXPECT_EQ(GetClientLogSettings().level, 2);
    EXPECT_EQ(GetClientLogSettings().fileName, m_dir.WidePath("Log/OxlaClientChat.log"));
    // Writing one record shows that the file log was opened in the default folder.
    LOG_ERROR << "written";
    EXPECT_TRUE(std::filesystem::exists(DefaultLog()));
}

class EnvIndexOutOfRangeTest : public ClientConfigTest,
                               public ::testing::WithParamInterface<int> {};

// Every section is present, so if an out-of-range index reached any section, a changed address or
// resource id would show it.
TEST_P(EnvIndexOutOfRangeTest, KeepsEveryDefault) {
    WriteIni("[global]\nenvIndex=" + std::to_string(GetParam()) +
             "\n"
             "[local]\nucApiDomain=https://a.oxla.example/\n"
             "[test]\nucApiDomain=https://b.oxla.example/\n"
             "[rd]\nucApiDomain=https://c.oxla.example/\n"
             "[pro]\nucApiDomain=https://d.oxla.example/\nregsterURL=https://e.oxla.example/\n"
             "[resourceAPIDIndex]\nlocal=5\ntest=6\nrd=7\npro=8\n");
    InitOxlaPLog();

    EXPECT_EQ(GetEnvironmentName(), L"");
    EXPECT_EQ(GetResourceTemplateId(), 3);
    ExpectEveryAddressCompiled();
}

// 4 is one past the last name; -1 and 99 lie outside on either side.
INSTANTIATE_TEST_SUITE_P(Indexes, EnvIndexOutOfRangeTest, ::testing::Values(4, -1, 99));

struct LogDirCase {
    const char* name;
    const char* logdir;    // relative to the program folder, "\" separators
    const char* expected;  // log file, relative to the program folder
};

// Gives gtest each parameter's readable name in failure output.
void PrintTo(const LogDirCase& c, std::ostream* out) {
    *out << c.name;
}

class CustomLogDirTest : public ClientConfigTest,
                         public ::testing::WithParamInterface<LogDirCase> {};

// The file name is glued to the folder text: without a final separator the file lies beside
// the folder, named after it.
TEST_P(CustomLogDirTest, GluesTheFileNameToTheFolderText) {
    // logdir is made absolute inside the temporary folder and written with backslashes, which the
    // client turns into slashes.
    std::string logdir = m_dir.Path(GetParam().logdir);
    StringReplaceAll("/", "\\", logdir);
    WriteIni("[global]\nuse_custom_logdir=1\nlogdir=" + logdir + "\n");
    InitOxlaPLog();

    // NoSeparator shows the gluing: ".../logs" plus the name gives ".../logsOxlaClientChat.log", a
    // file beside the folder.
    EXPECT_EQ(GetClientLogSettings().fileName, m_dir.WidePath(GetParam().expected));
    LOG_ERROR << "written";
    EXPECT_TRUE(std::filesystem::is_regular_file(m_dir.Path(GetParam().expected)));
    // The default Log/ folder must stay unused.
    EXPECT_FALSE(std::filesystem::exists(DefaultLog()));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, CustomLogDirTest,
    ::testing::Values(LogDirCase{"NoSeparator", "logs", "logsOxlaClientChat.log"},
                      LogDirCase{"Backslash", "logs\\", "logs/OxlaClientChat.log"},
                      LogDirCase{"Nested", "a/b/", "a/b/OxlaClientChat.log"}),
    [](const ::testing::TestParamInfo<LogDirCase>& info) { return info.param.name; });

TEST_F(ClientConfigTest, CustomLogDirIsIgnoredWhenNotSwitchedOn) {
    // logdir is present, but the switch is 0, so the default folder wins.
    WriteIni("[global]\nuse_custom_logdir=0\nlogdir=" + m_dir.Path("logs/") + "\n");
    InitOxlaPLog();
    EXPECT_EQ(GetClientLogSettings().fileName, m_dir.WidePath("Log/OxlaClientChat.log"));
}

TEST_F(ClientConfigTest, LevelTwoDropsDebugAndWritesErrorsInTextLayout) {
    WriteIni("[global]\ndefault_loglevel=2\n");
    InitOxlaPLog();

    // Debug and info are below level 2, so the file must hold only the error record.
    LOG_DEBUG << "url:[https://ucapi.oxla.example/user/detail]";
    LOG_INFO << "app logout";
    LOG_ERROR << "ret:[0]";

    const std::optional<std::string> text = ReadFile(DefaultLog());
    ASSERT_TRUE(text.has_value());
    // One whole record: BOM, time, severity, thread id, function@line and message. regex_match
    // requires the file to hold nothing else.
    const std::regex layout(std::string(kBom) +
                            R"(2024-05-06 07:08:09\.000 ERROR \[\d+\] \[\{anonymous\}::)"
                            R"(ClientConfigTest_LevelTwoDropsDebugAndWritesErrorsInTextLayout_)"
                            R"(Test::TestBody@\d+\] ret:\[0\]\n)");
    EXPECT_TRUE(std::regex_match(*text, layout)) << *text;
}

TEST_F(ClientConfigTest, VerboseLevelWritesTheVersionFirst) {
    WriteIni("[global]\ndefault_loglevel=6\n");
    // Registered before InitOxlaPLog, which logs GetExeVersion at its end.
    SetExeVersionForBuild("2.3.40.5");
    InitOxlaPLog();
    LOG_VERBOSE << "later";

    const std::optional<std::string> text = ReadFile(DefaultLog());
    ASSERT_TRUE(text.has_value());
    // The version record must come first, followed directly by the later verbose record.
    const std::regex first(std::string(kBom) +
                           R"(2024-05-06 07:08:09\.000 VERB  \[\d+\] \[InitOxlaPLog@\d+\] )"
                           R"(Version:\[2\.3\.40\.5\]\n[^\n]*\] later\n)");
    EXPECT_TRUE(std::regex_match(*text, first)) << *text;
}

TEST_F(ClientConfigTest, LogRollsAtMaxFileSizeMegabytes) {
    // maxFileSize is in megabytes, so the file rolls at 1048576 bytes. maxFiles=2 keeps the
    // current file plus one rolled file.
    WriteIni("[global]\ndefault_loglevel=2\nmaxFileSize=1\nmaxFiles=2\n");
    InitOxlaPLog();

    const std::string filler(4000, 'x');
    // 600 records of 4000 bytes each roll the file more than once. With two files kept, no ".2"
    // file may remain.
    for (int i = 0; i < 600; ++i) {  // about 2.4 MB
        LOG_ERROR << filler;
    }
    const std::string rolled = m_dir.Path("Log/OxlaClientChat.1.log");
    ASSERT_TRUE(std::filesystem::exists(rolled));
    const uint64_t size = std::filesystem::file_size(rolled);
    EXPECT_LE(size, 1048576u);
    // The rolled file ends within one record of the limit, so a roll happens only when the next
    // record would not fit.
    EXPECT_GT(size, 1048576u - 4200u);  // no room left for another record
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("Log/OxlaClientChat.2.log")));
}

TEST_F(ClientConfigTest, UnusableLogFolderLeavesTheClientWithoutLog) {
    // A plain file named Log stands where the log folder must go.
    std::ofstream(m_dir.Path("Log"), std::ios::binary) << "a file, not a folder";
    WriteIni("[global]\nenvIndex=2\n[rd]\nliveDomain=https://live.rd.oxla.example/\n");
    InitOxlaPLog();

    // No record is enabled, not even fatal. Yet the rest of the configuration, the [rd]
    // liveDomain, is still applied.
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::fatal));
    LOG_ERROR << "nowhere";
    EXPECT_EQ(liveDomain, "https://live.rd.oxla.example/");
}

TEST_F(ClientConfigTest, RunsOnce) {
    InitOxlaPLog();
    // The second call must not read this file, which was written after the first call.
    WriteIni("[global]\nenvIndex=1\n[test]\nucApiDomain=https://later.oxla.example/\n");
    InitOxlaPLog();
    EXPECT_EQ(GetEnvironmentName(), L"pro");
    EXPECT_EQ(ucApiDomain, ServiceDomainTable()[14].compiledDefault);
}

// ReadIniString keeps at most 259 characters. A missing key or a missing file both give the
// default.
TEST_F(ClientConfigTest, ReadIniStringKeepsAtMost259Characters) {
    WriteIni("[s]\nlong=" + std::string(300, 'a') + "\nshort=value\n");
    const std::wstring ini = m_dir.WidePath("OxlaLogConf.ini");
    EXPECT_EQ(ReadIniString(L"s", L"long", L"", ini), std::wstring(259, L'a'));
    EXPECT_EQ(ReadIniString(L"s", L"short", L"d", ini), L"value");
    EXPECT_EQ(ReadIniString(L"s", L"absent", L"d", ini), L"d");
    EXPECT_EQ(ReadIniString(L"s", L"short", L"d", m_dir.WidePath("missing.ini")), L"d");
}

TEST(WideToAnsiTest, ConvertsToUtf8OrGivesNull) {
    const std::unique_ptr<char[]> name = WideToAnsi(L"/tmp/\u65E5\u5FD7/OxlaClientChat.log");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name.get(), "/tmp/\xE6\x97\xA5\xE5\xBF\x97/OxlaClientChat.log");
    const std::unique_ptr<char[]> empty = WideToAnsi(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
    // A lone low surrogate is not well-formed UTF-16, so the result is null.
    EXPECT_EQ(WideToAnsi(std::wstring(1, wchar_t(0xDC00))), nullptr);
}

// Without version information the result is empty and looked up again on every call; a
// version, once found, stays.
class GetExeVersionTest : public ::testing::Test {
protected:
    // The version and its cache are the process's.
    void SetUp() override { ResetClientConfigForTesting(); }
    void TearDown() override { ResetClientConfigForTesting(); }
};

TEST_F(GetExeVersionTest, EmptyUntilAVersionThenCached) {
    // Each text is refused: too few or too many parts, a part over 65535, letters, an empty part,
    // a trailing dot, a leading space.
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "1.2.3.65536", "a.b.c.d", "1..2.3", "1.2.3.", " 1.2.3.4"}) {
        SetExeVersionForBuild(bad);
        EXPECT_EQ(GetExeVersion(), "") << bad;
    }
    // Leading zeros are accepted and dropped by the "%u" formatting.
    SetExeVersionForBuild("01.2.0.65535");
    EXPECT_EQ(GetExeVersion(), "1.2.0.65535");
    // No effect: the cache already holds a version.
    SetExeVersionForBuild("9.9.9.9");
    EXPECT_EQ(GetExeVersion(), "1.2.0.65535");
}

TEST(ProgramFolderTest, IsTheFolderOfTheRunningProgram) {
    SetProgramFolderForTesting(L"");  // the running program's, whatever an earlier test set
    // On Linux, /proc/self/exe names the running binary. Its folder with a trailing "/" is the
    // expected program folder.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(GetConfigProgramFolder(), UTF8ToUTF16(exe.substr(0, exe.rfind('/') + 1)));
    // The backslashes become slashes, and a trailing "/" is added.
    SetProgramFolderForTesting(L"\\tmp\\somewhere");
    EXPECT_EQ(GetConfigProgramFolder(), L"/tmp/somewhere/");
    SetProgramFolderForTesting(L"");
}

}  // namespace
