// The client harness: program folder, stand-ins, HTTP tools, IM SDK and the UI thread.
#include "oxla_testing/client_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "app/client_config.h"
#include "app/db_manager.h"
#include "app/http_request.h"
#include "tools/standin/im/im_endpoint.h"
#include "imsdk/nim_cpp.h"
#include "imsdk/nim_http_tools.h"
#include "imsdk/testing.h"
#include "app/manager/session_manager.h"
#include "tools/standin/standin_server.h"
#include "app/manager/user/download_folder.h"
#include "app/manager/user/user_manager.h"
#include "win32/clock.h"
#include "win32/input.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/profile.h"
#include "win32/testing/temp_dir.h"
#include "win32/utf16.h"
#include "win32/window.h"

namespace oxla_testing {

namespace {

constexpr UINT kRunWork = WM_APP + 0x3F0;

}  // namespace

struct ClientHarness::Impl {
    explicit Impl(ClientHarnessOptions opts) : options(std::move(opts)) {}

    ClientHarnessOptions options;
    TempDir folder{"oxla_client"};
    std::unique_ptr<oxla_standin::StandinServer> standin;
    std::unique_ptr<oxla_standin::ImEndpoint> im;
    bool toolsLoaded = false;
    bool imStarted = false;
    // HOME and XDG_CONFIG_HOME before the harness pointed them at its folder: set back when it
    // stops, so that nothing written later (the next test's settings, say) makes the removed
    // folder again.
    oxla_testing::ScopedEnvironment env;
    std::thread ui;
    std::atomic<DWORD> uiThreadId{0};
    HWND worker = nullptr;  // message-only window of the UI thread: runs posted work

    // Activity of the UI thread: each dispatched message counts one.
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t dispatched = 0;  // guarded by mutex
    bool started = false;     // guarded by mutex: the start-up body returned
    bool stopped = false;

    void Touch() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++dispatched;
        }
        changed.notify_all();
    }

    bool WriteConfig(std::string* error) {
        const std::string ini = folder.Path("OxlaLogConf.ini");
        if (!standin->WriteLocalConfig(ini, error))
            return false;
        const std::wstring wide = win32::Utf8ToUtf16Lenient(ini);
        const std::wstring endpoint = win32::Utf8ToUtf16Lenient(im->Address());
        if (!WritePrivateProfileStringW(L"local", L"imEndpoint", endpoint.c_str(), wide.c_str())) {
            *error = "cannot write imEndpoint to " + ini;
            return false;
        }
        return true;
    }

    void UiThread(const std::function<void()>& startup) {
        uiThreadId = GetCurrentThreadId();
        worker = win32::CreateWindowWithProcedure(
            0, L"OxlaHarnessWorker", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
            [](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == kRunWork) {
                    (*reinterpret_cast<const std::function<void()>*>(lParam))();
                    return 0;
                }
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
        if (startup)
            startup();
        {
            std::lock_guard<std::mutex> lock(mutex);
            started = true;
        }
        changed.notify_all();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            Touch();
        }
        if (IsWindow(worker))
            DestroyWindow(worker);
        EndThreadMessageQueue();
    }
};

