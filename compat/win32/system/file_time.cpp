// File times and system times: civil-calendar arithmetic of our own (no time_t range
// limits), local offsets from localtime_r, the clock through the system-call table.
#include "win32/file_time.h"

#include <time.h>

#include <cstdint>

#include "native_path.h"
#include "win32/system_calls.h"

namespace {

// 10^7 ticks of 100 ns per second × 86400 seconds.
constexpr ULONGLONG kTicksPerDay = 864000000000ULL;
// The largest count with the top bit clear. Conversions refuse anything above it.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;
// Days from 1601-01-01 to 1970-01-01.
constexpr long long kDaysFrom1601To1970 = 134774;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
    // Counts each year from 1 March, so a leap day falls at the year's end. January and February
    // belong to the previous year, e.g. 2024-02-29 is handled as day 365 of year 2023.
    y -= m <= 2;
    // Floors the division for negative years. Each 400-year era holds exactly 146097 days.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year. For February (index 11), (153·11+2)/5 = 337, which is the day
    // count from 1 March to 1 February.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from 0000-03-01 to 1970-01-01.
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of DaysFromCivil: z is a day count relative to 1970-01-01, which may be negative. It
// writes the date into y, m and d.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Removes the extra leap days at the 4-, 100- and 400-year points before dividing by 365.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Moves January and February back into their civil year.
    y += m <= 2;
}

bool IsLeapYear(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1–12 because it indexes the table. SystemTimeToFileTime checks the month before it
    // calls this.
    return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    if (fileTime == nullptr) {
        return;
    }
    timespec now{};
    // The clock is read through the system-call table so tests can fix it. now starts at zero, so
    // a clock that writes nothing gives 1970-01-01.
    win32::CurrentSystemCalls().clockGetTime(CLOCK_REALTIME, &now);
    *fileTime = win32::FileTimeFromTicks(win32::FileTimeTicksFromTimespec(now));
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
    if (fileTime == nullptr || systemTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG ticks = win32::TicksFromFileTime(*fileTime);
    if (ticks > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Whole days since 1601-01-01 and the ticks left within that day.
    const auto days = static_cast<long long>(ticks / kTicksPerDay);
    const ULONGLONG inDay = ticks % kTicksPerDay;
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    // CivilFromDays counts from 1970, so the 1601-based day count is moved by 134774 days.
    CivilFromDays(days - kDaysFrom1601To1970, year, month, day);
    systemTime->wYear = static_cast<WORD>(year);
    systemTime->wMonth = static_cast<WORD>(month);
    systemTime->wDay = static_cast<WORD>(day);
    // Day 0 gives (0+1)%7 = 1 (Monday), and Sunday comes out as 0.
    systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
    systemTime->wHour = static_cast<WORD>(inDay / (3600 * win32::kTicksPerSecond));
    systemTime->wMinute = static_cast<WORD>(inDay / (60 * win32::kTicksPerSecond) % 60);
    systemTime->wSecond = static_cast<WORD>(inDay / win32::kTicksPerSecond % 60);
    // 10000 ticks make one millisecond. Anything finer is dropped.
    systemTime->wMilliseconds = static_cast<WORD>(inDay / 10000 % 1000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime) {
    if (systemTime == nullptr || fileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    // The || operator stops early, so DaysInMonth is only called with a month already known to be
    // 1–12. wDayOfWeek is never read.
    if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
        t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 ||
        t.wSecond > 59 || t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // DaysFromCivil counts from 1970; adding 134774 makes the count start at 1601.
    const long long days = DaysFromCivil(t.wYear, t.wMonth, t.wDay) + kDaysFrom1601To1970;
    const ULONGLONG ticks =
        static_cast<ULONGLONG>(days) * kTicksPerDay +
        (t.wHour * 3600ULL + t.wMinute * 60ULL + t.wSecond) * win32::kTicksPerSecond +
        t.wMilliseconds * 10000ULL;
    *fileTime = win32::FileTimeFromTicks(ticks);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (fileTime == nullptr || localFileTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const ULONGLONG ticks = win32::TicksFromFileTime(*fileTime);
    if (ticks > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Seconds since 1970 for localtime_r. This is negative for earlier instants.
    const time_t seconds = static_cast<time_t>(ticks / win32::kTicksPerSecond) -
                           static_cast<time_t>(win32::kSecondsFrom1601To1970);
    tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // tm_gmtoff is in seconds east of UTC, so EST's −18000 s becomes −1.8·10^11 ticks.
    const long long shift =
        static_cast<long long>(local.tm_gmtoff) * static_cast<long long>(win32::kTicksPerSecond);
    const auto signedTicks = static_cast<long long>(ticks);
    // Keeps the shifted result within 0..kMaxFileTime. Both bounds are tested without doing the
    // addition that could overflow.
    if ((shift < 0 && signedTicks < -shift) ||
        (shift > 0 && signedTicks > static_cast<long long>(kMaxFileTime) - shift)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *localFileTime = win32::FileTimeFromTicks(static_cast<ULONGLONG>(signedTicks + shift));
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* systemTime) {
    if (systemTime == nullptr) {
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, systemTime);
}

void GetLocalTime(SYSTEMTIME* systemTime) {
    if (systemTime == nullptr) {
        return;
    }
    FILETIME now;
    FILETIME local;
    GetSystemTimeAsFileTime(&now);
    if (!FileTimeToLocalFileTime(&now, &local)) {
        // If the local conversion fails, the UTC time is used instead.
        local = now;
    }
    FileTimeToSystemTime(&local, systemTime);
}
