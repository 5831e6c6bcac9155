/*
 * Provides two pthread mutex wrappers and a table of exchange-add routines for the reference
 * counters. Both wrappers set up a recursive pthread mutex. CRecursiveMutexWrapper also keeps its
 * own nesting count, so the mutex stays held once while its owner nests. InitFunctions fills the
 * table from the online processor count, and Call dispatches by slot, answering -1 for a bad index
 * or a slot still null.
 */
#include "qvbase/referencecontrol.h"

#include <unistd.h>

IReferenceControl::~IReferenceControl() = default;

namespace {

void InitRecursiveSection(pthread_mutex_t* cs) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(cs, &attr);
    pthread_mutexattr_destroy(&attr);
}

int32_t NotImplemented(int32_t*, int32_t) { return -1; }

// One processor: no other processor can interleave, so a plain add will do.
int32_t PlainExchangeAdd(int32_t* target, int32_t value) {
    // The add runs in uint32_t, so it wraps modulo 2^32 instead of overflowing a signed int; like
    // the locked form, it returns the old value.
    int32_t previous = *target;
    *target = static_cast<int32_t>(static_cast<uint32_t>(previous) + static_cast<uint32_t>(value));
    return previous;
}

int32_t LockedExchangeAdd(int32_t* target, int32_t value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}

}  // namespace

CMutexWrapper::CMutexWrapper() { InitRecursiveSection(&m_cs); }
CMutexWrapper::~CMutexWrapper() { pthread_mutex_destroy(&m_cs); }
void CMutexWrapper::Lock() { pthread_mutex_lock(&m_cs); }
void CMutexWrapper::Unlock() { pthread_mutex_unlock(&m_cs); }

CRecursiveMutexWrapper::CRecursiveMutexWrapper() { InitRecursiveSection(&m_cs); }
CRecursiveMutexWrapper::~CRecursiveMutexWrapper() { pthread_mutex_destroy(&m_cs); }

void CRecursiveMutexWrapper::Lock() {
    pthread_mutex_lock(&m_cs);  // (1) the holder enters again at once
    ++m_nNesting;               // (2)
    if (m_nNesting > 1) {       // (3) keep the section held exactly once
        pthread_mutex_unlock(&m_cs);
    }
}

void CRecursiveMutexWrapper::Unlock() {
    if (m_nNesting-- == 1) {
        pthread_mutex_unlock(&m_cs);
    }
}

CAtomicOperationT<CMutexWrapper>::Routine
    CAtomicOperationT<CMutexWrapper>::s_routines[kRoutineCount] = {};

void CAtomicOperationT<CMutexWrapper>::InitFunctions() {
    InitFunctionsForTesting(sysconf(_SC_NPROCESSORS_ONLN));
}

void CAtomicOperationT<CMutexWrapper>::InitFunctionsForTesting(long processors) {
    for (int i = 0; i < kExchangeAdd; ++i) {
        s_routines[i] = &NotImplemented;
    }
    // Only a count of exactly one takes the plain add; any other count, including the -1 sysconf
    // gives on failure, takes the locked one.
    s_routines[kExchangeAdd] = processors == 1 ? &PlainExchangeAdd : &LockedExchangeAdd;
}

int32_t CAtomicOperationT<CMutexWrapper>::Call(int index, int32_t* target, int32_t value) {
    if (index < 0 || index >= kRoutineCount || s_routines[index] == nullptr) {
        return -1;
    }
    return s_routines[index](target, value);
}

bool CAtomicOperationT<CMutexWrapper>::IsExchangeAddLocked() {
    return s_routines[kExchangeAdd] == &LockedExchangeAdd;
}
