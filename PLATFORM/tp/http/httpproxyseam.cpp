#include "tp/http/httpproxyseam.h"

#include <atomic>

namespace HttpProxySeam {

namespace {
std::atomic<Finder> g_finder{nullptr};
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

}  // namespace HttpProxySeam
