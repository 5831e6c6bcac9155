// CUtilAPI: the pure text and digest helpers (MD5, Base64, URL and XML coders,
// substring and address parsing). The system-facing ones are in util_system.cpp.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "qvbase/logwrapper.h"
#include "qvbase/util.h"

namespace {

// ---- MD5 (RFC 1321) ----

constexpr unsigned char kPadding[64] = {0x80};

inline uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (~x & z);
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return (x & z) | (y & ~z);
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t ac) {
    a += Fn(b, c, d) + x + ac;
    a = RotateLeft(a, s) + b;
}

void Transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = static_cast<uint32_t>(block[i * 4]) |
               (static_cast<uint32_t>(block[i * 4 + 1]) << 8) |
               (static_cast<uint32_t>(block[i * 4 + 2]) << 16) |
               (static_cast<uint32_t>(block[i * 4 + 3]) << 24);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    // Round 1
    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821);

    // Round 2
    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);

    // Round 3
    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);

    // Round 4
    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void EncodeLittleEndian(unsigned char* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        out[i * 4] = static_cast<unsigned char>(in[i]);
        out[i * 4 + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[i * 4 + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[i * 4 + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

// One per thread so that callers on different threads never see each other's
// digest through the returned pointer.
thread_local unsigned char t_md5Digest[16];

// ---- Base64 (RFC 4648) ----

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// ---- URL coding ----

// Upper-case hexadecimal digit value as the kit has always computed it:
// digits count from "0", everything above "9" from "A" - 10.
unsigned int UrlDigitValue(unsigned char c) {
    return c <= '9' ? c - 48u : c - 55u;
}

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

unsigned char AsciiLower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

}  // namespace

int CUtilAPI::InitBoxEnv() {
    return 0;
}

const char* CUtilAPI::WindowsVersionName(bool versionKnown, bool platformIsNT, uint32_t major,
                                         uint32_t minor, bool nativeInfoAvailable,
                                         uint16_t nativeArch, uint16_t arch) {
    constexpr uint16_t kArchIA64 = 6;
    constexpr uint16_t kArchAmd64 = 9;
    constexpr uint16_t kArchX64Alt = 7;
    if (!versionKnown) {
        return "windows old version like 95";
    }
    if (!platformIsNT) {
        return "Windows Old version like 95";
    }
    if (major == 6) {
        const bool vista = minor == 0;
        if (nativeInfoAvailable && nativeArch == kArchIA64) {
            return vista ? "windows vista IA64" : "windows 7 IA64";
        }
        if (nativeInfoAvailable && (nativeArch == kArchAmd64 || nativeArch == kArchX64Alt)) {
            return vista ? "Vista X64" : "Windows 7 X64";
        }
        return vista ? "Vista X86" : "Windows 7 X86";
    }
    if (major == 5) {
        if (minor == 2) {
            if (arch == kArchIA64)
                return "Windows 2003 IA64";
            if (arch == kArchX64Alt)
                return "Windows 2003 X64";
            return "Windows 2003 X86";
        }
        if (minor == 1)
            return "Windows XP";
        if (minor == 0)
            return "Windows 2000";
        return "Windows Old version like 95";
    }
    if (major <= 4) {
        return "Windows NT";
    }
    return "Windows Old version like 95";
}

void CUtilAPI::MD5Init(MD5_CTX* context) {
    if (context == nullptr) {
        return;
    }
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    std::memset(context->buffer, 0, sizeof context->buffer);
    std::memset(context->digest, 0, sizeof context->digest);
}

void CUtilAPI::MD5Update(MD5_CTX* context, const void* data, uint32_t length) {
    if (context == nullptr || data == nullptr || length == 0) {
        return;
    }
    const auto* input = static_cast<const unsigned char*>(data);
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // The bit count is 64 bits across two words; carry into the high word.
    const uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    if (context->count[0] < bitsLow) {
        ++context->count[1];
    }
    context->count[1] += length >> 29;

    const uint32_t partLength = 64 - index;
    uint32_t i = 0;
    if (length >= partLength) {
        std::memcpy(&context->buffer[index], input, partLength);
        Transform(context->state, context->buffer);
        for (i = partLength; i + 63 < length; i += 64) {
            Transform(context->state, &input[i]);
        }
        index = 0;
    }
    std::memcpy(&context->buffer[index], &input[i], length - i);
}

void CUtilAPI::MD5Final(MD5_CTX* context) {
    if (context == nullptr) {
        return;
    }
    unsigned char bits[8];
    EncodeLittleEndian(bits, context->count, 2);
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLength);
    MD5Update(context, bits, 8);
    EncodeLittleEndian(context->digest, context->state, 4);
}

unsigned char* CUtilAPI::MD5(const void* data, uint32_t length, unsigned char* out) {
    if (data == nullptr && length != 0) {
        return nullptr;
    }
    MD5_CTX context;
    MD5Init(&context);
    MD5Update(&context, data, length);
    MD5Final(&context);
    unsigned char* target = out != nullptr ? out : t_md5Digest;
    std::memcpy(target, context.digest, 16);
    return target;
}

void CUtilAPI::Base64Encoder(const void* data, uint32_t length, CStringWrapper& out) {
    out.clear();
    if (data == nullptr || length == 0) {
        return;
    }
    const auto* in = static_cast<const unsigned char*>(data);
    std::string& text = out.str();
    text.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    uint32_t i = 0;
    for (; i + 2 < length; i += 3) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        text += kBase64Alphabet[(v >> 18) & 0x3F];
        text += kBase64Alphabet[(v >> 12) & 0x3F];
        text += kBase64Alphabet[(v >> 6) & 0x3F];
        text += kBase64Alphabet[v & 0x3F];
    }
    if (length - i == 1) {
        const uint32_t v = in[i] << 16;
        text += kBase64Alphabet[(v >> 18) & 0x3F];
        text += kBase64Alphabet[(v >> 12) & 0x3F];
        text += "==";
    } else if (length - i == 2) {
        const uint32_t v = (in[i] << 16) | (in[i + 1] << 8);
        text += kBase64Alphabet[(v >> 18) & 0x3F];
        text += kBase64Alphabet[(v >> 12) & 0x3F];
        text += kBase64Alphabet[(v >> 6) & 0x3F];
        text += '=';
    }
}

void CUtilAPI::Base64Decoder(const char* text, CStringWrapper& out) {
    out.clear();
    if (text == nullptr) {
        return;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    uint32_t bits = 0;
    int bitCount = 0;
    for (; *p != '\0'; ++p) {
        const int value = Base64Value(*p);
        if (value < 0) {
            break;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.str() += static_cast<char>((bits >> bitCount) & 0xFF);
        }
    }
}

QvResult CUtilAPI::URLEncode(const void* data, uint32_t length, CStringWrapper& out) {
    if (data == nullptr || length == 0) {
        return QV_ERROR_FAILURE;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto* in = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(length);
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = in[i];
        if (IsAsciiAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            text += static_cast<char>(c);
        } else if (c == ' ') {
            text += '+';
        } else {
            text += '%';
            text += kHex[c >> 4];
            text += kHex[c & 0x0F];
        }
    }
    out.str() = std::move(text);
    return QV_OK;
}

// Not win32::PercentDecode: the kit's export reads the two characters after any "%" as
// upper-case digits (code minus 48 up to "9", else minus 55), as util.h documents for its callers.
QvResult CUtilAPI::URLDecode(const char* text, CStringWrapper& out) {
    if (text == nullptr) {
        return QV_ERROR_INVALID_ARG;
    }
    std::string result;
    const size_t length = std::strlen(text);
    result.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            result += ' ';
        } else if (c == '%' && length - i >= 3) {
            const auto hi = static_cast<unsigned char>(text[i + 1]);
            const auto lo = static_cast<unsigned char>(text[i + 2]);
            result += static_cast<char>(
                static_cast<unsigned char>(UrlDigitValue(hi) * 16 + UrlDigitValue(lo)));
            i += 2;
        } else if (c == '%') {
            // Too close to the end to carry two digits: the rest is kept as
            // written rather than read past the text.
            result.append(text + i, length - i);
            break;
        } else {
            result += static_cast<char>(c);
        }
    }
    out.str() = std::move(result);
    return QV_OK;
}

