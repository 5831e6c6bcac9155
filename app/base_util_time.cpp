// Time values: microseconds since 1601-01-01 UTC.
#include <limits>

#include "base_util.h"
#include "win32/file_time.h"

namespace {

// Microseconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kMicrosecondsFrom1601To1970 = 11644473600000000LL;

}  // namespace

int64_t TimeNowMicroseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME splits a count of 100-nanosecond ticks since 1601 into two 32-bit halves. Joining
    // them and dividing by 10 gives microseconds, and the integer division drops leftover ticks:
    // 123456789 ns past a second becomes 123456 µs.
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(ticks / 10);
}

TimeStruct TimeToTimeStruct(int64_t time, bool local) {
    TimeStruct fields;
    // A negative value has no file time; one beyond 2^63 / 10 none that fits.
    if (time < 0 || time > std::numeric_limits<int64_t>::max() / 10) {
        // Returns the default-constructed fields, which the tests print as all zeros.
        return fields;
    }
    // Converts back to 100-ns ticks, so 1 µs becomes 10 ticks. The range check above keeps this
    // product within int64.
    const auto ticks = static_cast<uint64_t>(time) * 10;
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (local) {
        FILETIME localTime;
        // The shift to local time can fail, for example when UTC-5 would put time 0 before 1601.
        // The caller then gets the empty fields.
        if (!FileTimeToLocalFileTime(&fileTime, &localTime)) {
            return fields;
        }
        fileTime = localTime;
    }
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&fileTime, &st)) {
        return fields;
    }
    fields.year = st.wYear;
    fields.month = st.wMonth;
    fields.dayOfWeek = st.wDayOfWeek;
    fields.day = st.wDay;
    fields.hour = st.wHour;
    fields.minute = st.wMinute;
    fields.second = st.wSecond;
    fields.millisecond = st.wMilliseconds;
    return fields;
}

int64_t TimeFromTimeT(int64_t seconds) {
    // 0 stays 0, the "no time" value, instead of being read as 1970. Any other value is shifted: 1
    // gives 1000000 + 11644473600000000 = 11644473601000000.
    if (seconds == 0) {
        return 0;
    }
    int64_t micro = 0;
    int64_t result = 0;
    // Either overflow, such as INT64_MAX or INT64_MIN seconds, yields the same 0 "no time" value.
    if (__builtin_mul_overflow(seconds, int64_t{1000000}, &micro) ||
        __builtin_add_overflow(micro, kMicrosecondsFrom1601To1970, &result)) {
        return 0;
    }
    return result;
}
