// Request signing and URL encoding.

#include "request_signing.h"

#include <openssl/evp.h>

#include <algorithm>

#include "base_util.h"
#include "client_secrets.h"
#include "win32/percent_decode.h"

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";

bool IsAlnum(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9');
}

// One encoder: `keep` lists the punctuation copied unchanged besides letters and digits.
std::string PercentEncode(std::string_view text, std::string_view keep, const char* blank) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (IsAlnum(byte) || (byte < 128 && keep.find(c) != std::string_view::npos)) {
            out += c;
        } else if (byte == ' ') {
            out += blank;
        } else {
            out += '%';
            out += kHexUpper[byte >> 4];
            out += kHexUpper[byte & 0x0F];
        }
    }
    return out;
}

std::string Join(const std::vector<std::string>& pieces) {
    std::string joined;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            joined += '&';
        }
        joined += pieces[i];
    }
    return joined;
}

// std::string's operator< compares as unsigned bytes (char_traits<char>::compare is memcmp), the
// order the service sorts by.
void SortPieces(std::vector<std::string>& pieces) {
    std::stable_sort(pieces.begin(), pieces.end());
}

std::string Digest(std::string_view joined) {
    std::string salted(joined);
    salted += RequestSigningSalt();
    return GetStringMd5(salted);
}

std::string SignPieces(const std::vector<std::string>& pieces) {
    const std::string joined = Join(pieces);
    if (joined.empty()) {
        return "";
    }
    std::string body;
    for (const std::string& piece : pieces) {
        const size_t equals = piece.find('=');
        const size_t valueStart = equals == std::string::npos ? 0 : equals + 1;
        body.append(piece, 0, valueStart);
        body += UrlEncodeForm(std::string_view(piece).substr(valueStart));
        body += '&';
    }
    body += "signature=";
    body += Digest(joined);
    return body;
}

}  // namespace

std::string GetStringMd5(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        return "";
    }
    return BinaryToHexString(digest, length);
}

std::string GetStringMd5Copy(std::string text) {
    return GetStringMd5(text);
}

std::string RequestSigningSalt() {
    return GetClientSecret(ClientSecret::kRequestSigningSalt);
}

std::vector<std::string> SplitAndSortParams(std::string_view params) {
    std::vector<std::string> pieces;
    if (params.find('&') == std::string_view::npos) {
        return pieces;
    }
    size_t start = 0;
    for (;;) {
        const size_t amp = params.find('&', start);
        if (amp == std::string_view::npos) {
            if (start < params.size()) {
                pieces.emplace_back(params.substr(start));  // the last piece only when not empty
            }
            break;
        }
        pieces.emplace_back(params.substr(start, amp - start));
        start = amp + 1;
    }
    SortPieces(pieces);
    return pieces;
}

std::string SignRequestParams(std::string_view params) {
    const std::vector<std::string> pieces = SplitAndSortParams(params);
    if (!pieces.empty()) {
        return SignPieces(pieces);
    }
    if (params.empty()) {
        return "";
    }
    // Without "&" the text is signed as one piece and goes out as it stands.
    std::string body(params);
    body += "&signature=";
    body += Digest(params);
    return body;
}

std::string SignLoginParams(std::vector<std::string>& pieces) {
    SortPieces(pieces);
    return SignPieces(pieces);
}

std::string ComputeRequestSignature(std::string_view params) {
    const std::vector<std::string> pieces = SplitAndSortParams(params);
    const std::string joined = pieces.empty() ? std::string(params) : Join(pieces);
    if (joined.empty()) {
        return "";
    }
    return Digest(joined);
}

std::string UrlEncodeKeepReserved(std::string_view text) {
    return PercentEncode(text, "_-.%/:=&", "%20");
}

std::string UrlEncodePath(std::string_view text) {
    return PercentEncode(text, "_-./:", "%20");
}

std::string UrlEncodeForm(std::string_view text) {
    return PercentEncode(text, "-_.~", "+");
}

std::string EncodeDownloadUrl(std::string_view url) {
    return UrlEncodeKeepReserved(url);
}

std::string EncodeUrlTail(std::string_view url) {
    return UrlEncodePath(url);
}

std::string UrlDecode(std::string_view text) {
    return win32::PercentDecode(text, win32::kPercentPlusIsSpace);
}
