// Fuzz harness of URL parsing: any text through CHttpUrl::Parse, then every reader of a parsed
// URL; a parsed http(s) URL must have a host and a path that starts with "/". One thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvbase/qvrefptr.h"
#include "PLATFORM/tp/http/testing/http_fuzz_support.h"
#include "tp/net/httputil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    httpfuzz::InitOnce();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const CQvRefPtr<CHttpUrl> url(new CHttpUrl);
    if (url->Parse(text.c_str())) {
        const std::string scheme = url->GetScheme().str();
        if (scheme != "file") {
            FUZZ_CHECK(!url->GetHost().empty());
            FUZZ_CHECK(!url->GetPath().empty() && url->GetPath()[0] == '/');
        }
        (void)url->GetUrl();
        (void)url->GetHostAndPort(true);
        url->SetHostAndPort(text.c_str());
        (void)url->GetUrl();
    }
    return 0;
}
