// The client's log: function names, observers by severity, and the record's text layout.
#include "client_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diag/diag.h"
#include "threadcheck/owner_thread.h"
#include "uikit/builder.h"
#include "win32/testing/temp_dir.h"

namespace {

using win32::test::ReadFile;
using win32::test::TempDir;

constexpr char kBom[] = "\xEF\xBB\xBF";

// 2024-05-06 07:08:09.012 UTC.
std::chrono::system_clock::time_point FixedTime() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1714979289) +
                                                 std::chrono::milliseconds(12));
}

class ClientLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(win32::test::UseAsConfigHome(m_dir.Path(), m_env));
        oxla_log::SetClockForTesting(FixedTime);
        // The file log and the observer are the process's: none of an earlier test's.
        oxla_log::StopFileLogForTesting();
        oxla_log::SetRecordObserverForTesting(nullptr);
    }
    void TearDown() override {
        oxla_log::StopFileLogForTesting();  // the file log is the process's: this test's goes
        oxla_log::SetClockForTesting(nullptr);
        oxla_log::SetRecordObserverForTesting(nullptr);
    }

    std::string LogPath(const std::string& name = "OxlaClientChat.log") const {
        return m_dir.Path("Log/" + name);
    }
    static std::string Tid() { return std::to_string(gettid()); }

    TempDir m_dir{"oxla_client_log"};

    oxla_testing::ScopedEnvironment m_env;  // HOME and XDG_CONFIG_HOME
    oxla_testing::ScopedTimeZone m_zone{"UTC"};
};

// --- Qualified names ---------------------------------------------------------------------

struct NameCase {
    const char* pretty;
    const char* expected;
};

TEST(QualifiedFunctionNameTest, StripsReturnTypeParametersTemplatesAndLambdas) {
    const NameCase cases[] = {
        {"void CMyClassUI::ShowClassList(int)", "CMyClassUI::ShowClassList"},
        {"int wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int)", "wWinMain"},
        {"CUserManager::CUserManager()", "CUserManager::CUserManager"},
        {"CUserManager::~CUserManager()", "CUserManager::~CUserManager"},
        {"virtual void CMainChatWin::Notify(DuiLib::TNotifyUI&)", "CMainChatWin::Notify"},
        {"static CUserManager& CUserManager::Instance()", "CUserManager::Instance"},
        {"const std::string& CUserManager::GetTicket() const", "CUserManager::GetTicket"},
        {"unsigned int CFoo::Count() const volatile &&", "CFoo::Count"},
        {"void* CFoo::Alloc(size_t)", "CFoo::Alloc"},
        {"std::map<std::basic_string<char>, int> ns::Foo::Get(int) const", "ns::Foo::Get"},
        {"std::function<void(int)> ns::Foo::Handler()", "ns::Foo::Handler"},
        {"std::vector<lambda_t> Make(int)", "Make"},
        {"void Outer::Inner<std::pair<int, int> >::Run()",
         "Outer::Inner<std::pair<int, int> >::Run"},
        // Templates: GCC's argument note goes.
        {"void ns::Box<T>::Put(T) [with T = int]", "ns::Box<T>::Put"},
        {"std::vector<T> Make(size_t) [with T = std::pair<int, int>; size_t = long unsigned int]",
         "Make"},
        // Lambdas are named by their enclosing function (GCC, clang, demangler spellings).
        {"CMyClassUI::ShowClassList()::<lambda(bool, int, const string&)>",
         "CMyClassUI::ShowClassList"},
        {"auto CMyClassUI::ShowClassList()::(lambda at app/x.cpp:10:5)::operator()(bool) const",
         "CMyClassUI::ShowClassList"},
        {"CMyClassUI::ShowClassList()::{lambda(bool)#1}::operator()(bool) const",
         "CMyClassUI::ShowClassList"},
        {"void Run() [with F = int]::<lambda()>", "Run"},
        {"<lambda(int)>", "<lambda>"},
        {"ns::<lambda(int)>", "ns::<lambda>"},
        {"auto (lambda at x.cpp:1:10)::operator()(int) const", "<lambda>"},
        // Operators keep their spelling.
        {"bool CFoo::operator<(const CFoo&) const", "CFoo::operator<"},
        {"std::ostream& operator<<(std::ostream&, const CFoo&)", "operator<<"},
        {"std::strong_ordering CFoo::operator<=>(const CFoo&) const", "CFoo::operator<=>"},
        {"void CFoo::operator()(int)", "CFoo::operator()"},
        {"CFoo& CFoo::operator=(const CFoo&)", "CFoo::operator="},
        {"CFoo::operator bool() const", "CFoo::operator bool"},
        {"CFoo::operator const char*() const", "CFoo::operator const char*"},
        {"static void CFoo::operator delete(void*)", "CFoo::operator delete"},
        // Anonymous namespaces.
        {"void {anonymous}::Helper(int)", "{anonymous}::Helper"},
        {"void (anonymous namespace)::Helper(int)", "(anonymous namespace)::Helper"},
        // Not a function signature.
        {"main", "main"},
        {"", ""},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(oxla_log::QualifiedFunctionName(c.pretty), c.expected) << c.pretty;
    }
    EXPECT_EQ(oxla_log::QualifiedFunctionName(nullptr), "");
}

