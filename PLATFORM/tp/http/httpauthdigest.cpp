// Digest: MD5 and MD5-sess with qop "auth", one step; client nonces from the system's CSPRNG or
// the test hook.
#include <cstdio>
#include <mutex>

#include "base/randombytes.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"
#include "tp/http/httpauthschemes.h"
#include "tp/http/httpheader.h"

namespace {

// Process-wide and shared by every Digest authenticator. SetDigestCnonceSourceForTesting replaces
// the function, and while it is empty NewCnonce falls back to RandomHex.
std::mutex g_cnonceMutex;  // guards g_cnonceSource
std::function<std::string()> g_cnonceSource;

// Writes two lowercase digits per byte, high nibble first, so the output is twice the input size.
// Example: byte 0xA5 gives "a5".
std::string Hex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

std::string Md5Hex(std::string_view text) {
    unsigned char digest[16];
    CUtilAPI::MD5(text.data(), static_cast<uint32_t>(text.size()), digest);
    return Hex(digest, sizeof digest);
}

// The lock is held only while the hook runs. The hook's result is returned as it is, so an empty
// string from it also aborts the header.
std::string NewCnonce() {
    {
        std::lock_guard<std::mutex> lock(g_cnonceMutex);
        if (g_cnonceSource) {
            return g_cnonceSource();
        }
    }
    return RandomHex(8);  // empty when the system has no randomness: no weak nonce
}

class CDigestAuth : public IAuthenticator {
public:
    CDigestAuth() : IAuthenticator(1) {}
    bool IsSchemeReusable() const override { return false; }
    bool AllowsDefaultCredentials() const override { return false; }
    const char* GetScheme() const override { return "Digest"; }

protected:
    std::string do_GenerateCredentials(const HttpAuthRequest& request, std::string_view challenge,
                                       const std::string& user,
                                       const std::string& password) override;

private:
    // Only ever incremented, once per call that gets past the algorithm check. It is not tied to a
    // particular server nonce.
    uint32_t m_nonceCount = 0;
};

std::string CDigestAuth::do_GenerateCredentials(const HttpAuthRequest& request,
                                                std::string_view challenge,
                                                const std::string& user,
                                                const std::string& password) {
    QV_LOG(QV_LOG_INFO, "CDigestAuth::do_GenerateCredentials, Username=" << user.c_str()
                            << " password given=" << (password.empty() ? 0 : 1));
    // The method is required because HA2 hashes "method:uri".
    if (user.empty() || !StartsWithNoCase(challenge, "Digest") || request.method.empty()) {
        return "";
    }
    DigestChallenge c;
    if (!ParseDigestChallenge(challenge, c)) {
        QV_LOG(QV_LOG_ERROR, "CDigestAuth::::do_GenerateCredentials, ParseChallenge() failed!");
        return "";
    }
    c.qopAuthInt = false;  // never used
    if (!c.md5 && !c.md5Sess) {
        QV_LOG(QV_LOG_ERROR, "CDigestAuth::::do_GenerateCredentials, unsupported algorithm "
                             "requested by Digest authentication");
        return "";
    }
    char nc[16];
    // Incremented before the cnonce is fetched, so a call that then fails still uses up a count.
    // Example: 1 gives "00000001" and 255 gives "000000ff".
    std::snprintf(nc, sizeof nc, "%08x", ++m_nonceCount);
    const std::string cnonce = NewCnonce();
    if (cnonce.empty()) {
        return "";
    }
    std::string ha1 = Md5Hex(user + ":" + c.realm + ":" + password);
    // For MD5-sess, HA1 hashes the raw 16-byte digest of "user:realm:password", not its hex form,
    // followed by ":nonce:cnonce".
    if (c.md5Sess) {
        unsigned char raw[16];
        const std::string first = user + ":" + c.realm + ":" + password;
        CUtilAPI::MD5(first.data(), static_cast<uint32_t>(first.size()), raw);
        const std::string sess = std::string(reinterpret_cast<char*>(raw), 16) + ":" + c.nonce +
                                 ":" + cnonce;
        ha1 = Md5Hex(sess);
    }
    const std::string ha2 = Md5Hex(request.method + ":" + request.uri);
    // With qop=auth the response is MD5 of "HA1:nonce:nc:cnonce:auth:HA2". Without qop it is MD5
    // of "HA1:nonce:HA2".
    const std::string response =
        Md5Hex(ha1 + ":" + c.nonce + ":" +
               (c.qopAuth ? std::string(nc) + ":" + cnonce + ":auth:" : std::string()) + ha2);
    std::string out;
    out.reserve(256);
    out += "Digest username=\"" + user + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
           "\", uri=\"" + request.uri + "\"";
    // The algorithm is echoed only when the challenge named one.
    if (c.algorithmNamed) {
        out += c.md5Sess ? ", algorithm=MD5-sess" : ", algorithm=MD5";
    }
    out += ", response=\"" + response + "\"";
    if (!c.opaque.empty()) {
        out += ", opaque=\"" + c.opaque + "\"";
    }
    // qop, nc and cnonce appear only when the challenge offered qop=auth. Unlike cnonce, nc is
    // written without quotes.
    if (c.qopAuth) {
        out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
    }
    return out;
}

}  // namespace

std::unique_ptr<IAuthenticator> MakeDigestAuthenticator() {
    return std::make_unique<CDigestAuth>();
}

// Affects every Digest authenticator in the process. An empty function restores RandomHex.
void SetDigestCnonceSourceForTesting(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(g_cnonceMutex);
    g_cnonceSource = std::move(source);
}
