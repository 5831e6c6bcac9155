// CHttpSimpleGet: fetches one file with HTTP GET and appends the body to a local file. A partly
// fetched file is resumed with a byte range from its real size; a rejected or ignored range
// restarts it from byte 0; a broken or silent (60 s) connection is resumed when the server
// accepts ranges. The local file is always a prefix of the content.
// Owner thread: the platform thread that calls Init (it needs a timer queue); every call, every
// HTTP event and every timer runs there. Reference counted; owns its HTTP client and its two
// timers; borrows the sink, which outlives the download or is forgotten by Close.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvrefptr.h"
#include "qvbase/qvresult.h"
#include "qvbase/referencecontrol.h"
#include "threadcheck/owner_thread.h"
#include "tp/http/httpinterface.h"
#include "tp/core/timerwrapper.h"

class CHttpSimpleGet;
class CHttpUrl;

class IHttpSimpleGetSink {
public:
    // Once per download: 0 when the first response was accepted, or an error when nothing
    // usable came (then no OnEnd follows).
    virtual void OnInit(QvResult result, CHttpSimpleGet* download) = 0;
    // Once, after a successful OnInit: 0 when the whole content is in the file, else an error.
    virtual void OnEnd(QvResult result, CHttpSimpleGet* download) = 0;

protected:
    ~IHttpSimpleGetSink() = default;
};

class CHttpSimpleGet : public IHttpClientSink,
                       public CTimerWrapperSink,
                       public CReferenceControlT<CSingleThreadMutexWrapper> {
public:
    // Received data is written in pieces of at least this many bytes (and at the end).
    static constexpr size_t kWriteChunk = 32768;
    static constexpr size_t kBufferReserve = 65536;
    // No data for this long (ms) counts as a broken connection; checked every kWatchdogMs.
    static constexpr uint32_t kSilenceMs = 60000;
    static constexpr uint32_t kWatchdogMs = 30000;
    // Reconnects wait kFirstRetryMs, doubling after each failed attempt up to kMaxRetryMs.
    static constexpr uint32_t kFirstRetryMs = 100;
    static constexpr uint32_t kMaxRetryMs = 30000;
    static constexpr uint64_t kUnknown = UINT64_MAX;

    CHttpSimpleGet();

    // Owner thread. Starts fetching `strURL` into `strSaveFile`, appending to what the file
    // holds. `resume`: connection failures retry (with back-off) instead of ending. 0;
    // QV_ERROR_WRONG_STATUS a download already running; QV_ERROR_INVALID_ARG empty or unparsable
    // address; QV_ERROR_FILE_OPEN the file cannot be opened; the HTTP client's error.
    QvResult Init(const std::string& strURL, const std::string& strSaveFile,
                  IHttpSimpleGetSink* sink, bool resume);
    // Owner thread. Drops the connection and the timers; the sink hears nothing more.
    // Idempotent.
    void Close();

    const std::string& GetSaveFile() const { return m_strSaveFile; }
    // The size of the whole content (kUnknown before the first response or without a length).
    uint64_t GetContentLength() const { return m_total; }
    // Bytes of the content in the file and in the write buffer.
    uint64_t GetOffset() const { return m_offset; }
    bool IsRetryPendingForTesting() const { return m_retryTimer.IsScheduled(); }

    // IHttpClientSink, called by the HTTP client on the owner thread.
    void OnConnect(QvResult result, IHttpClient* client) override;
    void OnReceive(CDataPackage& data, ITransport* transport) override;
    void OnSend(ITransport*) override {}
    void OnDisconnect(QvResult reason, ITransport* transport) override;
    // CTimerWrapperSink.
    void OnTimer(CTimerWrapper* timer) override;

protected:
    ~CHttpSimpleGet() override;

private:
    QvResult Connect();
    void DropClient();
    // The first bytes of a response: false when the download ended or restarts.
    bool AcceptResponse();
    bool AcceptRange(int32_t status);
    void OnRangeNotSatisfiable();
    void OnBroken(QvResult reason);
    void ScheduleRetry();
    // Writes the buffer to the file. 0; QV_ERROR_FAILURE the file cannot be opened or written (the
    // buffer is kept).
    QvResult SaveData();
    bool TruncateFile();
    void DeleteFileIfEmpty();
    void Fail(QvResult result);
    void Finish();
    std::string Header(const char* name);
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const;

    CQvRefPtr<CHttpUrl> m_url;
    IHttpSimpleGetSink* m_sink = nullptr;
    CQvRefPtr<IHttpClient> m_httpclient;
    std::string m_strSaveFile;
    std::string m_strLogUrl;  // the address without its query
    CTimerWrapper m_retryTimer;
    CTimerWrapper m_watchdog;
    std::string m_strBuf;
    uint64_t m_total = kUnknown;  // the whole content's size
    uint64_t m_offset = 0;        // file size + buffered bytes: where the next byte belongs
    bool m_bSupportContinue = true;
    bool m_bResponsePending = false;
    bool m_bResume = false;
    bool m_bInitSent = false;
    bool m_bEnded = true;
    bool m_bRangeSent = false;
    uint32_t m_lastDataTick = 0;  // ms (CTimeValueWrapper::GetTickCount)
    uint32_t m_retryMs = kFirstRetryMs;
    threadcheck::OwnerThread m_owner;
};
