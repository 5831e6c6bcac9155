// The updater: its decisions as a table, and the window with its download thread against the
// stand-in's update routes on 127.0.0.1 (plain and TLS), the client's skin, the recording
// launcher or a real install script, and sha256sum as the independent check of what was handed
// on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"
#include "page_open.h"
#include "service_domains.h"
#include "skin/skin_archive.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_update.h"
#include "tools/standin/test_certificates.h"
#include "uikit/testing/driver.h"
#include "updater_window.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/recording_launcher.h"
#include "win32/shell.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace {

namespace kit = uikit::testing;
using uikit::testing::PumpUntil;
using oxla_testing::TempDir;

// Each row changes one field of a result that would otherwise install, so each row tests exactly
// one rule. A fileBytes of kMinUpdateFileBytes (10241) is the smallest size that passes.
TEST(UpdaterLogicTest, EndOfADownloadByWhatCameBack) {
    UpdateTransferResult good;
    good.transferred = true;
    good.httpStatus = 200;
    good.fileBytes = kMinUpdateFileBytes;
    good.checksum = UpdateChecksum::kMatch;
    struct Case {
        const char* what;
        UpdateTransferResult result;
        bool haveCommand;
        UpdateEnd expected;
    };
    // Works on a copy of good, so no row changes what the other rows start from.
    auto with = [&](auto change) {
        UpdateTransferResult r = good;
        change(r);
        return r;
    };
    // The size-bound and write rows also clear transferred. They still expect kFailed and not
    // kSignIn, because DecideUpdateEnd checks those two flags before it checks the transfer. An
    // unknown size fails through the minimum-size check, and a checksum that was never fetched
    // fails as a missing one.
    const Case cases[] = {
        {"verified package", good, true, UpdateEnd::kInstall},
        {"no install command", good, false, UpdateEnd::kFailed},
        {"transfer failed", with([](auto& r) { r.transferred = false; }), true, UpdateEnd::kSignIn},
        {"beyond the size bound (libcurl reports an error too)",
         with([](auto& r) { r.transferred = false, r.tooLarge = true; }), true, UpdateEnd::kFailed},
        {"write failed (libcurl reports an error too)",
         with([](auto& r) { r.transferred = false, r.writeFailed = true; }), true,
         UpdateEnd::kFailed},
        {"error page", with([](auto& r) { r.httpStatus = 404; }), true, UpdateEnd::kFailed},
        {"redirect", with([](auto& r) { r.httpStatus = 302; }), true, UpdateEnd::kFailed},
        {"10240 bytes", with([](auto& r) { r.fileBytes = 10240; }), true, UpdateEnd::kFailed},
        {"size unknown", with([](auto& r) { r.fileBytes = -1; }), true, UpdateEnd::kFailed},
        {"checksum mismatch", with([](auto& r) { r.checksum = UpdateChecksum::kMismatch; }), true,
         UpdateEnd::kFailed},
        {"checksum missing", with([](auto& r) { r.checksum = UpdateChecksum::kMissing; }), true,
         UpdateEnd::kFailed},
        {"checksum not fetched", with([](auto& r) { r.checksum = UpdateChecksum::kNotChecked; }),
         true, UpdateEnd::kFailed},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(DecideUpdateEnd(c.result, c.haveCommand, &why), c.expected) << c.what;
        // Every branch, the install included, must give a reason for the log.
        EXPECT_FALSE(why.empty()) << c.what;
    }
}

