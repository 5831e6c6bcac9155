// The notify file ".notify.svr" in the program folder: a one-way channel of
// records from writers (Notify2Backsvr) to one reader (ReadFromNotify), which
// may be other processes. Any thread; the reader's caller owns the records it
// is handed and keeps its read offset between calls.
#pragma once

#include <cstdint>
#include <list>

#include "qvbase/qvbase_export.h"
#include "qvbase/qvresult.h"
#include "qvbase/stringwrapper.h"

// One record as handed to the reader (allocated with new; the caller deletes).
struct QVNotifyRecord {
    uint32_t dwValue1 = 0;
    uint32_t dwValue2 = 0;
    CStringWrapper strText1;
    CStringWrapper strText2;
};

using QVNotifyRecordList = std::list<QVNotifyRecord*>;

// Appends one record. Each text is stored with at most 65535 bytes (its length
// modulo 65536). 0; QV_ERROR_INVALID_ARG for a null text or a second text of length 0 (mod
// 65536); QV_ERROR_WRONG_STATUS when the file cannot be opened; QV_ERROR_FAILURE when the write
// fails.
QVBASE_EXTERN_C QVBASE_API QvResult Notify2Backsvr(uint32_t value1, uint32_t value2,
                                                   const CStringWrapper* text1,
                                                   const CStringWrapper* text2);

// Appends to `records` at most `maxCount & 0xFFFF` whole records that follow
// `*offset`, and moves `*offset` past them. Pass 0xFFFFFFFF to start from the
// position saved in the file; pass the offset the last call left to go on (it
// is then saved in the file). Once the reader has taken every record, the next
// call empties the file, sets `*offset` to 4 and returns no record.
// 0; QV_ERROR_WRONG_STATUS when the file is missing or cannot be opened; QV_ERROR_INVALID_ARG for
// null arguments or an offset outside the file's records.
QVBASE_EXTERN_C QVBASE_API QvResult ReadFromNotify(QVNotifyRecordList* records, uint32_t maxCount,
                                                   uint32_t* offset);
