// The desktop host's choice: a named display is used, an unreachable one fails with its reason;
// and the character locale a program runs the host in.
#include "display/host.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "oxla_testing/scoped_environment.h"

namespace {

// Puts the process's character locale back as the test found it (the host's start changes it).
class ScopedCharacterLocale {
public:
    ScopedCharacterLocale() : m_saved(std::setlocale(LC_CTYPE, nullptr)) {}
    ~ScopedCharacterLocale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
    ScopedCharacterLocale(const ScopedCharacterLocale&) = delete;
    ScopedCharacterLocale& operator=(const ScopedCharacterLocale&) = delete;

private:
    std::string m_saved;
};

using display::ChooseHost;
using display::HostKind;

TEST(DisplayHostChoiceTest, ADisplayIsUsedWhenOneIsNamedAndNotRefused) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* headless;
        HostKind expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, HostKind::kHeadless},
        {"", "", nullptr, HostKind::kHeadless},
        {":0", nullptr, nullptr, HostKind::kDisplay},
        {nullptr, "wayland-0", nullptr, HostKind::kDisplay},  // through XWayland
        {":0", nullptr, "1", HostKind::kHeadless},
        {":0", nullptr, "0", HostKind::kDisplay},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChooseHost(c.display, c.wayland, c.headless), c.expected)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.headless ? c.headless : "-");
    }
}

TEST(DisplayHostChoiceTest, StartingWithoutAReachableDisplayFailsWithTheReason) {
    ScopedCharacterLocale locale;
    oxla_testing::ScopedEnvironment env;
    env.Save("LC_CTYPE");
    std::string error;
    auto host = display::DisplayHost::Start(":65000", &error);
    EXPECT_EQ(host, nullptr);
    EXPECT_NE(error.find("cannot open the display"), std::string::npos) << error;
}

// The environment's UTF-8 locale for characters, else C.UTF-8; numbers keep the C locale's
// point whatever the environment names; a UTF-8 locale the program chose is kept, and a second
// call changes nothing (not even the name's storage, which other threads may be reading).
TEST(CharacterLocaleTest, BecomesUtf8FromTheEnvironmentOrCUtf8AndLeavesNumbersAlone) {
    using Env = std::optional<std::string>;
    struct Case {
        const char* process;  // the program's LC_CTYPE before the call
        Env all, ctype, lang;
        const char* expected;  // the LC_CTYPE after (a spelling setlocale gives back)
        Env ctypeAfter;        // the environment's LC_CTYPE after
    };
    const Case cases[] = {
        {"C", std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE.UTF-8", std::nullopt},
        {"C", std::nullopt, "de_DE.UTF-8", "C", "de_DE.UTF-8", "de_DE.UTF-8"},
        {"C", std::nullopt, std::nullopt, std::nullopt, "C.UTF-8", "C.UTF-8"},
        {"C", std::nullopt, "", "C", "C.UTF-8", "C.UTF-8"},
        // Named, but not installed here.
        {"C", std::nullopt, std::nullopt, "xx_YY.UTF-8", "C.UTF-8", "C.UTF-8"},
        // LC_ALL overrides LC_CTYPE in the environment: only the process's own is set.
        {"C", "C", std::nullopt, std::nullopt, "C.UTF-8", std::nullopt},
        {"C.utf8", std::nullopt, std::nullopt, "de_DE.UTF-8", "C.utf8", std::nullopt},
    };
    const bool german = [] {
        ScopedCharacterLocale probe;
        return std::setlocale(LC_CTYPE, "de_DE.UTF-8") != nullptr;
    }();
    for (const Case& c : cases) {
        if (!german && c.lang && c.lang->rfind("de_DE", 0) == 0)
            continue;  // de_DE.UTF-8 is not installed here
        SCOPED_TRACE(std::string(c.process) + " LC_ALL=" + c.all.value_or("-") +
                     " LC_CTYPE=" + c.ctype.value_or("-") + " LANG=" + c.lang.value_or("-"));
        ScopedCharacterLocale locale;
        oxla_testing::ScopedEnvironment env;
        ASSERT_TRUE(env.Set("LC_ALL", c.all));
        ASSERT_TRUE(env.Set("LC_CTYPE", c.ctype));
        ASSERT_TRUE(env.Set("LC_NUMERIC", std::nullopt));
        ASSERT_TRUE(env.Set("LANG", c.lang));
        ASSERT_NE(std::setlocale(LC_CTYPE, c.process), nullptr);

        display::UseUtf8CharacterLocale();
        const char* name = std::setlocale(LC_CTYPE, nullptr);
        EXPECT_STREQ(name, c.expected);
        const char* ctypeAfter = std::getenv("LC_CTYPE");
        EXPECT_EQ(ctypeAfter != nullptr ? Env(ctypeAfter) : std::nullopt, c.ctypeAfter);
        EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
        char printed[16];
        std::snprintf(printed, sizeof printed, "%.2f", 61.25);
        EXPECT_STREQ(printed, "61.25");
        EXPECT_EQ(std::strtod("61.25", nullptr), 61.25);

        display::UseUtf8CharacterLocale();
        EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), name);
    }
}

}  // namespace
