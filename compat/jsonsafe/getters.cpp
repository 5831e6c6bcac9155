#include "jsonsafe/getters.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace jsonsafe {
namespace {

const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject() || key == nullptr) {
        return nullptr;
    }
    return object.find(key, key + std::char_traits<char>::length(key));
}

}  // namespace

std::string GetText(const Json::Value& object, const char* key, const std::string& fallback) {
    const Json::Value* value = Member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    switch (value->type()) {
        case Json::stringValue:
            return value->asString();
        case Json::intValue:
            return std::to_string(value->asLargestInt());
        case Json::uintValue:
            return std::to_string(value->asLargestUInt());
        case Json::realValue:
        case Json::booleanValue:
            return value->asString();
        default:
            return fallback;
    }
}

int GetInt(const Json::Value& object, const char* key, int fallback) {
    const Json::Value* value = Member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    switch (value->type()) {
        case Json::intValue:
        case Json::uintValue:
            return value->isInt() ? value->asInt() : fallback;
        case Json::realValue: {
            const double real = value->asDouble();
            if (std::isfinite(real) && real == std::trunc(real) && real >= INT_MIN &&
                real <= INT_MAX) {
                return static_cast<int>(real);
            }
            return fallback;
        }
        case Json::stringValue: {
            const std::string text = value->asString();
            if (text.empty() || text.size() > 12) {
                return fallback;
            }
            char* end = nullptr;
            errno = 0;
            const long parsed = std::strtol(text.c_str(), &end, 10);
            if (errno != 0 || *end != '\0' || text[0] == '+' || text[0] == ' ' ||
                parsed < INT_MIN || parsed > INT_MAX) {
                return fallback;
            }
            return static_cast<int>(parsed);
        }
        default:
            return fallback;
    }
}

int64_t GetInt64(const Json::Value& object, const char* key, int64_t fallback) {
    const Json::Value* value = Member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    switch (value->type()) {
        case Json::intValue:
        case Json::uintValue:
            return value->isInt64() ? value->asInt64() : fallback;
        case Json::realValue: {
            // 2^63 itself is out of range; every double below it converts exactly.
            const double real = value->asDouble();
            if (std::isfinite(real) && real == std::trunc(real) && real >= -9223372036854775808.0 &&
                real < 9223372036854775808.0) {
                return static_cast<int64_t>(real);
            }
            return fallback;
        }
        case Json::stringValue: {
            const std::string text = value->asString();
            if (text.empty() || text.size() > 21) {
                return fallback;
            }
            char* end = nullptr;
            errno = 0;
            const long long parsed = std::strtoll(text.c_str(), &end, 10);
            // strtoll skips leading white space and takes a "+": neither is a decimal integer.
            const bool digitFirst = (text[0] >= '0' && text[0] <= '9') || text[0] == '-';
            if (errno != 0 || *end != '\0' || !digitFirst) {
                return fallback;
            }
            return static_cast<int64_t>(parsed);
        }
        default:
            return fallback;
    }
}

bool GetBool(const Json::Value& object, const char* key, bool fallback) {
    const Json::Value* value = Member(object, key);
    if (value == nullptr) {
        return fallback;
    }
    switch (value->type()) {
        case Json::booleanValue:
            return value->asBool();
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
            return value->asDouble() != 0.0;
        case Json::stringValue: {
            const std::string text = value->asString();
            if (text == "true" || text == "1") {
                return true;
            }
            if (text == "false" || text == "0") {
                return false;
            }
            return fallback;
        }
        default:
            return fallback;
    }
}

}  // namespace jsonsafe
