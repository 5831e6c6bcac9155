// The choice of the player's language bundle from codes and lang.dat, with the fallbacks.
#include "languagebundle.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "oxla_testing/temp_dir.h"

namespace {

using oxla_testing::TempDir;
using oxla_testing::WriteFile;

TEST(LanguageBundle, CodesPickBundlesWithEnglishForTheRest) {
    const std::pair<const char*, const char*> cases[] = {
        {"ZH_CN", "ZH_CN"}, {"zh_tw", "ZH_TW"}, {"Ko_Kr", "KO_KR"}, {"ja", "JA_JP"},
        {"JA_JP", "JA_JP"}, {"ja-JP", "EN_US"}, {"", "EN_US"},      {"fr_FR", "EN_US"},
    };
    for (const auto& [code, bundle] : cases) {
        EXPECT_EQ(player::ChooseLanguageBundle(code), bundle) << code;
    }
}

TEST(LanguageBundle, LangDatChoosesAndMissingBundlesFallBack) {
    TempDir dir("langbundle");
    std::filesystem::create_directories(dir.Path("lang/EN_US"));
    std::filesystem::create_directories(dir.Path("lang/KO_KR"));
    WriteFile(dir.Path("lang/EN_US/strings.ini"), "[strings]\n128=Player\n129=about:blank\n");
    WriteFile(dir.Path("lang/KO_KR/strings.ini"), "[strings]\n128=K\n131=start.html\n");
    EXPECT_EQ(player::ReadLanguageCode(dir.Path()), "");
    WriteFile(dir.Path("lang.dat"), "[other]\ncurrent=ZH_CN\n[Global]\ncurrent = ko_kr\n");
    EXPECT_EQ(player::ReadLanguageCode(dir.Path()), "ko_kr");

    player::CLanguageBundle korean;
    ASSERT_TRUE(korean.Load(dir.Path(), player::ReadLanguageCode(dir.Path())));
    EXPECT_EQ(korean.Name(), "KO_KR");
    EXPECT_EQ(korean.String(player::kStringTitle), "K");
    // String 131 counts only when its file exists beside the program.
    EXPECT_EQ(player::StartPageAddress(korean, dir.Path()), "");
    WriteFile(dir.Path("start.html"), "<p>start</p>");
    EXPECT_EQ(player::StartPageAddress(korean, dir.Path()), "file://" + dir.Path("start.html"));

    player::CLanguageBundle chinese;  // listed, but its file is not shipped here
    ASSERT_TRUE(chinese.Load(dir.Path(), "zh_cn"));
    EXPECT_EQ(chinese.Name(), "EN_US");
    EXPECT_EQ(chinese.String(player::kStringTitle), "Player");
    EXPECT_EQ(player::StartPageAddress(chinese, dir.Path()), "about:blank");
    EXPECT_EQ(chinese.String(999), "");
}

}  // namespace
