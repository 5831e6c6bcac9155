#include "qvbase/cleanbase.h"

CCleanBase* CCleanBase::s_header = nullptr;

CRecursiveMutexWrapper& CCleanBase::Mutex() {
    static CRecursiveMutexWrapper* const mutex = new CRecursiveMutexWrapper();  // never freed
    return *mutex;
}

CCleanBase::CCleanBase() {
    CMutexGuardT<CRecursiveMutexWrapper> guard(Mutex());
    m_pNext = s_header;
    s_header = this;
}

CCleanBase::~CCleanBase() = default;

void CCleanBase::Clean() { delete this; }

void CCleanBase::CleanAll() {
    for (;;) {
        CCleanBase* current = nullptr;
        {
            CMutexGuardT<CRecursiveMutexWrapper> guard(Mutex());
            current = s_header;
            if (current == nullptr) {
                return;
            }
            s_header = current->m_pNext;
            current->m_pNext = nullptr;
            current->OnCleanDetached_l();
        }
        current->Clean();  // outside the lock; may delete the object
    }
}
