// The effects library as the client drives it: bound by name, frames on the win32 timers of
// the test thread, time from the manual clock.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/effect_binding.h"
#include "uikit/render.h"
#include "win32/clock.h"
#include "win32/last_error.h"
#include "win32/messages.h"
#include "win32/utf16.h"

namespace effects {
namespace {

std::wstring LibraryPath(const char* name) {
    return win32::Utf8ToUtf16Lenient(std::string(OXLA_EFFECT_LIBRARY_DIR) + "/" + name);
}

class Recorder : public IUIEffectCallBack {
public:
    void OnUiEffectBegin(WPARAM key, DWORD kind) override { begins.emplace_back(key, kind); }
    void OnUiEffectEnd(WPARAM key, DWORD kind) override {
        ends.emplace_back(key, kind);
        if (onEnd)
            onEnd();
    }
    void OnUiEffectDraw() override {
        ++draws;
        if (onDraw)
            onDraw();
    }

    std::vector<std::pair<WPARAM, DWORD>> begins;
    std::vector<std::pair<WPARAM, DWORD>> ends;
    int draws = 0;
    std::function<void()> onDraw;
    std::function<void()> onEnd;
};

TEST(EffectBindingTest, BindsEveryFunction) {
    const EffectBinding binding = BindUiFeatureEffect(LibraryPath("UiFeatureEffect.dll"));
    ASSERT_TRUE(binding.Bound()) << binding.loadError;
    EXPECT_TRUE(binding.missing.empty());
    ASSERT_TRUE(binding.GetAnimation && binding.ReleaseAnimation &&
                binding.GetSurportAnimationType);
    int kinds[4] = {};
    ASSERT_EQ(binding.GetSurportAnimationType(kinds, 4), 2);
    EXPECT_EQ(kinds[0], kUiEffectFade);
    EXPECT_EQ(kinds[1], kUiEffectSlideLeft);
    EXPECT_EQ(binding.GetSurportAnimationType(nullptr, 0), 2);
}

TEST(EffectBindingTest, MissingFunctionIsReportedAndNothingStaysBound) {
    const EffectBinding binding = BindUiFeatureEffect(LibraryPath("UiFeatureEffectMissingOne.dll"));
    EXPECT_FALSE(binding.Bound());
    EXPECT_EQ(binding.missing, std::vector<std::string>{kGetSurportAnimationTypeName});
    EXPECT_EQ(binding.GetAnimation, nullptr);
    EXPECT_EQ(binding.ReleaseAnimation, nullptr);
    EXPECT_EQ(binding.GetSurportAnimationType, nullptr);
}

TEST(EffectBindingTest, MissingLibraryIsReported) {
    const EffectBinding binding = BindUiFeatureEffect(L"/nonexistent/UiFeatureEffect.dll");
    EXPECT_FALSE(binding.Bound());
    EXPECT_EQ(binding.loadError, ERROR_MOD_NOT_FOUND);
    EXPECT_TRUE(binding.missing.empty());
}

// A 3 x 2 kit bitmap in a memory DC, filled with opaque red, as a layout hands it over.
class UiEffectTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        binding = BindUiFeatureEffect(LibraryPath("UiFeatureEffect.dll"));
        ASSERT_TRUE(binding.Bound());
        effect = binding.GetAnimation();
        ASSERT_NE(effect, nullptr);

        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biWidth = 3;
        info.bmiHeader.biHeight = -2;
        void* bits = nullptr;
        bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(bitmap, nullptr);
        old = SelectObject(dc, bitmap);
        pixels = static_cast<BYTE*>(bits);
        for (int i = 0; i < 6; ++i) {
            pixels[i * 4 + 0] = 0;
            pixels[i * 4 + 1] = 0;
            pixels[i * 4 + 2] = 255;
            pixels[i * 4 + 3] = 255;
        }
        param.key = 0x1234;
        param.bitmap = bitmap;
        param.dc = dc;
        param.width = 3;
        param.height = 2;
        param.pixels = pixels;
        param.kind = kUiEffectFade;
        param.frameIntervalMs = 50;
        param.opening = TRUE;
    }

