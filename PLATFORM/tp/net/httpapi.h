// CHttpManager: the process-wide factory of the platform's HTTP objects. It holds no data, so any
// thread may call it; what it hands out carries one reference for the caller. CreateUrl lives
// with the URL type in player_tp; CreateClient and CreateAcceptor live with the HTTP stack
// (player_tp_http), which callers of those two link.
#pragma once

#include <cstdint>

#include "qvbase/qvresult.h"

class CHttpUrl;
class IHttpAcceptor;
class IHttpClient;

class CHttpManager {
public:
    static CHttpManager* Instance();

    // A new parsed URL with one reference. 0; QV_ERROR_FAILURE the text is no "http://", "https://"
    // or "file://" URL (`out` untouched); QV_ERROR_OUT_OF_MEMORY no memory; QV_ERROR_INVALID_ARG no
    // text.
    QvResult CreateUrl(CHttpUrl*& out, const char* text);

    // A new HTTP client for `url` (the client takes its own reference). `flags` 1 asks for proxy
    // discovery, which reports "direct" until the proxy manager exists. 0; QV_ERROR_INVALID_ARG
    // null URL; QV_ERROR_OUT_OF_MEMORY no memory.
    QvResult CreateClient(IHttpClient*& out, CHttpUrl* url, uint32_t flags);
    // A new HTTP listener. `reserved` is kept and unused (pass 0); `threadStrategy` goes to the
    // TP manager when it listens. 0; QV_ERROR_OUT_OF_MEMORY.
    QvResult CreateAcceptor(IHttpAcceptor*& out, uint32_t reserved, int32_t threadStrategy);
};