TEST(UpdaterLogicTest, OnlyHttpsAddressesOfTheServiceHostsAreFetched) {
    const std::vector<std::string> hosts = {"tupian.oxla.example", "127.0.0.1"};
    struct Case {
        const char* address;
        bool allowed;
    };
    // The mixed-case row passes because the scheme is compared without case, the host is lowered
    // and the port is dropped. The '@' row fails on its user part, the backslash row because its
    // host ends at the backslash, the lookalike host because matching is exact, and "//host"
    // because it has no scheme.
    const Case cases[] = {
        {"https://tupian.oxla.example/pc/oxla.pkg", true},
        {"HTTPS://Tupian.Oxla.Example:8443/pc/oxla.pkg", true},
        {"https://127.0.0.1:4443/update/oxla.pkg", true},
        {"http://tupian.oxla.example/pc/oxla.pkg", false},
        {"ftp://tupian.oxla.example/pc/oxla.pkg", false},
        {"https://evil.example/pc/oxla.pkg", false},
        {"https://tupian.oxla.example.evil.example/oxla.pkg", false},
        {"https://tupian.oxla.example@evil.example/oxla.pkg", false},
        {"https://evil.example\\@tupian.oxla.example/oxla.pkg", false},
        {"https://tupian.oxla.example/a b.pkg", false},
        {"https://tupian.oxla.example/a\r\nb.pkg", false},
        {"//tupian.oxla.example/oxla.pkg", false},
        {"https://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UpdateAddressAllowed(c.address, hosts), c.allowed) << c.address;
    }
    // An empty host list allows nothing.
    EXPECT_FALSE(UpdateAddressAllowed("https://tupian.oxla.example/oxla.pkg", {}));

    // The service's own hosts, from the domain table as configured.
    const std::string saved = tupianDomain;
    tupianDomain = "https://Pictures.Oxla.Example:8443";
    const std::vector<std::string> table = ServiceDomainHosts();
    tupianDomain = saved;
    // The mixed-case value with a port must come back lowered and without its port.
    EXPECT_NE(std::find(table.begin(), table.end(), "pictures.oxla.example"), table.end());
    // This relies on an entry of the configured table that is a host with no scheme.
    EXPECT_NE(std::find(table.begin(), table.end(), "grvideo.oxla.example"), table.end())
        << "a bare host counts too";
}

TEST(UpdaterLogicTest, ChecksumAddressAndText) {
    EXPECT_EQ(ChecksumAddressFor("https://cdn.example/a/oxla.pkg"),
              "https://cdn.example/a/oxla.pkg.sha256");
    EXPECT_EQ(ChecksumAddressFor("https://cdn.example/oxla.pkg?sig=1#x"),
              "https://cdn.example/oxla.pkg.sha256?sig=1#x");

    // A text that is exactly the digest, with no file name, is accepted.
    const std::string digest(64, 'a');
    EXPECT_EQ(ParseChecksumText(digest), digest);
    // Leading blanks are skipped, upper case is lowered, and everything after the first word is
    // ignored.
    EXPECT_EQ(ParseChecksumText("  " + std::string(64, 'A') + "  oxla.pkg\n"), digest)
        << "sha256sum's format, upper case accepted";
    // One digit short, one digit too many, a non-hex digit, an HTML error page and an empty text
    // are all refused.
    EXPECT_FALSE(ParseChecksumText(std::string(63, 'a')));
    EXPECT_FALSE(ParseChecksumText(std::string(65, 'a')));
    EXPECT_FALSE(ParseChecksumText(std::string(63, 'a') + "g"));
    EXPECT_FALSE(ParseChecksumText("<html>404</html>"));
    EXPECT_FALSE(ParseChecksumText(""));
}

TEST(UpdaterLogicTest, InstallCommandGetsThePackageAsItsLastArgument) {
    std::wstring program;
    std::wstring parameters;
    // The quoted program path holds a blank, so it must stay one word.
    ASSERT_TRUE(BuildInstallLaunch(LR"("/opt/my tools/install" --yes "a b")",
                                   L"/home/s/my box/oxla.pkg", &program, &parameters));
    EXPECT_EQ(program, L"/opt/my tools/install");
    // Splitting the parameters again gives back the command's own arguments followed by the
    // package path, whose blank is kept as well.
    EXPECT_EQ(win32::SplitCommandLineArguments(parameters),
              (std::vector<std::wstring>{L"--yes", L"a b", L"/home/s/my box/oxla.pkg"}));
    EXPECT_FALSE(BuildInstallLaunch(L"", L"/p", &program, &parameters));
    // Blanks alone split into no words.
    EXPECT_FALSE(BuildInstallLaunch(L"   ", L"/p", &program, &parameters));
}

TEST(UpdaterLogicTest, SettingsComeFromTheUpdateSectionWithNoCommandByDefault) {
    TempDir dir("oxla_updater");
    const std::string ini = dir.Path("OxlaLogConf.ini");
    // A file without an [update] section must give the defaults.
    ASSERT_TRUE(oxla_testing::WriteFile(ini, "[global]\ndefault_loglevel=6\n"));
    const UpdaterSettings none = ReadUpdaterSettings(win32::Utf8ToUtf16Lenient(ini));
    EXPECT_TRUE(none.installCommand.empty());
    EXPECT_TRUE(none.caFile.empty());
    EXPECT_EQ(none.connectTimeoutSeconds, 60);

    // Writing again replaces the file. The command keeps its inner blanks, because it is split
    // only when the install is launched.
    ASSERT_TRUE(oxla_testing::WriteFile(
        ini, "[update]\ninstallCommand=/usr/bin/pkexec /usr/bin/apt-get install -y\n"
             "caFile=/etc/oxla/ca.pem\n"));
    const UpdaterSettings set = ReadUpdaterSettings(win32::Utf8ToUtf16Lenient(ini));
    EXPECT_EQ(set.installCommand, L"/usr/bin/pkexec /usr/bin/apt-get install -y");
    EXPECT_EQ(set.caFile, "/etc/oxla/ca.pem");
}

// One updater window on the test's thread against the stand-in.
class UpdaterWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The windows under test are built from the client's skin.
        ASSERT_TRUE(oxla_skin::OpenClientSkinArchive());
        // After a failure the updater opens websiteDomain, so the tests compare the launcher's
        // last argument with this value.
        websiteDomain = "https://www.oxla.example/";
        // A WM_QUIT left in this thread's queue would make the TakeQuit checks of the next test
        // pass by mistake.
        TakeQuit();  // one left by an earlier test of this process
        std::string error;
        ASSERT_TRUE(oxla_standin::GenerateTestCertificates(dir_.Path(), &certificates_, &error))
            << error;
        // Every test server speaks TLS only, so packages are fetched over https and trusted only
        // through the test CA.
        StartServer(TlsOptions());
    }

    // Packages come over https only: the stand-in speaks TLS with the test CA's certificate.
    oxla_standin::StandinOptions TlsOptions() const {
        oxla_standin::StandinOptions options;
        options.cert_file = certificates_.cert_file;
        options.key_file = certificates_.key_file;
        return options;
    }

    void StartServer(oxla_standin::StandinOptions options) {
        server_ = std::make_unique<oxla_standin::StandinServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        // The update routes are added after Start, and every Package address points to them.
        oxla_standin::InstallUpdateRoutes(*server_);
    }

    std::string Package(const std::string& folder) const {
        // The folder picks a route: a byte count gives a package of that size, and the other names
        // (missing, no-length, bad-sum, no-sum) pick the failures the tests name.
        return server_->Url("/update/" + folder + "/oxla-update.pkg");
    }

    // The window's hooks record what they were asked; the sign-in hook answers `signInMade`.
    UpdaterHooks Hooks() {
        UpdaterHooks hooks;
        // Counts every request for sign-in, even one that answers false.
        hooks.showSignIn = [this] {
            ++signIns_;
            if (!signInMade_) {
                return false;
            }
            if (signInWindow_ != nullptr) {
                // Showing the window makes it the active one, which is what the web-site test
                // reads when the page is asked.
                ShowWindow(signInWindow_, SW_SHOWNORMAL);  // comes up active
            }
            return true;
        };
        // Records each failure box's owner, so the tests can check that the box stood over the
        // updater.
        hooks.showFailureBox = [this](HWND owner) { failureBoxOwners_.push_back(owner); };
        return hooks;
    }

    // Makes the window for `address`; the download starts.
    void Open(const std::string& address, UpdaterSettings settings) {
        // The window downloads the offered address into target_.
        window_ = std::make_unique<CUpdateOxlaChat>(UpdateOffer{address, target_}, settings,
                                                    Hooks());
        ASSERT_NE(window_->Create(nullptr, L"奥啦直播课堂", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
        window_->ShowWindow(true);
        hwnd_ = window_->GetHWND();
    }

    bool PumpUntilEnded() {
        // The end message is posted to this thread's queue, so it arrives only while the loop is
        // pumped.
        return PumpUntil([&] { return window_->HasEnded(); }, "the download's end message");
    }

    // Takes a WM_QUIT posted to this thread; false when none is queued.
    static bool TakeQuit() {
        MSG msg;
        // The filter passes only WM_QUIT, so no other queued message is taken.
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                return true;
            }
        }
        return false;
    }

    std::wstring ValueText() const { return kit::FindControl(hwnd_, L"lab_value")->GetText(); }
    int ProgressValue() const {
        // The control named "pro_gress" must be a progress bar, or dynamic_cast yields null.
        return dynamic_cast<uikit::CProgressUI*>(kit::FindControl(hwnd_, L"pro_gress"))
            ->GetValue();
    }

    static std::string Sha256Sum(const std::string& path) {
        // The path is quoted for the shell that popen runs. If the tool cannot run, the output is
        // empty and so is the result.
        const std::string command = std::string(OXLA_SHA256SUM) + " '" + path + "'";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
                out += buffer;
            }
            pclose(pipe);
        }
        // The first field of sha256sum's line is the digest. When there is no blank, npos keeps
        // the whole output.
        return out.substr(0, out.find(' '));
    }

    // The stand-in's host is the service's, and its test CA is trusted.
    UpdaterSettings WithCommand(const std::string& command) const {
        UpdaterSettings settings;
        settings.installCommand = win32::Utf8ToUtf16Lenient(command);
        settings.caFile = certificates_.ca_file;
        settings.packageHosts = {"127.0.0.1"};
        return settings;
    }

    TempDir dir_{"oxla_updater"};
    oxla_standin::TestCertificates certificates_;
    const std::string target_ = dir_.Path("oxlaApp.exe");
    std::unique_ptr<oxla_standin::StandinServer> server_;
    std::unique_ptr<CUpdateOxlaChat> window_;
    HWND hwnd_ = nullptr;
    int signIns_ = 0;
    bool signInMade_ = true;         // what the sign-in hook answers
    HWND signInWindow_ = nullptr;    // shown by the sign-in hook when set
    std::vector<HWND> failureBoxOwners_;
};

