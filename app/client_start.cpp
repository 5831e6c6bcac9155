// The start-up and shut-down steps of the client process.
#include "client_start.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "base_util.h"
#include "client_config.h"
#include "client_log.h"
#include "client_secrets.h"
#include "client_version.h"
#include "http_request.h"
#include "imsdk/nim_cpp.h"
#include "imsdk/nim_http_tools.h"
#include "pathsearch/run_name.h"
#include "player_launch.h"
#include "service_domains.h"
#include "signon_page.h"
#include "skin/skin_archive.h"
#include "uikit/paint_manager.h"
#include "app/manager/user/user_manager.h"
#include "win32/clock.h"
#include "win32/com.h"
#include "win32/crash.h"
#include "win32/last_error.h"
#include "win32/messages.h"
#include "win32/module.h"
#include "win32/utf16.h"

namespace {

// Posted to the UI thread by the version reply: only a wake-up, the result travels in the
// shared VersionWait.
constexpr UINT kVersionReplyMessage = WM_APP + 0x101;

}  // namespace

// What the version reply leaves for the UI thread; shared with the completion, which may run
// after the wait gave up.
struct VersionWait {
    std::mutex mutex;
    bool done = false;         // guarded by mutex
    VersionDecision decision;  // guarded by mutex
};

bool HandOffCommandLine(const std::wstring& commandLine) {
    std::wstring text = commandLine;
    if (text.size() > 2 && text.front() == L'"' && text.back() == L'"') {
        text = text.substr(1, text.size() - 2);
    }
    if (text.empty() || !FilePathIsExist(text, false)) {
        return false;
    }
    const size_t dot = text.rfind(L'.');
    const std::wstring extension = dot == std::wstring::npos ? text : text.substr(dot + 1);
    if (extension == L"gr") {
        PlayGrFile(text);
    } else if (extension == L"ccr") {
        PlayCcrFile(text);
    }
    return true;
}

std::string UpdateFolder() {
    return win32::Utf16ToUtf8Lenient(GetConfigProgramFolder()) + "updatebox";
}

ClientStart::ClientStart(ClientStartOptions options) : m_options(std::move(options)) {}

ClientStart::~ClientStart() = default;

void ClientStart::Step(const char* name) {
    if (m_options.onStep) {
        m_options.onStep(name);
    }
}

// A step carried out by a hook: a hook the program did not set is told as "<step> (no hook)"
// so that a run missing one of its pieces never reads like a whole one.
void ClientStart::HookStep(const char* name, const std::function<void()>& hook) {
    if (hook) {
        Step(name);
        hook();
        return;
    }
    LOG_WARNING << "start-up step [" << name << "] has no hook in this program";
    if (m_options.onStep) {
        m_options.onStep(std::string(name) + " (no hook)");
    }
}

bool ClientStart::Start(const std::wstring& commandLine) {
    if (!m_owner.Check() || m_started) {
        return false;
    }
    m_started = true;
    // Whatever this run goes on to do, a killed run's sign-on pages (they hold its ticket) go,
    // and so do the crashed run's after a crash restart: the crash filter starts this process
    // from the dying one, which may not have ended yet (its parent, when it still is).
    RemoveDeadRunsSignOnPages(m_options.startedAfterCrash ? pathsearch::ParentRunTagOfSameProgram()
                                                          : std::string());
    Step("hand-off");
    if (HandOffCommandLine(commandLine)) {
        m_shutDown = true;  // nothing was started
        return false;
    }
    Step("log");
    InitOxlaPLog();
    oxla_log::InstallLogSinks();
    InstallUserTicketSource();
    LOG_INFO << "app start, version [" << GetExeVersion() << "]";
    HookStep("program folder", m_options.hooks.checkProgramFolder);

    Step("curl");
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
        LOG_ERROR << "curl_global_init failed";
    }
    HookStep("download environment", m_options.hooks.initDownloadEnv);
    // Before any window: the windows and their pages read the installed source.
    InstallDownloadFolderSource(m_options.downloadFolder);
    std::function<void()> handDownloadFolder;
    if (m_options.hooks.handDownloadFolder) {
        handDownloadFolder = [this] {
            m_options.hooks.handDownloadFolder(InstalledDownloadFolderSource());
        };
    }
    HookStep("download folder", handDownloadFolder);

    Step("com");
    if (!StartCom()) {
        m_shutDown = true;  // nothing to undo: the process ends here
        return false;
    }
    Step("rich edit");
    m_richEdit = LoadLibraryW(L"Riched20.dll");
    if (m_richEdit == nullptr) {
        LOG_DEBUG << "Riched20.dll not loaded, error:[" << GetLastError() << "]";
    }
    Step("crash filter");
    if (m_options.installCrashFilter) {
        win32::CrashFilterOptions crash;
        crash.programFolder = GetConfigProgramFolder();
        crash.startedAfterCrash = m_options.startedAfterCrash;
        if (!win32::InstallCrashFilter(crash)) {
            LOG_WARNING << "the crash filter was not installed, error:[" << GetLastError() << "]";
        }
    }
    InitAppServices();
    HookStep("emoticons", m_options.hooks.loadEmoticons);
    HookStep("fonts", m_options.hooks.applyDefaultFont);
    Step("ui instance");
    uikit::CPaintManagerUI::SetInstance(GetModuleHandleW(nullptr));
    if (!oxla_skin::OpenClientSkinArchive()) {
        LOG_ERROR << "the skin archive could not be opened";
    }
    Step("clear update box");
    ClearUpdateBox(win32::Utf8ToUtf16Lenient(UpdateFolder()));
    if (m_httpToolsStarted) {
        CheckVersionAndShowWindow();
    } else {
        // HttpToolsInit has asked the loop to end: no request can be made, so no window.
        LOG_ERROR << "the HTTP tools library did not start: no version check, no window";
    }
    return true;
}

