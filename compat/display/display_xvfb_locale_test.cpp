// The display thread opens the X input method while another thread reads the process's character
// locale (as Pango and GLib do on the UI thread): the locale stays as the program's start set it,
// so that reader never races a change of it, and the input method still composes characters
// outside Latin-1 (it opened in a UTF-8 locale). Runs under ThreadSanitizer (THREADED).
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/utf16.h"
#include "display_xvfb_skin_testing.h"

// Gives each keysym a key of its own on the X server's keyboard (display_xvfb_keys.cpp).
bool MapKeysymsToKeys(const std::string& display, const std::vector<unsigned long>& keysyms);

namespace {

using display_testing::SkinWindow;
using uikit::testing::PumpUntil;

// Reads the process's character locale on a thread of its own until stopped, the way a library
// asks for it (its name from setlocale, copied), with no synchronisation with the display thread.
class LocaleReader {
public:
    LocaleReader()
        : m_thread([this] {
              std::string name;
              while (!m_stop.load(std::memory_order_relaxed)) {
                  const char* current = std::setlocale(LC_CTYPE, nullptr);
                  name.assign(current, std::strlen(current));
                  m_reads.fetch_add(1, std::memory_order_relaxed);
              }
          }) {}
    ~LocaleReader() {
        m_stop.store(true, std::memory_order_relaxed);
        m_thread.join();
    }
    uint64_t Reads() const { return m_reads.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_reads{0};
    std::thread m_thread;  // last: starts once the members above exist
};

class LocaleXvfbTest : public display_testing::DisplayXvfbTest {
protected:
    void SetUp() override {
        const char* current = std::setlocale(LC_CTYPE, nullptr);
        m_savedLocale = current != nullptr ? current : "C";
        // Xlib's own input method, whatever the developer's desktop runs.
        ASSERT_TRUE(m_env.Set("XMODIFIERS", std::string("@im=none")));
        ASSERT_TRUE(m_env.Set("LC_ALL", std::nullopt));
        ASSERT_TRUE(m_env.Set("LC_CTYPE", std::string("C.UTF-8")));
        // The program's own character locale is a UTF-8 one spelled apart from the
        // environment's: a switch of the process's locale to the environment's and back would
        // free the name the reader reads, which ThreadSanitizer then sees at once.
        ASSERT_NE(std::setlocale(LC_CTYPE, "C.utf8"), nullptr);
        display_testing::DisplayXvfbTest::SetUp();
    }
    void TearDown() override {
        display_testing::DisplayXvfbTest::TearDown();
        std::setlocale(LC_CTYPE, m_savedLocale.c_str());
        m_env.Restore();
    }

    std::string m_savedLocale;
    oxla_testing::ScopedEnvironment m_env;  // XMODIFIERS, LC_ALL, LC_CTYPE
};

// Regression: the display thread switched the process's LC_CTYPE to the environment's around
// each input method call and back, while the UI thread's libraries read it.
TEST_F(LocaleXvfbTest, InputMethodOpensWhileAnotherThreadReadsTheCharacterLocale) {
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    LocaleReader reader;
    ASSERT_TRUE(oxla_testing::WaitUntil([&] { return reader.Reads() > 0; }, "the reader's start"));

    SkinWindow window(L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\"/></Window>",
                      uikit::UILIB_FILE);
    std::wstring typed;
    window.onMessage = [&](UINT msg, WPARAM wParam, LPARAM) {
        if (msg == WM_CHAR)
            typed += static_cast<wchar_t>(wParam);
        return false;
    };
    HWND hwnd = window.Create(nullptr, L"locale", WS_POPUP, 0, 0, 0, 0, 0);
    ASSERT_NE(hwnd, nullptr);
    MoveWindow(hwnd, 200, 200, 300, 100, TRUE);
    ShowWindow(hwnd, SW_SHOW);
    ASSERT_TRUE(Presented(hwnd));

    // The input method opened for the shown window composes an em dash (outside Latin-1: only
    // a UTF-8 locale's Compose table has it) once the window has the keyboard.
    constexpr unsigned long kMultiKey = 0xFF20;
    ASSERT_TRUE(MapKeysymsToKeys(m_x.Display(), {kMultiKey}));
    m_x.Click(250, 250);
    m_x.Run({"xdotool", "key", "--delay", "20", "Multi_key", "minus", "minus", "minus"});
    EXPECT_TRUE(PumpUntil([&] { return typed == L"\u2014"; }, "the composed em dash as WM_CHAR"))
        << win32::Utf16ToUtf8Lenient(typed);
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before);
}

}  // namespace