TEST_F(UpdaterWindowTest, ShowsProgressAndHandsTheVerifiedPackageToTheInstallCommand) {
    // The package stops at its half until the test has seen the window say so.
    oxla_standin::PathBehaviour half;
    half.stall = true;
    half.stall_at_byte = 32768;
    server_->SetBehaviour("/update/65536/oxla-update.pkg", half);
    // A real install command: records the digest of the file it was given, by an independent
    // tool, and becomes a program that writes the descriptors it was started with: the
    // standard streams only, whatever the client holds without close-on-exec.
    const std::string script = dir_.Path("install.sh");
    const std::string report = dir_.Path("installed.txt");
    // The script gets "--from-updater" as $1, so $2 is the package. It then execs the writer,
    // which records the descriptors the installer was started with.
    ASSERT_TRUE(oxla_testing::WriteFile(
        script, "#!/bin/sh\n" + std::string(OXLA_SHA256SUM) + " \"$2\" > '" + report +
                    "'\nexec '" OXLA_ARGV_WRITER "'\n"));
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    oxla_testing::ScopedEnvironment env;
    const std::string descriptors = dir_.Path("fds.txt");
    ASSERT_TRUE(env.Set("OXLA_FDS_OUT", descriptors));
    ASSERT_TRUE(env.Set("OXLA_ARGV_OUT", dir_.Path("argv.txt")));
    // A descriptor of 3 or more is held open while the installer runs. The "0 1 2" check below
    // then shows that it was not passed on.
    const int open = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(open, 3);

    Open(Package("65536"), WithCommand(script + " --from-updater"));
    // The window gets the topmost style added to the tool-window style it was created with.
    EXPECT_EQ(GetWindowLongW(hwnd_, GWL_EXSTYLE), static_cast<LONG>(WS_EX_TOOLWINDOW | WS_EX_TOPMOST))
        << "no task-bar button, above the other windows";
    ASSERT_TRUE(PumpUntil([&] { return ValueText() == L"50%"; }, "the window showing 50%"));
    EXPECT_EQ(ProgressValue(), 50);
    EXPECT_FALSE(window_->HasEnded());

    server_->ReleaseStall("/update/65536/oxla-update.pkg");
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(ValueText(), L"100%");
    EXPECT_EQ(ProgressValue(), 100);
    // Only an install posts WM_QUIT.
    EXPECT_TRUE(TakeQuit()) << "the client ends for the installer";
    // Waiting for the children ensures the report and the descriptor list are written before they
    // are read.
    win32::WaitForLaunchedChildrenForTesting();

    const std::string expected =
        oxla_standin::Sha256Hex(oxla_standin::UpdatePackageBytes(65536));
    // The report's path must be target_ itself, which proves that the package was the installer's
    // last argument.
    EXPECT_EQ(oxla_testing::ReadFileOrEmpty(report), expected + "  " + target_ + "\n");
    EXPECT_EQ(Sha256Sum(target_), expected);
    EXPECT_TRUE(failureBoxOwners_.empty());
    EXPECT_EQ(signIns_, 0);
    ::close(open);
    std::string started;
    std::getline(std::ifstream(descriptors), started);
    EXPECT_EQ(started, "0 1 2") << "the installer's descriptors";
}

