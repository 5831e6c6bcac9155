// CHttpManager's factories of HTTP objects. They live with the HTTP stack, so that the platform's
// transport library does not depend on it; CreateUrl stays with the URL type.
#include <new>

#include "tp/http/httpacceptor.h"
#include "tp/httpapi.h"

QvResult CHttpManager::CreateAcceptor(IHttpAcceptor*& out, uint32_t reserved,
                                      int32_t threadStrategy) {
    auto* acceptor = new (std::nothrow) CHttpAcceptor(reserved, threadStrategy);
    if (acceptor == nullptr) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    acceptor->AddReference();
    out = acceptor;
    return QV_OK;
}
