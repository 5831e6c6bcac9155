// The player frame's geometry: buttons, page views, mouse zones, the first placement, the
// minimum size and the stretched background.
#include "framegeometry.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using player::BlitPart;
using player::DragMode;
using player::FrameCursor;
using player::Point;
using player::Rect;

TEST(FrameGeometry, FrameButtonsAndPageViewsFollowTheClientArea) {
    const Rect frame = player::CenteredFrame({0, 0, 1920, 1040});
    EXPECT_EQ(frame, (Rect{510, 170, 1410, 870}));
    struct Case {
        Rect client;
        Point close, maximize, minimize, open;
        Rect views;
    };
    const Case cases[] = {
        {{0, 0, 900, 700}, {858, 0}, {829, 0}, {798, 0}, {772, 39}, {8, 68, 891, 693}},
        {{0, 0, 400, 300}, {358, 0}, {329, 0}, {298, 0}, {272, 39}, {8, 68, 391, 293}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client.right);
        const player::FrameButtons buttons = player::LayoutButtons(c.client);
        EXPECT_EQ(buttons.at[player::kButtonClose], c.close);
        EXPECT_EQ(buttons.at[player::kButtonMaximize], c.maximize);
        EXPECT_EQ(buttons.at[player::kButtonMinimize], c.minimize);
        EXPECT_EQ(buttons.at[player::kButtonOpen], c.open);
        // The tabs stay where they are.
        EXPECT_EQ(buttons.at[player::kButtonTab0], (Point{14, 43}));
        EXPECT_EQ(buttons.at[player::kButtonTab1], (Point{111, 43}));
        EXPECT_EQ(player::LayoutPageViews(c.client), c.views);
    }
}

