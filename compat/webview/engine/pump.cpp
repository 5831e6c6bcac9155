#include "pump.h"

#include <glib.h>

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "engine_log.h"
#include "processend/process_end.h"

namespace oxla_wke {
namespace {

constexpr UINT kMsgGlibReady = WM_APP + 20;
// Ready sources dispatched per wake-up before the host's own messages get their turn.
constexpr int kMaxDispatchesPerWake = 64;

class Pump {
public:
    explicit Pump(const WkeHostServices* host) : m_host(host) {}

    bool Start() {
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0) {
            Log("the main-context pump has no wake-up descriptor");
            return false;
        }
        m_window = m_host->CreateWindowWithProcedure(
            0, L"OxlaWkeGlibPump", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
            [this](HWND, UINT message, WPARAM, LPARAM) -> LRESULT {
                if (message == WM_NCCREATE)
                    return TRUE;
                if (message == kMsgGlibReady)
                    OnReady();
                return 0;
            },
            nullptr);
        if (m_window == nullptr) {
            Log("the main-context pump has no window on this thread");
            return false;
        }
        m_waiterLeft = m_waiterLeaving.get_future();
        m_waiter = std::thread([this] {
            WaitLoop();
            m_waiterLeaving.set_value();
        });
        Arm();
        return true;
    }

    // The program's end (processend): the waiter leaves its wait and is joined when it does
    // within `bound`; else it is left running. Any thread but the waiter; once.
    bool StopWaiter(std::chrono::milliseconds bound) {
        if (!m_waiter.joinable())
            return true;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            const uint64_t one = 1;
            (void)!write(m_wake, &one, sizeof(one));  // ends its poll
        }
        m_cv.notify_one();
        if (m_waiterLeft.wait_for(bound) != std::future_status::ready) {
            Log("the main-context pump's waiter did not end");
            m_waiter.detach();
            return false;
        }
        m_waiter.join();
        return true;
    }

    void Kick() {
        if (m_readyQueued)
            return;
        m_readyQueued = true;
        m_host->PostMessageW(m_window, kMsgGlibReady, 0, 0);
    }

private:
    // UI thread: the waiter saw a ready descriptor or its timeout ended.
    void OnReady() {
        m_readyQueued = false;
        RunPendingGlibWork();
        Arm();
    }

    // UI thread: asks the context what to wait for and hands that to the waiter.
    void Arm() {
        GMainContext* context = g_main_context_default();
        if (!g_main_context_acquire(context)) {
            Log("the main context belongs to another thread");
            return;
        }
        gint priority = 0;
        gint timeout = -1;
        g_main_context_prepare(context, &priority);
        std::vector<GPollFD> fds(8);
        for (;;) {
            const gint n = g_main_context_query(context, priority, &timeout, fds.data(),
                                                static_cast<gint>(fds.size()));
            if (static_cast<size_t>(n) <= fds.size()) {
                fds.resize(static_cast<size_t>(n));
                break;
            }
            fds.resize(static_cast<size_t>(n));
        }
        g_main_context_release(context);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_fds = std::move(fds);
            m_timeoutMs = timeout;
            m_armed = true;
            // Ends a poll of an older set. Written under the lock: the waiter empties the
            // counter when it takes a set, so a wake-up it sees later always means a newer set.
            const uint64_t one = 1;
            (void)!write(m_wake, &one, sizeof(one));
        }
        m_cv.notify_one();
    }

    // The waiter thread: polls what it was handed, posts one wake-up, waits to be re-armed;
    // returns once stopped.
    void WaitLoop() {
        for (;;) {
            std::vector<pollfd> polled;
            int timeoutMs = -1;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_cv.wait(lock, [this] { return m_armed || m_stopping; });
                if (m_stopping)
                    return;
                m_armed = false;
                uint64_t stale = 0;
                (void)!read(m_wake, &stale, sizeof(stale));  // the wake-up of this very set
                for (const GPollFD& fd : m_fds)
                    polled.push_back(pollfd{fd.fd, static_cast<short>(fd.events), 0});
                timeoutMs = m_timeoutMs;
            }
            polled.push_back(pollfd{m_wake, POLLIN, 0});
            const int n = poll(polled.data(), polled.size(), timeoutMs);
            if (n > 0 && (polled.back().revents & POLLIN) != 0) {
                // Re-armed meanwhile (the only writers of a later wake-up are Arm and the
                // stop): poll the new set, which holds whatever of the old one is still to be
                // served, or leave.
                continue;
            }
            m_host->PostMessageW(m_window, kMsgGlibReady, 0, 0);
        }
    }

    const WkeHostServices* const m_host;
    HWND m_window = nullptr;
    int m_wake = -1;
    std::promise<void> m_waiterLeaving;  // set by the waiter as it leaves WaitLoop
    std::future<void> m_waiterLeft;
    std::thread m_waiter;  // joined only by StopWaiter (the program's end)
    bool m_readyQueued = false;  // UI thread only: a wake-up of Kick waits in the queue

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<GPollFD> m_fds;  // guarded by m_mutex: the set to poll next
    int m_timeoutMs = -1;        // guarded by m_mutex
    bool m_armed = false;        // guarded by m_mutex: a new set waits for the waiter
    bool m_stopping = false;     // guarded by m_mutex: the waiter is to leave
};

Pump* g_pump = nullptr;  // the GTK thread's; never destroyed (the waiter may still run)
bool g_pumpStarted = false;

// A hang guard for the waiter's end: it leaves as soon as it is told.
constexpr std::chrono::milliseconds kWaiterStopBound{10000};

void StopPumpAtProcessEnd() {
    if (g_pump != nullptr && g_pumpStarted)
        g_pump->StopWaiter(kWaiterStopBound);
}

// The waiter runs this library's code until the process ends: the library is never unloaded
// from then on (a FreeLibrary of the last user would take the code from under the thread).
void KeepThisLibraryLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&KeepThisLibraryLoaded), &self) == 0 ||
        self.dli_fname == nullptr ||
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) == nullptr)
        Log("the web engine could not keep itself loaded for its main-context pump");
}

}  // namespace

bool StartPump(const WkeHostServices* host) {
    if (g_pump != nullptr)
        return g_pumpStarted;
    g_pump = new Pump(host);
    g_pumpStarted = g_pump->Start();
    if (g_pumpStarted) {
        KeepThisLibraryLoaded();
        processend::OfferStop(&StopPumpAtProcessEnd);
    }
    return g_pumpStarted;
}

void KickPump() {
    if (g_pump != nullptr && g_pumpStarted)
        g_pump->Kick();
}

void RunPendingGlibWork() {
    for (int i = 0; i < kMaxDispatchesPerWake && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

}  // namespace oxla_wke
