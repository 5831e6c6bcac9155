// The QR status poller: its schedule on a manual clock, skipped boundaries while a request is
// in flight, no overlap of two runs, and a stop that wakes the wait and joins the thread.
#include "qr_poller.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "oxla_testing/bounded_wait.h"

namespace {

using oxla_testing::WaitUntil;

// Records every status request the poller hands over.
class SendRecorder {
public:
    QrPoller::SendStatus Sender() {
        return [this](const std::string& ticket, uint64_t generation) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.push_back({ticket, generation});
            return static_cast<HttpRequestID>(1000 + m_sent.size());
        };
    }
    size_t Count() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.size();
    }
    std::pair<std::string, uint64_t> Last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent.back();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, uint64_t>> m_sent;
};

class QrPollerTest : public ::testing::Test {
protected:
    // Moves the clock and waits until the poller has looked at the new time (it is waiting
    // again with a later deadline, or it sent).
    void AdvanceAndSettle(uint64_t ms) {
        ASSERT_TRUE(WaitUntil([&] { return m_clock->Waiters() == 1; }, "the poller to wait"));
        const uint64_t before = m_poller.BoundariesForTesting();
        m_clock->Advance(ms);
        if (ms >= kQrPollIntervalMs) {
            ASSERT_TRUE(WaitUntil([&] { return m_poller.BoundariesForTesting() > before; },
                                  "the poller to pass the boundary"));
        }
    }

    std::shared_ptr<ManualQrPollClockForTesting> m_clock =
        std::make_shared<ManualQrPollClockForTesting>();
    SendRecorder m_recorder;
    QrPoller m_poller{m_clock};
};

TEST_F(QrPollerTest, FirstRequestAtOnceThenOneEveryThreeSecondsWhileAnswered) {
    m_poller.Start("T1", m_recorder.Sender());
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 1; }, "the first request"));
    EXPECT_EQ(m_recorder.Last().first, "T1");
    const uint64_t generation = m_recorder.Last().second;
    for (size_t expected = 2; expected <= 4; ++expected) {
        m_poller.RequestAnswered(generation);
        AdvanceAndSettle(kQrPollIntervalMs);
        ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == expected; }, "the next request"));
    }
}

TEST_F(QrPollerTest, ABoundaryWithARequestInFlightSendsNothing) {
    m_poller.Start("T1", m_recorder.Sender());
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 1; }, "the first request"));
    AdvanceAndSettle(kQrPollIntervalMs);
    AdvanceAndSettle(kQrPollIntervalMs);
    EXPECT_EQ(m_recorder.Count(), 1u) << "two boundaries passed with the request unanswered";
    m_poller.RequestAnswered(m_recorder.Last().second);
    AdvanceAndSettle(kQrPollIntervalMs);
    EXPECT_TRUE(WaitUntil([&] { return m_recorder.Count() == 2; }, "the request after the answer"));
}

TEST_F(QrPollerTest, RestartJoinsTheOldRunAndItsLateAnswerCountsForNothing) {
    m_poller.Start("T1", m_recorder.Sender());
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 1; }, "the first run's request"));
    const uint64_t oldGeneration = m_recorder.Last().second;
    m_poller.Start("T2", m_recorder.Sender());
    ASSERT_TRUE(WaitUntil([&] { return m_recorder.Count() == 2; }, "the second run's request"));
    EXPECT_EQ(m_recorder.Last().first, "T2");
    m_poller.RequestAnswered(oldGeneration);  // the first run's reply arrives late
    AdvanceAndSettle(kQrPollIntervalMs);
    EXPECT_EQ(m_recorder.Count(), 2u) << "a late answer of the old run let a second request overlap";
}

// A clock that never reaches a deadline: only the condition variable can end the wait.
class FrozenClock final : public QrPollClock {
public:
    uint64_t NowMs() const override { return 0; }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   uint64_t, const std::function<bool()>& wake) override {
        ++waiting;
        changed.wait(lock, wake);
    }
    std::atomic<int> waiting{0};
};

TEST(QrPollerStopTest, StopAndDestructionWakeTheWaitAndJoin) {
    auto clock = std::make_shared<FrozenClock>();
    SendRecorder recorder;
    auto poller = std::make_unique<QrPoller>(clock);
    poller->Start("T1", recorder.Sender());
    ASSERT_TRUE(WaitUntil([&] { return clock->waiting.load() == 1; }, "the poller to wait"));

    auto stopped = std::async(std::launch::async, [&] { poller->Stop(); });
    ASSERT_EQ(stopped.wait_for(oxla_testing::kDefaultWaitBound), std::future_status::ready)
        << "Stop did not wake the poller's wait";
    EXPECT_FALSE(poller->IsRunning());
    poller->Stop();  // idempotent

    poller->Start("T2", recorder.Sender());
    ASSERT_TRUE(WaitUntil([&] { return clock->waiting.load() == 2; }, "the second run to wait"));
    auto destroyed = std::async(std::launch::async, [&] { poller.reset(); });
    ASSERT_EQ(destroyed.wait_for(oxla_testing::kDefaultWaitBound), std::future_status::ready)
        << "destruction did not wake and join the poller";
    EXPECT_EQ(recorder.Count(), 2u);
}

}  // namespace
