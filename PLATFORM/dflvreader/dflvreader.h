// The record reader: turns a stored recording (an index "record.xml" with its stream and page
// files, named by a local path or fetched by address into a cache folder first) into a timed
// sequence of ReaderPackages handed to an IDFlvReaderSink, plus CVideoHandle, which keeps the
// AVC decoder configuration for the packages' consumer.
// Owner thread: the thread that creates the reader (a platform thread with a timer queue); every
// call, every timer and every sink call runs there. The reader owns its playbacks and timers and
// borrows its sink, which outlives it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dflvreader/localplayback.h"
#include "dflvreader/localxmlreader.h"
#include "qvbase/qvresult.h"

class IDFlvReaderSink {
public:
    // Result 0 with the recording's parameters, or an error with zeros, no documents, audio
    // codec 2 and audio value 7. `documents` is valid during the call only.
    virtual void OnInit(QvResult result, uint32_t videoCount, uint32_t hasVideo, uint32_t width,
                        uint32_t height, uint32_t duration,
                        const std::vector<XmlDocumentInfo>* documents, uint32_t audioCodec,
                        uint32_t audioValue) = 0;
    // Packages in delivery order; the list is the reader's and valid during the call only.
    virtual void OnData(std::vector<ReaderPackage>& packages) = 0;
    // Everything was delivered; `lastTimeStamp` is the last delivered time stamp (ms).
    virtual void OnStop(uint32_t lastTimeStamp) = 0;

protected:
    ~IDFlvReaderSink() = default;
};

class IDFlvReader {
public:
    // Asks for the initial parameters: OnInit comes now or once the index is open. In merge
    // mode `dwTimeStamp` is where the video parameters are taken. 0; QV_ERROR_WRONG_STATUS without
    // a sink or in a playing state.
    virtual QvResult Init(uint32_t dwTimeStamp) = 0;
    // From the beginning. Step mode: the first batch covers `dwSecPackageWhenStart` seconds;
    // else it is an offset added to every delivered time stamp. `all`: every package is
    // delivered before Start returns. 0; QV_ERROR_WRONG_STATUS outside the opened, stopped state.
    virtual QvResult Start(uint32_t dwSecPackageWhenStart, bool all) = 0;
    // 0; QV_ERROR_WRONG_STATUS when not playing (pause) or not paused (resume).
    virtual QvResult Pause(bool bPause) = 0;
    // Back to the opened state; every timer stops, also a split recording's search for a
    // missing segment (the next Start resumes it). 0; QV_ERROR_WRONG_STATUS when not playing,
    // paused or ended.
    virtual QvResult Stop() = 0;
    // Seeks; `dwKeyTime` gets the key time reached. 0.
    virtual QvResult Skip(uint32_t dwTimeStamp, uint32_t* dwKeyTime) = 0;
    virtual QvResult GetNearKeyTime(uint32_t dwTimeStamp, uint32_t* before, uint32_t* after) = 0;
    // The index's text of a module type (type 0 with an XML declaration in front). 0;
    // QV_ERROR_FAILURE before the index is open; the index reader's error.
    virtual QvResult GetXml(std::string* text, uint32_t type) = 0;
    virtual ~IDFlvReader() = default;
};

// Opens `strRequestFile`: a local index path (empty `prefix`), the record home plus what
// follows `prefix` when `prefix` occurs in it, else an address fetched into the cache home.
// Null when the file cannot be opened (local road) or the address gives no safe cache path.
std::unique_ptr<IDFlvReader> CreateDFlvReader(IDFlvReaderSink* sink,
                                              const std::string& strRequestFile,
                                              const std::string& prefix, bool stepMode,
                                              uint32_t stepSeconds, bool merge);
// Destroys the reader (null is ignored). 0.
QvResult DestroyDFlvReader(std::unique_ptr<IDFlvReader>& reader);

// Keeps the AVC decoder configuration and the video values for a decoder. Nothing in this
// system attaches a decoder: without one, configurations are stored and frames refused. Any
// one thread.
class CVideoHandle {
public:
    CVideoHandle(uint32_t value1, uint32_t value2, uint32_t value3);
    void SetVideoParam(uint32_t value1, uint32_t value2, uint32_t value3);
    // Kind 0: an AVC decoder configuration (stored when it differs) → 0. Kinds 1 (key frame) and 2:
    // QV_ERROR_NOT_IMPLEMENTED without a decoder.
    QvResult HandleVideo(const char* data, uint32_t length, uint32_t kind);
    // The stored configuration (empty when none). `fromCodec` asks the decoder, which is
    // never attached here: the stored one is given. 0.
    QvResult GetConfig(bool fromCodec, std::string* config) const;
    uint16_t Value(int which) const { return m_values[which]; }

private:
    uint16_t m_values[3] = {};
    std::string m_config;
};
