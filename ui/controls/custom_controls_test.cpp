// The small custom controls and the animated layout: the round progress's sector, the list row
// that ignores the header's columns, the effect's alpha repair and its play over a real window
// with the effects library, and the emoticon catalogue read from real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "anim_layout.h"
#include "emoticon_catalog.h"
#include "list_container_element.h"
#include "oxla_testing/temp_dir.h"
#include "round_progress.h"
#include "uikit/render.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/clock.h"
#include "win32/resource.h"
#include "win32/utf16.h"

namespace {

using namespace oxla_ui;
namespace drv = uikit::testing;

std::string Narrow(const std::wstring& text) {
    return win32::Utf16ToUtf8Lenient(text);
}

// ---- Round progress

TEST(RoundProgress, SweepRunsFromTheStartClockwiseToTheTop) {
    const std::pair<float, float> cases[] = {
        {-90.0f, 360.0f}, {0.0f, 270.0f}, {90.0f, 180.0f}, {180.0f, 90.0f}, {270.0f, 0.0f}};
    for (const auto& [start, sweep] : cases)
        EXPECT_FLOAT_EQ(RoundProgressSweep(start), sweep) << start;
}

TEST(RoundProgress, FillsTheDoubleEllipseClippedToThePaddedBox) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 120, 120);
    HGDIOBJ old = SelectObject(dc, bitmap);
    CRoundProgressUI progress;
    progress.SetFixedWidth(40);
    progress.SetFixedHeight(20);
    progress.SetPadding(RECT{3, 4, 0, 0});
    progress.SetPos(RECT{10, 10, 100, 100}, false);
    for (float start : {CRoundProgressUI::kDefaultStartAngle, 0.0f}) {
        uikit::ClearDisplayList(dc);
        progress.SetStartAngle(start);
        progress.DoPaint(dc, RECT{0, 0, 200, 200});
        const auto& ops = uikit::GetDisplayList(dc);
        ASSERT_EQ(ops.size(), 1u);
        EXPECT_EQ(ops[0].kind, uikit::DrawOp::kPie);
        EXPECT_EQ(ops[0].color, 0xC800C860u);  // alpha 200 over RGB(0, 200, 96)
        // Box at (13, 14) of 40 x 20; the ellipse twice as large, centred on it.
        EXPECT_EQ(ops[0].rect.left, 13 - 20);
        EXPECT_EQ(ops[0].rect.top, 14 - 10);
        EXPECT_EQ(ops[0].rect.right - ops[0].rect.left, 80);
        EXPECT_EQ(ops[0].rect.bottom - ops[0].rect.top, 40);
        EXPECT_EQ(ops[0].clip.left, 13);
        EXPECT_EQ(ops[0].clip.top, 14);
        EXPECT_EQ(ops[0].clip.right, 53);
        EXPECT_EQ(ops[0].clip.bottom, 34);
        EXPECT_FLOAT_EQ(ops[0].start, start);
        EXPECT_FLOAT_EQ(ops[0].sweep, RoundProgressSweep(start));
    }
    // The default fills the whole box, its corners included.
    progress.SetStartAngle(CRoundProgressUI::kDefaultStartAngle);
    HBITMAP fresh = CreateCompatibleBitmap(dc, 120, 120);
    SelectObject(dc, fresh);
    DeleteObject(bitmap);
    bitmap = fresh;
    progress.DoPaint(dc, RECT{0, 0, 120, 120});
    for (POINT corner : {POINT{13, 14}, POINT{52, 14}, POINT{13, 33}, POINT{52, 33}})
        EXPECT_EQ(uikit::GetPixelARGB(dc, corner.x, corner.y) >> 24, 200u) << corner.x;
    EXPECT_EQ(uikit::GetPixelARGB(dc, 12, 14), 0u) << "nothing outside the box";
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// ---- The list row without columns

