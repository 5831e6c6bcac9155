// Windows file times (100 ns units since 1601-01-01 UTC) and system times on Linux: the
// clock, conversions between the two, and local time from the TZ rules. Any thread.
// Failures return FALSE and set ERROR_INVALID_PARAMETER.
#pragma once

#include "win32/last_error.h"
#include "win32/types.h"

// clock_gettime(CLOCK_REALTIME) as a file time.
void GetSystemTimeAsFileTime(FILETIME* fileTime);

// Fails for file times of 2^63 and above, as on Windows.
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);

// Fails for fields out of range (year 1601-30827, month 1-12, day within the month,
// hour 0-23, minute and second 0-59, millisecond 0-999); wDayOfWeek is ignored.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);

// Adds the local offset from UTC in force at that instant (the TZ rules, daylight saving
// included). Windows applies today's offset to every instant instead, which shifts
// summer times read in winter by an hour; the instant's own offset is what the client's
// callers mean.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);

// The current time, UTC and local.
void GetSystemTime(SYSTEMTIME* systemTime);
void GetLocalTime(SYSTEMTIME* systemTime);
