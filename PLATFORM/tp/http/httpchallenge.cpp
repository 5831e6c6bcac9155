#include "tp/http/httpchallenge.h"

#include <algorithm>

#include "tp/http/httpheader.h"

std::string GetSchemeFromChallenge(std::string_view challenge) {
    while (!challenge.empty() && challenge.front() == ' ') {
        challenge.remove_prefix(1);
    }
    return std::string(challenge.substr(0, challenge.find(' ')));
}

std::string ChallengeRealm(std::string_view challenge) {
    while (!challenge.empty() && challenge.front() == ' ') {
        challenge.remove_prefix(1);
    }
    const size_t blank = challenge.find(' ');
    if (blank == std::string_view::npos) {
        return {};
    }
    // Every scheme's parameters share one syntax: read them as a Digest challenge's.
    DigestChallenge parsed;
    std::string asDigest = "Digest ";
    asDigest.append(challenge.substr(blank + 1));
    return ParseDigestChallenge(asDigest, parsed) ? parsed.realm : std::string();
}

bool ParseDigestChallenge(std::string_view text, DigestChallenge& out) {
    out = DigestChallenge{};
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t i = std::min<size_t>(7, text.size());  // "Digest" and its blank
    while (true) {
        while (i < text.size() && (text[i] == ',' || isSpace(text[i]))) {
            ++i;
        }
        if (i >= text.size()) {
            return true;
        }
        const size_t nameBegin = i;
        while (i < text.size() && !isSpace(text[i]) && text[i] != '=') {
            ++i;
        }
        if (i >= text.size()) {
            return false;
        }
        const std::string_view name = text.substr(nameBegin, i - nameBegin);
        while (i < text.size() && (isSpace(text[i]) || text[i] == '=')) {
            ++i;
        }
        if (i >= text.size()) {
            return false;
        }
        std::string_view value;
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                return false;
            }
            value = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            const size_t begin = i;
            while (i < text.size() && !isSpace(text[i]) && text[i] != ',') {
                ++i;
            }
            value = text.substr(begin, i - begin);
        }
        if (EqualsNoCase(name, "realm")) {
            out.realm.append(value);
        } else if (EqualsNoCase(name, "nonce")) {
            out.nonce.append(value);
        } else if (EqualsNoCase(name, "opaque")) {
            out.opaque.append(value);
        } else if (EqualsNoCase(name, "algorithm")) {
            out.algorithmNamed = true;
            out.md5 = EqualsNoCase(value, "MD5");
            out.md5Sess = EqualsNoCase(value, "MD5-sess");
        } else if (EqualsNoCase(name, "qop")) {
            size_t p = 0;
            while (p < value.size()) {
                while (p < value.size() && (isSpace(value[p]) || value[p] == ',')) {
                    ++p;
                }
                const size_t b = p;
                while (p < value.size() && !isSpace(value[p]) && value[p] != ',') {
                    ++p;
                }
                const std::string_view token = value.substr(b, p - b);
                out.qopAuth |= EqualsNoCase(token, "auth");
                out.qopAuthInt |= EqualsNoCase(token, "auth-int");
            }
        }
    }
}
