// Where the HTTP layer meets the platform's proxy manager. Until the proxy manager exists every
// address is reached directly: FindProxy answers null and nothing is registered or cancelled.
// Any thread. Until the proxy layer installs its finder every address is direct.
#pragma once

#include <cstdint>
#include <string>

class CHttpUrl;
class CProxyInfo;
class IHttpClient;

namespace HttpProxySeam {

// The proxy record (one reference for the caller) for `host`:`port`, or null for "direct".
CProxyInfo* FindProxy(const std::string& host, uint16_t port);
// True once a proxy manager was installed; disconnects only then unregister from it.
bool ProxyManagerExists();

// The proxy layer installs its finder at start-up (before network threads make clients); null
// restores "direct".
using Finder = CProxyInfo* (*)(const std::string& host, uint16_t port);
void InstallFinder(Finder finder);

// The maker of clients that look for a proxy themselves (flags 1, "http"): one reference for the
// caller, or null to make a plain client. Installed with the finder.
using ClientMaker = IHttpClient* (*)(CHttpUrl* url, uint32_t flags);
void InstallClientMaker(ClientMaker maker);
IHttpClient* MakeDiscoveringClient(CHttpUrl* url, uint32_t flags);

}  // namespace HttpProxySeam
