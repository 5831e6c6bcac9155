// The life of the client process from its entry to its return: the hand-off of a recording
// named on the command line, the start-up steps in their fixed order, the version check that
// chooses the first window, the message loop and the shut-down steps. main builds the options
// (the windows, the pieces that live above this folder) and calls RunClient; tests drive the
// same steps and read the order they ran in. A ClientStart belongs to the thread that made it
// (the UI thread); it borrows the windows and hooks of its options.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client_windows.h"
#include "app/manager/user/download_folder.h"
#include "threadcheck/owner_thread.h"
#include "win32/clock.h"
#include "win32/types.h"

// The steps, as onStep tells them: "hand-off", "log", "program folder", "curl", "download
// environment", "download folder", "com", "rich edit", "crash filter", "im", "http tools",
// "emoticons", "fonts", "ui instance", "clear update box", "version check", "window", then
// "message loop" and the shut-down's
// "app logout", "rich edit", "im cleanup", "im http tools", "curl", "download environment",
// "com". A run stops early when the hand-off took the command line ("hand-off" is then the
// last) or when COM cannot start ("com"), and skips "version check" and "window" when the HTTP
// tools library did not start.

// How long the start-up waits for the version reply before it shows the sign-in window, in
// milliseconds of the win32 clock.
inline constexpr DWORD kVersionWaitMs = 15000;

// Steps whose pieces live above this folder or in libraries the program loads; an empty one is
// logged, told to onStep as "<step> (no hook)", and the start-up goes on. Called on the UI
// thread.
struct ClientStartHooks {
    std::function<void()> initDownloadEnv;   // the download library's environment
    std::function<void()> clearDownloadEnv;  // its clean-up at shut-down
    // Hands the installed download folder source to the download manager.
    std::function<void(const DownloadFolderSource&)> handDownloadFolder;
    std::function<void()> loadEmoticons;     // the emoticon catalogue
    std::function<void()> applyDefaultFont;  // the process-wide default font
    // Logs every library the program loads by name that is missing from its folder.
    std::function<void()> checkProgramFolder;
};

struct ClientStartOptions {
    ClientWindows* windows = nullptr;  // outlives the run; null: no window is shown
    ClientStartHooks hooks;
    // The download folder the windows, pages and downloads use, installed at the start
    // (InstallDownloadFolderSource); empty members: the process's CDownloadFolder's.
    DownloadFolderSource downloadFolder;
    DWORD versionWaitMs = kVersionWaitMs;
    // The crash filter is process-wide; tests that run the steps in their own process leave it
    // out (the step is still recorded).
    bool installCrashFilter = true;
    // This process was started again by the crash filter (win32::IsCrashRestart).
    bool startedAfterCrash = false;
    // Told each step's name as it starts, on the UI thread.
    std::function<void(const std::string& step)> onStep;
};

class ClientStart {
public:
    explicit ClientStart(ClientStartOptions options);
    ~ClientStart();
    ClientStart(const ClientStart&) = delete;
    ClientStart& operator=(const ClientStart&) = delete;

    // Runs the hand-off and the start-up steps up to the first window. False when the process
    // should end at once with no shut-down: the command line named a file or folder (handed
    // to a player or ignored), or COM could not start. Owner thread; once.
    bool Start(const std::wstring& commandLine);
    // The kit's message loop until WM_QUIT. Owner thread.
    void RunLoop();
    // The shut-down steps (only when Start returned true). Owner thread; a second call does
    // nothing.
    void ShutDown();

    // What the version check decided (after Start).
    bool ShowedUpdateOffer() const { return m_updateOffered; }

private:
    void Step(const char* name);
    void HookStep(const char* name, const std::function<void()>& hook);
    bool StartCom();
    void InitAppServices();
    void CheckVersionAndShowWindow();
    enum class VersionWaitEnd { kReply, kTimeOut, kQuit };
    // Serves the thread's messages until the reply, the deadline (win32 clock) or a quit.
    VersionWaitEnd WaitForVersion(struct VersionWait& wait, ULONGLONG deadline);

    ClientStartOptions m_options;
    threadcheck::OwnerThread m_owner;
    HMODULE m_richEdit = nullptr;
    bool m_started = false;
    bool m_shutDown = false;
    bool m_httpToolsStarted = false;
    bool m_updateOffered = false;
};

// The program's body: Start, RunLoop, ShutDown. Returns 0 on every path. UI thread.
int RunClient(const std::wstring& commandLine, ClientStartOptions options);

// Hand-off rule: the command line (after the program's name), its enclosing double quotes
// dropped when longer than 2 characters. When it names an existing file or folder, ".gr"
// starts the replay player and ".ccr" the other player (extensions compared case-sensitively)
// and the result is true: the client ends. Anything else (also a crash restart's
// "/AppCrash <path>") gives false. Any thread.
bool HandOffCommandLine(const std::wstring& commandLine);

// The program folder's update folder (UTF-8, "/" separators, no trailing separator).
std::string UpdateFolder();