// A list of 400 x 200 whose header has two columns of 100; one row of each kind holding one
// label that takes what it is given.
TEST(OxlaListContainerElement, SpansTheListWhereAPlainRowTakesTheFirstColumn) {
    uikit::CListUI list;
    auto* header = new uikit::CListHeaderUI();
    for (int i = 0; i < 2; ++i) {
        auto* column = new uikit::CControlUI();
        column->SetFixedWidth(100);
        header->Add(column);
    }
    header->SetFixedHeight(20);
    ASSERT_TRUE(list.Add(header));
    auto* plain = new uikit::CListContainerElementUI();
    auto* own = new COxlaListContainerElementUI();
    auto* plainLabel = new uikit::CLabelUI();
    auto* ownLabel = new uikit::CLabelUI();
    plain->Add(plainLabel);
    own->Add(ownLabel);
    for (auto* row : {static_cast<uikit::CListContainerElementUI*>(plain),
                      static_cast<uikit::CListContainerElementUI*>(own)}) {
        row->SetFixedHeight(40);
        ASSERT_TRUE(list.Add(row));
    }
    list.SetPos(RECT{0, 0, 400, 200}, false);
    EXPECT_EQ(plainLabel->GetWidth(), 100) << "a plain row sits in the header's columns";
    EXPECT_EQ(ownLabel->GetWidth(), 400);
    EXPECT_EQ(ownLabel->GetPos().top, own->GetPos().top);

    // With the header hidden both rows are plain layouts.
    header->SetVisible(false);
    list.SetPos(RECT{0, 0, 300, 200}, false);
    EXPECT_EQ(plainLabel->GetWidth(), 300);
    EXPECT_EQ(ownLabel->GetWidth(), 300);
}

// ---- Animated layout

TEST(AnimLayoutAlpha, RepairMakesDrawnPixelsOpaqueAndLeavesTheRest) {
    struct Case {
        BYTE in[4];  // B, G, R, A
        BYTE out[4];
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}},              // untouched: stays transparent
        {{30, 20, 10, 0}, {30, 20, 10, 255}},      // drawn without alpha: opaque
        {{0, 0, 1, 0}, {0, 0, 1, 255}},            // any one colour byte counts
        {{30, 20, 10, 128}, {30, 20, 10, 128}},    // alpha already there: unchanged
        {{0, 0, 0, 255}, {0, 0, 0, 255}},          // opaque black: unchanged
    };
    std::vector<BYTE> pixels;
    for (const Case& c : cases)
        pixels.insert(pixels.end(), c.in, c.in + 4);
    RepairFrameAlpha(pixels.data(), static_cast<int>(std::size(cases)), 1);
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(pixels[i * 4 + b], cases[i].out[b]) << "pixel " << i << " byte " << b;
    }
    RepairFrameAlpha(nullptr, 3, 3);  // nothing to do
}