QvResult CUtilAPI::XMLSCEncode(const CStringWrapper& in, CStringWrapper& out) {
    const std::string& src = in.str();
    if (src.find_first_of("<>&'\"") == std::string::npos) {
        out = CStringWrapper(src);
        return QV_OK;
    }
    std::string& dst = out.str();
    dst.reserve(dst.size() + src.size() + 16);
    for (char c : src) {
        switch (c) {
            case '<':
                dst += "&lt;";
                break;
            case '>':
                dst += "&gt;";
                break;
            case '&':
                dst += "&amp;";
                break;
            case '\'':
                dst += "&apos;";
                break;
            case '"':
                dst += "&quot;";
                break;
            default:
                dst += c;
        }
    }
    return QV_OK;
}

QvResult CUtilAPI::XMLSCDecode(const CStringWrapper& in, CStringWrapper& out) {
    static constexpr struct {
        std::string_view entity;
        char character;
    } kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}};
    const std::string_view src(in.str());
    std::string& dst = out.str();
    size_t pos = 0;
    while (pos < src.size()) {
        const size_t amp = src.find('&', pos);
        if (amp == std::string_view::npos) {
            dst.append(src.substr(pos));
            break;
        }
        dst.append(src.substr(pos, amp - pos));
        bool known = false;
        for (const auto& e : kEntities) {
            if (src.substr(amp, e.entity.size()) == e.entity) {
                dst += e.character;
                pos = amp + e.entity.size();
                known = true;
                break;
            }
        }
        if (!known) {
            QvAssertFailed("util.cpp", 727, "FALSE");
            return QV_ERROR_WRONG_STATUS;
        }
    }
    return QV_OK;
}

