// Fuzz harness of the challenge parsers: any text as a Digest challenge (parameters, realm,
// nonce, qop, algorithm), as a Basic one, and as a header line and upload body. One thread.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PLATFORM/tp/http/testing/http_fuzz_support.h"
#include "tp/http/httpauth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    httpfuzz::InitOnce();
    static bool fixed = [] {
        SetDigestCnonceSourceForTesting([] { return std::string("0123456789abcdef"); });
        return true;
    }();
    (void)fixed;
    const std::string text(reinterpret_cast<const char*>(data), size);
    DigestChallenge parsed;
    ParseDigestChallenge(text, parsed);
    (void)GetSchemeFromChallenge(text);
    const std::string asDigest = "Digest " + text;
    for (const char* scheme : {"Digest", "Basic"}) {
        auto auth = IAuthenticator::GetAuthenticatorFromScheme(scheme);
        const std::string value = auth->GenerateCredentials({"GET", "/"}, scheme[0] == 'D' ? asDigest : text, "u", "p");
        (void)value;
    }
    CHttpHeaderMgr headers;
    headers.ParseHeaderLine(text);
    std::string out;
    headers.AppendHeaders(out);
    return 0;
}