class AnimHost : public uikit::WindowImplBase {
public:
    explicit AnimHost(IUiEffectManagerImpl* manager) : m_manager(manager) {}
    LPCWSTR GetWindowClassName() const override { return L"AnimHost"; }
    std::wstring GetSkinFile() override { return L"anim_host.xml"; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override {
        return uikit::UILIB_ZIPRESOURCE;
    }
    LPCWSTR GetResourceID() const override { return MAKEINTRESOURCEW(114); }
    uikit::CControlUI* CreateControl(LPCWSTR pstrClass) override {
        if (std::wstring(pstrClass) == L"AnimLayout")
            return new AnimLayout(m_manager);
        return nullptr;
    }
    AnimLayout* Layout() {
        return static_cast<AnimLayout*>(
            m_PaintManager.FindControl(L"vlayout_background")->GetInterface(L"AnimLayout"));
    }

private:
    IUiEffectManagerImpl* m_manager;
};

std::wstring EffectLibrary() {
    return win32::Utf8ToUtf16Lenient(std::string(OXLA_EFFECT_LIBRARY_DIR) +
                                     "/UiFeatureEffect.dll");
}

class AnimLayoutTest : public ::testing::Test {
protected:
    // The manager outlives the window (it holds the library the layout's effect lives in).
    void Open(bool effectsOn, const std::wstring& library) {
        manager = std::make_unique<IUiEffectManagerImpl>(effectsOn, library);
        host = std::make_unique<AnimHost>(manager.get());
        ASSERT_NE(host->Create(nullptr, L"anim", WS_POPUP, 0, 0, 0, 0, 0), nullptr);
        host->ShowWindow(true);
        drv::Pump();
        layout = host->Layout();
        ASSERT_NE(layout, nullptr);
    }
    void SetUp() override {
        win32::UseManualClockForTesting(1000);
        // The start count is the process's: every test starts from a new process's count.
        AnimLayout::SetStartCountForTesting(10);  // a new process's count
    }
    void TearDown() override {
        AnimLayout::SetStartCountForTesting(10);  // a new process's count
        if (host && IsWindow(host->GetHWND()))
            DestroyWindow(host->GetHWND());
        drv::Pump();
        host.reset();
        manager.reset();
    }
    // What a paint of the window draws: "text" when the label painted, "frame" for a blit of
    // the layout's frame.
    std::vector<std::string> Painted() {
        std::vector<std::string> kinds;
        for (const uikit::DrawOp& op : uikit::GetDisplayList(drv::Paint(host->GetHWND()))) {
            if (op.kind == uikit::DrawOp::kText)
                kinds.push_back("text:" + Narrow(op.text));
            if (op.kind == uikit::DrawOp::kBlit)
                kinds.push_back("frame");
        }
        return kinds;
    }
    void RunToTheEnd() {
        ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return !layout->IsPlaying(); }, 5000, 50))
            << "the effect's end";
    }

    std::unique_ptr<IUiEffectManagerImpl> manager;
    std::unique_ptr<AnimHost> host;
    AnimLayout* layout = nullptr;
};

TEST_F(AnimLayoutTest, PlaysTheFramesInsteadOfTheChildrenAndRefusesASecondStart) {
    Open(true, EffectLibrary());
    ASSERT_TRUE(manager->IsLoaded());
    EXPECT_EQ(std::string(Narrow(layout->GetClass())), "AnimLayoutUI");
    EXPECT_EQ(Painted(), (std::vector<std::string>{"text:红包"}));

    const int count = AnimLayout::GetStartCountForTesting();
    ASSERT_TRUE(layout->StartEffect());
    EXPECT_TRUE(layout->IsPlaying());
    EXPECT_EQ(AnimLayout::GetStartCountForTesting(), count + 1);
    EXPECT_EQ(Painted(), (std::vector<std::string>{"frame"}));

    // Refused while playing, and nothing changes.
    EXPECT_FALSE(layout->StartEffect());
    EXPECT_TRUE(layout->IsPlaying());
    EXPECT_EQ(AnimLayout::GetStartCountForTesting(), count + 1);

    RunToTheEnd();
    EXPECT_EQ(Painted(), (std::vector<std::string>{"text:红包"})) << "children again, unasked";
    // And it starts again once ended.
    EXPECT_TRUE(layout->StartEffect());
    RunToTheEnd();
}

TEST_F(AnimLayoutTest, EveryStartAfterTheEightiethIsRefusedOnceAndTheCountStartsAgain) {
    Open(true, EffectLibrary());
    AnimLayout::SetStartCountForTesting(81);
    EXPECT_FALSE(layout->StartEffect());
    EXPECT_FALSE(layout->IsPlaying());
    EXPECT_EQ(AnimLayout::GetStartCountForTesting(), 10);
    AnimLayout::SetStartCountForTesting(80);
    EXPECT_TRUE(layout->StartEffect());
    EXPECT_EQ(AnimLayout::GetStartCountForTesting(), 81);
    RunToTheEnd();
}