TEST_F(UpdaterWindowTest, TenThousandTwoHundredFortyBytesFailAndOneMoreIsInstalled) {
    struct Case {
        const char* size;
        bool installed;
    };
    // 10240 is one byte below kMinUpdateFileBytes and 10241 is exactly it.
    for (const Case c : {Case{"10240", false}, Case{"10241", true}}) {
        win32::ScopedRecordingLauncher launcher;
        failureBoxOwners_.clear();
        Open(Package(c.size), WithCommand("/bin/true"));
        ASSERT_TRUE(PumpUntilEnded()) << c.size;
        EXPECT_EQ(TakeQuit(), c.installed) << c.size << ": only an install ends the client";
        const auto commands = launcher->Commands();
        // Either way exactly one command is launched: the installer or the web site.
        ASSERT_EQ(commands.size(), 1u) << c.size;
        if (c.installed) {
            EXPECT_EQ(commands[0].argv, (std::vector<std::string>{"/bin/true", target_}));
            EXPECT_TRUE(failureBoxOwners_.empty());
        } else {
            EXPECT_EQ(commands[0].argv.back(), websiteDomain) << "the web site opens";
            EXPECT_EQ(failureBoxOwners_, std::vector<HWND>{hwnd_}) << "the box over the updater";
            EXPECT_EQ(signIns_, 1) << "the old version goes on";
        }
        // The window is destroyed before the next case, which reuses target_.
        window_.reset();
    }
}

