// CTimeValueWrapper: a time value or duration in seconds and microseconds, and
// the kit's monotonic clock (a 32-bit millisecond tick extended past its wrap).
// Values are plain data for any thread; GetTimeOfDay may be called from any thread.
#pragma once

#include <cstdint>

#include "qvbase/qvbase_export.h"

class QVBASE_API CTimeValueWrapper {
public:
    // The largest and smallest seconds a value built from a double keeps.
    static constexpr int64_t kMaxDoubleSeconds = int64_t{1} << 62;

    constexpr CTimeValueWrapper() = default;
    // Normalised on construction: (0 s, 2500000 µs) becomes (2 s, 500000 µs).
    constexpr CTimeValueWrapper(int64_t seconds, int32_t microseconds)
        : m_lSec(seconds), m_lUsec(microseconds) {
        Normalize();
    }
    // Whole seconds plus the fraction as microseconds. NaN gives 0; values
    // beyond ±kMaxDoubleSeconds are clamped there.
    explicit CTimeValueWrapper(double seconds);

    void Set(int64_t seconds, int32_t microseconds) {
        m_lSec = seconds;
        m_lUsec = microseconds;
        Normalize();
    }
    constexpr int64_t GetSec() const { return m_lSec; }
    constexpr int32_t GetUsec() const { return m_lUsec; }
    // Seconds × 1000 + microseconds ÷ 1000, saturated at the 64-bit limits.
    int64_t GetTotalInMsec() const;

    friend constexpr bool operator==(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return a.m_lSec == b.m_lSec && a.m_lUsec == b.m_lUsec;
    }
    friend constexpr bool operator!=(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return !(a == b);
    }
    friend constexpr bool operator<(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return a.m_lSec < b.m_lSec || (a.m_lSec == b.m_lSec && a.m_lUsec < b.m_lUsec);
    }
    friend constexpr bool operator>(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return b < a;
    }
    friend constexpr bool operator<=(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return !(b < a);
    }
    friend constexpr bool operator>=(const CTimeValueWrapper& a, const CTimeValueWrapper& b) {
        return !(a < b);
    }
    // Seconds wrap round at the 64-bit limits instead of overflowing.
    friend constexpr CTimeValueWrapper operator+(const CTimeValueWrapper& a,
                                                 const CTimeValueWrapper& b) {
        return CTimeValueWrapper(WrapAdd(a.m_lSec, b.m_lSec), a.m_lUsec + b.m_lUsec);
    }
    friend constexpr CTimeValueWrapper operator-(const CTimeValueWrapper& a,
                                                 const CTimeValueWrapper& b) {
        return CTimeValueWrapper(WrapSub(a.m_lSec, b.m_lSec), a.m_lUsec - b.m_lUsec);
    }
    CTimeValueWrapper& operator+=(const CTimeValueWrapper& other) { return *this = *this + other; }
    CTimeValueWrapper& operator-=(const CTimeValueWrapper& other) { return *this = *this - other; }

    // Milliseconds since an unspecified start (the system's boot), extended to
    // 64 bits by counting the wraps of the 32-bit tick. Never goes back as long
    // as the clock is read at least once every 49.7 days.
    static CTimeValueWrapper GetTimeOfDay();
    // The raw 32-bit millisecond tick (CLOCK_MONOTONIC unless a test replaced it).
    static uint32_t GetTickCount();

    // Replaces the tick source (null restores the default) and forgets the
    // wraps counted so far, so GetTimeOfDay starts over from the next reading.
    using TickSourceForTesting = uint32_t (*)();
    static void SetTickSourceForTesting(TickSourceForTesting source);
    static void ResetTickSourceForTesting();

    static const CTimeValueWrapper s_zero;  // 0 s, 0 µs
    static const CTimeValueWrapper s_max;   // 2147483647 s, 999999 µs: wait without limit

private:
    static constexpr int32_t kUsecPerSec = 1000000;

    static constexpr int64_t WrapAdd(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    }
    static constexpr int64_t WrapSub(int64_t a, int64_t b) {
        return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    }

    // Brings the microseconds within ±999999 with the sign of the seconds.
    constexpr void Normalize() {
        // (1) Whole seconds out of the microseconds (the same as one per round).
        m_lSec = WrapAdd(m_lSec, m_lUsec / kUsecPerSec);
        m_lUsec %= kUsecPerSec;
        if (m_lSec > 0 && m_lUsec < 0) {  // (2)
            m_lUsec += kUsecPerSec;
            --m_lSec;
        } else if (m_lSec < 0 && m_lUsec > 0) {  // (3)
            m_lUsec -= kUsecPerSec;
            ++m_lSec;
        }
        // (4) With 0 seconds the microseconds keep their sign.
    }

    int64_t m_lSec = 0;
    int32_t m_lUsec = 0;
};