bool ClientStart::StartCom() {
    const HRESULT com = CoInitialize(nullptr);
    if (FAILED(com)) {
        LOG_ERROR << "CoInitialize failed, hr:[" << com << "]";
        return false;
    }
    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole)) {
        LOG_ERROR << "OleInitialize failed, hr:[" << ole << "]";
        CoUninitialize();
        return false;
    }
    return true;
}

void ClientStart::InitAppServices() {
    Step("im");
    nim::SDKConfig config;
    config.im_endpoint = GetImEndpoint();
    // The key is a secret: its value is never logged.
    if (!nim::Client::Init(GetClientSecret(ClientSecret::kImAppKey), "OxlaDataApp", "", config)) {
        LOG_WARNING << "the instant-messaging SDK did not start";
    }
    if (!nim::HttpTools::Init("")) {
        LOG_WARNING << "the SDK's HTTP tools library did not load";
    }
    Step("http tools");
    m_httpToolsStarted = HttpToolsInit();
}

ClientStart::VersionWaitEnd ClientStart::WaitForVersion(VersionWait& wait, ULONGLONG deadline) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(wait.mutex);
            if (wait.done) {
                return VersionWaitEnd::kReply;
            }
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) {
            return VersionWaitEnd::kTimeOut;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now),
                                  QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                // Someone ended the loop while we waited: leave the quit for the loop.
                PostQuitMessage(static_cast<int>(msg.wParam));
                return VersionWaitEnd::kQuit;
            }
            if (msg.hwnd == nullptr && msg.message == kVersionReplyMessage) {
                continue;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

void ClientStart::CheckVersionAndShowWindow() {
    Step("version check");
    auto wait = std::make_shared<VersionWait>();
    // Fixed before the request leaves, so that the time-out counts from the request.
    const ULONGLONG deadline = GetTickCount64() + m_options.versionWaitMs;
    const std::string url = tupianDomain + "/pcClient/version/version.txt";
    LOG_DEBUG << "serverVersion:[" << url << "]";
    const DWORD uiThread = GetCurrentThreadId();
    const HttpRequestID id =
        SendGetRequest(url, [wait, uiThread, local = GetExeVersion(), folder = UpdateFolder()](
                                bool ok, int code, const std::string& reply) {
            VersionDecision decision = DecideVersion(ok, code, reply, local, folder);
            {
                std::lock_guard<std::mutex> lock(wait->mutex);
                wait->decision = std::move(decision);
                wait->done = true;
            }
            PostThreadMessageW(uiThread, kVersionReplyMessage, 0, 0);
        });
    VersionDecision decision;
    const VersionWaitEnd end = id == 0 ? VersionWaitEnd::kTimeOut : WaitForVersion(*wait, deadline);
    if (id == 0) {
        LOG_WARNING << "the version request was not started";
    } else if (end == VersionWaitEnd::kReply) {
        std::lock_guard<std::mutex> lock(wait->mutex);
        decision = wait->decision;
    } else {
        HttpRequest::Remove(id);
        if (end == VersionWaitEnd::kQuit) {
            LOG_INFO << "the client was asked to end during the version check";
            return;
        }
        LOG_WARNING << "no version reply within " << m_options.versionWaitMs
                    << " ms: showing the sign-in window";
    }

    Step("window");
    if (m_options.windows == nullptr) {
        LOG_ERROR << "no windows to show";
        PostQuitMessage(0);
        return;
    }
    if (!decision.latest && !decision.updateAddress.empty() && !decision.updateTarget.empty()) {
        m_updateOffered = true;
        if (m_options.windows->ShowUpdater({decision.updateAddress, decision.updateTarget})) {
            return;
        }
        LOG_WARNING << "the updater window is not available: showing the sign-in window";
    }
    if (!m_options.windows->ShowSignIn()) {
        LOG_ERROR << "the sign-in window could not be made: ending";
        PostQuitMessage(0);
    }
}

void ClientStart::RunLoop() {
    if (!m_owner.Check()) {
        return;
    }
    Step("message loop");
    uikit::CPaintManagerUI::MessageLoop();
}

void ClientStart::ShutDown() {
    if (!m_owner.Check() || !m_started || m_shutDown) {
        return;
    }
    m_shutDown = true;
    Step("app logout");
    LOG_INFO << "app logout";
    Step("rich edit");
    if (m_richEdit != nullptr) {
        FreeLibrary(m_richEdit);
        m_richEdit = nullptr;
    }
    Step("im cleanup");
    nim::Client::Cleanup2("");
    Step("im http tools");
    nim::HttpTools::Uninit();
    Step("curl");
    curl_global_cleanup();
    HookStep("download environment", m_options.hooks.clearDownloadEnv);
    Step("com");
    OleUninitialize();
    CoUninitialize();
}

int RunClient(const std::wstring& commandLine, ClientStartOptions options) {
    ClientStart client(std::move(options));
    if (!client.Start(commandLine)) {
        return 0;
    }
    client.RunLoop();
    client.ShutDown();
    return 0;
}