TEST_F(UpdaterWindowTest, NotFoundShowsTheFailureBoxOpensTheWebSiteAndGoesOnToSignIn) {
    win32::ScopedRecordingLauncher launcher;
    // The "missing" route answers with a status other than 2xx, so the download ends in kFailed.
    Open(Package("missing"), WithCommand("/bin/true"));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(failureBoxOwners_, std::vector<HWND>{hwnd_});
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u) << "the error page is never handed on";
    EXPECT_EQ(commands[0].argv.back(), websiteDomain);
    EXPECT_FALSE(TakeQuit()) << "the old version stays usable";
    EXPECT_EQ(signIns_, 1);
    // After the failure box and sign-in, the updater window must close on its own.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd_); }, "the updater window closing"));
}

// Scenario: the web site the updater opens after its failure did not open and nobody heard of
// it: the page was asked while the updater was the active window, so the box telling the
// opener's failure stood over the updater and went with it when the updater's close was served
// first. The updater leaves the screen and the sign-in window comes up before the site is asked:
// the failure is told over the sign-in window, or (none could be made) on its own, never over the
// updater. The teller notes the window to tell over as the page is asked, as the client's does.
TEST_F(UpdaterWindowTest, TheWebSitesFailureIsToldOverTheSignInWindowNotTheClosingUpdater) {
    // A real window stands for the sign-in window, so that it can be the active window when the
    // web site is asked.
    const HWND signIn = win32::CreateWindowWithProcedure(
        0, L"OxlaTestSignIn", L"", WS_POPUP, 100, 100, 400, 300, nullptr, DefWindowProcW);
    ASSERT_NE(signIn, nullptr);
    const struct {
        const char* what;
        bool signInMade;
        HWND toldOver;
    } rows[] = {
        {"the sign-in window comes up", true, signIn},
        {"no sign-in window could be made", false, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        signInMade_ = row.signInMade;
        signInWindow_ = row.signInMade ? signIn : nullptr;
        std::vector<HWND> toldOver;
        // The teller notes the active window at the moment the page is asked and reports no
        // failure.
        SetPageOpenTeller([&toldOver]() -> PageFailureTell {
            toldOver.push_back(GetActiveWindow());
            return {};
        });
        win32::ScopedRecordingLauncher launcher;
        Open(Package("missing"), WithCommand("/bin/true"));
        ASSERT_TRUE(PumpUntilEnded());
        SetPageOpenTeller(nullptr);
        ASSERT_EQ(launcher->Commands().size(), 1u);
        EXPECT_EQ(launcher->Commands()[0].argv.back(), websiteDomain);
        EXPECT_EQ(failureBoxOwners_, std::vector<HWND>{hwnd_}) << "the update's own box";
        EXPECT_EQ(toldOver, std::vector<HWND>{row.toldOver});
        EXPECT_TRUE(PumpUntil([&] { return !IsWindow(hwnd_); }, "the updater window closing"));
        // When no sign-in window can be made, the client ends.
        EXPECT_EQ(TakeQuit(), !row.signInMade);
        window_.reset();
        failureBoxOwners_.clear();
        // Hidden again so the next row starts with it hidden.
        ShowWindow(signIn, SW_HIDE);
    }
    DestroyWindow(signIn);
}

TEST_F(UpdaterWindowTest, AReplyWithoutLengthShowsNoProgress) {
    win32::ScopedRecordingLauncher launcher;
    // Without a length UpdatePercent gives -1, so the window must leave its progress untouched.
    Open(Package("no-length"), WithCommand("/bin/true"));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(ValueText(), L"0%") << "the skin's text, untouched";
    EXPECT_EQ(ProgressValue(), 0);
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    // The missing length does not stop the package from being verified and installed.
    EXPECT_EQ(commands[0].argv.back(), target_) << "the package itself is whole and verified";
}

TEST_F(UpdaterWindowTest, APackageWithoutAMatchingChecksumIsNeverHandedOn) {
    // "bad-sum" gives a checksum that does not match and "no-sum" gives none. Both must fail.
    for (const char* folder : {"bad-sum", "no-sum"}) {
        win32::ScopedRecordingLauncher launcher;
        failureBoxOwners_.clear();
        Open(Package(folder), WithCommand("/bin/true"));
        ASSERT_TRUE(PumpUntilEnded()) << folder;
        const auto commands = launcher->Commands();
        ASSERT_EQ(commands.size(), 1u) << folder;
        EXPECT_EQ(commands[0].argv.back(), websiteDomain) << folder;
        EXPECT_EQ(failureBoxOwners_.size(), 1u) << folder;
        EXPECT_FALSE(TakeQuit()) << folder;
        window_.reset();
    }
}

TEST_F(UpdaterWindowTest, WithoutAnInstallCommandTheFailureBoxShowsAndSignInFollows) {
    win32::ScopedRecordingLauncher launcher;
    // The package downloads and is verified, and only the empty command turns the result into a
    // failure.
    Open(Package("65536"), WithCommand(""));
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(failureBoxOwners_.size(), 1u);
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv.back(), websiteDomain);
    EXPECT_EQ(signIns_, 1);
    EXPECT_FALSE(TakeQuit());
}