// The first place keeps clear of the desktop's always-on-top windows (a panel at a screen's
// side would cover the frame's buttons): beside them, inside the work area, as near the centre
// as it can; on a screen too narrow for both it overlaps them as little as it can.
TEST(FrameGeometry, TheFirstPlaceKeepsClearOfAlwaysOnTopWindows) {
    struct Case {
        const char* name;
        Rect work;
        std::vector<Rect> keepOut;
        Rect expected;
    };
    const Rect wide{0, 0, 1280, 800};
    const Case cases[] = {
        {"nothing above", wide, {}, {190, 50, 1090, 750}},
        {"a panel elsewhere", wide, {{1100, 0, 1280, 40}}, {190, 50, 1090, 750}},
        {"a panel at the right", wide, {{980, 50, 1280, 750}}, {80, 50, 980, 750}},
        {"a panel at the left", wide, {{0, 50, 300, 750}}, {300, 50, 1200, 750}},
        {"panels at both sides", wide, {{0, 0, 250, 800}, {1050, 0, 1280, 800}},
         {150, 50, 1050, 750}},
        {"a screen too narrow", {0, 0, 1024, 768}, {{724, 0, 1024, 700}}, {0, 34, 900, 734}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(player::FrameClearOf(player::CenteredFrame(c.work), c.work, c.keepOut),
                  c.expected);
    }
}

TEST(FrameGeometry, MouseZonesInTheirOrder) {
    const Rect window{100, 50, 1000, 750};
    struct Case {
        Point cursor;
        DragMode drag;
        FrameCursor shape;
        bool caption;
    };
    const Case cases[] = {
        {{995, 745}, player::kDragCorner, FrameCursor::kSizeNWSE, false},
        {{100, 745}, player::kDragLeft, FrameCursor::kSizeWE, false},  // left before bottom
        {{105, 55}, player::kDragLeft, FrameCursor::kSizeWE, false},   // left before top
        {{500, 50}, player::kDragTop, FrameCursor::kSizeNS, false},
        {{995, 55}, player::kDragTop, FrameCursor::kSizeNS, false},  // top before right
        {{995, 400}, player::kDragRight, FrameCursor::kSizeWE, false},
        {{500, 745}, player::kDragBottom, FrameCursor::kSizeNS, false},
        {{500, 60}, player::kDragNone, FrameCursor::kNone, true},  // caption strip
        {{500, 85}, player::kDragNone, FrameCursor::kNone, true},
        {{500, 86}, player::kDragNone, FrameCursor::kNone, false},  // below the strip
        {{110, 400}, player::kDragNone, FrameCursor::kNone, false},
        {{1000, 400}, player::kDragNone, FrameCursor::kNone, false},  // outside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cursor.x << "," << c.cursor.y);
        const player::MouseZone zone = player::HitZone(window, c.cursor);
        EXPECT_EQ(zone.drag, c.drag);
        EXPECT_EQ(zone.cursor, c.shape);
        EXPECT_EQ(zone.caption, c.caption);
    }
}

TEST(FrameGeometry, DraggedEdgesStopAt400By300) {
    const Rect start{100, 100, 900, 700};
    const Point from{500, 500};
    struct Case {
        DragMode mode;
        Point to;
        Rect expected;
    };
    const Case cases[] = {
        {player::kDragLeft, {450, 500}, {50, 100, 900, 700}},
        {player::kDragLeft, {1400, 500}, {500, 100, 900, 700}},  // 400 wide at most
        {player::kDragTop, {500, 450}, {100, 50, 900, 700}},
        {player::kDragTop, {500, 1400}, {100, 400, 900, 700}},  // 300 high at most
        {player::kDragRight, {600, 900}, {100, 100, 1000, 700}},
        {player::kDragRight, {-500, 500}, {100, 100, 500, 700}},
        {player::kDragBottom, {500, 600}, {100, 100, 900, 800}},
        {player::kDragBottom, {500, -500}, {100, 100, 900, 400}},
        {player::kDragCorner, {550, 520}, {100, 100, 950, 720}},
        {player::kDragCorner, {0, 0}, {100, 100, 500, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " to " << c.to.x << "," << c.to.y);
        EXPECT_EQ(player::DragRect(c.mode, start, from, c.to), c.expected);
    }
}

TEST(FrameGeometry, TabImagesOfEachView) {
    struct Case {
        int index;
        bool recording;
        std::array<int, 4> tab0, tab1;
    };
    const Case cases[] = {
        {0, false, {1, 1, 1, 1}, {0, 1, 2, 3}},
        {0, true, {5, 5, 5, 5}, {0, 1, 2, 3}},
        {1, false, {0, 1, 2, 3}, {1, 1, 1, 1}},
        {1, true, {4, 5, 6, 7}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << (c.recording ? " with" : " without"));
        const player::TabImages images = player::SwitchViewImages(c.index, c.recording);
        EXPECT_EQ(std::to_array(images.tab0), c.tab0);
        EXPECT_EQ(std::to_array(images.tab1), c.tab1);
    }
}

TEST(FrameGeometry, BackgroundStretchesItsMiddlesAndKeepsItsCorners) {
    const std::vector<BlitPart> parts = player::BackgroundPlan(96, 120, 900, 700);
    ASSERT_EQ(parts.size(), 9u);
    // Corners: same size in the bitmap and on the client area.
    EXPECT_EQ(parts[0], (BlitPart{{0, 0, 8, 68}, {0, 0, 8, 68}}));
    EXPECT_EQ(parts[2], (BlitPart{{86, 0, 96, 68}, {890, 0, 900, 68}}));
    EXPECT_EQ(parts[6], (BlitPart{{0, 112, 8, 120}, {0, 692, 8, 700}}));
    EXPECT_EQ(parts[8], (BlitPart{{86, 112, 96, 120}, {890, 692, 900, 700}}));
    // Edges and centre stretched to the rest.
    EXPECT_EQ(parts[1], (BlitPart{{8, 0, 86, 68}, {8, 0, 890, 68}}));
    EXPECT_EQ(parts[4], (BlitPart{{8, 68, 86, 112}, {8, 68, 890, 692}}));
    // Tiling the client area exactly.
    long area = 0;
    for (const BlitPart& part : parts) {
        area += static_cast<long>(part.dest.Width()) * part.dest.Height();
    }
    EXPECT_EQ(area, 900L * 700L);

    EXPECT_EQ(player::BackgroundPlan(900, 700, 900, 700),
              (std::vector<BlitPart>{{{0, 0, 900, 700}, {0, 0, 900, 700}}}));
    EXPECT_TRUE(player::BackgroundPlan(0, 0, 900, 700).empty());
    EXPECT_TRUE(player::BackgroundPlan(96, 120, 0, 700).empty());
}

}  // namespace
