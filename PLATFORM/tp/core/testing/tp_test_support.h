// Test-only helpers of PLATFORM/tp (internal to the folder's tests): a manual clock, a log
// capture, messages built from lambdas, out parameters adopted into CQvRefPtr, and a fixture that
// gives each test its own folders and shuts the thread manager down on the test's own (main)
// thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"
#include "tp/core/timerwrapper.h"
#include "threadcheck/owner_thread.h"

namespace tptest {

// The process's millisecond tick, moved only by the test.
class ManualClock {
public:
    static void Install(uint32_t startMs = 1000000) {
        Ms().store(startMs);
        CTimeValueWrapper::SetTickSourceForTesting(&Read);
    }
    static void Advance(uint32_t ms) { Ms().fetch_add(ms); }
    static void Uninstall() { CTimeValueWrapper::ResetTickSourceForTesting(); }

private:
    static std::atomic<uint32_t>& Ms() {
        static std::atomic<uint32_t> ms{0};
        return ms;
    }
    static uint32_t Read() { return Ms().load(); }
};

// Every log line written while installed, from any thread.
class LogCapture {
public:
    void Install() { CLogWrapper::SetObserverForTesting(&Observe, this); }
    void Uninstall() { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    bool Contains(const std::string& piece) { return IndexOf(piece) >= 0; }
    int Count(const std::string& piece) {
        int n = 0;
        for (const std::string& line : Lines()) {
            n += line.find(piece) != std::string::npos ? 1 : 0;
        }
        return n;
    }
    // The index of the first line holding `piece` at or after `from`; -1 when none.
    int IndexOf(const std::string& piece, int from = 0) {
        const std::vector<std::string> lines = Lines();
        for (size_t i = static_cast<size_t>(from); i < lines.size(); ++i) {
            if (lines[i].find(piece) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }
    // Waits until a line holding `piece` has been written; false (with a test failure naming
    // the line) when none came within `bound`.
    bool WaitFor(const std::string& piece,
                 std::chrono::milliseconds bound = oxla_testing::kLocalWaitBound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_added, lock,
            [&] {
                for (const std::string& line : m_lines) {
                    if (line.find(piece) != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            "a log line holding \"" + piece + "\"", bound);
    }

private:
    static void Observe(void* context, uint32_t level, uint32_t, const char* text) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_lines.push_back(std::to_string(level) + " " + text);
        self->m_added.notify_all();
    }

    std::mutex m_mutex;  // guards m_lines
    std::condition_variable m_added;
    std::vector<std::string> m_lines;
};

// A message that runs a lambda and tells when it is released.
class FnMsg : public IMsg {
public:
    explicit FnMsg(std::function<QvResult()> run, std::function<void()> onDelete = nullptr)
        : m_run(std::move(run)), m_onDelete(std::move(onDelete)) {}
    QvResult OnMsgHandled() override { return m_run ? m_run() : QV_OK; }
    void OnDelete() override {
        if (m_onDelete) {
            m_onDelete();
        }
        delete this;
    }

private:
    std::function<QvResult()> m_run;
    std::function<void()> m_onDelete;
};

// Takes over the reference a maker hands out through an out parameter: pass Adopting(held) where
// the maker wants `T*&`; when the call's full expression ends, `held` holds what was made (or
// null).
template <class T>
class Adopting {
public:
    explicit Adopting(CQvRefPtr<T>& held) : m_held(held) {}
    ~Adopting() { m_held = CQvRefPtr<T>::Adopt(m_made); }
    Adopting(const Adopting&) = delete;
    Adopting& operator=(const Adopting&) = delete;
    operator T*&() { return m_made; }  // NOLINT(google-explicit-constructor): an out parameter

private:
    CQvRefPtr<T>& m_held;
    T* m_made = nullptr;
};

// Runs `fn` on `thread` through its queue and returns its result.
inline QvResult RunOn(CThreadWrapper* thread, std::function<QvResult()> fn) {
    return thread->GetMsgQueue()->Send(new FnMsg(std::move(fn)));
}

// Holds `thread` inside one message while `names` are posted to it, one message per character
// (the first schedules a zero-delay timer), then lets it go. `trace` gets the order they ran in,
// 'T' where the timer fired.
inline void TraceMessagesAndDueTimer(CThreadWrapper* thread, const std::string& names,
                                     std::string& trace) {
    struct Sink : CTimerWrapperSink {
        std::string* trace = nullptr;
        void OnTimer(CTimerWrapper*) override { *trace += 'T'; }
    } sink;
    sink.trace = &trace;  // written on `thread` only until `done`
    CTimerWrapper timer;
    oxla_testing::BoundedEvent running, release, done;
    CMsgQueueBase* queue = thread->GetMsgQueue();
    ASSERT_EQ(queue->Post(new FnMsg([&] {
        running.Signal();
        release.WaitFor(1, "the test to let the holding message go");
        return QV_OK;
    })),
              QV_OK);
    running.WaitFor(1, "the holding message to run");
    for (char name : names) {
        ASSERT_EQ(queue->Post(new FnMsg([&, name] {
            trace += name;
            if (name == names.front()) {  // due at once: fires at the next timer check
                EXPECT_EQ(timer.Schedule(&sink, CTimeValueWrapper::s_zero, 1), QV_OK);
            }
            if (name == names.back()) {
                done.Signal();
            }
            return QV_OK;
        })),
                  QV_OK);
    }
    release.Signal();
    done.WaitFor(1, "the last traced message to run");
}

// Lets deferred deletions finish on `threads`: objects deleted by a zero-delay timer may release
// others from inside that timer pass, which fire only once the clock moved on. Each round moves
// the clock on inside a message of the thread itself, so that the pass after it sees the new
// time.
inline void DrainDeferred(const std::vector<CThreadWrapper*>& threads, int rounds = 3) {
    for (int i = 0; i < rounds; ++i) {
        for (CThreadWrapper* thread : threads) {
            RunOn(thread, [] {
                ManualClock::Advance(1);
                return QV_OK;
            });
        }
    }
}

// Test builds abort on an owner-thread violation; within this scope they behave as a release
// build does (the call is refused and reported through the sink), so a test can check that.
class ScopedRefuseOwnerViolations {
public:
    ScopedRefuseOwnerViolations() {
        threadcheck::SetViolationModeForTesting(threadcheck::ViolationMode::kLogAndRefuse);
    }
    ~ScopedRefuseOwnerViolations() {
        threadcheck::SetViolationModeForTesting(threadcheck::ViolationMode::kAbort);
    }
    ScopedRefuseOwnerViolations(const ScopedRefuseOwnerViolations&) = delete;
    ScopedRefuseOwnerViolations& operator=(const ScopedRefuseOwnerViolations&) = delete;
};

class TpTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = std::make_unique<oxla_testing::TempDir>("player_tp_test");
        setenv("XDG_DATA_HOME", m_folder->Path().c_str(), 1);
        CConfigReader::SetProcRunHomeForTesting(m_folder->Path().c_str());
        CLogWrapper::SetExitSleepForTesting([](uint32_t) {});
        ManualClock::Install();
        log.Install();
    }
    void TearDown() override {
        CThreadManager::Destroy();
        CThreadManager::SetNetworkThreadNumForTesting(1);
        log.Uninstall();
        ManualClock::Uninstall();
        m_folder.reset();
    }

    LogCapture log;

private:
    std::unique_ptr<oxla_testing::TempDir> m_folder;
};

// TpTest with the thread manager and its default network thread at hand.
class TpNetworkTest : public TpTest {
protected:
    void SetUp() override {
        TpTest::SetUp();
        manager = CThreadManager::Instance();
        ASSERT_NE(manager, nullptr);
        network = manager->GetDefaultNetworkThread();
    }
    QvResult OnNetwork(std::function<QvResult()> fn) { return RunOn(network, std::move(fn)); }
    // The end of a test's client of the network thread: disconnected and released there (when
    // there is one), then the thread's deferred deletions run.
    template <class Client>
    void CloseOnNetwork(CQvRefPtr<Client>& client) {
        if (client) {
            OnNetwork([&] {
                client->Disconnect(0);
                client.Reset();
                return QV_OK;
            });
        }
        DrainDeferred({network});
    }

    CThreadManager* manager = nullptr;
    CThreadWrapper* network = nullptr;
};

}  // namespace tptest
