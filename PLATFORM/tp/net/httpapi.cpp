#include "tp/net/httpapi.h"

#include <new>

#include "qvbase/qvrefptr.h"
#include "tp/net/httputil.h"

CHttpManager* CHttpManager::Instance() {
    static CHttpManager s_manager;
    return &s_manager;
}

QvResult CHttpManager::CreateUrl(CHttpUrl*& out, const char* text) {
    if (text == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    auto* url = new (std::nothrow) CHttpUrl;
    if (url == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    if (!url->Parse(text)) {
        delete url;
        return QV_ERROR_FAILURE;
    }
    out = CQvRefPtr<CHttpUrl>(url).Detach();
    return QV_OK;
}
