// The main frame over a recording host: its buttons and the bundle's pictures, resizing and
// moving by mouse, the maximize toggle, and opening recordings into page view 0.
#include "mainframe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "languagebundle.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/recorder/testing/recorder_test_support.h"
#include "PLATFORM/recorder/localrecorder.h"
#include "PLATFORM/simplehttpsvr/simplehttpsvr.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace player;
using oxla_testing::TempDir;
using oxla_testing::WriteFile;

class RecordingHost : public IFrameHost {
public:
    struct Button {
        std::optional<BundleImageList> images;
        bool visible = false;
        std::array<int, 4> state{};
    };
    void MoveFrame(const Rect& window) override { moves.push_back(window); }
    void ShowFrame(ShowCommand command) override { shows.push_back(command); }
    Rect WorkArea() override { return work; }
    void CreateButton(FrameButton button, const BundleImageList* list, bool visible) override {
        buttons[button].visible = visible;
        if (list != nullptr) {
            buttons[button].images = *list;
        }
    }
    void SetButtonImages(FrameButton button, const int images[4]) override {
        std::copy(images, images + 4, buttons[button].state.begin());
    }
    void MoveButton(FrameButton button, Point at) override { buttonAt[button] = at; }
    void InvalidateButton(FrameButton) override {}
    void MovePageView(int index, const Rect& rect) override { viewRect[index] = rect; }
    void ShowPageView(int index, bool show) override { viewShown[index] = show; }
    void SetCursor(FrameCursor shape) override { cursor = shape; }
    void SetCapture(bool on) override { capture = on; }
    void BeginSystemMove() override { ++systemMoves; }
    void PostCommand(int id) override { commands.push_back(id); }
    void PostOpenRecord() override { ++openPosts; }
    void DestroyAndQuit() override { quit = true; }
    bool AskRecordFile(std::string& path) override {
        if (!dialogAnswer) {
            return false;
        }
        path = *dialogAnswer;
        return true;
    }

    Rect work{0, 0, 1920, 1040};
    std::vector<Rect> moves;
    std::vector<ShowCommand> shows;
    std::map<FrameButton, Button> buttons;
    std::map<FrameButton, Point> buttonAt;
    std::map<int, Rect> viewRect;
    std::map<int, bool> viewShown;
    FrameCursor cursor = FrameCursor::kNone;
    bool capture = false;
    int systemMoves = 0;
    std::vector<int> commands;
    int openPosts = 0;
    bool quit = false;
    std::optional<std::string> dialogAnswer;
};

class RecordingView : public IPageView {
public:
    bool Navigate(const std::string& url) override {
        urls.push_back(url);
        return true;
    }
    std::vector<std::string> urls;
};

// Width and height from a PNG's header, read without the decoder under test.
std::pair<int, int> PngSize(const std::string& file) {
    const std::string bytes = oxla_testing::ReadFile(file).value_or("");
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) {
        return {0, 0};
    }
    const auto be32 = [&](size_t at) {
        return static_cast<int>(static_cast<uint8_t>(bytes[at]) << 24 |
                                static_cast<uint8_t>(bytes[at + 1]) << 16 |
                                static_cast<uint8_t>(bytes[at + 2]) << 8 |
                                static_cast<uint8_t>(bytes[at + 3]));
    };
    return {be32(16), be32(20)};
}

class MainFrameTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        fs::create_directories(dir.Path("prog/webplayer"));
        fs::create_directories(dir.Path("tmp"));
        WriteFile(dir.Path("prog/webplayer/record.html"), "<html></html>");
        fs::copy(std::string(PLAYER_PROGRAM_DIR) + "/lang", dir.Path("prog/lang"),
                 fs::copy_options::recursive);
        CLocalRecorder::SetTempPathForTesting(dir.Path("tmp") + "/");
    }
    void TearDown() override {
        frame.reset();
        CLocalRecorder::SetTempPathForTesting("");
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }
    void Create(const std::string& code = "EN_US") {
        CLanguageBundle bundle;
        bundle.Load(dir.Path("prog"), code);
        frame->OnCreate(dir.Path("prog"), bundle);
    }

    TempDir dir{"mainframe"};
    RecordingHost host;
    RecordingView view0;
    RecordingView view1;
    std::unique_ptr<CMainFrame> frame = std::make_unique<CMainFrame>(&host, &view0, &view1);
};

