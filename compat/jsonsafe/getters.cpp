#include "jsonsafe/getters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

namespace jsonsafe {
namespace {

const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject() || key == nullptr) {
        return nullptr;
    }
    return object.find(key, key + std::char_traits<char>::length(key));
}

// The whole number a JSON integer, an integral real or a plain decimal string holds, when it
// fits T; nothing for any other value.
template <typename T>
std::optional<T> WholeNumber(const Json::Value& value) {
    int64_t number = 0;
    switch (value.type()) {
        case Json::intValue:
        case Json::uintValue:
            if (!value.isInt64()) {
                return std::nullopt;
            }
            number = value.asInt64();
            break;
        case Json::realValue: {
            // 2^63 itself is out of range; every double below it converts exactly.
            const double real = value.asDouble();
            if (!std::isfinite(real) || real != std::trunc(real) ||
                real < -9223372036854775808.0 || real >= 9223372036854775808.0) {
                return std::nullopt;
            }
            number = static_cast<int64_t>(real);
            break;
        }
        case Json::stringValue: {
            const std::string text = value.asString();
            constexpr size_t kLongest = std::numeric_limits<T>::digits10 + 3;  // sign and all digits
            if (text.empty() || text.size() > kLongest) {
                return std::nullopt;
            }
            // strtoll skips leading white space and takes a "+": neither is a decimal integer.
            if (!((text[0] >= '0' && text[0] <= '9') || text[0] == '-')) {
                return std::nullopt;
            }
            char* end = nullptr;
            errno = 0;
            const long long parsed = std::strtoll(text.c_str(), &end, 10);
            if (errno != 0 || *end != '\0') {
                return std::nullopt;
            }
            number = parsed;
            break;
        }
        default:
            return std::nullopt;
    }
    if constexpr (sizeof(T) < sizeof(int64_t)) {
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<T>(number);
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
    return value == nullptr ? fallback : WholeNumber<int>(*value).value_or(fallback);
}

int64_t GetInt64(const Json::Value& object, const char* key, int64_t fallback) {
    const Json::Value* value = Member(object, key);
    return value == nullptr ? fallback : WholeNumber<int64_t>(*value).value_or(fallback);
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
