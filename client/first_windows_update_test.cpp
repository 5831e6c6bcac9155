// The client's start-up when the service offers a newer version: RunClient inside the client
// harness shows the updater window, the package comes from the stand-in, and once verified it
// goes to the install command configured beside the program, after which the client ends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/client_start.h"
#include "first_windows.h"
#include "app/http_request.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/client_harness.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_update.h"
#include "tools/standin/test_certificates.h"
#include "uikit/testing/driver.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/profile.h"
#include "win32/shell.h"
#include "win32/utf16.h"

namespace {

using namespace std::chrono_literals;

TEST(FirstWindowsUpdateTest, AnUpdateOfferShowsTheUpdaterWhichInstallsTheVerifiedPackage) {
    win32::RegisterModuleFile(kHttpToolsLibrary, OXLA_TOOLS_HTTP_LIBRARY);
    oxla_testing::ClientHarnessOptions options;
    options.tools_http_path = OXLA_TOOLS_HTTP_LIBRARY;
    options.fixtures_dir = OXLA_STANDIN_FIXTURES;
    oxla_testing::ClientHarness harness(options);
    oxla_testing::TempDir dir("oxla_update_run");
    // Packages come over https only, from a host of the service (the harness's 127.0.0.1).
    oxla_standin::TestCertificates certificates;
    std::string certificateError;
    ASSERT_TRUE(
        oxla_standin::GenerateTestCertificates(dir.Path(), &certificates, &certificateError))
        << certificateError;
    oxla_standin::StandinOptions tlsOptions;
    tlsOptions.cert_file = certificates.cert_file;
    tlsOptions.key_file = certificates.key_file;
    oxla_standin::StandinServer packages(tlsOptions);
    ASSERT_TRUE(packages.Start(&certificateError)) << certificateError;
    oxla_standin::InstallUpdateRoutes(packages);
    const std::string report = dir.Path("installed.txt");
    const std::string script = dir.Path("install.sh");
    ASSERT_TRUE(oxla_testing::WriteFile(
        script, "#!/bin/sh\nsha256sum \"$1\" > '" + report + "'\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);

    std::unique_ptr<FirstWindows> windows;
    int displayAwaited = 0;  // UI thread
    bool updaterSeen = false;
    std::string error;
    ASSERT_TRUE(harness.Start(
        [&] {
            const std::wstring ini =
                win32::Utf8ToUtf16Lenient(harness.ProgramFolder() + "OxlaLogConf.ini");
            WritePrivateProfileStringW(L"update", L"installCommand",
                                       win32::Utf8ToUtf16Lenient(script).c_str(), ini.c_str());
            WritePrivateProfileStringW(L"update", L"caFile",
                                       win32::Utf8ToUtf16Lenient(certificates.ca_file).c_str(),
                                       ini.c_str());
            oxla_standin::ScriptedReply version;
            version.body = "9.0.0.0#" + packages.Url("/update/65536/oxla-update.pkg");
            version.content_type = "text/plain";
            harness.Standin().SetReply("/tupian/pcClient/version/version.txt", version);
            windows = std::make_unique<FirstWindows>();
            // The display is taken before the first window, here the updater.
            windows->beforeSignIn = [&] {
                ++displayAwaited;
                updaterSeen = uikit::testing::FindWindowByClass(L"CUpdateOxlaChat") != nullptr;
            };
        },
        &error))
        << error;
    oxla_testing::BoundedEvent ended;
    int result = -1;
    std::thread runner([&] {
        harness.RunOnUiThread([&] {
            ClientStartOptions start;
            start.windows = windows.get();
            start.installCrashFilter = false;
            start.hooks.applyDefaultFont = [] {};
            result = RunClient(L"", start);
            windows.reset();
        });
        ended.Signal();
    });
    const bool ran = ended.WaitFor(1, "the client to end after handing the package on");
    if (!ran) {
        PostThreadMessageW(harness.UiThreadId(), WM_QUIT, 0, 0);
    }
    runner.join();
    ASSERT_TRUE(ran);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(displayAwaited, 1);
    EXPECT_FALSE(updaterSeen) << "the display was awaited only after the updater was made";
    win32::WaitForLaunchedChildrenForTesting();
    const std::string target = harness.ProgramFolder() + "updatebox/oxlaApp.exe";
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(report),
              oxla_standin::Sha256Hex(oxla_standin::UpdatePackageBytes(65536)) + "  " + target +
                  "\n");
    harness.Stop();
}

}  // namespace
