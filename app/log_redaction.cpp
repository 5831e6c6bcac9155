// Redaction of log texts: JSON members, JSON carried inside JSON strings, and form pieces.

#include "log_redaction.h"

#include <array>
#include <cstdint>

#include "win32/hex_digit.h"
#include "win32/percent_decode.h"
#include "win32/utf8_append.h"

namespace {

// Parameter names whose values never reach the log. "logoutTicket" (a forced sign-out's copy of
// the user's ticket) and "tc" (the ticket of the page-opening address) hold the ticket too.
constexpr std::array<std::string_view, 9> kSecretKeys = {
    "p", "smsCode", "ticket", "token", "signature", "appKey", "d_t", "logoutTicket", "tc",
};
constexpr std::string_view kRedacted = "***";

// How many times JSON carried inside a JSON string is unpacked. Each level doubles the
// backslashes before a quote, so real texts stay far below it; a string at the limit that
// still holds a quote is hidden whole rather than scanned with weaker rules.
constexpr int kMaxStringDepth = 8;

bool IsSecretKey(std::string_view key) {
    for (std::string_view secret : kSecretKeys) {
        if (key == secret) {
            return true;
        }
    }
    return false;
}

bool IsJsonBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

size_t SkipBlanks(std::string_view text, size_t i) {
    while (i < text.size() && IsJsonBlank(text[i])) {
        ++i;
    }
    return i;
}

// A JSON string starting with the quote at `start`: where its content ends and the string ends
// (one past the closing quote). A string cut short ends with the text.
struct StringSpan {
    size_t contentEnd;
    size_t end;
    bool closed;
};

StringSpan ScanString(std::string_view text, size_t start) {
    for (size_t i = start + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return {i, i + 1, true};
        }
    }
    return {text.size(), text.size(), false};
}

// The end of the JSON value starting at `start`: a string, an object or array with everything
// nested in it (brackets inside strings do not count), or a scalar up to the next delimiter.
size_t JsonValueEnd(std::string_view text, size_t start) {
    if (start >= text.size()) {
        return start;
    }
    const char first = text[start];
    if (first == '"') {
        return ScanString(text, start).end;
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        for (size_t i = start; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '"') {
                i = ScanString(text, i).end - 1;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return i + 1;
            }
        }
        return text.size();
    }
    size_t i = start;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
           !IsJsonBlank(text[i])) {
        ++i;
    }
    return i;
}

// Four hexadecimal digits at `at`.
bool ReadHex4(std::string_view text, size_t at, uint32_t* value) {
    if (at + 4 > text.size()) {
        return false;
    }
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        const int digit = win32::HexDigitValue(text[at + k]);
        if (digit < 0) {
            return false;
        }
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    *value = v;
    return true;
}

// The text a JSON string's content (between its quotes) stands for. An escape that is not
// JSON keeps the character after the backslash; a backslash at the very end is dropped.
std::string DecodeJsonString(std::string_view content) {
    std::string out;
    out.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
        if (content[i] != '\\') {
            out += content[i];
            continue;
        }
        if (++i >= content.size()) {
            break;
        }
        switch (content[i]) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                uint32_t cp = 0;
                if (!ReadHex4(content, i + 1, &cp)) {
                    out += 'u';
                    break;
                }
                i += 4;
                uint32_t low = 0;
                if (cp >= 0xD800 && cp < 0xDC00 && content.substr(i + 1, 2) == "\\u" &&
                    ReadHex4(content, i + 3, &low) && low >= 0xDC00 && low < 0xE000) {
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                win32::AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
                break;
            }
            default: out += content[i]; break;
        }
    }
    return out;
}

