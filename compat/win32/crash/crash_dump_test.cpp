// The crash dump: its file name, fixed texts, and the report a fault writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "crash_internal.h"
#include "oxla_testing/temp_dir.h"
#include "win32/crash.h"

namespace {

SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME time{};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

TEST(CrashDumpNameTest, FieldsArePaddedToTheirWidths) {
    struct Case {
        SYSTEMTIME time;
        const char* name;
    };
    const Case cases[] = {
        {MakeTime(2020, 1, 2, 3, 4, 5), "20200102_030405.dmp"},
        {MakeTime(1999, 12, 31, 23, 59, 59), "19991231_235959.dmp"},
        {MakeTime(987, 10, 10, 10, 10, 10), "09871010_101010.dmp"},
        {MakeTime(12345, 1, 1, 0, 0, 0), "123450101_000000.dmp"},  // wider, never cut
    };
    for (const Case& c : cases) {
        char name[32];
        EXPECT_EQ(win32::FormatCrashDumpName(c.time, name, sizeof(name)), strlen(c.name));
        EXPECT_STREQ(name, c.name);
    }
}

TEST(CrashDumpNameTest, ABufferTooSmallGetsNothing) {
    const SYSTEMTIME time = MakeTime(2020, 1, 2, 3, 4, 5);
    char exact[20];
    EXPECT_EQ(win32::FormatCrashDumpName(time, exact, sizeof(exact)), 19u);
    char small[19];
    EXPECT_EQ(win32::FormatCrashDumpName(time, small, sizeof(small)), 0u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(win32::FormatCrashDumpName(time, nullptr, 0), 0u);
}

TEST(CrashFixedTextTest, NumbersAndOverflow) {
    char buffer[64];
    win32::crash_internal::FixedText text(buffer, sizeof(buffer));
    text.AppendDecimal(LLONG_MIN);
    text.Append(" ");
    text.AppendDecimal(-7, 3);
    text.Append(" ");
    text.AppendHex(0);
    text.Append(" ");
    text.AppendHex(0xdeadBEEF);
    EXPECT_STREQ(text.c_str(), "-9223372036854775808 -007 0x0 0xdeadbeef");
    EXPECT_FALSE(text.overflowed());

    char small[4];
    win32::crash_internal::FixedText cut(small, sizeof(small));
    cut.Append("abcdef");
    EXPECT_STREQ(cut.c_str(), "abc");
    EXPECT_TRUE(cut.overflowed());
}

TEST(CrashDumpTest, ReportStatesTheFaultAndTheBacktraceWithMode0600) {
    oxla_testing::TempDir dir("oxla_crash");
    const std::string path = dir.Path("20200102_030405.dmp");
    // An older, longer report with a wider mode is replaced entirely.
    {
        std::ofstream old(path);
        old << std::string(10000, 'Z');
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    win32::CrashDumpInfo info;
    info.signalNumber = SIGSEGV;
    info.signalCode = SEGV_MAPERR;
    info.hasFaultAddress = true;
    info.faultAddress = reinterpret_cast<const void*>(0x1234);
    info.localTime = MakeTime(2020, 1, 2, 3, 4, 5);
    info.notes = "restart: none";
    ASSERT_TRUE(win32::WriteCrashDump(path.c_str(), info));

    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string report = oxla_testing::ReadFileOrEmpty(path);
    EXPECT_EQ(report.find('Z'), std::string::npos);
    EXPECT_EQ(report.rfind("crash report\ntime: 2020-01-02 03:04:05\nsignal: 11 (SIGSEGV)\n", 0),
              0u)
        << report;
    EXPECT_NE(report.find("\ncode: 1\naddress: 0x1234\npid: " + std::to_string(getpid()) + "\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\nrestart: none\nbacktrace:\n"), std::string::npos) << report;
    // The frames name this test program.
    const std::string frames = report.substr(report.find("backtrace:\n"));
    EXPECT_NE(frames.find("compat_win32_crash_tests"), std::string::npos) << report;
}

TEST(CrashDumpTest, RaisedSignalsNameTheSender) {
    oxla_testing::TempDir dir("oxla_crash");
    const std::string path = dir.Path("report.dmp");
    win32::CrashDumpInfo info;
    info.signalNumber = SIGABRT;
    info.signalCode = SI_TKILL;
    info.senderPid = 4321;
    ASSERT_TRUE(win32::WriteCrashDump(path.c_str(), info));
    const std::string report = oxla_testing::ReadFileOrEmpty(path);
    EXPECT_NE(report.find("signal: 6 (SIGABRT)\n"), std::string::npos) << report;
    EXPECT_NE(report.find("sender: pid 4321\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("address:"), std::string::npos) << report;
}

TEST(CrashDumpTest, FailuresSetTheLastError) {
    oxla_testing::TempDir dir("oxla_crash");
    win32::CrashDumpInfo info;
    EXPECT_FALSE(win32::WriteCrashDump(dir.Path("missing/report.dmp").c_str(), info));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(win32::WriteCrashDump(nullptr, info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(win32::WriteCrashDump("", info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CrashRestartArgumentsTest, OnlyTheSwitchWithAPathIsARestart) {
    const char* restart[] = {"/opt/oxla/OxlaForm", "/AppCrash", "/opt/oxla/dump/x.dmp"};
    const char* plain[] = {"/opt/oxla/OxlaForm"};
    const char* other[] = {"/opt/oxla/OxlaForm", "/AppCrashed", "x"};
    const char* lower[] = {"/opt/oxla/OxlaForm", "/appcrash", "x"};
    const char* noPath[] = {"/opt/oxla/OxlaForm", "/AppCrash"};
    EXPECT_TRUE(win32::IsCrashRestart(3, restart));
    EXPECT_FALSE(win32::IsCrashRestart(1, plain));
    EXPECT_FALSE(win32::IsCrashRestart(3, other));
    EXPECT_FALSE(win32::IsCrashRestart(3, lower));
    EXPECT_FALSE(win32::IsCrashRestart(2, noPath));
    EXPECT_FALSE(win32::IsCrashRestart(0, nullptr));
}

// The filter installs once per process, with signal handlers of its own: the test runs in a
// child process so that this one keeps neither, whatever the order or the repeat.
TEST(CrashFilterInstallTest, BadOptionsFailAndASecondInstallChangesNothing) {
    const auto body = [] {
        std::string problems;
        const auto expect = [&problems](bool held, const std::string& what) {
            if (!held) {
                problems += what + " (last error " + std::to_string(GetLastError()) + ")\n";
            }
        };
        win32::CrashFilterOptions tooLong;
        tooLong.programFolder = L"/tmp/" + std::wstring(4080, L'a');
        expect(!win32::InstallCrashFilter(tooLong), "a folder too long is refused");
        expect(GetLastError() == ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE");

        win32::CrashFilterOptions badStart;
        badStart.startTime = MakeTime(2020, 2, 30, 0, 0, 0);
        expect(!win32::InstallCrashFilter(badStart), "a start time that is no date is refused");
        expect(GetLastError() == ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER");

        oxla_testing::TempDir dir("oxla_crash");
        win32::CrashFilterOptions options;
        const std::string folder = dir.Path();
        options.programFolder = std::wstring(folder.begin(), folder.end());
        expect(win32::InstallCrashFilter(options), "the first install succeeds");
        expect(!win32::InstallCrashFilter(options), "a second install is refused");
        expect(GetLastError() == ERROR_ALREADY_EXISTS, "ERROR_ALREADY_EXISTS");
        std::fputs(problems.c_str(), stderr);
        return problems.empty() ? 0 : 1;
    };
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
