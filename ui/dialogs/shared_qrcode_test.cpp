// The share window inside the client harness: its QR code comes from the stand-in through the
// IM SDK's resource download, whose completion runs on the SDK's thread and reaches the window
// as a posted message. A failed load shows the reload state; the reload fetches a fresh signed
// address and shows the image.
#include "shared_qrcode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/client_config.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/client_harness.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_server.h"
#include "uikit/testing/driver.h"

namespace {

using namespace std::chrono_literals;
namespace kit = uikit::testing;

constexpr char kQrPath[] = "/uc-api/pc/sale-share/qrcode";

TEST(SharedQrCodeTest, AFailedLoadOffersAReloadThatShowsTheCode) {
    oxla_testing::ClientHarnessOptions options;
    options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
    oxla_testing::ClientHarness harness(options);
    std::string error;
    ASSERT_TRUE(harness.Start(
        [] {
            InitOxlaPLog();
            ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
        },
        &error))
        << error;
    oxla_standin::ScriptedReply missing;
    missing.status = 404;
    missing.body = "gone";
    harness.Standin().SetReply(kQrPath, missing);

    HWND window = nullptr;
    oxla_testing::BoundedEvent shown;
    UINT code = 0;
    std::thread ui([&] {
        harness.RunOnUiThread([&] {
            kit::AnswerModal(L"CSharedQrCodeWnd", [&](HWND hwnd) {
                window = hwnd;
                shown.Signal();
            });
            code = CSharedQrCodeWnd::Show("11", "22", "33", nullptr);
        });
    });
    ASSERT_TRUE(shown.WaitFor(1, "the share window"));
    auto control = [&](const wchar_t* name) { return kit::FindControl(window, name); };
    ASSERT_TRUE(harness.PumpUntil([&] { return control(L"shared_btn_qrcode_reload")->IsVisible(); },
                                  30s, "the failure state"));
    harness.RunOnUiThread([&] {
        EXPECT_TRUE(control(L"shared_lab_qrcode_mask")->IsVisible());
        EXPECT_EQ(control(L"shared_lab_qrcode_tips")->GetText(), L"加载二维码失败");
        EXPECT_TRUE(control(L"shared_btn_qrcode_reload")->IsEnabled());
        EXPECT_EQ(control(L"shared_lab_qrcode")->GetBkImage(), L"");
    });

    oxla_standin::ScriptedReply image;
    image.content_type = "image/png";
    image.body = "\x89PNG not really";
    harness.Standin().SetReply(kQrPath, image);
    harness.RunOnUiThread(
        [&] { EXPECT_TRUE(kit::PostClick(control(L"shared_btn_qrcode_reload"))); });
    ASSERT_TRUE(
        harness.PumpUntil([&] { return !control(L"shared_btn_qrcode_reload")->IsVisible(); }, 30s,
                          "the loaded state"));
    harness.RunOnUiThread([&] {
        EXPECT_FALSE(control(L"shared_lab_qrcode_mask")->IsVisible());
        EXPECT_FALSE(control(L"shared_lab_qrcode_tips")->IsVisible());
        EXPECT_NE(control(L"shared_lab_qrcode")->GetBkImage(), L"");
        EXPECT_TRUE(kit::PostClick(control(L"shared_btn_close")));  // the modal loop takes it
    });
    ui.join();
    EXPECT_EQ(code, 1u);

    const auto requests = harness.Standin().Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, kQrPath);
        EXPECT_EQ(request.signature, oxla_standin::SignatureVerdict::kValid) << request.query;
        EXPECT_EQ(request.query.rfind("classId=11&classStudentId=22&userId=33&signature=", 0), 0u)
            << request.query;
    }
    harness.Stop();
}

}  // namespace
