// Signature checks of signed form texts.

#include "form_signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <vector>

#include "win32/percent_decode.h"

namespace oxla_standin {

namespace {

struct Piece {
    bool is_signature = false;
    std::string decoded;  // "key=value" or the value alone, form-decoded
    std::string value;    // the decoded value (the digest of a signature piece)
};

// The signer's cut: every piece before an "&" counts, the one after the last "&" only when
// it is not empty; a text without "&" is one piece.
std::vector<std::string_view> CutPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) {
            if (start < text.size() || pieces.empty()) {
                pieces.push_back(text.substr(start));
            }
            return pieces;
        }
        pieces.push_back(text.substr(start, amp - start));
        start = amp + 1;
    }
}

Piece DecodePiece(std::string_view raw) {
    Piece piece;
    const size_t eq = raw.find('=');
    if (eq == std::string_view::npos) {
        piece.value = FormDecode(raw);
        piece.decoded = piece.value;
        return piece;
    }
    const std::string key = FormDecode(raw.substr(0, eq));
    piece.value = FormDecode(raw.substr(eq + 1));
    piece.is_signature = key == "signature";
    piece.decoded = key + "=" + piece.value;
    return piece;
}

}  // namespace

std::string FormDecode(std::string_view text) {
    return win32::PercentDecode(text, win32::kPercentPlusIsSpace);
}

std::string Md5LowerHex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

SignatureCheck VerifySignedForm(std::string_view form_text, std::string_view salt) {
    SignatureCheck check;
    if (form_text.empty()) {
        return check;
    }
    std::vector<Piece> pieces;
    for (std::string_view raw : CutPieces(form_text)) {
        pieces.push_back(DecodePiece(raw));
    }
    for (;;) {
        auto last = std::find_if(pieces.rbegin(), pieces.rend(),
                                 [](const Piece& piece) { return piece.is_signature; });
        if (last == pieces.rend()) {
            check.verdict =
                check.layers == 0 ? SignatureVerdict::kNotSigned : SignatureVerdict::kValid;
            return check;
        }
        const std::string claimed = last->value;
        pieces.erase(std::next(last).base());

        std::vector<std::string> covered;
        covered.reserve(pieces.size());
        for (const Piece& piece : pieces) {
            covered.push_back(piece.decoded);
        }
        // std::string compares its bytes as unsigned values, as the signer's sort does.
        std::stable_sort(covered.begin(), covered.end());
        std::string joined;
        for (size_t i = 0; i < covered.size(); ++i) {
            if (i > 0) {
                joined.push_back('&');
            }
            joined += covered[i];
        }
        joined.append(salt);
        const std::string expected = Md5LowerHex(joined);
        if (claimed != expected) {
            check.verdict = SignatureVerdict::kInvalid;
            check.detail = "signature " + std::to_string(check.layers + 1) + " (counted from the " +
                           "outside) does not match the pieces it covers";
            return check;
        }
        ++check.layers;
    }
}

const char* SignatureVerdictName(SignatureVerdict verdict) {
    switch (verdict) {
        case SignatureVerdict::kNotSigned:
            return "not-signed";
        case SignatureVerdict::kValid:
            return "valid";
        case SignatureVerdict::kInvalid:
            return "invalid";
    }
    return "unknown";
}

}  // namespace oxla_standin
