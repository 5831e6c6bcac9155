// The time a session lives by: a millisecond tick, timers, and the deferred deletion of a
// released session. The real clock reads the platform tick and arms timers of the calling
// platform thread; tests put a virtual clock in its place and move time themselves. A clock is
// used on the session's thread; it outlives every session made with it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CTimerDeleteT;

namespace tpsession {

class ISessionTimer {
public:
    virtual ~ISessionTimer() = default;
    // (Re)arms the timer: fires after `periodMs`, and again every `periodMs` when `repeat`.
    virtual void Start(uint32_t periodMs, bool repeat) = 0;
    // Idempotent.
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    // Stops the timer and frees it to be started on another thread.
    virtual void Unbind() = 0;
};

class ISessionClock {
public:
    virtual ~ISessionClock() = default;
    virtual uint32_t NowMs() = 0;
    // A stopped timer that calls `fire` on the session's thread.
    virtual std::unique_ptr<ISessionTimer> NewTimer(std::function<void()> fire) = 0;
    // Deletes `object` later on the calling thread, never inside the current call.
    virtual void DeleteLater(CTimerDeleteT* object) = 0;
};

// The platform's clock (process-wide, any platform thread).
ISessionClock* RealSessionClock();

// Wrap-safe comparison of 32-bit ticks and sequence numbers (serial arithmetic): true when `a`
// comes before `b`, i.e. b - a is in 1 .. 2^31 - 1.
inline bool SerialBefore(uint32_t a, uint32_t b) {
    const uint32_t d = b - a;
    return d != 0 && d < 0x80000000u;
}

}  // namespace tpsession
