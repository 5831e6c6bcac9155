#include "tp/http/httpproxyseam.h"

namespace HttpProxySeam {

CProxyInfo* FindProxy(const std::string&, uint16_t) {
    return nullptr;
}

bool ProxyManagerExists() {
    return false;
}

}  // namespace HttpProxySeam
