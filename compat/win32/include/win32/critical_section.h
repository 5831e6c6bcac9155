// Windows critical sections on Linux: a recursive pthread mutex, so that the owning thread
// may enter again and must leave as often. Any thread; the caller owns the structure and
// must initialise it before use and delete it after the last use.
#pragma once

#include <pthread.h>

#include "win32/types.h"

struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
// The spin count has no effect: a futex-based mutex already spins briefly. FALSE when the
// mutex cannot be created.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION section);
// TRUE when the section was entered (free, or already held by this thread).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
