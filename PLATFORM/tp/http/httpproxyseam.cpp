#include "tp/http/httpproxyseam.h"

#include <atomic>

namespace HttpProxySeam {

namespace {
std::atomic<Finder> g_finder{nullptr};
std::atomic<ClientMaker> g_maker{nullptr};
}  // namespace

CProxyInfo* FindProxy(const std::string& host, uint16_t port) {
    const Finder finder = g_finder.load();
    return finder != nullptr ? finder(host, port) : nullptr;
}

bool ProxyManagerExists() {
    return g_finder.load() != nullptr;
}

void InstallFinder(Finder finder) {
    g_finder.store(finder);
}

void InstallClientMaker(ClientMaker maker) {
    g_maker.store(maker);
}

IHttpClient* MakeDiscoveringClient(CHttpUrl* url, uint32_t flags) {
    const ClientMaker maker = g_maker.load();
    return maker != nullptr ? maker(url, flags) : nullptr;
}

}  // namespace HttpProxySeam
