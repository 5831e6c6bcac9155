// CCleanBase: objects destroyed together at one point of the program. Every
// object built from it joins one process-wide list (newest first); CleanAll
// runs each object's Clean and empties the list. Any thread; s_mutex
// serialises construction and CleanAll, and Clean runs with it held.
#pragma once

#include "qvbase/qvbase_export.h"
#include "qvbase/referencecontrol.h"

class QVBASE_API CCleanBase {
public:
    static void CleanAll();

    static CCleanBase* s_header;             // guarded by s_mutex
    static CRecursiveMutexWrapper s_mutex;

protected:
    CCleanBase();
    // Does not leave the list: a registered object ends through Clean only.
    virtual ~CCleanBase();
    // Default: deletes the object.
    virtual void Clean();

private:
    CCleanBase* m_pNext = nullptr;
};
