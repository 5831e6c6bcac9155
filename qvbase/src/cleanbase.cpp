#include "qvbase/cleanbase.h"

CCleanBase* CCleanBase::s_header = nullptr;
CRecursiveMutexWrapper CCleanBase::s_mutex;

CCleanBase::CCleanBase() {
    CMutexGuardT<CRecursiveMutexWrapper> guard(s_mutex);
    m_pNext = s_header;
    s_header = this;
}

CCleanBase::~CCleanBase() = default;

void CCleanBase::Clean() { delete this; }

void CCleanBase::CleanAll() {
    CMutexGuardT<CRecursiveMutexWrapper> guard(s_mutex);
    while (s_header != nullptr) {
        CCleanBase* current = s_header;
        CCleanBase* next = current->m_pNext;  // read before Clean may delete it
        current->Clean();
        s_header = next;
    }
}