TEST_F(MainFrameTest, ButtonsTakeTheirImageListsFromTheBundle) {
    Create();
    struct Case {
        FrameButton button;
        int width;
        int count;
        bool visible;
        std::array<int, 4> state;
    };
    const Case cases[] = {
        {kButtonMinimize, 31, 4, true, {0, 2, 1, 3}},
        {kButtonMaximize, 29, 4, true, {0, 2, 1, 3}},
        {kButtonClose, 30, 4, true, {0, 2, 1, 3}},
        {kButtonTab0, 97, 8, true, {1, 1, 1, 1}},  // view 0 shown, no recording yet
        {kButtonTab1, 97, 4, false, {0, 1, 2, 3}},
        {kButtonOpen, 112, 4, true, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        const RecordingHost::Button& button = host.buttons[c.button];
        ASSERT_TRUE(button.images.has_value());
        EXPECT_EQ(button.images->imageWidth, c.width);
        EXPECT_EQ(button.images->count, c.count);
        EXPECT_EQ(button.visible, c.visible);
        EXPECT_EQ(button.state, c.state);
        // The strip's corner is the mask colour, made transparent; the face is opaque.
        EXPECT_EQ(button.images->strip.Pixel(0, 0) >> 24, 0u);
        EXPECT_EQ(button.images->strip.Pixel(c.width / 2, 2) >> 24, 0xFFu);
    }
    // The pictures the build drew, checked from their own headers.
    struct Picture {
        int id;
        int width;
        int height;
    };
    const Picture pictures[] = {
        {kBitmapBackground, 96, 120}, {kBitmapLogo, 170, 36},     {kImageListOpen, 448, 26},
        {kImageListTab0, 776, 25},    {kImageListTab1, 388, 25},  {kImageListMinimize, 124, 24},
        {kImageListMaximize, 116, 24}, {kImageListClose, 120, 24},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.id);
        const BundleBitmap* bitmap = frame->Images().Bitmap(p.id);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(PngSize(bitmap->file), std::make_pair(p.width, p.height));
        EXPECT_EQ(bitmap->width, p.width);
        EXPECT_EQ(bitmap->height, p.height);
    }
    EXPECT_TRUE(host.viewShown[0]);
    EXPECT_FALSE(host.viewShown[1]);
}

TEST_F(MainFrameTest, BundlesTakeWhatTheyLackFromEnglish) {
    // The Korean bundle draws its own open button (here: the English tab strip); every other
    // picture comes from English, and a picture that neither has leaves its button plain.
    fs::create_directories(dir.Path("prog/lang/KO_KR"));
    WriteFile(dir.Path("prog/lang/KO_KR/strings.ini"), "[strings]\n128=K\n");
    fs::copy_file(dir.Path("prog/lang/EN_US/207.png"), dir.Path("prog/lang/KO_KR/206.png"));
    fs::remove(dir.Path("prog/lang/EN_US/211.png"));
    WriteFile(dir.Path("prog/lang/EN_US/208.png"), "not a picture");
    struct Case {
        const char* code;
        std::string openFile;
    };
    const Case cases[] = {
        {"ko_kr", dir.Path("prog/lang/KO_KR/206.png")},
        {"fr_FR", dir.Path("prog/lang/EN_US/206.png")},  // unknown: English
        {"ZH_TW", dir.Path("prog/lang/EN_US/206.png")},  // draws none of its own: English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        host = RecordingHost();
        frame = std::make_unique<CMainFrame>(&host, &view0, &view1);
        Create(c.code);
        ASSERT_NE(frame->Images().Bitmap(kImageListOpen), nullptr);
        EXPECT_EQ(frame->Images().Bitmap(kImageListOpen)->file, c.openFile);
        EXPECT_EQ(host.buttons[kButtonOpen].images->count, c.openFile.find("KO_KR") != std::string::npos ? 6 : 4);
        EXPECT_EQ(frame->Images().Bitmap(kBitmapLogo)->file, dir.Path("prog/lang/EN_US/215.png"));
        EXPECT_FALSE(host.buttons[kButtonClose].images.has_value());  // missing everywhere
        EXPECT_FALSE(host.buttons[kButtonTab1].images.has_value());   // not decodable
        EXPECT_TRUE(host.buttons.count(kButtonClose));                 // still created
    }
}

