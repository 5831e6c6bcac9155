// The QR-code control's status poller (see qr_poller.h).
#include "qr_poller.h"

#include <chrono>

namespace {

class SteadyClock final : public QrPollClock {
public:
    uint64_t NowMs() const override {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   uint64_t deadlineMs, const std::function<bool()>& wake) override {
        const auto deadline = std::chrono::steady_clock::time_point(
            std::chrono::milliseconds(deadlineMs));
        changed.wait_until(lock, deadline, wake);
    }
};

}  // namespace

std::shared_ptr<QrPollClock> SteadyQrPollClock() {
    return std::make_shared<SteadyClock>();
}

uint64_t ManualQrPollClockForTesting::NowMs() const {
    return m_now.load();
}

void ManualQrPollClockForTesting::WaitUntil(std::unique_lock<std::mutex>& lock,
                                            std::condition_variable& changed,
                                            uint64_t deadlineMs,
                                            const std::function<bool()>& wake) {
    // The test's Advance cannot take the waiter's mutex without an order problem, so the wait
    // looks again every millisecond of real time; `wake` still ends it at once.
    ++m_waiters;
    while (!wake() && NowMs() < deadlineMs) {
        changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    --m_waiters;
}

void ManualQrPollClockForTesting::Advance(uint64_t ms) {
    m_now += ms;
}

int ManualQrPollClockForTesting::Waiters() const {
    return m_waiters.load();
}

QrPoller::QrPoller(std::shared_ptr<QrPollClock> clock) : m_clock(std::move(clock)) {}

QrPoller::~QrPoller() {
    Stop();
}

void QrPoller::Start(const std::string& ticket, SendStatus send) {
    Stop();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = true;
        m_ticket = ticket;
        m_pending = false;
        m_pendingId = 0;
        generation = ++m_generation;
    }
    m_send = std::move(send);
    m_thread = std::thread([this, generation] { Loop(generation); });
}

void QrPoller::Stop() {
    HttpRequestID pending = 0;
    HttpRequestID orphan = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_running = false;
        m_ticket.clear();
        pending = m_pending ? m_pendingId : 0;
        m_pending = false;
        m_pendingId = 0;
        ++m_generation;  // answers of the stopped run no longer count
        m_changed.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    {
        // A request the thread sent while Stop began.
        std::lock_guard<std::mutex> lock(m_mutex);
        orphan = m_orphanId;
        m_orphanId = 0;
    }
    for (const HttpRequestID id : {pending, orphan}) {
        if (id != 0) {
            HttpRequest::Remove(id);
        }
    }
}

void QrPoller::RequestAnswered(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (generation == m_generation) {
        m_pending = false;
        m_pendingId = 0;
    }
}

bool QrPoller::IsRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running;
}

bool QrPoller::IsPending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending;
}

uint64_t QrPoller::SentForTesting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

uint64_t QrPoller::BoundariesForTesting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_boundaries;
}

void QrPoller::Loop(uint64_t generation) {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t due = m_clock->NowMs();  // the first request goes out at once
    const auto stopped = [this, generation] { return !m_running || m_generation != generation; };
    while (!stopped()) {
        if (m_clock->NowMs() >= due) {
            // A request still in flight at a boundary skips that boundary.
            if (!m_pending) {
                m_pending = true;
                ++m_sent;
                const std::string ticket = m_ticket;
                lock.unlock();
                const HttpRequestID id = m_send(ticket, generation);
                lock.lock();
                if (m_generation != generation) {
                    m_orphanId = id;  // Stop came meanwhile: it cancels this one after the join
                } else if (id == 0) {
                    m_pending = false;
                } else if (m_pending) {
                    m_pendingId = id;
                }
            }
            while (due <= m_clock->NowMs()) {
                due += kQrPollIntervalMs;
            }
            ++m_boundaries;
        }
        m_clock->WaitUntil(lock, m_changed, due, stopped);
    }
}
