// OxlaForm: the student client. The body of the program is RunClient (app/client_start.h);
// this file only wires the windows and start-up hooks the program has.
#include <chrono>

#include "client_desktop.h"
#include "client_hooks.h"
#include "client_panel_windows.h"
#include "app/client_start.h"
#include "display/host.h"
#include "first_windows.h"
#include "ui/dialogs/opener_notice.h"
#include "quit_signals.h"
#include "win32/crash.h"
#include "win32/messages.h"
#include "win32/utf16.h"

int main(int argc, char** argv) {
    // First, while no other thread runs: on a display, the process's character locale becomes
    // the UTF-8 one the input method reads; the threads started after only read it.
    if (display::ChooseHostFromEnvironment() == display::HostKind::kDisplay) {
        display::UseUtf8CharacterLocale();
    }
    ClientDesktop desktop(std::chrono::steady_clock::now());
    MSG first;  // makes the UI thread's queue, so that the signal thread can post to it
    PeekMessageW(&first, nullptr, 0, 0, PM_NOREMOVE);
    QuitLoopOnTerminationSignals();
    TellSafeOpenUrlFailures();  // a service page that cannot open is told over its window
    desktop.Start();

    std::wstring commandLine;  // the arguments after the program's name, as one text
    for (int i = 1; i < argc; ++i) {
        commandLine += (i > 1 ? L" " : L"") + win32::Utf8ToUtf16Lenient(argv[i]);
    }
    ClientPanelWindows panelWindows;  // the class and settings windows of the main panel
    FirstWindows windows;
    windows.panelWindows = &panelWindows;
    windows.beforeSignIn = [&desktop] { desktop.AwaitDisplay(); };
    windows.onSignInShown = [&desktop](HWND hwnd) { desktop.WatchFirstFrame(hwnd); };
    ClientStartOptions options;
    options.windows = &windows;
    options.hooks = ProgramStartHooks();
    options.startedAfterCrash = win32::IsCrashRestart(argc, argv);
    return RunClient(commandLine, options);
}
