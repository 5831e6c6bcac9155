// CRelativeTimeStamp: a process-wide millisecond stamp that a caller may
// re-root, and the millisecond tick counted from a base the program sets.
// Any thread may read and re-root the stamp; Instance is first called from one
// thread. The instance is owned by the class (DestroyInstance frees it).
#pragma once

#include <cstdint>
#include <mutex>

#include "qvbase/qvbase_export.h"

class QVBASE_API CRelativeTimeStamp {
public:
    // Root 0 at the current tick.
    CRelativeTimeStamp();
    ~CRelativeTimeStamp();
    CRelativeTimeStamp(const CRelativeTimeStamp&) = delete;
    // Copies the root and the tick it was set at.
    CRelativeTimeStamp& operator=(const CRelativeTimeStamp& other);

    // Created on first use; null when memory runs out.
    static CRelativeTimeStamp* Instance();
    static void DestroyInstance();

    // From now on the stamp counts on from `root`.
    void SetRootTimestamp(int32_t root);
    // Root + milliseconds since the rooting, in 32-bit unsigned arithmetic.
    // The first reading after the tick wraps re-roots at that reading, less one.
    uint32_t GetRelativeTimeStamp();

    static CRelativeTimeStamp* s_instance;

private:
    mutable std::mutex m_lock;      // guards the two fields below
    int32_t m_nRootTimeStamp = 0;   // the stamp at the last rooting
    uint32_t m_dwSetTimeStamp = 0;  // the tick count at the last rooting
};

// Stores the current GetTimeOfDay in milliseconds as the base of get_tick_count.
QVBASE_EXTERN_C QVBASE_API void ResetTickCountBase();
// Milliseconds since the base (0 before ResetTickCountBase), modulo 2^32.
QVBASE_EXTERN_C QVBASE_API uint32_t get_tick_count();
