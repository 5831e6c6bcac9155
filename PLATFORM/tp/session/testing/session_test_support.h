// Test-only pieces of the session layer (internal to its tests): a virtual clock whose timers
// fire when the test moves time, a transport that records what a session sends and can be
// driven by hand, and a connector/acceptor stand-in that records the results sessions report.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "tp/session/sessionclock.h"
#include "tp/session/tpends.h"
#include "tp/core/timerwrapper.h"

namespace tpsession::test {

class VirtualClock : public ISessionClock {
public:
    ~VirtualClock() override { RunDeletes(); }

    uint32_t NowMs() override { return m_now; }
    std::unique_ptr<ISessionTimer> NewTimer(std::function<void()> fire) override {
        auto timer = std::make_unique<Timer>(this, std::move(fire));
        return timer;
    }
    void DeleteLater(CTimerDeleteT* object) override { m_deletes.push_back(object); }

    // Moves time on by `ms`, firing every due timer in time order.
    void Advance(uint32_t ms) {
        const uint32_t end = m_now + ms;
        for (;;) {
            Timer* next = nullptr;
            for (Timer* timer : m_timers) {
                if (timer->running && !SerialBefore(end, timer->due) &&
                    (next == nullptr || SerialBefore(timer->due, next->due))) {
                    next = timer;
                }
            }
            if (next == nullptr) {
                break;
            }
            m_now = next->due;
            if (next->repeat) {
                next->due += next->period;
            } else {
                next->running = false;
            }
            next->fire();
            RunDeletes();
        }
        m_now = end;
        RunDeletes();
    }
    void RunDeletes() {
        while (!m_deletes.empty()) {
            CTimerDeleteT* object = m_deletes.front();
            m_deletes.erase(m_deletes.begin());
            delete object;
        }
    }

private:
    struct Timer : ISessionTimer {
        Timer(VirtualClock* clock, std::function<void()> f) : owner(clock), fire(std::move(f)) {
            owner->m_timers.push_back(this);
        }
        ~Timer() override {
            auto& all = owner->m_timers;
            all.erase(std::remove(all.begin(), all.end(), this), all.end());
        }
        void Start(uint32_t ms, bool rep) override {
            running = true;
            period = ms;
            repeat = rep;
            due = owner->m_now + ms;
        }
        void Stop() override { running = false; }
        bool IsRunning() const override { return running; }
        void Unbind() override { running = false; }

        VirtualClock* owner;
        std::function<void()> fire;
        bool running = false;
        bool repeat = false;
        uint32_t period = 0;
        uint32_t due = 0;
    };

    uint32_t m_now = 5000;
    std::vector<Timer*> m_timers;
    std::vector<CTimerDeleteT*> m_deletes;
};

// A transport whose sends are recorded (one string per SendData) and whose sink the test calls.
class FakeTransport : public ITransport {
public:
    int32_t AddReference() override { return ++refs; }
    int32_t ReleaseReference() override { return --refs; }
    QvResult Open(ITransportSink* s) override {
        sink = s;
        return QV_OK;
    }
    ITransportSink* GetSink() override { return sink; }
    QvResult SendData(CDataPackage& data) override {
        const uint32_t length = data.GetPackageLength();
        uint32_t take = std::min(length, accept);
        std::string bytes(record ? take : 0, '\0');
        data.Read(record ? bytes.data() : nullptr, take);
        if (take != 0 && record) {
            sent.push_back(bytes);
            if (onSend) {
                onSend(bytes);
            }
        }
        return take == length ? QV_OK : QV_ERROR_PARTIAL_DATA;
    }
    QvResult SendDataByUDP(CDataPackage& data, void*, int32_t) override { return SendData(data); }
    QvResult SetOption(uint32_t, void*) override { return QV_ERROR_INVALID_ARG; }
    QvResult GetOption(uint32_t, void*) override { return QV_ERROR_INVALID_ARG; }
    QvResult Disconnect(QvResult reason) override {
        disconnects.push_back(reason);
        return QV_OK;
    }

    // Feeds bytes to the session as the network would.
    void Deliver(const std::string& bytes) {
        CDataPackage package(static_cast<uint32_t>(bytes.size()), const_cast<char*>(bytes.data()),
                             0, static_cast<uint32_t>(bytes.size()));
        sink->OnReceive(package, this);
    }
    std::string AllSent() const {
        std::string all;
        for (const std::string& s : sent) {
            all += s;
        }
        return all;
    }

    int32_t refs = 0;
    ITransportSink* sink = nullptr;
    uint32_t accept = 0xFFFFFFFF;  // bytes taken per SendData
    bool record = true;            // false: sends are taken and forgotten
    std::vector<std::string> sent;
    std::vector<QvResult> disconnects;
    std::function<void(const std::string&)> onSend;
};

// Records the results sessions report, as the session connector or acceptor would hear them.
class RecordingMaker : public ISessionMaker, public IAcceptorConnectorId {
public:
    int32_t AddReference() override { return ++refs; }
    int32_t ReleaseReference() override { return --refs; }
    int IsConnector() override { return 1; }
    IAcceptorConnectorId* MakerId() override { return this; }
    void OnSessionResult(QvResult result, ITransport* session) override {
        results.push_back(result);
        if (session != nullptr) {
            sessions.emplace_back(session);
        }
    }
    void ReleaseSessions() { sessions.clear(); }

    int32_t refs = 0;
    std::vector<QvResult> results;
    std::vector<CQvRefPtr<ITransport>> sessions;  // let go by ReleaseSessions
};

// A user sink that keeps what it hears.
class UserSink : public ITransportSink {
public:
    void OnReceive(CDataPackage& data, ITransport*) override {
        messages.push_back(data.FlattenPackage().str());
    }
    void OnSend(ITransport*) override { ++sends; }
    void OnDisconnect(QvResult reason, ITransport*) override { reasons.push_back(reason); }

    std::vector<std::string> messages;
    int sends = 0;
    std::vector<QvResult> reasons;
};

}  // namespace tpsession::test