ClientHarness::ClientHarness(ClientHarnessOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

ClientHarness::~ClientHarness() {
    Stop();
}

bool ClientHarness::Start(std::function<void()> startup, std::string* error) {
    Impl& d = *impl_;
    win32::UseManualClockForTesting(d.options.clock_start_ms);
    imsdk::UseManualClockForTesting(static_cast<int64_t>(d.options.clock_start_ms));
    win32::test::UseAsConfigHome(d.folder.Path(), d.env);

    oxla_standin::StandinOptions standinOptions;
    standinOptions.fixtures_dir = d.options.fixtures_dir;
    d.standin = std::make_unique<oxla_standin::StandinServer>(standinOptions);
    if (!d.standin->Start(error))
        return false;
    d.im = std::make_unique<oxla_standin::ImEndpoint>();
    if (!d.options.im_app_key.empty())
        d.im->SetAppKey(d.options.im_app_key);
    if (!d.im->Start(error) || !d.WriteConfig(error))
        return false;
    // The client's process-wide parts read the program folder once: a test before this one
    // left them on its own folder and stand-ins, which are gone now.
    const std::wstring folder = win32::Utf8ToUtf16Lenient(ProgramFolder());
    SetProgramFolderForTesting(folder);
    ResetClientConfigForTesting();
    ResetHttpToolsForTesting();
    CSessionManager::ResetInstanceForTesting();
    CDbManager::GetInstance()->ResetForTesting();
    CDownloadFolder::GetInstance()->ResetForTesting();  // the drives an earlier test saw

    if (!d.options.tools_http_path.empty())
        win32::RegisterModuleFile(nim::HttpTools::kModuleName, d.options.tools_http_path);
    d.toolsLoaded = nim::HttpTools::Init();
    if (!d.toolsLoaded) {
        *error = "the HTTP tools library did not load";
        return false;
    }
    nim::SDKConfig config;
    config.im_endpoint = d.im->Address();
    d.imStarted = nim::Client::Init(d.options.im_app_key.empty() ? "0123456789abcdef0123456789abcdef"
                                                                  : d.options.im_app_key,
                                    "OxlaDataApp", "", config);
    if (!d.imStarted) {
        *error = "the IM SDK did not start";
        return false;
    }
    d.ui = std::thread([&d, startup = std::move(startup)] { d.UiThread(startup); });
    std::unique_lock<std::mutex> lock(d.mutex);
    return d.changed.wait_for(lock, std::chrono::seconds(60), [&] { return d.started; }) ||
           (*error = "the start-up body did not return", false);
}

void ClientHarness::Stop() {
    Impl& d = *impl_;
    if (d.stopped)
        return;
    d.stopped = true;
    if (d.ui.joinable()) {
        PostThreadMessageW(d.uiThreadId, WM_QUIT, 0, 0);
        d.ui.join();
    }
    if (d.imStarted)
        nim::Client::Cleanup2();
    if (d.toolsLoaded)
        nim::HttpTools::Uninit();
    if (d.im)
        d.im->Stop();
    if (d.standin)
        d.standin->Stop();
    d.env.Restore();
}

oxla_standin::StandinServer& ClientHarness::Standin() {
    return *impl_->standin;
}

oxla_standin::ImEndpoint& ClientHarness::Im() {
    return *impl_->im;
}

std::string ClientHarness::ProgramFolder() const {
    return impl_->folder.Path() + "/";
}

DWORD ClientHarness::UiThreadId() const {
    return impl_->uiThreadId;
}

void ClientHarness::RunOnUiThread(const std::function<void()>& work) {
    SendMessageW(impl_->worker, kRunWork, 0, reinterpret_cast<LPARAM>(&work));
}

void ClientHarness::AdvanceClocks(uint64_t milliseconds) {
    win32::AdvanceClockForTesting(milliseconds);
    imsdk::AdvanceClockForTesting(static_cast<int64_t>(milliseconds));
}

bool ClientHarness::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                              const std::string& what) {
    Impl& d = *impl_;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            seen = d.dispatched;
        }
        bool holds = false;
        RunOnUiThread([&] { holds = done(); });
        if (holds)
            return true;
        // Messages sent by workers are served inside the loop's wait and count no dispatch:
        // the check is repeated in short slices as well as on each dispatched message.
        std::unique_lock<std::mutex> lock(d.mutex);
        const auto slice = std::min(deadline, std::chrono::steady_clock::now() +
                                                  std::chrono::milliseconds(2));
        d.changed.wait_until(lock, slice, [&] { return d.dispatched != seen; });
        if (std::chrono::steady_clock::now() >= deadline) {
            lock.unlock();
            RunOnUiThread([&] { holds = done(); });
            if (holds)
                return true;
            ADD_FAILURE() << "timed out after " << bound.count() << " ms waiting for " << what;
            return false;
        }
    }
}

HWND ClientHarness::WaitForWindow(const std::wstring& name, std::chrono::milliseconds bound) {
    HWND found = nullptr;
    PumpUntil(
        [&] {
            found = FindWindowW(name.c_str(), nullptr);
            if (found == nullptr)
                found = FindWindowW(nullptr, name.c_str());
            return found != nullptr;
        },
        bound, "a window named " + win32::Utf16ToUtf8Lenient(name));
    return found;
}

}  // namespace oxla_testing
