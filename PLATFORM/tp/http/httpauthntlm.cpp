// NTLM: two steps through the platform's security package (INtlmProvider), on one connection.
#include <unistd.h>

#include <mutex>

#include "qvbase/logwrapper.h"
#include "qvbase/util.h"
#include "tp/http/httpauthschemes.h"
#include "tp/http/httpheader.h"

namespace {

// Shared by all NTLM authenticators. SetNtlmProviderFactory installs the factory, and the computer
// name is computed once and then reused.
std::mutex g_ntlmMutex;  // guards g_ntlmFactory and g_computerName
NtlmProviderFactory g_ntlmFactory;
std::string g_computerName;

// The first successful call starts a provider and returns its first token. Each later call decodes
// the server's Base64 token after "NTLM" and returns the provider's next token.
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
    // Stays true until a step succeeds, so a failed first call starts again with a new provider on
    // the next call.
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
    // Skips the four scheme letters and any spaces after them. Example: "NTLM abc" leaves "abc",
    // and a bare "NTLM" leaves an empty view.
    std::string_view rest = challenge.substr(4);
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    std::string token;
    if (m_firstStep) {
        {
            std::lock_guard<std::mutex> lock(g_ntlmMutex);
            // Without an installed factory, or when the factory returns null, NTLM yields no
            // header.
            m_provider = g_ntlmFactory ? g_ntlmFactory() : nullptr;
        }
        if (m_provider == nullptr) {
            QV_LOG(QV_LOG_ERROR, "CNTLMAuth::InitAuthorizationHeader, NTLM is not available");
            return "";
        }
        // Example: "DOM\\bob" gives domain "DOM" and name "bob", while "bob" gives the cached
        // computer name as the domain. An empty user passes an empty domain and name to Start.
        std::string domain, name = user;
        const size_t slash = user.find('\\');
        if (slash != std::string::npos) {
            domain = user.substr(0, slash);
            name = user.substr(slash + 1);
        } else if (!user.empty()) {
            std::lock_guard<std::mutex> lock(g_ntlmMutex);
            if (g_computerName.empty()) {
                // One byte is held back so the zeroed buffer stays terminated whatever gethostname
                // writes. The name is then cut to its first 15 characters.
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
        // A later step needs both the server's token and the provider made by the first step.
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
    // The provider's token is raw bytes, so it is Base64-encoded for the header.
    return "NTLM " + AuthBase64(token);
}

}  // namespace

std::unique_ptr<IAuthenticator> MakeNtlmAuthenticator() {
    return std::make_unique<CNTLMAuth>();
}

void SetNtlmProviderFactory(NtlmProviderFactory factory) {
    std::lock_guard<std::mutex> lock(g_ntlmMutex);
    g_ntlmFactory = std::move(factory);
}

// Replaces the cached name for every instance. An empty name makes the next first step read the
// host name again.
void SetNtlmComputerNameForTesting(const std::string& name) {
    std::lock_guard<std::mutex> lock(g_ntlmMutex);
    g_computerName = name;
}