TEST_F(MainFrameTest, EdgesResizeTheCaptionMovesAndMaximizeToggles) {
    Create();
    const Rect window{100, 100, 1000, 800};
    frame->OnSize(SizeType::kRestored, {0, 0, 900, 700}, window);
    EXPECT_EQ(host.viewRect[0], (Rect{8, 68, 891, 693}));
    EXPECT_EQ(host.viewRect[1], host.viewRect[0]);
    EXPECT_EQ(host.buttonAt[kButtonClose], (Point{858, 0}));

    // Left edge dragged far to the right: the frame stops at 400 wide.
    frame->OnLButtonDown(window, {102, 400});
    EXPECT_EQ(host.cursor, FrameCursor::kSizeWE);
    EXPECT_TRUE(host.capture);
    frame->OnMouseMove(window, {102, 400});  // not moved yet: nothing applied
    EXPECT_TRUE(host.moves.empty());
    frame->OnMouseMove(window, {902, 400});
    ASSERT_EQ(host.moves.size(), 1u);
    EXPECT_EQ(host.moves.back(), (Rect{600, 100, 1000, 800}));
    frame->OnLButtonUp();
    EXPECT_FALSE(host.capture);
    EXPECT_EQ(frame->Drag(), kDragNone);
    frame->OnMouseMove(window, {500, 500});  // no drag: nothing moves
    EXPECT_EQ(host.moves.size(), 1u);

    // The caption moves the frame and a double click there toggles the size.
    frame->OnLButtonDown(window, {500, 120});
    EXPECT_EQ(host.systemMoves, 1);
    EXPECT_FALSE(host.capture);
    frame->OnLButtonDblClk(window, {500, 120});
    frame->OnLButtonDblClk(window, {500, 400});  // below the strip: nothing
    EXPECT_EQ(host.commands, std::vector<int>{kCommandMaximize});
    frame->OnCommand(kCommandMaximize);
    frame->OnSize(SizeType::kMaximized, {0, 0, 1920, 1080}, Rect{0, 0, 1920, 1080});
    EXPECT_EQ(host.moves.back(), host.work);  // the work area, not the whole screen
    frame->OnCommand(kCommandMaximize);
    frame->OnCommand(kCommandMinimize);
    EXPECT_EQ(host.shows, (std::vector<ShowCommand>{ShowCommand::kMaximize, ShowCommand::kNormal,
                                                    ShowCommand::kMinimize}));
    frame->OnCommand(kCommandClose);
    EXPECT_TRUE(host.quit);
}

TEST_F(MainFrameTest, RecordingsOpenIntoPageViewZero) {
    Create();
    frame->OnButtonClicked(kButtonTab1);
    EXPECT_EQ(frame->ViewIndex(), 1);
    EXPECT_EQ(host.buttons[kButtonTab0].state, (std::array<int, 4>{0, 1, 2, 3}));

    // A path that names nothing, or no regular file (a FIFO would hold an open for ever): the
    // error page with its name and why.
    ASSERT_EQ(::mkfifo(dir.Path("pipe.gr").c_str(), 0600), 0);
    for (const auto& [name, code] : {std::pair<std::string, int>{"missing.gr", 10011},
                                     {"pipe.gr", 10017}}) {
        frame->SetRecordPath(dir.Path(name));
        frame->OnOpenRecord();
        ASSERT_EQ(view0.urls.size(), 1u);
        EXPECT_NE(view0.urls[0].find("/webplayer/error.html?file=" + name + "&code=" +
                                     std::to_string(code)),
                  std::string::npos)
            << view0.urls[0];
        view0.urls.clear();
    }

    // The open dialog: cancelled changes nothing; a choice opens and shows view 0.
    frame->OnButtonClicked(kButtonTab1);
    frame->OnButtonClicked(kButtonOpen);
    EXPECT_EQ(frame->ViewIndex(), 1);
    host.dialogAnswer = grtest::Fixture("v1.gr");
    const int posts = host.openPosts;
    frame->OnButtonClicked(kButtonOpen);
    EXPECT_EQ(host.openPosts, posts + 1);
    EXPECT_EQ(frame->ViewIndex(), 0);
    EXPECT_EQ(host.buttons[kButtonTab0].state, (std::array<int, 4>{5, 5, 5, 5}));
    frame->OnOpenRecord();
    ASSERT_EQ(view0.urls.size(), 1u);
    EXPECT_EQ(view0.urls[0].rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_EQ(view0.urls[0].substr(view0.urls[0].size() - 12), "/record.html");
    EXPECT_NE(CSimpleHttpSvr::InstanceForTesting(), nullptr);

    // A second recording replaces the first; one that cannot be unpacked shows the error page
    // (never the address of the server that is gone).
    frame->SetRecordPath(grtest::Fixture("v0.gr"));
    frame->OnOpenRecord();
    ASSERT_EQ(view0.urls.size(), 2u);
    EXPECT_EQ(view0.urls[1].rfind("http://127.0.0.1:", 0), 0u);
    WriteFile(dir.Path("broken.gr"), "neither a container nor a zip");
    frame->SetRecordPath(dir.Path("broken.gr"));
    frame->OnOpenRecord();
    EXPECT_EQ(view0.urls.back().rfind("file://" + dir.Path("prog") + "/webplayer/error.html?file=broken.gr&code=", 0), 0u)
        << view0.urls.back();
    EXPECT_EQ(ErrorPageAddress(FileAddress("/opt/my player/webplayer/error.html"), "/r/a b&c.gr", 7),
              "file:///opt/my%20player/webplayer/error.html?file=a%20b%26c.gr&code=7");
    EXPECT_TRUE(view1.urls.empty());

    // Destruction stops the preview: the server and the unpacked files go.
    frame->OnDestroy();
    EXPECT_EQ(CSimpleHttpSvr::InstanceForTesting(), nullptr);
    EXPECT_FALSE(fs::exists(dir.Path("tmp/qzmediatmp")));
}

}  // namespace
