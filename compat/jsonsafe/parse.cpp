#include "jsonsafe/parse.h"

#include <exception>
#include <memory>

namespace jsonsafe {

namespace {

// The JSON library reads a "-" with no digit after it as the number 0; every other reader
// refuses it (a number needs an integer part, RFC 8259 6). Outside strings and comments a "-"
// only ever starts a number, so each one must be followed by a digit.
bool MinusWithoutDigits(std::string_view text, bool comments) {
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                i += text[i] == '\\' ? 1 : 0;
            }
        } else if (comments && c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = text.find('\n', i);
            i = i == std::string_view::npos ? text.size() : i;
        } else if (comments && c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            i = i == std::string_view::npos ? text.size() : i + 1;
        } else if (c == '-' && (i + 1 == text.size() || text[i + 1] < '0' || text[i + 1] > '9')) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool Parse(std::string_view text, Json::Value* out, std::string* error, const Options& options) {
    std::string why;
    if (MinusWithoutDigits(text, options.allowComments)) {
        if (error != nullptr) {
            *error = "a number without digits";
        }
        return false;
    }
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        builder["allowComments"] = options.allowComments;
        builder["failIfExtra"] = options.failIfExtra;
        builder["stackLimit"] = options.maxDepth;
        const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value parsed;
        if (reader->parse(text.data(), text.data() + text.size(), &parsed, &why)) {
            *out = std::move(parsed);
            return true;
        }
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown error";
    }
    if (error != nullptr) {
        *error = why.empty() ? "invalid JSON" : why;
    }
    return false;
}

}  // namespace jsonsafe
