// The kit's layouts: vertical, horizontal, tab, tile and list header, and a resize.
#include <gtest/gtest.h>

#include "compat/uikit/testing/uikit_test_support.h"

namespace uikit_test {
namespace {

// A window built from inline markup, laid out.
class MarkupWindow : public TestWindow {
public:
    explicit MarkupWindow(const std::wstring& markup) {
        skin = markup;
        resourceType = UILIB_FILE;
    }
    bool Open() {
        if (CreatePopup() == nullptr)
            return false;
        Manager().UpdateLayout();
        return true;
    }
    RECT Pos(const std::wstring& name) { return Find(name)->GetPos(); }
};

std::string Show(const RECT& rc) {
    return std::to_string(rc.left) + "," + std::to_string(rc.top) + "," + std::to_string(rc.right) +
           "," + std::to_string(rc.bottom);
}

TEST(UikitLayoutTest, VerticalLayoutKeepsFixedHeightsAndSharesTheRest) {
    MarkupWindow window(
        L"<Window size=\"100,200\"><VerticalLayout inset=\"5,5,5,5\" childpadding=\"4\">"
        L"<Control name=\"fixed\" height=\"20\"/>"
        L"<Control name=\"auto\"/>"
        L"<Control name=\"padded\" height=\"30\" padding=\"2,3,4,5\"/>"
        L"<Control name=\"capped\" maxheight=\"40\"/>"
        L"<Control name=\"float\" float=\"true\" pos=\"10,10,30,40\"/>"
        L"<Control name=\"hidden\" height=\"50\" visible=\"false\"/>"
        L"</VerticalLayout></Window>");
    ASSERT_TRUE(window.Open());
    EXPECT_EQ(Show(window.Pos(L"fixed")), "5,5,95,25");
    EXPECT_EQ(Show(window.Pos(L"auto")), "5,29,95,89");
    EXPECT_EQ(Show(window.Pos(L"padded")), "7,96,91,126");
    EXPECT_EQ(Show(window.Pos(L"capped")), "5,135,95,175");
    EXPECT_EQ(Show(window.Pos(L"float")), "10,10,30,40");

    // Showing the hidden one takes its height from the shared part.
    window.Find(L"hidden")->SetVisible(true);
    window.Manager().UpdateLayout();
    EXPECT_EQ(Show(window.Pos(L"hidden")), "5,145,95,195");
    EXPECT_EQ(Show(window.Pos(L"auto")), "5,29,95,62");
}

TEST(UikitLayoutTest, HorizontalLayoutWithAlignmentAndAutomaticWidths) {
    MarkupWindow window(
        L"<Window size=\"300,50\"><HorizontalLayout childpadding=\"10\" childvalign=\"vcenter\">"
        L"<Control name=\"small\" width=\"50\" height=\"20\"/>"
        L"<Control name=\"auto\"/>"
        L"<Label name=\"text\" text=\"abcd\" autocalcwidth=\"true\" textpadding=\"2,0,2,0\"/>"
        L"<Button name=\"button\" width=\"30\"/>"
        L"</HorizontalLayout></Window>");
    ASSERT_TRUE(window.Open());
    EXPECT_EQ(Show(window.Pos(L"small")), "0,15,50,35");
    // The label is its text's measured width and the padding; the automatic control takes what
    // is left of 300 after 50, 30, three paddings of 10 and the label.
    auto measured = [&](const wchar_t* text) {
        return CRenderEngine::GetTextSize(nullptr, &window.Manager(), text, -1, 0).cx;
    };
    const LONG four = measured(L"abcd");
    ASSERT_GT(four, 0);
    const RECT text = window.Pos(L"text");
    EXPECT_EQ(text.right - text.left, four + 4);
    const RECT automatic = window.Pos(L"auto");
    EXPECT_EQ(automatic.left, 60);
    EXPECT_EQ(automatic.right, 60 + 190 - (four + 4));
    EXPECT_EQ(Show(window.Pos(L"button")), "270,0,300,50");
    // A label growing its text widens and the shared part shrinks.
    window.Find(L"text")->SetText(L"abcdefgh");
    window.Manager().UpdateLayout();
    const LONG eight = measured(L"abcdefgh");
    EXPECT_GT(eight, four);
    EXPECT_EQ(window.Pos(L"auto").right, 60 + 190 - (eight + 4));
}

TEST(UikitLayoutTest, TabTileAndListHeaderColumns) {
    MarkupWindow window(
        L"<Window size=\"300,300\"><VerticalLayout>"
        L"<TabLayout name=\"tab\" height=\"50\" selectedid=\"1\">"
        L"<Control name=\"page0\"/><Control name=\"page1\"/></TabLayout>"
        L"<TileLayout name=\"tiles\" height=\"100\" itemsize=\"100,40\">"
        L"<Control name=\"t0\"/><Control/><Control/><Control name=\"t3\"/>"
        L"</TileLayout>"
        L"<List name=\"list\" height=\"100\">"
        L"<ListHeader height=\"20\"><Label width=\"60\"/><Label/></ListHeader>"
        L"<ListContainerElement name=\"row\" height=\"30\">"
        L"<Label name=\"c0\"/><Label name=\"c1\" mouse=\"false\"/></ListContainerElement>"
        L"</List>"
        L"</VerticalLayout></Window>");
    ASSERT_TRUE(window.Open());
    EXPECT_EQ(Show(window.Pos(L"page1")), "0,0,300,50");
    EXPECT_FALSE(window.Find(L"page0")->IsVisible());
    EXPECT_EQ(Show(window.Pos(L"t0")), "0,50,100,90");
    EXPECT_EQ(Show(window.Pos(L"t3")), "0,90,100,130");
    // Row cells take their header column's place.
    EXPECT_EQ(Show(window.Pos(L"row")), "0,170,300,200");
    EXPECT_EQ(Show(window.Pos(L"c0")), "0,170,60,200");
    EXPECT_EQ(Show(window.Pos(L"c1")), "60,170,300,200");

    // Hit tests find the deepest control; one that ignores the mouse leaves it to its parent.
    EXPECT_EQ(window.Manager().FindControl(POINT{30, 185}), window.Find(L"c0"));
    EXPECT_EQ(window.Manager().FindControl(POINT{100, 185}), window.Find(L"row"));
    EXPECT_EQ(window.Manager().FindControl(POINT{150, 25}), window.Find(L"page1"));
    EXPECT_EQ(window.Manager().FindControl(POINT{500, 25}), nullptr);
}

TEST(UikitLayoutTest, ResizingTheWindowLaysItOutAgain) {
    MarkupWindow window(
        L"<Window size=\"100,100\"><HorizontalLayout>"
        L"<Control name=\"left\"/><Control name=\"right\" width=\"20\"/>"
        L"</HorizontalLayout></Window>");
    ASSERT_TRUE(window.Open());
    EXPECT_EQ(Show(window.Pos(L"right")), "80,0,100,100");
    window.ResizeClient(200, 50);
    window.Manager().UpdateLayout();
    EXPECT_EQ(Show(window.Pos(L"right")), "180,0,200,50");
    EXPECT_EQ(Show(window.Pos(L"left")), "0,0,180,50");
}

}  // namespace
}  // namespace uikit_test
