// CCleanBase: objects destroyed together at one point of the program. Every
// object built from it joins one process-wide list (newest first); CleanAll
// runs each object's Clean and empties the list. Any thread; Mutex() guards
// the list. Clean runs outside it: a destructor that takes a lock of its own
// must not wait on a thread that holds that lock and asks for a singleton
// (which takes Mutex()). An object registered while CleanAll runs is cleaned
// by it too.
#pragma once

#include "qvbase/qvbase_export.h"
#include "qvbase/referencecontrol.h"

class QVBASE_API CCleanBase {
public:
    static void CleanAll();

    static CCleanBase* s_header;  // guarded by Mutex()
    // The lock of the list and of the singletons built on it. Made on first use and never
    // destroyed, so an object built by another file's initialiser (before this file's) or one
    // cleaned after the end of main still finds it.
    static CRecursiveMutexWrapper& Mutex();

protected:
    CCleanBase();
    // Does not leave the list: a registered object ends through Clean only.
    virtual ~CCleanBase();
    // Default: deletes the object.
    virtual void Clean();
    // Called with Mutex() held when CleanAll takes the object off the list,
    // just before its Clean runs outside the lock. A singleton forgets its
    // instance here, so that no thread is handed it while it is destroyed.
    virtual void OnCleanDetached_l() {}

private:
    CCleanBase* m_pNext = nullptr;
};
