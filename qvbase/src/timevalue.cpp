#include "qvbase/timevalue.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <limits>
#include "tickcount_internal.h"

// Constant-initialised, so other libraries' static constructors may use them.
constinit const CTimeValueWrapper CTimeValueWrapper::s_zero(0, 0);
constinit const CTimeValueWrapper CTimeValueWrapper::s_max(2147483647, 999999);

namespace {

uint32_t MonotonicTick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

std::atomic<CTimeValueWrapper::TickSourceForTesting> g_tickSource{&MonotonicTick};

// The last reading of GetTimeOfDay in 64-bit milliseconds: the wrap count in the
// high half, the reference tick in the low half. One word, so that a reader
// updates both at once with a compare-exchange. 0 before the first reading:
// any tick is then at or above the reference, so the first one counts no wrap.
std::atomic<uint64_t> g_lastReading{0};

}  // namespace

CTimeValueWrapper::CTimeValueWrapper(double seconds) {
    if (std::isnan(seconds)) {
        return;
    }
    const double limit = static_cast<double>(kMaxDoubleSeconds);
    if (seconds >= limit) {
        Set(kMaxDoubleSeconds, 0);
        return;
    }
    if (seconds <= -limit) {
        Set(-kMaxDoubleSeconds, 0);
        return;
    }
    const double whole = std::trunc(seconds);
    Set(static_cast<int64_t>(whole), static_cast<int32_t>((seconds - whole) * kUsecPerSec));
}

int64_t CTimeValueWrapper::GetTotalInMsec() const {
    int64_t ms = 0;
    if (__builtin_mul_overflow(m_lSec, int64_t{1000}, &ms) ||
        __builtin_add_overflow(ms, m_lUsec / 1000, &ms)) {
        return m_lSec < 0 ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
    }
    return ms;
}

uint32_t CTimeValueWrapper::GetTickCount() {
    return g_tickSource.load(std::memory_order_acquire)();
}

CTimeValueWrapper CTimeValueWrapper::GetTimeOfDay() {
    // The reference follows every reading, so each wrap is seen by the first
    // reading after it. The tick is read after loading the last reading and read
    // again when another thread got in first: a reading taken before another
    // thread's store would look lower than its reference and count a false wrap.
    uint64_t last = g_lastReading.load(std::memory_order_acquire);
    uint64_t now = 0;
    do {
        const uint32_t tick = GetTickCount();
        uint64_t wraps = last >> 32;
        if (tick < static_cast<uint32_t>(last)) {
            ++wraps;
        }
        now = (wraps << 32) | tick;
    } while (!g_lastReading.compare_exchange_weak(last, now, std::memory_order_acq_rel,
                                                  std::memory_order_acquire));
    const uint64_t seconds = now / 1000u;
    const uint64_t microseconds = (now % 1000u) * 1000u;
    return CTimeValueWrapper(static_cast<int64_t>(seconds), static_cast<int32_t>(microseconds));
}

void CTimeValueWrapper::SetTickSourceForTesting(TickSourceForTesting source) {
    g_tickSource.store(source != nullptr ? source : &MonotonicTick, std::memory_order_release);
    g_lastReading.store(0, std::memory_order_release);
    // A new tick source is a new clock: a base taken on the previous one means nothing on it.
    qvbase_internal::ForgetTickCountBase();
}

void CTimeValueWrapper::ResetTickSourceForTesting() {
    SetTickSourceForTesting(nullptr);
}
