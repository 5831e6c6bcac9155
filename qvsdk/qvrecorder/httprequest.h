// The kit's HTTP request: one GET at a time over libcurl, run by a network thread of qvnet,
// whose end is reported to the sink on that thread. Reference counted: the caller holds one
// reference, a request in flight holds another until it ends.
// Get and Cancel: any one thread at a time (the caller's). OnRequestEnd: the network thread.
#pragma once

#include <cstdint>
#include <string>

#include "qvbase/qvresult.h"

class CDataPackage;

class IHttpRequestSink {
public:
    // `result` 0: a reply with a success status arrived; otherwise the kit's code (the reply's
    // body, if any, is still given). `status` is the HTTP status, 0 when none arrived. The body
    // lives for the call only.
    virtual void OnRequestEnd(QvResult result, int status, CDataPackage* body) = 0;

protected:
    ~IHttpRequestSink() = default;
};

class IHttpRequest {
public:
    virtual int32_t AddReference() = 0;
    virtual int32_t ReleaseReference() = 0;
    // After Cancel returns the sink is not called again (a call running on the network thread
    // is waited for, so never cancel from inside OnRequestEnd). The transfer is dropped.
    virtual void Cancel() = 0;
    // Sends a GET for the http or https `url`; `timeoutMs` < 0: no overall limit (a transfer
    // that stalls for 30 s still fails). 0 when it went out; QV_ERROR_INVALID_ARG not an http(s)
    // address or no sink; QV_ERROR_WRONG_STATUS a request of this object is still in flight;
    // QV_ERROR_FAILURE libcurl refused.
    virtual QvResult Get(const std::string& url, IHttpRequestSink* sink, int timeoutMs) = 0;

protected:
    virtual ~IHttpRequest() = default;
};

// A new request with one reference; null when libcurl cannot make a handle.
IHttpRequest* CreateHttpRequest();

// Tests make CreateHttpRequest fail as a machine without memory would.
void SetCreateHttpRequestFailsForTesting(bool fails);
