/*
 * Maps a scheme name from a challenge to a new authenticator of that scheme, ignoring case in the
 * match. Each call returns a fresh object, so per-connection state such as nonce counts or NTLM
 * steps is never shared.
 */
#include "tp/http/httpauthschemes.h"

#include "qvbase/logwrapper.h"
#include "tp/http/httpheader.h"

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
    // Any other scheme name yields null.
    return nullptr;
}
