// What the running program wires between its windows, on a private X server as the desktop tests
// run it: a download that ends reaches the lesson's data list that is open over the class
// window, and the sign-in window's two QR pages say what each is for. Each is read off the
// screen (tesseract) after clicks and keys through the X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "client/testing/oxla_form_xvfb_fixture.h"
#include "tools/standin/signin_code_routes.h"

namespace {

using namespace oxla_form_xvfb;

// The QR-code control's two tip lines on the sign-in window (Login_QRCodeUI.xml under the
// window's title bar and mode options).
constexpr oxla_testing::ShotRect kQrFirstLine{20, 298, 310, 24};
constexpr oxla_testing::ShotRect kQrSecondLine{20, 322, 310, 24};
// The mode option "扫码登录" (Login_Wnd_UI.xml).
constexpr int kQrOptionX = 125, kQrOptionY = 60;

class OxlaFormWiringXvfbTest : public OxlaFormXvfbTest {
protected:
    void SetUp() override {
        OxlaFormXvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        UseFreshHome();
        // A code that is never scanned: the QR pages stay as they are while they are read.
        oxla_standin::SignInCodeRouteOptions codes;
        codes.qr_scanned_at_poll = INT_MAX;
        codes.qr_confirmed_at_poll = INT_MAX;
        oxla_standin::InstallSignInCodeRoutes(*standin_, codes);
    }

    // The words of `rect` in window `xid`, once they hold every one of `pieces` (the window may
    // still be filling); a failure names `what` otherwise. The last read in *read.
    bool AwaitWords(uint32_t xid, const oxla_testing::ShotRect& rect,
                    const std::vector<std::string>& pieces, const std::string& what,
                    std::string* read) {
        return Await(
            [&] {
                oxla_testing::XImageRgb shot;
                if (!x_.Screenshot(xid, &shot, dir_.Path("wiring.xwd")))
                    return false;
                *read = oxla_testing::ReadWords(shot, rect, dir_.Path("wiring.pgm"));
                return std::all_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
                    return read->find(piece) != std::string::npos;
                });
            },
            what);
    }

    // Pixels of `rect` in window `xid` inked in the name's green: the glyphs' edges blend it
    // with the page, so a pixel counts when green stands clearly above red and blue (the grey
    // words of the lines have none).
    int GreenInk(uint32_t xid, const oxla_testing::ShotRect& rect) {
        oxla_testing::XImageRgb shot;
        if (!x_.Screenshot(xid, &shot, dir_.Path("colour.xwd")))
            return 0;
        int count = 0;
        for (int y = rect.top; y < rect.top + rect.height; ++y) {
            for (int x = rect.left; x < rect.left + rect.width; ++x) {
                const uint32_t rgb = shot.At(x, y);
                const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
                count += g - r > 60 && g - b > 20 ? 1 : 0;
            }
        }
        return count;
    }

    // The QR page shown in sign-in window `xid` reads `first` and `second` on its two tip
    // lines, and the line `named` shows the name in its green.
    void ExpectQrLines(uint32_t xid, const std::vector<std::string>& first,
                       const std::vector<std::string>& second,
                       const oxla_testing::ShotRect& named) {
        std::string read;
        EXPECT_TRUE(AwaitWords(xid, kQrFirstLine, first, "the QR page's first line", &read))
            << "reads \"" << read << "\"";
        EXPECT_TRUE(AwaitWords(xid, kQrSecondLine, second, "the QR page's second line", &read))
            << "reads \"" << read << "\"";
        EXPECT_GT(GreenInk(xid, named), 12) << "the name is not drawn in its colour";
    }
};

// The QR sign-in page, chosen with its option, says where to scan: "打开 奥啦课堂APP" (the
// name in green) and "在"首页"页面扫码登录", not the verification's words the skin starts with.
TEST_F(OxlaFormWiringXvfbTest, TheQrSignInPageSaysWhereToScan) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    Box form;
    uint32_t xid = 0;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xid));
    x_.Click(form.left + kQrOptionX, form.top + kQrOptionY);
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/sso/pc-thr/code-url").empty(); },
                      "the QR page's code asked for"))
        << Output();
    // (The reader takes 啦 for another character at times: the name is read without it.)
    ExpectQrLines(xid, {"打开", "课堂APP"}, {"首页", "页面扫码登录"}, kQrFirstLine);
}

