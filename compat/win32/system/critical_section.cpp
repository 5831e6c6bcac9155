// Critical sections over recursive pthread mutexes.
#include "win32/critical_section.h"

#include <cstdlib>

#include "win32/last_error.h"

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    // Windows raises an exception when it cannot create the section; a lock that does not
    // lock is worse than stopping.
    if (!InitializeCriticalSectionAndSpinCount(section, 0)) {
        std::abort();
    }
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD /*spinCount*/) {
    if (section == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    pthread_mutexattr_t attributes;
    int err = pthread_mutexattr_init(&attributes);
    if (err == 0) {
        err = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
        if (err == 0) {
            err = pthread_mutex_init(&section->mutex, &attributes);
        }
        pthread_mutexattr_destroy(&attributes);
    }
    if (err != 0) {
        win32::SetLastErrorFromErrno(err);
        return FALSE;
    }
    return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(&section->mutex);
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
    return pthread_mutex_trylock(&section->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(&section->mutex);
}