// What this compiler really writes, for the shapes the client's code has.
namespace names {
struct CMyClassUI {
    CMyClassUI() : constructed(__PRETTY_FUNCTION__) {}
    std::string ShowClassList(int) { return __PRETTY_FUNCTION__; }
    std::string Completion() {
        auto completion = [](bool, const std::string&) { return std::string(__PRETTY_FUNCTION__); };
        return completion(true, "");
    }
    virtual ~CMyClassUI() = default;
    std::string constructed;
};
template <class T>
struct Box {
    static std::string Put(T) { return __PRETTY_FUNCTION__; }
};
}  // namespace names

TEST(QualifiedFunctionNameTest, NamesWhatTheCompilerWrites) {
    names::CMyClassUI page;
    EXPECT_EQ(oxla_log::QualifiedFunctionName(page.constructed.c_str()),
              "{anonymous}::names::CMyClassUI::CMyClassUI");
    EXPECT_EQ(oxla_log::QualifiedFunctionName(page.ShowClassList(1).c_str()),
              "{anonymous}::names::CMyClassUI::ShowClassList");
    EXPECT_EQ(oxla_log::QualifiedFunctionName(page.Completion().c_str()),
              "{anonymous}::names::CMyClassUI::Completion");
    EXPECT_EQ(oxla_log::QualifiedFunctionName(names::Box<std::vector<int>>::Put({}).c_str()),
              "{anonymous}::names::Box<T>::Put");
}

// --- Records -----------------------------------------------------------------------------

TEST_F(ClientLogTest, NoLoggerFormsNoRecord) {
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::fatal));
    bool evaluated = false;
    auto touch = [&] {
        evaluated = true;
        return 1;
    };
    LOG_FATAL << touch();
    EXPECT_FALSE(evaluated);
}

TEST_F(ClientLogTest, ObserverSeesRecordsUpToItsSeverity) {
    std::vector<oxla_log::RecordForTesting> records;
    oxla_log::SetRecordObserverForTesting(
        [&](const oxla_log::RecordForTesting& record) { records.push_back(record); },
        oxla_log::info);
    EXPECT_TRUE(oxla_log::IsLogEnabled(oxla_log::info));
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::debug));

    const int line = __LINE__ + 1;
    LOG_INFO << "name:[" << std::wstring(L"\u674E\u56DB") << "] code:[" << 200 << "]";
    LOG_DEBUG << "dropped";
    // An ill-formed UTF-8 or UTF-16 piece is written as empty; the rest of the record stays.
    LOG_ERROR << "bad:["
              << "\xFF\xFE"
              << "] wide:[" << std::wstring(1, wchar_t(0xD800)) << "]";

    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].severity, oxla_log::info);
    EXPECT_EQ(records[0].function,
              "{anonymous}::ClientLogTest_ObserverSeesRecordsUpToItsSeverity_Test::TestBody");
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].message, "name:[\xE6\x9D\x8E\xE5\x9B\x9B] code:[200]");
    EXPECT_EQ(records[1].message, "bad:[] wide:[]");

    oxla_log::SetRecordObserverForTesting(nullptr);
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::fatal));
}

