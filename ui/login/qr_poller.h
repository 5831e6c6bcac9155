// The QR-code control's status poller: one thread that sends a status request at once and then
// every 3000 ms of its clock while the previous one has been answered. Start and Stop belong to
// the control's thread (the UI thread); Stop wakes the thread's wait through a condition
// variable and joins it, so at most one poller thread exists and none outlives its control.
// RequestAnswered may come from any thread. Owns its thread; shares its clock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/http_request.h"
#include "qr_logic.h"

// The poller's time: milliseconds, and a wait that ends at a deadline or when `wake` holds.
class QrPollClock {
public:
    virtual ~QrPollClock() = default;
    virtual uint64_t NowMs() const = 0;
    // Called with `lock` held on the mutex that guards what `wake` reads; returns with it held
    // once `wake` holds or the clock reads `deadlineMs` (or later). Whoever makes `wake` true
    // notifies `changed` under that mutex.
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           uint64_t deadlineMs, const std::function<bool()>& wake) = 0;
};

// The system's monotonic clock.
std::shared_ptr<QrPollClock> SteadyQrPollClock();

// A clock that moves only when a test advances it. Any thread.
class ManualQrPollClockForTesting : public QrPollClock {
public:
    uint64_t NowMs() const override;
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   uint64_t deadlineMs, const std::function<bool()>& wake) override;
    void Advance(uint64_t ms);
    // Threads inside WaitUntil now.
    int Waiters() const;

private:
    std::atomic<uint64_t> m_now{0};
    std::atomic<int> m_waiters{0};
};

class QrPoller {
public:
    // Sends one status request for `ticket` on the poller thread; returns its id, 0 when
    // nothing was started. `generation` goes back to RequestAnswered with the answer.
    using SendStatus = std::function<HttpRequestID(const std::string& ticket, uint64_t generation)>;

    explicit QrPoller(std::shared_ptr<QrPollClock> clock = SteadyQrPollClock());
    // Stop().
    ~QrPoller();
    QrPoller(const QrPoller&) = delete;
    QrPoller& operator=(const QrPoller&) = delete;

    // Stops a running poller (joined) and starts a fresh one for `ticket`. Owner thread.
    void Start(const std::string& ticket, SendStatus send);
    // Clears the run, wakes and joins the thread, cancels the request in flight. Idempotent.
    // Owner thread.
    void Stop();
    // The request of run `generation` was answered: the next boundary may send again. An
    // answer for an earlier run is ignored. Any thread.
    void RequestAnswered(uint64_t generation);

    bool IsRunning() const;
    // A status request of the current run is in flight. Any thread.
    bool IsPending() const;
    // Status requests handed to SendStatus since construction. Any thread.
    uint64_t SentForTesting() const;
    // Boundaries the thread has reached since construction (sent or skipped). Any thread.
    uint64_t BoundariesForTesting() const;

private:
    void Loop(uint64_t generation);

    std::shared_ptr<QrPollClock> m_clock;
    SendStatus m_send;  // set by Start before the thread starts; read by the thread only

    mutable std::mutex m_mutex;  // guards every member below
    std::condition_variable m_changed;
    bool m_running = false;
    std::string m_ticket;
    uint64_t m_generation = 0;
    bool m_pending = false;          // a status request is in flight
    HttpRequestID m_pendingId = 0;   // its id, for cancelling
    HttpRequestID m_orphanId = 0;    // sent by a run that Stop ended meanwhile
    uint64_t m_sent = 0;
    uint64_t m_boundaries = 0;

    std::thread m_thread;  // owner thread only
};
