// The effects library's frames: fades, slides and unknown kinds.
#include "frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/ui_effect.h"

namespace oxla_effects {
namespace {

// Four premultiplied BGRA pixels in one row.
const std::vector<uint8_t> kSource = {200, 100, 50, 255, 1, 2, 3, 4, 0, 0, 0, 0, 90, 60, 30, 128};

std::vector<uint8_t> Frame(int kind, double progress, bool opening) {
    std::vector<uint8_t> target(kSource.size(), 0xEE);
    DrawFrame(kSource.data(), target.data(), 4, 1, kind, progress, opening);
    return target;
}

TEST(FramesTest, FadeScalesEveryChannelByTheShownPart) {
    const std::vector<uint8_t> none(kSource.size(), 0);
    EXPECT_EQ(Frame(kUiEffectFade, 0, true), none);
    EXPECT_EQ(Frame(kUiEffectFade, 1, true), kSource);
    EXPECT_EQ(Frame(kUiEffectFade, 0, false), kSource);  // closing starts from the picture
    EXPECT_EQ(Frame(kUiEffectFade, 1, false), none);
    EXPECT_EQ(Frame(kUiEffectFade, 7, true), kSource);  // progress is clamped

    // Half way: alpha 128 of 255, rounded.
    const std::vector<uint8_t> half = Frame(kUiEffectFade, 0.5, true);
    EXPECT_EQ(half[0], (200 * 128 + 127) / 255);
    EXPECT_EQ(half[3], 128);
    EXPECT_EQ(half[15], (128 * 128 + 127) / 255);
    // Premultiplied pixels stay valid: no colour above its alpha.
    for (size_t i = 0; i < half.size(); i += 4) {
        for (size_t c = 0; c < 3; ++c)
            EXPECT_LE(half[i + c], half[i + 3]) << i;
    }
}

TEST(FramesTest, SlideBringsThePictureInFromTheLeft) {
    const std::vector<uint8_t> none(kSource.size(), 0);
    EXPECT_EQ(Frame(kUiEffectSlideLeft, 0, true), none);
    EXPECT_EQ(Frame(kUiEffectSlideLeft, 1, true), kSource);
    // Half way the right half of the picture shows at the left edge.
    const std::vector<uint8_t> half = Frame(kUiEffectSlideLeft, 0.5, true);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 90, 60, 30, 128, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(half, expected);
    EXPECT_EQ(Frame(kUiEffectSlideLeft, 1, false), none);
}

TEST(FramesTest, UnknownKindPlaysAsAFade) {
    EXPECT_EQ(Frame(999, 0.5, true), Frame(kUiEffectFade, 0.5, true));
}

}  // namespace
}  // namespace oxla_effects