TEST_F(UpdaterWindowTest, AddressesOtherThanTheServicesHttpsAreNeverAsked) {
    // A plain-http server on the same host: an http offer must not even reach it.
    oxla_standin::StandinServer plain{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(plain.Start(&error)) << error;
    oxla_standin::InstallUpdateRoutes(plain);
    // The first address fails on its scheme. The second is the TLS server itself, refused only
    // because "localhost" is not in packageHosts.
    const std::string addresses[] = {
        plain.Url("/update/65536/oxla-update.pkg"),
        "https://localhost:" + std::to_string(server_->Port()) + "/update/65536/oxla-update.pkg",
    };
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        win32::ScopedRecordingLauncher launcher;
        signIns_ = 0;
        failureBoxOwners_.clear();
        Open(address, WithCommand("/bin/true"));
        ASSERT_TRUE(PumpUntilEnded());
        EXPECT_EQ(failureBoxOwners_.size(), 1u) << "the person is told";
        EXPECT_EQ(signIns_, 1);
        EXPECT_FALSE(TakeQuit());
        const auto commands = launcher->Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].argv.back(), websiteDomain);
        window_.reset();
    }
    // Neither server got a request, and no target file was created.
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_FALSE(oxla_testing::ReadFile(target_).has_value()) << "no file was made";
}

