#include "tp/session/sessionclock.h"

#include "qvbase/logwrapper.h"
#include "qvbase/timevalue.h"
#include "tp/core/timerwrapper.h"

namespace tpsession {

namespace {

class CRealTimer : public ISessionTimer, public CTimerWrapperSink {
public:
    explicit CRealTimer(std::function<void()> fire) : m_fire(std::move(fire)) {}
    void Start(uint32_t periodMs, bool repeat) override {
        const CTimeValueWrapper interval(static_cast<int64_t>(periodMs / 1000),
                                         static_cast<int32_t>(periodMs % 1000) * 1000);
        const QvResult rv = m_timer.Schedule(this, interval, repeat ? 0 : 1);
        if (rv != QV_OK && rv != QV_ERROR_FOUND) {
            QV_LOG(QV_LOG_WARN, "CRealTimer::Start, Schedule() failed! rv=" << rv << " this=" << this);
        }
    }
    void Stop() override { m_timer.Cancel(); }
    void Unbind() override { m_timer.Unbind(); }
    bool IsRunning() const override { return m_timer.IsScheduled(); }
    void OnTimer(CTimerWrapper*) override { m_fire(); }

private:
    std::function<void()> m_fire;
    CTimerWrapper m_timer;
};

class CRealClock : public ISessionClock {
public:
    uint32_t NowMs() override { return CTimeValueWrapper::GetTickCount(); }
    std::unique_ptr<ISessionTimer> NewTimer(std::function<void()> fire) override {
        return std::make_unique<CRealTimer>(std::move(fire));
    }
    void DeleteLater(CTimerDeleteT* object) override {
        const QvResult rv = object->Launch();
        if (rv == QV_ERROR_NULL_POINTER) {
            // No timer queue on this thread: nothing would ever run the deletion.
            QV_LOG(QV_LOG_ERROR, "CRealClock::DeleteLater, no timer queue, object=" << object);
        }
    }
};

}  // namespace

ISessionClock* RealSessionClock() {
    static CRealClock clock;
    return &clock;
}

}  // namespace tpsession