TEST_F(ClientLogTest, FileRecordHasTheTextLayout) {
    ASSERT_TRUE(oxla_log::StartFileLog(oxla_log::error, LogPath(), 1 << 20, 10));
    EXPECT_TRUE(oxla_log::IsLogEnabled(oxla_log::error));
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::warning));

    const int line = __LINE__ + 1;
    LOG_ERROR << "ret:[" << 0 << "] response_code:[" << 404 << "]";
    LOG_WARNING << "not written";

    EXPECT_EQ(ReadFile(LogPath()),
              std::string(kBom) + "2024-05-06 07:08:09.012 ERROR [" + Tid() +
                  "] [{anonymous}::ClientLogTest_FileRecordHasTheTextLayout_Test::TestBody@" +
                  std::to_string(line) + "] ret:[0] response_code:[404]\n");
}

TEST_F(ClientLogTest, SeverityColumnIsFiveCharactersWide) {
    ASSERT_TRUE(oxla_log::StartFileLog(oxla_log::verbose, LogPath(), 1 << 20, 10));
    LOG_FATAL << "m";
    LOG_ERROR << "m";
    LOG_WARNING << "m";
    LOG_INFO << "m";
    LOG_DEBUG << "m";
    LOG_VERBOSE << "m";

    const std::optional<std::string> text = ReadFile(LogPath());
    ASSERT_TRUE(text.has_value());
    std::istringstream lines(text->substr(3));
    std::vector<std::string> columns;
    for (std::string line; std::getline(lines, line);) {
        columns.push_back(line.substr(24, 6));
    }
    EXPECT_EQ(columns, (std::vector<std::string>{"FATAL ", "ERROR ", "WARN  ", "INFO  ", "DEBUG ",
                                                 "VERB  "}));
}

TEST_F(ClientLogTest, ExistingFileIsAppendedWithoutSecondByteOrderMark) {
    std::filesystem::create_directories(m_dir.Path("Log"));
    { std::ofstream(LogPath(), std::ios::binary) << kBom << "earlier\n"; }
    ASSERT_TRUE(oxla_log::StartFileLog(oxla_log::error, LogPath(), 1 << 20, 10));
    LOG_ERROR << "later";

    const std::optional<std::string> text = ReadFile(LogPath());
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->rfind(kBom), 0u);
    EXPECT_EQ(text->find(std::string(kBom) + "earlier\n2024-05-06 07:08:09.012 ERROR "), 0u);
    EXPECT_NE(text->find("] later\n"), std::string::npos);
}

TEST_F(ClientLogTest, UnopenableFileMeansNoLog) {
    // "Log" is a file, so the folder cannot be made.
    { std::ofstream(m_dir.Path("Log")) << "x"; }
    EXPECT_FALSE(oxla_log::StartFileLog(oxla_log::verbose, LogPath(), 1 << 20, 10));
    EXPECT_FALSE(oxla_log::IsLogEnabled(oxla_log::fatal));
    LOG_FATAL << "nowhere";
    // Started once per process: a second try changes nothing.
    EXPECT_FALSE(oxla_log::StartFileLog(oxla_log::verbose, m_dir.Path("other.log"), 1 << 20, 10));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path("other.log")));
}

// Records of an exact size: the fixed clock makes every part of the line known.
constexpr int kFillerLine = __LINE__ + 2;
void WriteFiller(const std::string& text) {
    LOG_ERROR << text;
}

std::string FillerOfSize(size_t size) {
    const std::string head = "2024-05-06 07:08:09.012 ERROR [" + std::to_string(gettid()) +
                             "] [{anonymous}::WriteFiller@" + std::to_string(kFillerLine) + "] ";
    return std::string(size - head.size() - 1, 'x');  // and "\n"
}

std::optional<uint64_t> FileSize(const std::string& path) {
    std::error_code error;
    const uint64_t size = std::filesystem::file_size(path, error);
    return error ? std::nullopt : std::optional<uint64_t>(size);
}