// The window refuses an http offer before any download exists; the transfer below it must
// refuse one as well, whoever gives it the address.
TEST_F(UpdaterWindowTest, TheTransferItselfSpeaksHttpsOnly) {
    oxla_standin::StandinServer plain{oxla_standin::StandinOptions{}};
    std::string error;
    ASSERT_TRUE(plain.Start(&error)) << error;
    oxla_standin::InstallUpdateRoutes(plain);
    std::vector<UINT> ends;
    HWND owner = win32::CreateWindowWithProcedure(
        0, L"UpdateOwner", L"", WS_POPUP, 0, 0, 1, 1, nullptr,
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == kUpdateEndedMessage || message == kUpdateFailedMessage) {
                ends.push_back(message);
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    ASSERT_NE(owner, nullptr);
    // Drives UpdateDownload directly, so the window's own address check is not in the way.
    UpdateDownloadRequest request;
    request.address = plain.Url("/update/65536/oxla-update.pkg");
    request.target = target_;
    request.settings = WithCommand("/bin/true");
    UpdateDownload download(request);
    ASSERT_TRUE(download.Start(owner));
    EXPECT_TRUE(PumpUntil([&] { return !ends.empty(); }, "the download's end message"));
    // Stop comes before Result, as UpdateDownload requires.
    download.Stop();
    DestroyWindow(owner);
    ASSERT_EQ(ends.size(), 1u);
    // Exactly one end message is posted, and it reports the failure.
    EXPECT_EQ(ends[0], kUpdateFailedMessage);
    const UpdateTransferResult result = download.Result();
    EXPECT_FALSE(result.transferred);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(plain.Requests().empty()) << "the plain server was never asked";
}

TEST_F(UpdaterWindowTest, APackageBeyondTheSizeBoundIsCutAndRefused) {
    // With and without an announced length: the bound holds either way.
    for (const char* folder : {"65536", "no-length"}) {
        SCOPED_TRACE(folder);
        win32::ScopedRecordingLauncher launcher;
        signIns_ = 0;
        failureBoxOwners_.clear();
        UpdaterSettings settings = WithCommand("/bin/true");
        settings.maxPackageBytes = 20000;
        Open(Package(folder), settings);
        ASSERT_TRUE(PumpUntilEnded());
        EXPECT_EQ(failureBoxOwners_.size(), 1u);
        EXPECT_EQ(signIns_, 1);
        const auto commands = launcher->Commands();
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].argv.back(), websiteDomain) << "never installed";
        struct stat info {};
        // Checked only if the file is there. It must never hold more than the bound.
        if (::stat(target_.c_str(), &info) == 0) {
            EXPECT_LE(info.st_size, 20000);
        }
        window_.reset();
    }
}

// Regression: a refused package stayed in the update folder (a 1 GiB one did). Every refusal
// (the size bound with and without a length, a checksum missing or wrong, a package too small,
// an error status, no install command) leaves no file; only a verified package stays.
TEST_F(UpdaterWindowTest, RefusedPackagesLeaveNothingInTheUpdateFolder) {
    struct Case {
        const char* folder;
        int64_t maxPackageBytes;  // 0: the default bound
        const char* command;
    };
    // A maxPackageBytes of 0 keeps the default bound. The list covers each refusal: size bound,
    // checksum wrong or missing, too small, not found and no command.
    const Case cases[] = {
        {"65536", 20000, "/bin/true"}, {"no-length", 20000, "/bin/true"},
        {"bad-sum", 0, "/bin/true"},   {"no-sum", 0, "/bin/true"},
        {"10240", 0, "/bin/true"},     {"missing", 0, "/bin/true"},
        {"65536", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " bound " + std::to_string(c.maxPackageBytes) +
                     " command [" + c.command + "]");
        win32::ScopedRecordingLauncher launcher;
        failureBoxOwners_.clear();
        UpdaterSettings settings = WithCommand(c.command);
        if (c.maxPackageBytes > 0) {
            settings.maxPackageBytes = c.maxPackageBytes;
        }
        Open(Package(c.folder), settings);
        ASSERT_TRUE(PumpUntilEnded());
        EXPECT_EQ(failureBoxOwners_.size(), 1u) << "refused";
        // No refused package may remain at target_.
        EXPECT_FALSE(oxla_testing::ReadFile(target_).has_value()) << "the refused file stayed";
        window_.reset();
    }
}

