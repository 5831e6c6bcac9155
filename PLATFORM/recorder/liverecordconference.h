// IRecordConference: what a live recording uses of the conference it records (the conference
// itself lives outside this program). The conference calls the sink it registered from its data
// thread; the sink forwards those calls to its own thread (recorderdatasink.h).
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"

class CRecorderDataSink;

class IRecordConference {
public:
    // Conference options a recording sets and reads. Stored by the conference: never renumber.
    static constexpr uint32_t kOptionCurrentDocument = 0x102;  // set: document id
    static constexpr uint32_t kOptionCurrentPage = 0x103;      // set: page id
    static constexpr uint32_t kOptionPageData = 0x104;         // get: the current page's data
    // The information query; its answer's size value holds the video width in bits 12 to 23
    // and the height in bits 0 to 11.
    static constexpr uint32_t kQueryInfo = 257;

    virtual ~IRecordConference() = default;
    // The sink that receives the module PDUs from now on; null: none any more.
    virtual QvResult RegisterRecordSink(CRecorderDataSink* sink) = 0;
    virtual QvResult QueryInfo(uint32_t query, uint32_t* size) = 0;
    virtual QvResult SetOption(uint32_t option, uint32_t value) = 0;
    // 0 with the bytes; QV_ERROR_NOT_FOUND when there are none.
    virtual QvResult GetOption(uint32_t option, std::string* data) = 0;
};