TEST_F(AnimLayoutTest, WithoutTheLibraryEveryStartIsRefusedAndTheChildrenPaint) {
    const std::pair<bool, std::wstring> managers[] = {
        {false, EffectLibrary()},                       // "UserEffect" 0: never loaded
        {true, L"/nonexistent/UiFeatureEffect.dll"},    // missing
    };
    for (const auto& [on, path] : managers) {
        Open(on, path);
        EXPECT_FALSE(manager->IsLoaded());
        EXPECT_FALSE(layout->StartEffect());
        EXPECT_EQ(Painted(), (std::vector<std::string>{"text:红包"}));
        TearDown();
    }
}

TEST_F(AnimLayoutTest, ClosingTheWindowWhilePlayingStopsTheEffect) {
    Open(true, EffectLibrary());
    ASSERT_TRUE(layout->StartEffect());
    DestroyWindow(host->GetHWND());
    host.reset();
    // No callback reaches the destroyed layout (ASan would report it) and the clock runs on.
    for (int i = 0; i < 20; ++i) {
        win32::AdvanceClockForTesting(50);
        drv::Pump();
    }
}

// ---- Emoticon catalogue

class EmoticonCatalogTest : public ::testing::Test {
protected:
    std::wstring Folder() { return win32::Utf8ToUtf16Lenient(dir.Path() + "/"); }
    void WriteCatalog(const std::string& xml) {
        std::filesystem::create_directories(dir.Path("res/face"));
        ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("res/face/emoji.xml"), xml));
    }
    std::vector<std::string> Read() {
        LoadEmoticonCatalog(list, Folder());
        std::vector<std::string> rows;
        for (const auto& info : list) {
            std::string path = Narrow(info->path);
            const std::string root = dir.Path() + "/";
            if (path.rfind(root, 0) == 0)
                path = "<dir>" + path.substr(root.size());
            rows.push_back(Narrow(info->id) + "|" + Narrow(info->tag) + "|" +
                           Narrow(info->fileName) + "|" + path);
        }
        return rows;
    }

    oxla_testing::TempDir dir{"emoticons"};
    EmoticonList list;
};

TEST_F(EmoticonCatalogTest, KeepsCatalogueOrderAndSkipsOtherNodes) {
    WriteCatalog(R"(<?xml version="1.0" encoding="utf-8"?>
<VoviEmoticons>
  <Catalog Title="default">
    <Emoticon ID="2" Tag="[微笑]" File="smile.gif"/>
    <!-- a comment -->
    <Emoticon ID="1" Tag="[大哭]" File="cry.gif"/>
    <emoticon ID="9" Tag="[x]" File="lower.gif"/>
  </Catalog>
  <Catalog Title="empty"/>
  <catalog Title="lower"><Emoticon ID="8" File="no.gif"/></catalog>
  <Other><Emoticon ID="7" File="no.gif"/></Other>
  <Catalog>
    <Emoticon File="only.png"/>
  </Catalog>
  <Catalog Title="animals"><Emoticon ID="3" Tag="[猫]" File="cat.png"/></Catalog>
</VoviEmoticons>)");
    EXPECT_EQ(Read(), (std::vector<std::string>{
                          "2|[微笑]|smile.gif|<dir>res/face/default/smile.gif",
                          "1|[大哭]|cry.gif|<dir>res/face/default/cry.gif",
                          "||only.png|<dir>res/face//only.png",
                          "3|[猫]|cat.png|<dir>res/face/animals/cat.png",
                      }));
}

TEST_F(EmoticonCatalogTest, MissingFileKeepsTheListBrokenOneEmptiesIt) {
    list.push_back(std::make_unique<EmoticonInfo>());
    LoadEmoticonCatalog(list, Folder());
    EXPECT_EQ(list.size(), 1u) << "no catalogue: untouched";

    const char* const broken[] = {
        "<VoviEmoticons><Catalog Title=\"a\">",                       // does not parse
        "<Emoticons><Catalog Title=\"a\"><Emoticon ID=\"1\"/></Catalog></Emoticons>",  // root
    };
    for (const char* xml : broken) {
        list.push_back(std::make_unique<EmoticonInfo>());
        WriteCatalog(xml);
        EXPECT_TRUE(Read().empty()) << xml;
    }
}

}  // namespace
