#include "tp/http/httpauth.h"

#include "qvbase/logwrapper.h"
#include "qvbase/util.h"
#include "tp/http/httpauthschemes.h"
#include "tp/http/httpheader.h"

std::string AuthBase64(std::string_view bytes) {
    CStringWrapper out;
    CUtilAPI::Base64Encoder(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out.str();
}

std::unique_ptr<IAuthenticator> IAuthenticator::GetAuthenticatorFromScheme(std::string_view scheme) {
    if (EqualsNoCase(scheme, "Basic")) {
        QV_LOG(QV_LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, Basic");
        return MakeBasicAuthenticator();
    }
    if (EqualsNoCase(scheme, "Digest")) {
        QV_LOG(QV_LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, Digest");
        return MakeDigestAuthenticator();
    }
    if (EqualsNoCase(scheme, "NTLM")) {
        QV_LOG(QV_LOG_INFO, "IAuthenticator::GetAuthenticatorFromScheme, NTLM");
        return MakeNtlmAuthenticator();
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
    std::string out;
    if (HasLineBreak(user) || HasLineBreak(password)) {
        QV_LOG(QV_LOG_ERROR, "IAuthenticator::GenerateCredentials, " << GetScheme()
                                 << " refused: a line break in the user name or password");
    } else {
        out = do_GenerateCredentials(request, challenge, user, password);
    }
    if (HasLineBreak(out)) {
        out.clear();  // a challenge's realm or nonce must not end the head either
    }
    --m_remaining;
    return out;
}
