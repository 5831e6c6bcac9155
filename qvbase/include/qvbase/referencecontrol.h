// Reference counting, mutex policies and the atomic-operation table of the
// download kit. Any thread may use the CMutexWrapper policy; objects of the
// CSingleThreadMutexWrapper policy belong to one thread at a time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <type_traits>

#include "qvbase/qvbase_export.h"

// A counted object: the last ReleaseReference destroys it.
class QVBASE_API IReferenceControl {
public:
    virtual int32_t AddReference() = 0;
    // Returns the count after the release; 0 means the object is gone.
    virtual int32_t ReleaseReference() = 0;
    virtual ~IReferenceControl();
};

// A critical section: a recursive mutex, as a thread that holds a Windows
// critical section may enter it again. The condition variable of the kit
// leaves and re-enters it directly, so the section is the first member.
class QVBASE_API CMutexWrapper {
public:
    // The count of objects of this policy changes atomically.
    static constexpr bool kAtomicCount = true;

    CMutexWrapper();
    ~CMutexWrapper();
    CMutexWrapper(const CMutexWrapper&) = delete;
    CMutexWrapper& operator=(const CMutexWrapper&) = delete;

    void Lock();
    void Unlock();
    pthread_mutex_t* GetCriticalSection() { return &m_cs; }

private:
    pthread_mutex_t m_cs;
};

// A critical section plus a nesting count; the section itself is held once
// however deep the nesting (see Lock).
class QVBASE_API CRecursiveMutexWrapper {
public:
    static constexpr bool kAtomicCount = true;

    CRecursiveMutexWrapper();
    ~CRecursiveMutexWrapper();
    CRecursiveMutexWrapper(const CRecursiveMutexWrapper&) = delete;
    CRecursiveMutexWrapper& operator=(const CRecursiveMutexWrapper&) = delete;

    void Lock();
    void Unlock();

private:
    pthread_mutex_t m_cs;
    int32_t m_nNesting = 0;  // guarded by m_cs
};

// Marks an object as used by one thread only: holds and does nothing.
class CSingleThreadMutexWrapper {
public:
    static constexpr bool kAtomicCount = false;
    void Lock() {}
    void Unlock() {}
};

// Scoped lock over any of the policies above.
template <class MutexType>
class CMutexGuardT {
public:
    explicit CMutexGuardT(MutexType& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~CMutexGuardT() { m_mutex.Unlock(); }
    CMutexGuardT(const CMutexGuardT&) = delete;
    CMutexGuardT& operator=(const CMutexGuardT&) = delete;

private:
    MutexType& m_mutex;
};

// Mix-in holding the count. A class handed out as an interface derives first
// from the interface and second from this, and forwards AddReference and
// ReleaseReference here. A new object has count 0.
template <class MutexType>
class CReferenceControlT {
public:
    CReferenceControlT() = default;
    CReferenceControlT(const CReferenceControlT&) = delete;
    CReferenceControlT& operator=(const CReferenceControlT&) = delete;
    virtual ~CReferenceControlT() = default;

    int32_t AddReference() {
        if constexpr (MutexType::kAtomicCount) {
            return m_nReference.fetch_add(1, std::memory_order_relaxed) + 1;
        } else {
            return ++m_nReference;
        }
    }

    int32_t ReleaseReference() {
        int32_t after;
        if constexpr (MutexType::kAtomicCount) {
            after = m_nReference.fetch_sub(1, std::memory_order_acq_rel) - 1;
        } else {
            after = --m_nReference;
        }
        if (after == 0) {
            OnReferenceDestroy();
        }
        return after;
    }

    int32_t GetReference() const {
        if constexpr (MutexType::kAtomicCount) {
            return m_nReference.load(std::memory_order_acquire);
        } else {
            return m_nReference;
        }
    }

protected:
    // Runs once, on the thread whose release brought the count to 0.
    virtual void OnReferenceDestroy() {
        // GCC 12 at -O3 guesses that the object may be a bare CReferenceControlT, inlines that
        // guess's deleting destructor, and warns that it frees this base at its offset inside
        // the derived object (CHttpSimpleGet's is at 16). The guessed branch never runs: the
        // virtual destructor frees the whole object from its start, which ASan checks in the
        // download tests.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
        delete this;
#pragma GCC diagnostic pop
    }

private:
    std::conditional_t<MutexType::kAtomicCount, std::atomic<int32_t>, int32_t> m_nReference{0};
};

template <class MutexType>
class CAtomicOperationT;

// Class-wide table of four atomic routines on 32-bit integers. Entries 0-2 are
// not implemented (return -1); entry 3 is exchange-add (returns the previous
// value), plain on a one-processor machine and bus-locked otherwise.
template <>
class QVBASE_API CAtomicOperationT<CMutexWrapper> {
public:
    using Routine = int32_t (*)(int32_t* target, int32_t value);
    enum { kExchangeAdd = 3, kRoutineCount = 4 };

    static void InitFunctions();
    // Runs entry `index` of the table (InitFunctions must have run).
    static int32_t Call(int index, int32_t* target, int32_t value);
    // True when entry 3 is the bus-locked form.
    static bool IsExchangeAddLocked();
    // Fills the table as for a machine with `processors` processors.
    static void InitFunctionsForTesting(long processors);

private:
    static Routine s_routines[kRoutineCount];
};
