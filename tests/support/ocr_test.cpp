// The faces the screen reader reads one by one (oxla_testing::Faces), on a drawn screenshot.
#include "oxla_testing/ocr.h"

#include <gtest/gtest.h>

namespace {

using oxla_testing::ShotRect;
using oxla_testing::XImageRgb;

constexpr uint32_t kGround = 0xF7F8FA, kGreen = 0x35D48F, kGrey = 0xEEEEEE, kInk = 0x333333;

void Fill(XImageRgb* shot, const ShotRect& r, uint32_t rgb) {
    for (int y = r.top; y < r.top + r.height; ++y) {
        for (int x = r.left; x < r.left + r.width; ++x)
            shot->pixels[static_cast<size_t>(y) * shot->width + x] = rgb;
    }
}

bool Same(const ShotRect& a, const ShotRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// A lesson row as the class window draws it: a title in ink, a green button with white words
// whose edges fade into a colour near the ground, 4 pixels of ground, a grey button, and a
// second row's button below the first, 10 pixels apart.
TEST(OcrFacesTest, ButtonsAreFoundOneByOneAndWordsAreNot) {
    XImageRgb shot;
    shot.width = 300;
    shot.height = 100;
    shot.pixels.assign(static_cast<size_t>(shot.width) * shot.height, kGround);
    for (int x = 10; x < 60; x += 3)
        Fill(&shot, {x, 20, 1, 12}, kInk);  // strokes of a title: shorter than a face
    const ShotRect green{100, 10, 58, 28}, grey{162, 10, 54, 28}, below{100, 48, 58, 28};
    Fill(&shot, green, kGreen);
    Fill(&shot, grey, kGrey);
    Fill(&shot, below, kGreen);
    // White words across the green face, each stroke edged with near-ground pixels that break
    // every column of the face.
    for (int x = 110; x < 150; ++x) {
        Fill(&shot, {x, 20, 1, 2}, 0xF2FCF8);
        Fill(&shot, {x, 22, 1, 3}, 0xFFFFFF);
        Fill(&shot, {x, 25, 1, 1}, 0xF2FCF8);
    }
    const auto faces = oxla_testing::Faces(shot, {0, 0, shot.width, shot.height});
    ASSERT_EQ(faces.size(), 3u);
    EXPECT_TRUE(Same(faces[0], green)) << faces[0].left << "," << faces[0].top << " "
                                       << faces[0].width << "x" << faces[0].height;
    EXPECT_TRUE(Same(faces[1], grey)) << faces[1].left << " " << faces[1].width;
    EXPECT_TRUE(Same(faces[2], below)) << faces[2].left << "," << faces[2].top;
    // A band of one row sees that row's buttons only.
    EXPECT_EQ(oxla_testing::Faces(shot, {0, 5, shot.width, 38}).size(), 2u);
    // A panel larger than a button is no face.
    Fill(&shot, {0, 0, shot.width, shot.height}, kGround);
    Fill(&shot, {20, 5, 260, 90}, kGrey);
    EXPECT_TRUE(oxla_testing::Faces(shot, {0, 0, shot.width, shot.height}).empty());
}

}  // namespace
