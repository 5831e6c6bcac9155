// CHttpManager: the process-wide factory of the platform's HTTP objects. It holds no data, so any
// thread may call it; what it hands out carries one reference for the caller. So far it makes
// parsed URLs; the HTTP client and listener factories join it with the HTTP client and server.
#pragma once

#include "qvbase/qvresult.h"

class CHttpUrl;

class CHttpManager {
public:
    static CHttpManager* Instance();

    // A new parsed URL with one reference. 0; 10001 the text is no "http://", "https://" or
    // "file://" URL (`out` untouched); 10007 no memory; 10008 no text.
    QvResult CreateUrl(CHttpUrl*& out, const char* text);
};
