#include "tp/http/httpauth.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "base/randombytes.h"
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"
#include "tp/http/httpheader.h"

namespace {

std::mutex g_hookMutex;  // guards the three hooks below
std::function<std::string()> g_cnonceSource;
NtlmProviderFactory g_ntlmFactory;
std::string g_computerName;

std::string Base64(std::string_view bytes) {
    CStringWrapper out;
    CUtilAPI::Base64Encoder(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out.str();
}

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

std::string NewCnonce() {
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        if (g_cnonceSource) {
            return g_cnonceSource();
        }
    }
    return RandomHex(8);  // empty when the system has no randomness: no weak nonce
}

class CBasicAuth : public IAuthenticator {
public:
    CBasicAuth() : IAuthenticator(1) {}
    bool IsSchemeReusable() const override { return true; }
    bool AllowsDefaultCredentials() const override { return false; }
    const char* GetScheme() const override { return "Basic"; }

protected:
    std::string do_GenerateCredentials(const HttpAuthRequest&, std::string_view challenge,
                                       const std::string& user,
                                       const std::string& password) override {
        QV_LOG(QV_LOG_INFO, "CBasicAuth::do_GenerateCredentials,Username=" << user.c_str()
                                << " password given=" << (password.empty() ? 0 : 1));
        if (user.empty() || !StartsWithNoCase(challenge, "Basic")) {
            return "";
        }
        return "Basic " + Base64(user + ":" + password);
    }
};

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
    uint32_t m_nonceCount = 0;
};

std::string CDigestAuth::do_GenerateCredentials(const HttpAuthRequest& request,
                                                std::string_view challenge,
                                                const std::string& user,
                                                const std::string& password) {
    QV_LOG(QV_LOG_INFO, "CDigestAuth::do_GenerateCredentials, Username=" << user.c_str()
                            << " password given=" << (password.empty() ? 0 : 1));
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
    std::snprintf(nc, sizeof nc, "%08x", ++m_nonceCount);
    const std::string cnonce = NewCnonce();
    if (cnonce.empty()) {
        return "";
    }
    std::string ha1 = Md5Hex(user + ":" + c.realm + ":" + password);
    if (c.md5Sess) {
        unsigned char raw[16];
        const std::string first = user + ":" + c.realm + ":" + password;
        CUtilAPI::MD5(first.data(), static_cast<uint32_t>(first.size()), raw);
        const std::string sess = std::string(reinterpret_cast<char*>(raw), 16) + ":" + c.nonce +
                                 ":" + cnonce;
        ha1 = Md5Hex(sess);
    }
    const std::string ha2 = Md5Hex(request.method + ":" + request.uri);
    const std::string response =
        Md5Hex(ha1 + ":" + c.nonce + ":" +
               (c.qopAuth ? std::string(nc) + ":" + cnonce + ":auth:" : std::string()) + ha2);
    std::string out;
    out.reserve(256);
    out += "Digest username=\"" + user + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
           "\", uri=\"" + request.uri + "\"";
    if (c.algorithmNamed) {
        out += c.md5Sess ? ", algorithm=MD5-sess" : ", algorithm=MD5";
    }
    out += ", response=\"" + response + "\"";
    if (!c.opaque.empty()) {
        out += ", opaque=\"" + c.opaque + "\"";
    }
    if (c.qopAuth) {
        out += ", qop=auth, nc=" + std::string(nc) + ", cnonce=\"" + cnonce + "\"";
    }
    return out;
}

class CNTLMAuth : public IAuthenticator {
public:
    CNTLMAuth() : IAuthenticator(2) {}
    bool IsSchemeReusable() const override { return false; }
    bool AllowsDefaultCredentials() const override { return true; }
    const char* GetScheme() const override { return "NTLM"; }

protected:
    std::string do_GenerateCredentials(const HttpAuthRequest& request, std::string_view challenge,
                                       const std::string& user,
                                       const std::string& password) override;

private:
    std::unique_ptr<INtlmProvider> m_provider;
    bool m_firstStep = true;
};

std::string CNTLMAuth::do_GenerateCredentials(const HttpAuthRequest&, std::string_view challenge,
                                              const std::string& user,
                                              const std::string& password) {
    QV_LOG(QV_LOG_INFO, "CNTLMAuth::do_GenerateCredentials, username=" << user.c_str()
                            << " password given=" << (password.empty() ? 0 : 1));
    if (!StartsWithNoCase(challenge, "NTLM")) {
        return "";
    }
    std::string_view rest = challenge.substr(4);
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    std::string token;
    if (m_firstStep) {
        {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            m_provider = g_ntlmFactory ? g_ntlmFactory() : nullptr;
        }
        if (m_provider == nullptr) {
            QV_LOG(QV_LOG_ERROR, "CNTLMAuth::InitAuthorizationHeader, NTLM is not available");
            return "";
        }
        std::string domain, name = user;
        const size_t slash = user.find('\\');
        if (slash != std::string::npos) {
            domain = user.substr(0, slash);
            name = user.substr(slash + 1);
        } else if (!user.empty()) {
            std::lock_guard<std::mutex> lock(g_hookMutex);
            if (g_computerName.empty()) {
                char host[64] = {};
                gethostname(host, sizeof host - 1);
                g_computerName = std::string(host).substr(0, 15);
            }
            domain = g_computerName;
        }
        if (!m_provider->Start(domain, name, password, token)) {
            QV_LOG(QV_LOG_ERROR, "CNTLMAuth::do_GenerateCredentials, AcquireCredentialsHandle "
                                 "failed!");
            return "";
        }
    } else {
        if (rest.empty() || m_provider == nullptr) {
            return "";
        }
        CStringWrapper input;
        CUtilAPI::Base64Decoder(std::string(rest).c_str(), input);
        if (!m_provider->Step(input.str(), token)) {
            QV_LOG(QV_LOG_ERROR,
                   "CNTLMAuth::do_GenerateCredentials, InitializeSecurityContext failed!");
            return "";
        }
    }
    m_firstStep = false;
    return "NTLM " + Base64(token);
}

}  // namespace

