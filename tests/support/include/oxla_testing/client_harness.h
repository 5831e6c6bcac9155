// The client harness: one client process in a test. It makes a temporary program folder whose
// "OxlaLogConf.ini" points every service address and the IM endpoint at in-process stand-ins,
// loads the HTTP tools library through the IM wrapper, starts the IM SDK, and runs a UI thread
// that runs the client's start-up body and then the message loop. The win32 layer and the IM
// SDK run on manual clocks that move only with AdvanceClocks. Tests drive it from their own
// thread; one harness per process at a time (the clocks and the SDK are process-wide). Each
// Start points the client's process-wide parts (configuration and service addresses, session
// file, user database, user manager's folder) at the new program folder, so that tests that
// follow each other in one process start from the same state as alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "oxla_testing/temp_dir.h"
#include "win32/types.h"

namespace oxla_standin {
class ImEndpoint;
class StandinServer;
}  // namespace oxla_standin

namespace oxla_testing {

struct ClientHarnessOptions {
    std::string fixtures_dir;     // the stand-in's JSON fixtures; empty: none
    std::string tools_http_path;  // libOxlaToolsHttp.so's absolute path ("nim_tools_http.dll")
    std::string im_app_key;       // the key the IM endpoint accepts; empty: any
    uint64_t clock_start_ms = 1000000;
};

class ClientHarness {
public:
    explicit ClientHarness(ClientHarnessOptions options = {});
    // Stop().
    ~ClientHarness();
    ClientHarness(const ClientHarness&) = delete;
    ClientHarness& operator=(const ClientHarness&) = delete;

    // Starts everything named above, then the UI thread, which runs `startup` (the client's
    // start-up body without its final message loop: the harness runs the loop) and waits until
    // it has returned. False, with `error` set, when a part could not start.
    bool Start(std::function<void()> startup, std::string* error);
    // Quits the UI thread's loop and joins it, cleans the IM SDK up, unloads the HTTP tools
    // library and stops the stand-ins. Idempotent.
    void Stop();

    oxla_standin::StandinServer& Standin();
    oxla_standin::ImEndpoint& Im();
    // The program folder, with a trailing "/".
    std::string ProgramFolder() const;
    // The UI thread's id (0 before Start).
    DWORD UiThreadId() const;

    // Runs `work` on the UI thread between two of its messages and returns when it has run.
    void RunOnUiThread(const std::function<void()>& work);

    // Moves the win32 layer's and the IM SDK's manual clocks together.
    void AdvanceClocks(uint64_t milliseconds);

    // The UI thread keeps serving its queue while `done` (checked on the UI thread) is tested
    // after each message and whenever a worker thread may have acted; the manual clocks do not
    // move. True once `done` holds; false (with a test failure naming `what`) when `bound` of
    // real time passes first.
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound,
                   const std::string& what = "the condition");
    // A top-level window whose class or title is `name` (ASCII case ignored); null after
    // `bound` with a test failure.
    HWND WaitForWindow(const std::wstring& name, std::chrono::milliseconds bound);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace oxla_testing