// An account sign-in the service answers with 203 (verify by QR code) shows the verification
// page: "您的账号需要扫码验证" and "请打开奥啦课堂在"首页"页面选择扫码" (the name in green).
TEST_F(OxlaFormWiringXvfbTest, TheQrVerificationPageSaysWhatToDo) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    oxla_standin::ScriptedReply verify;
    verify.body = R"({"status":"203","message":"需要扫码验证"})";
    standin_->SetReply("/sso/pc/pc-lg", verify);
    Box form;
    uint32_t xid = 0;
    ASSERT_NO_FATAL_FAILURE(ShowSignInWindow(&form, &xid));
    x_.Click(form.left + kAccountX, form.top + kAccountY);
    x_.Type(kAccount);
    x_.Click(form.left + kPasswordX, form.top + kPasswordY);
    x_.Type(kPassword);
    x_.Click(form.left + kButtonX, form.top + kButtonY);
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo("/sso/pc-thr/code-url").empty(); },
                      "the verification's code asked for"))
        << Output();
    ExpectQrLines(xid, {"您的账号需要扫码验证"}, {"请打开", "课堂在", "首页", "页面选择扫码"},
                  kQrSecondLine);
}

// A lesson's data list stays open over the class window while a file of it downloads: when the
// download ends, the file's row reads 打开 at once (the class window passes the end on to the
// open list), without the list being closed and opened again.
class OxlaFormWiringXvfbDemoTest : public OxlaFormWiringXvfbTest {
protected:
    OxlaFormWiringXvfbDemoTest() { UseTheDemoClass(); }

    const std::string kOutline = "%PDF-1.4\n%" + std::string(600, 'x') + "\n%%EOF\n";
    static constexpr char kOutlinePath[] = "/tupian/classdata/107/outline.pdf";
    // The first row's button (复习提纲) in the data list.
    static constexpr oxla_testing::ShotRect kFirstRowButton{442, 95, 46, 22};
};

TEST_F(OxlaFormWiringXvfbDemoTest, AnOpenDataListsRowReadsOpenWhenItsDownloadEnds) {
    if (!oxla_testing::OcrInstalled())
        GTEST_SKIP() << "tesseract-ocr with tesseract-ocr-chi-sim is not installed";
    standin_->AddFile(kOutlinePath, kOutline, "application/pdf");
    Box panel;
    ASSERT_NO_FATAL_FAILURE(SignInThroughTheDisplay(&panel));
    Box list;
    const uint32_t xlist = OpenTheLessonDataList(panel, &list);
    ASSERT_NE(xlist, 0u);
    std::string read;
    ASSERT_TRUE(AwaitWords(xlist, kFirstRowButton, {"下载"}, "the first row's 下载", &read))
        << "reads \"" << read << "\"";

    x_.Click(list.left + kFirstRowButton.left + kFirstRowButton.width / 2,
             list.top + kFirstRowButton.top + kFirstRowButton.height / 2);
    ASSERT_TRUE(Await([&] { return !standin_->RequestsTo(kOutlinePath).empty(); },
                      "the outline's download"))
        << Output();
    EXPECT_TRUE(AwaitWords(xlist, kFirstRowButton, {"打开"}, "the row's 打开 after the download",
                           &read))
        << "reads \"" << read << "\"" << Output();
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(dir_.Path("home/download/复习提纲.pdf")), kOutline);
    // Still the same open list: nothing closed and reopened it.
    Box still;
    uint32_t xstill = 0;
    EXPECT_TRUE(MappedWindowSized(520, 420, &still, &xstill));
    EXPECT_EQ(xstill, xlist);
}

}  // namespace