    void TearDown() override {
        if (effect != nullptr) {
            EXPECT_TRUE(binding.ReleaseAnimation(&effect));
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }

    // Moves the clock and runs what fell due.
    void Advance(ULONGLONG ms) {
        win32::AdvanceClockForTesting(ms);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
    }

    BYTE Alpha() const { return static_cast<BYTE>(GetPixelARGB(dc, 1, 1) >> 24); }
    static DWORD GetPixelARGB(HDC hdc, int x, int y) { return uikit::GetPixelARGB(hdc, x, y); }

    EffectBinding binding;
    IUIEffect* effect = nullptr;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    BYTE* pixels = nullptr;
    UiEffectParam param;
    Recorder recorder;
};

TEST_F(UiEffectTest, FadeRunsItsFramesOnTheClockAndEndsOnce) {
    ASSERT_TRUE(effect->AppendAnimation(&param));
    ASSERT_TRUE(effect->Animation(&recorder, 0));
    EXPECT_EQ(recorder.begins, (std::vector<std::pair<WPARAM, DWORD>>{{0x1234, 26}}));
    EXPECT_EQ(recorder.draws, 1);  // the first frame at once: nothing shows yet
    EXPECT_EQ(Alpha(), 0);

    Advance(0);
    EXPECT_EQ(recorder.draws, 1);  // no frame before its time
    Advance(50);
    EXPECT_EQ(recorder.draws, 2);
    EXPECT_EQ(Alpha(), 26);  // a tenth of the way
    // A late tick draws the frame its time calls for, not the next one in line.
    Advance(200);
    EXPECT_EQ(recorder.draws, 3);
    EXPECT_EQ(Alpha(), 128);
    EXPECT_EQ(GetPixelARGB(dc, 0, 0), 0x80FF0000u);  // still red, half opaque

    while (recorder.ends.empty())
        Advance(50);
    EXPECT_EQ(recorder.draws, 8);
    EXPECT_EQ(recorder.ends, (std::vector<std::pair<WPARAM, DWORD>>{{0x1234, 26}}));
    EXPECT_EQ(GetPixelARGB(dc, 2, 1), 0xFFFF0000u);  // the picture as it was

    Advance(1000);
    EXPECT_EQ(recorder.draws, 8);
    EXPECT_EQ(recorder.ends.size(), 1u);

    // The queue is empty after the end: the next run needs its record again.
    EXPECT_FALSE(effect->Animation(&recorder, 0));
    ASSERT_TRUE(effect->AppendAnimation(&param));
    EXPECT_TRUE(effect->Animation(&recorder, 0));
}

TEST_F(UiEffectTest, DelayHoldsTheFramesBack) {
    param.kind = kUiEffectSlideLeft;
    ASSERT_TRUE(effect->AppendAnimation(&param));
    ASSERT_TRUE(effect->Animation(&recorder, 120));
    EXPECT_EQ(recorder.draws, 1);
    Advance(50);
    Advance(50);
    EXPECT_EQ(recorder.draws, 1);
    Advance(50);  // 150 ms: 30 ms into the effect
    EXPECT_EQ(recorder.draws, 2);
    while (recorder.ends.empty())
        Advance(50);
    EXPECT_EQ(recorder.ends.front().second, static_cast<DWORD>(kUiEffectSlideLeft));
    EXPECT_EQ(GetPixelARGB(dc, 0, 0), 0xFFFF0000u);
}

TEST_F(UiEffectTest, PlayingRefusesChangesAndClearStopsWithoutCallbacks) {
    ASSERT_TRUE(effect->AppendAnimation(&param));
    ASSERT_TRUE(effect->Animation(&recorder, 0));
    EXPECT_FALSE(effect->Animation(&recorder, 0));
    EXPECT_FALSE(effect->AppendAnimation(&param));
    EXPECT_FALSE(effect->RemoveAnimation(param.key));
    Advance(50);
    EXPECT_EQ(recorder.draws, 2);

    EXPECT_TRUE(effect->ClearAllAnimation());
    Advance(1000);
    EXPECT_EQ(recorder.draws, 2);
    EXPECT_TRUE(recorder.ends.empty());
}

TEST_F(UiEffectTest, BadInputIsRefused) {
    EXPECT_FALSE(effect->AppendAnimation(nullptr));
    UiEffectParam bad = param;
    bad.width = 0;
    EXPECT_FALSE(effect->AppendAnimation(&bad));
    bad = param;
    bad.pixels = nullptr;
    EXPECT_FALSE(effect->AppendAnimation(&bad));
    bad = param;
    bad.height = 20000;
    EXPECT_FALSE(effect->AppendAnimation(&bad));
    EXPECT_FALSE(effect->Animation(&recorder, 0));  // nothing queued
    ASSERT_TRUE(effect->AppendAnimation(&param));
    EXPECT_FALSE(effect->Animation(nullptr, 0));
    EXPECT_TRUE(effect->RemoveAnimation(param.key));
    EXPECT_FALSE(effect->RemoveAnimation(param.key));

    EXPECT_FALSE(binding.ReleaseAnimation(nullptr));
    int dummy = 0;
    IUIEffect* notOne = reinterpret_cast<IUIEffect*>(&dummy);
    EXPECT_FALSE(binding.ReleaseAnimation(&notOne));
    EXPECT_EQ(notOne, reinterpret_cast<IUIEffect*>(&dummy));
}

TEST_F(UiEffectTest, ReleaseInsideTheEndCallbackWaitsForIt) {
    recorder.onEnd = [&] {
        EXPECT_TRUE(binding.ReleaseAnimation(&effect));
        EXPECT_EQ(effect, nullptr);
    };
    param.frameIntervalMs = 0;  // the default interval
    ASSERT_TRUE(effect->AppendAnimation(&param));
    ASSERT_TRUE(effect->Animation(&recorder, 0));
    while (recorder.ends.empty())
        Advance(50);
    EXPECT_EQ(recorder.draws, 11);
    Advance(1000);
    EXPECT_EQ(recorder.ends.size(), 1u);
}

TEST_F(UiEffectTest, ReleaseInsideADrawCallbackEndsThePlay) {
    recorder.onDraw = [&] {
        if (recorder.draws == 3) {
            EXPECT_TRUE(binding.ReleaseAnimation(&effect));
        }
    };
    ASSERT_TRUE(effect->AppendAnimation(&param));
    ASSERT_TRUE(effect->Animation(&recorder, 0));
    for (int i = 0; i < 20; ++i)
        Advance(50);
    EXPECT_EQ(recorder.draws, 3);
    EXPECT_TRUE(recorder.ends.empty());
}

TEST_F(UiEffectTest, ReleaseFromAnotherThreadIsRefused) {
    ASSERT_TRUE(effect->AppendAnimation(&param));
    ASSERT_TRUE(effect->Animation(&recorder, 0));
    IUIEffect* copy = effect;
    BOOL released = TRUE;
    std::thread other([&] { released = binding.ReleaseAnimation(&copy); });
    other.join();
    EXPECT_FALSE(released);
    EXPECT_EQ(copy, effect);
    Advance(50);
    EXPECT_EQ(recorder.draws, 2);  // still playing
}

}  // namespace
}  // namespace effects