QvResult CUtilAPI::XMLGetElement(const CStringWrapper& document, uint32_t& offset, const char* name,
                                 CStringWrapper& out) {
    if (name == nullptr || *name == '\0') {
        return QV_ERROR_FAILURE;
    }
    const std::string& doc = document.str();
    if (offset > doc.size()) {
        return QV_ERROR_FAILURE;
    }
    const std::string open = std::string("<") + name;
    const size_t start = doc.find(open, offset);
    if (start == std::string::npos) {
        return QV_ERROR_FAILURE;
    }
    const size_t gt = doc.find('>', start + open.size());
    if (gt == std::string::npos) {
        return QV_ERROR_FAILURE;
    }
    size_t end;  // one past the element's last character
    if (doc[gt - 1] == '/') {
        end = gt + 1;
    } else {
        const std::string close = std::string("</") + name + ">";
        const size_t closing = doc.find(close, start);
        if (closing == std::string::npos) {
            return QV_ERROR_FAILURE;
        }
        end = closing + close.size();
    }
    if (end > UINT32_MAX) {
        return QV_ERROR_FAILURE;
    }
    out = CStringWrapper(doc.substr(start, end - start));
    offset = static_cast<uint32_t>(end);
    return QV_OK;
}

QvResult CUtilAPI::XMLGetAttribute(const CStringWrapper& element, const char* attribute,
                                   CStringWrapper& out) {
    if (attribute == nullptr || *attribute == '\0') {
        return QV_ERROR_NOT_FOUND;
    }
    const std::string& text = element.str();
    const size_t at = text.find(attribute);
    if (at == std::string::npos) {
        return QV_ERROR_NOT_FOUND;
    }
    const size_t after = at + std::strlen(attribute);
    char quote = '"';
    size_t open = text.find(quote, after);
    if (open == std::string::npos) {
        quote = '\'';
        open = text.find(quote, after);
        if (open == std::string::npos) {
            return QV_ERROR_NOT_FOUND;
        }
    }
    const size_t close = text.find(quote, open + 1);
    if (close == std::string::npos) {
        return QV_ERROR_NOT_FOUND;
    }
    out = CStringWrapper(text.substr(open + 1, close - open - 1));
    return QV_OK;
}

const char* CUtilAPI::GetLastSubStrNoCase(const char* text, const char* part) {
    if (text == nullptr || part == nullptr || *text == '\0' || *part == '\0') {
        return nullptr;
    }
    const size_t textLength = std::strlen(text);
    const size_t partLength = std::strlen(part);
    if (partLength > textLength) {
        return nullptr;
    }
    for (size_t start = textLength - partLength + 1; start-- > 0;) {
        size_t i = 0;
        while (i < partLength && AsciiLower(static_cast<unsigned char>(text[start + i])) ==
                                     AsciiLower(static_cast<unsigned char>(part[i]))) {
            ++i;
        }
        if (i == partLength) {
            return text + start;
        }
    }
    return nullptr;
}

uint32_t CUtilAPI::GetIPValue(const char* text) {
    if (text == nullptr || std::strchr(text, '.') == nullptr) {
        return 0;
    }
    // Each part read the way atoi would, but without its undefined overflow.
    auto readNumber = [](const char* begin) -> uint32_t {
        const long value = std::strtol(begin, nullptr, 10);
        return static_cast<uint32_t>(value) & 0xFF;
    };
    uint32_t parts[4];
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        const char* dot = std::strchr(p, '.');
        if (dot == nullptr) {
            return 0;
        }
        // The kit has always read these parts through a four-byte buffer;
        // anything longer is no address.
        if (dot - p > 3) {
            return 0;
        }
        char buffer[4] = {};
        std::memcpy(buffer, p, static_cast<size_t>(dot - p));
        parts[i] = readNumber(buffer);
        p = dot + 1;
    }
    parts[3] = readNumber(p);
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

char* CUtilAPI::CopyString(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}
