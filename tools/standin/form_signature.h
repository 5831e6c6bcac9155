// Checks the "signature" parameters of form bodies and queries the way the service does.
// Plain functions, any thread; they own nothing.
//
// The client sorts its raw key=value pieces, joins them with "&", appends the salt and sends
// the MD5 (32 lower-case hex digits) as the last piece "signature=". A statistics body is
// signed twice: the inner signature is an ordinary piece that the outer one covers.
#pragma once

#include <string>
#include <string_view>

namespace oxla_standin {

enum class SignatureVerdict {
    kNotSigned,  // no "signature" piece
    kValid,      // every signature piece matches what it covers
    kInvalid,    // a signature piece does not match
};

struct SignatureCheck {
    SignatureVerdict verdict = SignatureVerdict::kNotSigned;
    int layers = 0;      // signatures checked and found valid, outermost first
    std::string detail;  // why a check failed; never holds the salt
};

// Form decoding: "+" is a blank, "%" and two hexadecimal digits (either case) a byte; a "%"
// without two hexadecimal digits after it is kept as it is.
std::string FormDecode(std::string_view text);

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string Md5LowerHex(std::string_view bytes);

// Verifies a form text ("a=1&b=x+y&signature=..."): the last piece whose key is "signature"
// must be the digest of the other pieces, each form-decoded, sorted as byte texts, joined
// with "&" and followed by `salt`. When the pieces it covers hold another "signature" piece,
// that one is checked the same way over the pieces left, and so on.
//
// Pieces are cut as the signer cuts them: at every "&", an empty piece counts except after
// the last "&". A piece without "=" is all value. Digests compare exactly, so an upper-case
// digest is refused.
SignatureCheck VerifySignedForm(std::string_view form_text, std::string_view salt);

const char* SignatureVerdictName(SignatureVerdict verdict);

}  // namespace oxla_standin
