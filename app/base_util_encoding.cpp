// Hex, Base64 and the UTF-8 <-> UTF-16 conversions.
#include "base_util.h"
#include "win32/hex_digit.h"
#include "win32/utf16.h"

std::string BinaryToHexString(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    // A null pointer gives an empty text, whatever size says.
    if (data == nullptr) {
        return hex;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        // The high nibble comes first: byte 0xA7 becomes "a7".
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return hex;
}

std::string BinaryToHexString(std::string_view bytes) {
    return BinaryToHexString(bytes.data(), bytes.size());
}

std::string HexStringToBinary(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    // The bound i + 1 < size keeps an odd final digit from being read. For example, "41z2" yields
    // only the byte 0x41, because the pair "z2" ends the loop.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = win32::HexDigitValue(hex[i]);
        const int low = win32::HexDigitValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            break;
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

bool Base64Encode(std::string_view input, std::string* output) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (output == nullptr) {
        return false;
    }
    std::string text;
    // The output length rounds up to whole four-character groups: 4 input bytes reserve 8.
    text.reserve((input.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= input.size(); i += 3) {
        // Three bytes form one 24-bit group, which is split into four 6-bit alphabet indices,
        // starting from the top bits.
        const uint32_t group = (static_cast<uint8_t>(input[i]) << 16) |
                               (static_cast<uint8_t>(input[i + 1]) << 8) |
                               static_cast<uint8_t>(input[i + 2]);
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(kAlphabet[(group >> 6) & 0x3F]);
        text.push_back(kAlphabet[group & 0x3F]);
    }
    const size_t rest = input.size() - i;
    if (rest != 0) {
        // Missing bytes count as zero: one leftover byte gives two characters plus "==", and two
        // give three plus "=". For example, "M" (0x4D) makes group 0x4D0000, indices 19 and 16, so
        // the result is "TQ==".
        uint32_t group = static_cast<uint8_t>(input[i]) << 16;
        if (rest == 2) {
            group |= static_cast<uint8_t>(input[i + 1]) << 8;
        }
        text.push_back(kAlphabet[(group >> 18) & 0x3F]);
        text.push_back(kAlphabet[(group >> 12) & 0x3F]);
        text.push_back(rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
        text.push_back('=');
    }
    // The output receives the text only after encoding finishes, and its prior contents are
    // replaced.
    output->swap(text);
    return true;
}

std::string UTF16ToUTF8(std::wstring_view text) {
    std::string out;
    win32::Utf16ToUtf8(text, out);  // leaves out empty when text is ill-formed
    return out;
}

std::wstring UTF8ToUTF16(std::string_view text) {
    std::wstring out;
    win32::Utf8ToUtf16(text, out);  // leaves out empty when text is ill-formed
    return out;
}
