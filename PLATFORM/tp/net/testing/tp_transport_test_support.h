// Test-only sinks of PLATFORM/tp (internal to the folder's tests): a transport sink and a
// connect/accept sink that record what they hear, from any thread, and let the test thread wait
// for it. Every wait is bounded and names what it waited for: a wait that runs out records a test
// failure and returns false. A recorded transport carries one reference, released by Clear or the
// destructor (on the thread that calls them: release on a thread whose loop runs).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvbase/qvrefptr.h"
#include "oxla_testing/bounded_wait.h"

#include "tp/net/tpinterface.h"
#include "tp/core/utilobj.h"

namespace tptest {

class RecordingTransportSink : public ITransportSink {
public:
    void OnReceive(CDataPackage& data, ITransport* transport) override {
        const CStringWrapper bytes = data.FlattenPackage();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(bytes.data(), bytes.length());
            m_threadId = tp::GetCurrentThreadId();
            m_trace += 'R';
            m_changed.notify_all();
        }
        if (onReceive) {
            onReceive(transport);
        }
    }
    void OnSend(ITransport* transport) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sends;
            m_threadId = tp::GetCurrentThreadId();
            m_trace += 'S';
            m_changed.notify_all();
        }
        if (onSend) {
            onSend(transport);
        }
    }
    void OnDisconnect(QvResult reason, ITransport*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reasons.push_back(reason);
        m_threadId = tp::GetCurrentThreadId();
        m_trace += 'D';
        m_changed.notify_all();
    }

    // A bulk transfer names a longer bound of its own.
    bool WaitForBytes(size_t count,
                      std::chrono::milliseconds bound = oxla_testing::kLocalWaitBound) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return Bounded(
            lock, [&] { return m_received.size() >= count; },
            std::to_string(count) + " received bytes", bound);
    }
    bool WaitForSends(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return Bounded(
            lock, [&] { return m_sends >= count; }, std::to_string(count) + " OnSend calls");
    }
    bool WaitForDisconnects(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return Bounded(
            lock, [&] { return m_reasons.size() >= count; },
            std::to_string(count) + " OnDisconnect calls");
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int Sends() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sends;
    }
    std::vector<QvResult> Reasons() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reasons;
    }
    uint32_t ThreadId() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threadId;
    }
    std::string Trace() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_trace;
    }

    std::function<void(ITransport*)> onReceive;
    std::function<void(ITransport*)> onSend;

private:
    template <class Pred>
    bool Bounded(std::unique_lock<std::mutex>& lock, Pred done, const std::string& what,
                 std::chrono::milliseconds bound = oxla_testing::kLocalWaitBound) {
        if (m_changed.wait_for(lock, bound, done)) {
            return true;
        }
        ADD_FAILURE() << "timed out waiting for " << what << " (received " << m_received.size()
                      << " bytes; events " << m_trace << ")";
        return false;
    }

    std::mutex m_mutex;  // guards the fields below
    std::condition_variable m_changed;
    std::string m_received;
    std::string m_trace;
    int m_sends = 0;
    std::vector<QvResult> m_reasons;
    uint32_t m_threadId = 0;
};

class RecordingConnectSink : public IAcceptorConnectorSink {
public:
    struct Indication {
        QvResult result;
        ITransport* transport;  // or null; held by the sink until Clear
        IAcceptorConnectorId* maker;
        uint32_t threadId;
    };

    ~RecordingConnectSink() override { Clear(); }

    void OnConnectIndication(QvResult result, ITransport* transport,
                             IAcceptorConnectorId* maker) override {
        CQvRefPtr<ITransport> hold(transport);
        if (onIndication) {
            onIndication(result, transport);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_indications.push_back(Indication{result, transport, maker, tp::GetCurrentThreadId()});
        m_holds.push_back(std::move(hold));
        m_changed.notify_all();
    }

    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_changed.wait_for(lock, oxla_testing::kLocalWaitBound,
                               [&] { return m_indications.size() >= count; })) {
            return true;
        }
        ADD_FAILURE() << "timed out waiting for " << count << " connect indications (have "
                      << m_indications.size() << ")";
        return false;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_indications.size();
    }
    Indication At(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_indications.at(i);
    }
    // Releases the recorded transports on the calling thread.
    void Clear() {
        std::vector<CQvRefPtr<ITransport>> holds;  // released as it goes, outside the lock
        std::lock_guard<std::mutex> lock(m_mutex);
        m_indications.clear();
        holds.swap(m_holds);
    }

    // Runs inside the indication, on its thread (e.g. to open the transport).
    std::function<void(QvResult, ITransport*)> onIndication;

private:
    std::mutex m_mutex;  // guards m_indications and m_holds
    std::condition_variable m_changed;
    std::vector<Indication> m_indications;
    std::vector<CQvRefPtr<ITransport>> m_holds;  // the indications' transports (or nulls)
};

}  // namespace tptest
