// The lint over a small broken skin: a missing control name, a broken image string, an image
// that is not in the archive, an unknown tag, ill-formed XML and a missing skin are each
// reported, and nothing else; and over clickable controls with and without a face.
#include "skin_lint.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "skin/skin_archive.h"

namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

TEST(SkinLintTest, ReportsEachBrokenPartOfASkin) {
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    const std::vector<oxla_skin::SkinCheck> checks = {
        {L"broken.xml",
         {L"btn_ok", L"made_by_callback", L"btn_missing"},
         {L"file='Login_edit_nor.png' corner='36,2,30,2'", L"file='Login_edit_nor.png"},
         {L"KnownThing"}},
        {L"not_xml.xml", {}, {}, {}},
        {L"absent.xml", {}, {}, {}},
    };
    const std::vector<std::string> problems = oxla_skin::LintSkins(checks, OXLA_SKIN_FIXTURE);
    EXPECT_THAT(problems,
                UnorderedElementsAre(
                    "broken.xml: no factory for the tag UnknownThing",
                    "broken.xml: no control named btn_missing",
                    HasSubstr("\"file='Login_missing.png' corner='36,2,30,2'\" names no image"),
                    HasSubstr("\"file='Login_edit_nor.png\" names no image"),
                    "not_xml.xml: does not build (missing or ill-formed)",
                    HasSubstr("not_xml.xml: not readable XML"),
                    "absent.xml: does not build (missing or ill-formed)",
                    HasSubstr("absent.xml: not readable XML")));
}

// Each blank face is reported with its state; words, a varied picture (own, fallen back to or
// drawn over) and a control the code fills pass. An option of words alone must also look
// different when chosen and under the pointer.
TEST(SkinLintTest, ReportsClickableControlsWithoutAFace) {
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    const std::vector<std::string> problems = oxla_skin::LintFaces(
        {L"faces.xml"}, {{L"faces.xml", {L"btn_by_code"}}}, OXLA_SKIN_FIXTURE);
    std::vector<std::string> expected;
    for (const char* state : {"normal", "hot", "pushed", "disabled"}) {
        expected.push_back(std::string("faces.xml: the Button btn_blank shows nothing when ") +
                           state + " (no text, and no picture that is more than one flat colour)");
        expected.push_back(std::string("faces.xml: the Button btn_flat shows nothing when ") +
                           state + " (no text, and no picture that is more than one flat colour)");
    }
    expected.push_back("faces.xml: the Button btn_flat_hot shows nothing when hot (no text, and "
                       "no picture that is more than one flat colour)");
    expected.push_back("faces.xml: the Option opt_unselected_only shows nothing when selected (no "
                       "text, and no picture that is more than one flat colour)");
    // Options that are only words: each state that looks like the unselected one.
    for (const char* state : {"selected", "hot"})
        expected.push_back(std::string("faces.xml: the Option opt_words_plain looks the same ") +
                           state + " as not (no picture, words colour or backdrop of its own)");
    expected.push_back("faces.xml: the Option opt_words_same looks the same selected as not (no "
                       "picture, words colour or backdrop of its own)");
    EXPECT_THAT(problems, ::testing::UnorderedElementsAreArray(expected));
}

TEST(SkinLintTest, ImageHasFaceOnlyForVariedPicturesThatDecode) {
    ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
    EXPECT_TRUE(oxla_skin::ImageHasFace(L"Face_glyph.png"));
    EXPECT_TRUE(oxla_skin::ImageHasFace(L"file='Face_glyph.png' dest='0,0,10,10'"));
    EXPECT_FALSE(oxla_skin::ImageHasFace(L"Face_flat.png"));  // one flat colour
    EXPECT_FALSE(oxla_skin::ImageHasFace(L"Login_missing.png"));
    EXPECT_FALSE(oxla_skin::ImageHasFace(L""));
}

TEST(SkinLintTest, ImageFileOfReadsBareNamesAndFileValues) {
    struct Case {
        const wchar_t* image;
        const wchar_t* file;
    };
    const Case cases[] = {
        {L"a.png", L"a.png"},
        {L"file='a.png' corner='1,2,3,4'", L"a.png"},
        {L"corner='1,2,3,4' file='b.gif'", L"b.gif"},
        {L"file='a.png", L""},
        {L"corner='1,2,3,4'", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(oxla_skin::ImageFileOf(c.image), c.file) << c.image;
}

}  // namespace
