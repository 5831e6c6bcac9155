// HTTP authentication: Basic, Digest (MD5 and MD5-sess, qop "auth") and NTLM, one file each. The client
// asks IAuthenticator::GetAuthenticatorFromScheme for the scheme of a 401 or 407 challenge and
// asks the authenticator for the credentials header of its next request. NTLM reaches the
// platform's security package through INtlmProvider; without one installed it reports failure
// (an empty value). An authenticator belongs to one client and its thread; the provider factory
// and the test hooks are set at start-up, before network threads run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tp/http/httpchallenge.h"

// What Digest needs from the request the credentials go with.
struct HttpAuthRequest {
    std::string method;  // "GET"
    std::string uri;     // path and query of the request
};

class IAuthenticator {
public:
    virtual ~IAuthenticator() = default;

    // A new authenticator for "Basic", "Digest" or "NTLM" (any case); null for any other scheme.
    static std::unique_ptr<IAuthenticator> GetAuthenticatorFromScheme(std::string_view scheme);

    // The header value for the next request; empty on failure. Counts one step, also on failure;
    // after the last step an assertion line and an empty value. A user name or password with a
    // line break is refused here, for every scheme: it would add lines of its own to a head.
    std::string GenerateCredentials(const HttpAuthRequest& request, std::string_view challenge,
                                    const std::string& user, const std::string& password);
    // Basic: the scheme may be sent before any challenge.
    virtual bool IsSchemeReusable() const = 0;
    bool HaveAuthenticateComplete() const { return m_remaining == 0; }
    // NTLM: a first attempt with the logged-on user's credentials (empty user) is possible.
    virtual bool AllowsDefaultCredentials() const = 0;
    virtual const char* GetScheme() const = 0;
    int GetStepsDone() const { return m_total - m_remaining; }

protected:
    explicit IAuthenticator(int steps) : m_remaining(steps), m_total(steps) {}
    virtual std::string do_GenerateCredentials(const HttpAuthRequest& request,
                                               std::string_view challenge,
                                               const std::string& user,
                                               const std::string& password) = 0;

private:
    int m_remaining;
    int m_total;
};

// Client nonces: 16 lower-case hex digits from the system's CSPRNG. Tests may fix them.
void SetDigestCnonceSourceForTesting(std::function<std::string()> source);

// The platform's NTLM security package, one per authentication exchange.
class INtlmProvider {
public:
    virtual ~INtlmProvider() = default;
    // First step: credentials of `user` (empty: the logged-on user) in `domain`; the negotiate
    // token. False when the package refuses.
    virtual bool Start(const std::string& domain, const std::string& user,
                       const std::string& password, std::string& token) = 0;
    // Next step: the server's challenge token in, the authenticate token out.
    virtual bool Step(const std::string& challengeToken, std::string& token) = 0;
};
// The installed factory makes one provider per exchange; none installed (the default): NTLM is
// not available on this system and every NTLM step gives an empty value.
using NtlmProviderFactory = std::function<std::unique_ptr<INtlmProvider>()>;
void SetNtlmProviderFactory(NtlmProviderFactory factory);
// The computer name used as domain for a user name without one.
void SetNtlmComputerNameForTesting(const std::string& name);
