// The downloads page on a real X display (a private Xvfb) with a real Chinese input method
// server (fcitx5, pinyin through its XIM front end): a person typing pinyin into the search
// field gets the committed characters there, and the finished list is searched with them. And
// what a person reads in an unfinished row while its download checks what it already holds.
// Skips where Xvfb, fcitx5's pinyin or the OCR reader is not installed.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diag/diag.h"
#include "display/host.h"
#include "pages/downloads/testing/down_page_fixture.h"
#include "oxla_testing/fcitx5.h"
#include "oxla_testing/ocr.h"
#include "oxla_testing/xvfb.h"

namespace down_page_test {
namespace {

class DownPageInputMethodTest : public DownPageTest {
protected:
    void SetUp() override {
        if (!oxla_testing::XvfbServer::Installed() || !oxla_testing::Fcitx5::Installed())
            GTEST_SKIP() << "Xvfb, xdotool or fcitx5 with its pinyin is not installed";
        std::string error;
        ASSERT_TRUE(m_x.Start(&error, 1920, 1080)) << error;
        ASSERT_TRUE(m_imEnv.Set("XMODIFIERS", std::string("@im=fcitx")));
        diag::SetSink([this](std::string_view area, std::string_view text) {
            std::lock_guard<std::mutex> lock(m_reportsMutex);
            m_reports.emplace_back(std::string(area) + ": " + std::string(text));
        });
        m_host = display::DisplayHost::Start(m_x.Display(), &error);
        ASSERT_NE(m_host, nullptr) << error;
        DownPageTest::SetUp();
    }
    // The client runs first, its window shown; the server it takes up when it starts, as at a
    // desktop's start where the input method comes up after the programs.
    void StartServer() {
        m_server.emplace(m_x.Display());
        ASSERT_TRUE(m_server->Start());
        ASSERT_TRUE(PumpUntil([&] { return Reported("the input method server started"); },
                              "the input method server taken up"))
            << m_server->Output();
    }
    void TearDown() override {
        DownPageTest::TearDown();
        m_host.reset();
        diag::SetSink({});
        m_imEnv.Restore();
    }

    bool Reported(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_reportsMutex);
        for (const std::string& report : m_reports) {
            if (report.find(part) != std::string::npos)
                return true;
        }
        return false;
    }
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args{"xdotool", "key", "--delay", "30"};
        args.insert(args.end(), keys.begin(), keys.end());
        m_x.Run(args);
    }

    oxla_testing::XvfbServer m_x;
    oxla_testing::ScopedEnvironment m_imEnv;  // XMODIFIERS
    std::mutex m_reportsMutex;
    std::vector<std::string> m_reports;  // guarded by m_reportsMutex
    // The server ends after the host (a server killed under a call of the host's to it would
    // leave that call waiting in Xlib): members go after TearDown.
    std::optional<oxla_testing::Fcitx5> m_server;
    std::unique_ptr<display::DisplayHost> m_host;
};

TEST_F(DownPageInputMethodTest, PinyinTypedIntoTheSearchFieldCommitsChineseAndSearches) {
    Store("u-math", "数学 第1课.mp4", 1, "2026-11-1 8:00:00");
    Store("u-eng", "English 2.pdf", 1, "2026-11-2 8:00:00");
    ShowFinished();
    const HWND hwnd = m_window.GetHWND();
    ASSERT_TRUE(PumpUntil([&] { return m_host->FramesPresented(hwnd) > 0; }, "the page shown"));
    ASSERT_NO_FATAL_FAILURE(StartServer());
    auto* search = Find(L"edt_search");
    ASSERT_NE(search, nullptr);
    RECT window{};
    ASSERT_TRUE(GetWindowRect(hwnd, &window));
    const RECT field = search->GetPos();
    m_x.Click(window.left + (field.left + field.right) / 2,
              window.top + (field.top + field.bottom) / 2);
    ASSERT_TRUE(PumpUntil([&] { return search->IsFocused(); }, "the search field focused"));

    for (char c : std::string("shuxue"))
        Keys({std::string(1, c)});
    Keys({"space"});
    ASSERT_TRUE(PumpUntil([&] { return search->GetText() == L"数学"; }, "the committed 数学"))
        << UTF16ToUTF8(search->GetText()) << "\n" << m_server->Output();
    ASSERT_TRUE(PumpUntil([&] { return List(L"list_down_search")->IsVisible(); },
                          "the search's list"));
    EXPECT_EQ(FinishedUids(L"list_down_search"), std::vector<std::string>{"u-math"});
}

class DownPageScreenTest : public DownPageTest {
protected:
    void SetUp() override {
        if (!oxla_testing::XvfbServer::Installed() || !oxla_testing::OcrInstalled())
            GTEST_SKIP() << "Xvfb, xdotool or tesseract with its Chinese data is not installed";
        std::string error;
        ASSERT_TRUE(m_x.Start(&error, 1280, 800)) << error;
        m_host = display::DisplayHost::Start(m_x.Display(), &error);
        ASSERT_NE(m_host, nullptr) << error;
        DownPageTest::SetUp();
    }
    void TearDown() override {
        DownPageTest::TearDown();
        m_host.reset();
    }

    oxla_testing::XvfbServer m_x;
    std::unique_ptr<display::DisplayHost> m_host;
};

// While a resumed download checks what it holds, its row reads "校验" and the share checked, in
// full (the widest, 100 %, too), where the percent stands; then the download's percent again.
TEST_F(DownPageScreenTest, ACheckedRowReadsTheCheckAndItsShare) {
    Store("u-check", "数学 第2课.gr", 0);
    m_window.page->SelectDownloadingOption();
    drv::Pump();
    uikit::CControlUI* row = m_window.page->UnfinishedRowOf("u-check");
    ASSERT_NE(row, nullptr);
    const HWND hwnd = m_window.GetHWND();
    const std::string uid = "u-check";
    // The label's words as the reader reads them, until `wanted` starts them (the reader takes
    // a lone "%" after digits for a character now and then: the percent's digits are enough).
    const auto shown = [&](const std::string& wanted) {
        std::string words;
        const bool read = PumpUntil(
            [&] {
                oxla_testing::XImageRgb shot;
                const RECT label = In(row, L"lab_down_progress")->GetPos();
                words.clear();
                if (m_host->FramesPresented(hwnd) == 0 ||
                    !m_x.Screenshot(m_host->XWindowOf(hwnd), &shot, m_dir.Path("row.xwd")))
                    return false;
                words = oxla_testing::ReadWords(
                    shot, {label.left, label.top, label.right - label.left, label.bottom - label.top},
                    m_dir.Path("label.pgm"));
                return words.rfind(wanted, 0) == 0;
            },
            "the row to read " + wanted);
        EXPECT_TRUE(read) << "read: " << words;
    };
    SendMessageW(hwnd, WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&uid), 41);
    SendMessageW(hwnd, WM_DOWN_CHECKING, reinterpret_cast<WPARAM>(&uid), 100);
    shown("校验100");
    SendMessageW(hwnd, WM_DOWN_PROGRESS, reinterpret_cast<WPARAM>(&uid), 42);
    shown("42");
}

}  // namespace
}  // namespace down_page_test
