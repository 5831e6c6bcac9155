// CHttpManager's factories of HTTP objects. They live with the HTTP stack, so that the platform's
// transport library does not depend on it; CreateUrl stays with the URL type.
#include <new>

#include "qvbase/qvrefptr.h"
#include "tp/http/httpacceptor.h"
#include "tp/net/httpapi.h"

QvResult CHttpManager::CreateAcceptor(IHttpAcceptor*& out, uint32_t reserved,
                                      int32_t threadStrategy) {
    CQvRefPtr<IHttpAcceptor> acceptor(new (std::nothrow) CHttpAcceptor(reserved, threadStrategy));
    if (!acceptor) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    out = acceptor.Detach();
    return QV_OK;
}

#include "qvbase/logwrapper.h"
#include "tp/http/httpclient.h"
#include "tp/http/httpproxyseam.h"
#include "tp/net/httputil.h"

QvResult CHttpManager::CreateClient(IHttpClient*& out, CHttpUrl* url, uint32_t flags) {
    if (url == nullptr) {
        QvAssertFailed(__FILE__, __LINE__, "inURL");
        return QV_ERROR_INVALID_ARG;
    }
    // Proxy discovery (flags 1, "http" only) asks the proxy seam; it answers "direct" until the
    // proxy manager exists, and a direct client is what a direct answer needs.
    CQvRefPtr<CProxyInfo> proxy;
    if ((flags & 1) != 0 && url->GetScheme().str() == CHttpUrl::s_schemeHttp) {
        // The proxy layer's client tries directly first and moves to a proxy itself.
        if (IHttpClient* discovering = HttpProxySeam::MakeDiscoveringClient(url, flags)) {
            out = discovering;
            return QV_OK;
        }
        proxy = CQvRefPtr<CProxyInfo>::Adopt(
            HttpProxySeam::FindProxy(url->GetHost().str(), url->GetPort()));
    }
    CQvRefPtr<IHttpClient> client(new (std::nothrow) CHttpClient(url, flags, proxy.Get()));
    if (!client) {
        return QV_ERROR_OUT_OF_MEMORY;
    }
    out = client.Detach();
    return QV_OK;
}
