#include "tp/http/httpauth.h"

#include "qvbase/logwrapper.h"
#include "tp/http/httpheader.h"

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