TEST_F(UpdaterWindowTest, AFailedWriteIsAFailureNotAnInstall) {
    // /dev/full takes the open and refuses every write.
    win32::ScopedRecordingLauncher launcher;
    // /dev/full is the target, outside the temporary folder. The write fails, so the result is
    // kFailed rather than kSignIn.
    window_ = std::make_unique<CUpdateOxlaChat>(UpdateOffer{Package("65536"), "/dev/full"},
                                                WithCommand("/bin/true"), Hooks());
    ASSERT_NE(window_->Create(nullptr, L"u", WS_POPUP, WS_EX_TOOLWINDOW), nullptr);
    hwnd_ = window_->GetHWND();
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(signIns_, 1) << "after the failure box, not instead of it";
    EXPECT_EQ(failureBoxOwners_.size(), 1u);
    for (const auto& command : launcher->Commands()) {
        // Whatever was launched, the failed target is never handed on.
        EXPECT_NE(command.argv.back(), "/dev/full");
    }
}

TEST_F(UpdaterWindowTest, AFailedTransferFallsBackToSignIn) {
    const std::string address = Package("65536");
    // With the port closed the connection fails. transferred stays false, so the updater goes
    // straight to sign-in with no failure box and no launch.
    server_->Stop();  // nothing listens on the port any more
    win32::ScopedRecordingLauncher launcher;
    Open(address, WithCommand("/bin/true"));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd_); }, "the updater window closing"));
    EXPECT_EQ(signIns_, 1);
    EXPECT_TRUE(failureBoxOwners_.empty());
    EXPECT_TRUE(launcher->Commands().empty());
    EXPECT_FALSE(TakeQuit()) << "the old version goes on";
}

TEST_F(UpdaterWindowTest, HttpsStaysHttpsAndTheServerIsVerified) {
    // A prefix check: the package address itself is https.
    ASSERT_EQ(Package("65536").rfind("https://", 0), 0u);

    // Without the test CA the server is refused: a transfer failure.
    {
        win32::ScopedRecordingLauncher launcher;
        UpdaterSettings untrusted = WithCommand("/bin/true");
        // With no CA file the system's store is used, which does not trust the test CA, so TLS
        // verification fails.
        untrusted.caFile.clear();
        Open(Package("65536"), untrusted);
        ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd_); }, "the refused transfer"));
        EXPECT_EQ(signIns_, 1);
        EXPECT_TRUE(launcher->Commands().empty());
        window_.reset();
    }
    // Trusting it, the package comes over TLS from the TLS-only server.
    win32::ScopedRecordingLauncher launcher;
    Open(Package("65536"), WithCommand("/bin/true"));
    ASSERT_TRUE(PumpUntilEnded());
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv.back(), target_);
}

TEST_F(UpdaterWindowTest, DestroyingTheWindowMidTransferEndsTheThread) {
    oxla_standin::PathBehaviour held;
    held.stall = true;
    server_->SetBehaviour("/update/65536/oxla-update.pkg", held);
    Open(Package("65536"), WithCommand("/bin/true"));
    // Waiting until the request is held at the server ensures the window is destroyed during the
    // transfer.
    ASSERT_TRUE(server_->WaitForStalled("/update/65536/oxla-update.pkg", 1,
                                        oxla_testing::kLocalWaitBound));
    DestroyWindow(hwnd_);  // joins the thread, which gives up the held transfer
    // A download stopped early posts no end message.
    EXPECT_FALSE(window_->HasEnded());
    EXPECT_FALSE(TakeQuit());
    window_.reset();
}

TEST_F(UpdaterWindowTest, ClosingTheWindowDuringTheTransferGoesOnToSignIn) {
    // Escape closes the kit's windows; the updater has no other way out, and a client left
    // with no window at all could not even be ended.
    oxla_standin::PathBehaviour held;
    held.stall = true;
    server_->SetBehaviour("/update/65536/oxla-update.pkg", held);
    win32::ScopedRecordingLauncher launcher;
    Open(Package("65536"), WithCommand("/bin/true"));
    ASSERT_TRUE(server_->WaitForStalled("/update/65536/oxla-update.pkg", 1,
                                        oxla_testing::kLocalWaitBound));
    // Escape is the only way to close the updater during the transfer, and it must still lead to
    // sign-in without any launch.
    ASSERT_TRUE(kit::KeyDown(hwnd_, VK_ESCAPE));
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(hwnd_); }, "the updater window closing"));
    EXPECT_EQ(signIns_, 1);
    EXPECT_TRUE(launcher->Commands().empty());
    EXPECT_FALSE(TakeQuit());
}

}  // namespace