TEST_F(ClientLogTest, FileRollsBeforeItWouldPassItsSizeAndKeepsMaxFiles) {
    // 64 KiB rolls the same way as the client's megabytes, with a fiftieth of the records.
    constexpr uint64_t kMax = 1 << 16;
    constexpr uint64_t kPerFile = (kMax - 3) / 1000;  // 1000-byte records after the mark
    ASSERT_TRUE(oxla_log::StartFileLog(oxla_log::error, LogPath(), kMax, 3));
    const std::string filler = FillerOfSize(1000);
    for (uint64_t i = 0; i < 3 * kPerFile + 10; ++i) {
        WriteFiller(filler);
    }
    // The first file's records were dropped with it: at most three files.
    EXPECT_EQ(FileSize(LogPath("OxlaClientChat.2.log")), 3 + kPerFile * 1000);
    EXPECT_EQ(FileSize(LogPath("OxlaClientChat.1.log")), 3 + kPerFile * 1000);
    EXPECT_EQ(FileSize(LogPath()), 3 + 10 * 1000u);
    EXPECT_FALSE(std::filesystem::exists(LogPath("OxlaClientChat.3.log")));
    for (const char* name :
         {"OxlaClientChat.log", "OxlaClientChat.1.log", "OxlaClientChat.2.log"}) {
        std::ifstream in(LogPath(name), std::ios::binary);
        std::string head(3 + 23, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        EXPECT_EQ(head, std::string(kBom) + "2024-05-06 07:08:09.012") << name;
    }
}

TEST_F(ClientLogTest, OneFileStartsAfreshAndTinySizesAreRaised) {
    // 10 bytes would roll at every record; the log keeps at least 1000 per file.
    ASSERT_TRUE(oxla_log::StartFileLog(oxla_log::error, LogPath(), 10, 1));
    const std::string filler = FillerOfSize(100);
    for (int i = 0; i < 12; ++i) {  // 9 fit in 1000 bytes after the mark
        WriteFiller(filler);
    }
    EXPECT_EQ(FileSize(LogPath()), 3 + 3 * 100u);
    EXPECT_FALSE(std::filesystem::exists(LogPath("OxlaClientChat.1.log")));
}

TEST_F(ClientLogTest, RecordsOfSeveralThreadsStayWhole) {
    ASSERT_TRUE(oxla_log::StartFileLog(oxla_log::error, LogPath(), 1 << 20, 10));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                LOG_ERROR << "thread:[" << t << "] i:[" << i << "] " << std::string(200, 'a' + t);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    const std::optional<std::string> text = ReadFile(LogPath());
    ASSERT_TRUE(text.has_value());
    const std::regex whole(
        R"(2024-05-06 07:08:09\.012 ERROR \[\d+\] \[[^@]+@\d+\] thread:\[(\d)\] i:\[\d+\] ([a-d])\2{199})");
    std::istringstream lines(text->substr(3));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(std::regex_match(line, whole)) << line;
    }
    EXPECT_EQ(count, 800);
}

// What lower layers report on their own reaches the client's log once start-up routed it there:
// a skin error of the UI kit, any other layer's diagnostic, an owner-thread violation.
TEST_F(ClientLogTest, LayerDiagnosticsAndThreadViolationsReachTheLog) {
    std::vector<oxla_log::RecordForTesting> records;
    std::mutex mutex;
    oxla_log::SetRecordObserverForTesting([&](const oxla_log::RecordForTesting& record) {
        std::lock_guard<std::mutex> lock(mutex);
        records.push_back(record);
    });
    oxla_log::InstallLogSinks();

    uikit::CDialogBuilder builder;
    EXPECT_EQ(builder.Create(L"no_such_skin.xml"), nullptr);
    diag::Report("effects", "library missing");
    threadcheck::SetViolationModeForTesting(threadcheck::ViolationMode::kLogAndRefuse);
    threadcheck::OwnerThread owner;
    std::thread([&owner] { EXPECT_FALSE(owner.Check()); }).join();  // names this test's body

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].severity, oxla_log::error);
    EXPECT_EQ(records[0].function, "uikit");
    EXPECT_EQ(records[0].message, "skin file \"no_such_skin.xml\" not found");
    EXPECT_EQ(records[1].function, "effects");
    EXPECT_EQ(records[1].message, "library missing");
    EXPECT_EQ(records[2].function, "threadcheck");
    EXPECT_NE(records[2].message.find("TestBody called on thread"), std::string::npos) << records[2].message;
}

}  // namespace
