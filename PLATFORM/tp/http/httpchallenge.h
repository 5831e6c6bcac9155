// Reading the challenges of 401 and 407 responses (WWW-Authenticate, Proxy-Authenticate): the
// scheme, the realm and a Digest challenge's parameters. Plain functions, any thread.
#pragma once

#include <string>
#include <string_view>

// The text before the first blank of a challenge ("Digest realm=..." -> "Digest").
std::string GetSchemeFromChallenge(std::string_view challenge);

// The realm a challenge names ("Basic realm=\"corp\"" -> "corp"; quoted or not, any scheme);
// empty when it names none or cannot be read.
std::string ChallengeRealm(std::string_view challenge);

// The parameters of a Digest challenge.
struct DigestChallenge {
    std::string realm, nonce, opaque;
    bool algorithmNamed = false;
    bool md5 = true, md5Sess = false;
    bool qopAuth = false, qopAuthInt = false;
};
// False for a challenge that ends inside a name or before a value, or a missing closing quote.
// Never reads past the end (a bare "Digest" gives no parameters and succeeds).
bool ParseDigestChallenge(std::string_view challenge, DigestChallenge& out);