// The text as a JSON string's content.
std::string EncodeJsonString(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(c >> 4) & 0xF];
                    out += kHex[c & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string RedactText(std::string_view text, int depth);

// The content of a string that holds escapes, redacted in its decoded form; the same text when
// nothing in it was secret.
std::string RedactDecoded(const std::string& decoded, int depth) {
    if (depth >= kMaxStringDepth) {
        return decoded.find('"') == std::string::npos ? decoded : std::string(kRedacted);
    }
    return RedactText(decoded, depth + 1);
}

// "key": value members with a secret key, and strings that carry escaped text (JSON or a form
// inside a JSON string, at any depth): those are redacted in their decoded form by the same
// rules and written back escaped. Strings without a secret are copied as they stand, so the
// text changes only where something was hidden.
std::string RedactJson(std::string_view text, int depth) {
    std::string out;
    size_t copied = 0;
    size_t i = 0;
    while ((i = text.find('"', i)) != std::string_view::npos) {
        const StringSpan span = ScanString(text, i);
        const std::string_view content = text.substr(i + 1, span.contentEnd - i - 1);
        const bool escaped = content.find('\\') != std::string_view::npos;
        if (span.closed) {
            size_t j = SkipBlanks(text, span.end);
            if (j < text.size() && text[j] == ':' &&
                IsSecretKey(escaped ? std::string_view(DecodeJsonString(content)) : content)) {
                j = SkipBlanks(text, j + 1);
                const size_t valueEnd = JsonValueEnd(text, j);
                out.append(text.substr(copied, j - copied));
                out += '"';
                out += kRedacted;
                out += '"';
                copied = valueEnd;
                i = valueEnd;
                continue;
            }
        }
        if (escaped) {
            const std::string decoded = DecodeJsonString(content);
            const std::string redacted = RedactDecoded(decoded, depth);
            if (redacted != decoded) {
                out.append(text.substr(copied, i + 1 - copied));
                out += EncodeJsonString(redacted);
                if (span.closed) {
                    out += '"';
                }
                copied = span.end;
            }
        }
        i = span.end;
    }
    out.append(text.substr(copied));
    return out;
}

// A second look at members that ignores where strings begin: a stray quote before JSON (a
// form value holding one, say) shifts every string after it, and the members behind it would
// pass the string-aware scan unseen. Every quote not escaped starts a candidate key here.
std::string RedactLooseMembers(std::string_view text) {
    std::string out;
    size_t copied = 0;
    for (size_t i = text.find('"'); i != std::string_view::npos; i = text.find('"', i + 1)) {
        if (i > 0 && text[i - 1] == '\\') {
            continue;
        }
        const size_t keyEnd = text.find('"', i + 1);
        if (keyEnd == std::string_view::npos) {
            break;
        }
        size_t j = SkipBlanks(text, keyEnd + 1);
        if (j >= text.size() || text[j] != ':' ||
            !IsSecretKey(text.substr(i + 1, keyEnd - i - 1))) {
            continue;
        }
        j = SkipBlanks(text, j + 1);
        const size_t valueEnd = JsonValueEnd(text, j);
        if (text.substr(j, valueEnd - j) == "\"***\"") {
            i = valueEnd - 1;
            continue;  // hidden already
        }
        out.append(text.substr(copied, j - copied));
        out += '"';
        out += kRedacted;
        out += '"';
        copied = valueEnd;
        if (valueEnd == 0 || valueEnd >= text.size()) {
            break;
        }
        i = valueEnd - 1;
    }
    out.append(text.substr(copied));
    return out;
}

bool IsPieceBoundary(char c) {
    return c == '&' || c == '?' || c == ';' || c == ' ' || c == '"' || c == '\'' || c == '\t' ||
           c == '\n' || c == '\r';
}

// A piece's value ends at the next piece, a fragment, a boundary, or an escaped quote (a form
// written inside a JSON string).
bool IsPieceValueEnd(std::string_view text, size_t i) {
    const char c = text[i];
    return c == '&' || c == '#' || IsPieceBoundary(c) ||
           (c == '\\' && i + 1 < text.size() && text[i + 1] == '"');
}

// key=value pieces of forms, queries and cookies with a secret key.
std::string RedactPieces(std::string_view text) {
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && !IsPieceBoundary(text[i - 1])) {
            continue;
        }
        // Only the few characters of a secret name are compared at each boundary.
        size_t equals = std::string_view::npos;
        for (std::string_view secret : kSecretKeys) {
            if (text.substr(i, secret.size()) == secret && i + secret.size() < text.size() &&
                text[i + secret.size()] == '=') {
                equals = i + secret.size();
                break;
            }
        }
        if (equals == std::string_view::npos) {
            continue;
        }
        size_t valueEnd = equals + 1;
        while (valueEnd < text.size() && !IsPieceValueEnd(text, valueEnd)) {
            ++valueEnd;
        }
        out.append(text.substr(copied, equals + 1 - copied));
        out += kRedacted;
        copied = valueEnd;
        i = valueEnd > 0 ? valueEnd - 1 : 0;
    }
    out.append(text.substr(copied));
    return out;
}

std::string RedactText(std::string_view text, int depth) {
    return RedactPieces(RedactLooseMembers(RedactJson(text, depth)));
}

// How many layers of percent-encoding are taken off to look for secrets (a message's text
// encoded once by its sender and once more by a page, say).
constexpr int kMaxPercentLayers = 4;

// One layer of %XX taken off. Escapes of control bytes stay as they are: a log line never gets
// a NUL or a line break from them.
std::string PercentDecoded(std::string_view text) {
    return win32::PercentDecode(text, win32::kPercentKeepControls);
}

}  // namespace

std::string RedactForLog(std::string_view text) {
    // Each layer of percent-encoding is redacted as it stands before the next one is taken
    // off: a value ends only where its own layer says so, so an escaped "&", ";", blank,
    // quote or "?" inside it stays part of it, and what a layer hid stays hidden in the layers
    // decoded from it. Decoding serves to find names and JSON that an outer layer still hides;
    // when a layer held a secret, the innermost layer, redacted, is logged.
    std::string layer = RedactText(text, 0);
    bool hidden = layer != text;
    for (int decoded = 0; decoded < kMaxPercentLayers && layer.find('%') != std::string::npos;
         ++decoded) {
        std::string inner = PercentDecoded(layer);
        if (inner == layer) {
            break;
        }
        std::string redacted = RedactText(inner, 0);
        hidden = hidden || redacted != inner;
        layer = std::move(redacted);
    }
    return hidden ? layer : std::string(text);
}