std::unique_ptr<IAuthenticator> IAuthenticator::GetAuthenticatorFromScheme(std::string_view scheme) {
    if (EqualsNoCase(scheme, "Basic")) {
        QV_LOG(QV_LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, Basic");
        return std::make_unique<CBasicAuth>();
    }
    if (EqualsNoCase(scheme, "Digest")) {
        QV_LOG(QV_LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, Digest");
        return std::make_unique<CDigestAuth>();
    }
    if (EqualsNoCase(scheme, "NTLM")) {
        QV_LOG(QV_LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, NTLM");
        return std::make_unique<CNTLMAuth>();
    }
    return nullptr;
}

std::string IAuthenticator::GenerateCredentials(const HttpAuthRequest& request,
                                                std::string_view challenge,
                                                const std::string& user,
                                                const std::string& password) {
    if (HaveAuthenticateComplete()) {
        QvAssertFailed(__FILE__, __LINE__, "!HaveAuthenticateComplete()");
        return "";
    }
    std::string out = do_GenerateCredentials(request, challenge, user, password);
    --m_remaining;
    return out;
}

std::string GetSchemeFromChallenge(std::string_view challenge) {
    while (!challenge.empty() && challenge.front() == ' ') {
        challenge.remove_prefix(1);
    }
    return std::string(challenge.substr(0, challenge.find(' ')));
}

std::string ChallengeRealm(std::string_view challenge) {
    while (!challenge.empty() && challenge.front() == ' ') {
        challenge.remove_prefix(1);
    }
    const size_t blank = challenge.find(' ');
    if (blank == std::string_view::npos) {
        return {};
    }
    // Every scheme's parameters share one syntax: read them as a Digest challenge's.
    DigestChallenge parsed;
    std::string asDigest = "Digest ";
    asDigest.append(challenge.substr(blank + 1));
    return ParseDigestChallenge(asDigest, parsed) ? parsed.realm : std::string();
}

bool ParseDigestChallenge(std::string_view text, DigestChallenge& out) {
    out = DigestChallenge{};
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = std::min<size_t>(7, text.size());  // "Digest" and its blank
    while (true) {
        while (i < text.size() && (text[i] == ',' || isSpace(text[i]))) {
            ++i;
        }
        if (i >= text.size()) {
            return true;
        }
        const size_t nameBegin = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '=') {
            ++i;
        }
        if (i >= text.size()) {
            return false;
        }
        const std::string_view name = text.substr(nameBegin, i - nameBegin);
        while (i < text.size() && (isSpace(text[i]) || text[i] == '=')) {
            ++i;
        }
        if (i >= text.size()) {
            return false;
        }
        std::string_view value;
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            value = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const size_t begin = i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != ',') {
                ++i;
            }
            value = text.substr(begin, i - begin);
        }
        if (EqualsNoCase(name, "realm")) {
            out.realm.append(value);
        } else if (EqualsNoCase(name, "nonce")) {
            out.nonce.append(value);
        } else if (EqualsNoCase(name, "opaque")) {
            out.opaque.append(value);
        } else if (EqualsNoCase(name, "algorithm")) {
            out.algorithmNamed = true;
            out.md5 = EqualsNoCase(value, "MD5");
            out.md5Sess = EqualsNoCase(value, "MD5-sess");
        } else if (EqualsNoCase(name, "qop")) {
            size_t p = 0;
            while (p < value.size()) {
                while (p < value.size() && (isSpace(value[p]) || value[p] == ',')) {
                    ++p;
                }
                const size_t b = p;
                while (p < value.size() && !isSpace(value[p]) && value[p] != ',') {
                    ++p;
                }
                const std::string_view token = value.substr(b, p - b);
                out.qopAuth |= EqualsNoCase(token, "auth");
                out.qopAuthInt |= EqualsNoCase(token, "auth-int");
            }
        }
    }
}

void SetDigestCnonceSourceForTesting(std::function<std::string()> source) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_cnonceSource = std::move(source);
}

void SetNtlmProviderFactory(NtlmProviderFactory factory) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_ntlmFactory = std::move(factory);
}

void SetNtlmComputerNameForTesting(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_computerName = name;
}
