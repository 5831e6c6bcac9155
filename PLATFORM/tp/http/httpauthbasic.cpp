// Basic: the user name and password in Base64, one step, reusable before any challenge.
#include "qvbase/logwrapper.h"
#include "qvbase/util.h"
#include "tp/http/httpauthschemes.h"
#include "tp/http/httpheader.h"

// Encodes every byte in the view, zero bytes included, because the length comes from the view and
// not from a terminator. Basic and NTLM both build their header values with it.
std::string AuthBase64(std::string_view bytes) {
    CStringWrapper out;
    CUtilAPI::Base64Encoder(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out.str();
}

namespace {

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
        // An empty user name, or a challenge of another scheme, gives an empty string. The prefix
        // test ignores case, so a challenge starting "basic realm=" also passes.
        if (user.empty() || !StartsWithNoCase(challenge, "Basic")) {
            return "";
        }
        // Example: user "a" and password "b" encode "a:b" and give "Basic YTpi". An empty password
        // still encodes "a:".
        return "Basic " + AuthBase64(user + ":" + password);
    }
};

}  // namespace

std::unique_ptr<IAuthenticator> MakeBasicAuthenticator() {
    return std::make_unique<CBasicAuth>();
}
