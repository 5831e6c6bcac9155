// Typed reads of reply members (see json_fields.h).
#include "json_fields.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "jsonsafe/getters.h"
#include "jsonsafe/parse.h"

namespace myclass_json {

namespace {
const Json::Value kNull;
}

const Json::Value& Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) {
        return kNull;
    }
    const Json::Value* found = object.find(key, key + std::char_traits<char>::length(key));
    return found == nullptr ? kNull : *found;
}

int64_t Int64(const Json::Value& object, const char* key) {
    const Json::Value& value = Member(object, key);
    if (value.isInt64()) {
        return value.asInt64();
    }
    if (value.isDouble()) {
        const double d = value.asDouble();
        // 2^63 itself is out of range; every double below it converts exactly.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
            d < 9223372036854775808.0) {
            return static_cast<int64_t>(d);
        }
        return 0;
    }
    if (value.isString()) {
        const std::string text = value.asString();
        int64_t parsed = 0;
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
        if (!text.empty() && ec == std::errc() && ptr == end) {
            return parsed;
        }
    }
    return 0;
}

int Int(const Json::Value& object, const char* key) {
    return object.isObject() ? jsonsafe::GetInt(object, key, 0) : 0;
}

bool Bool(const Json::Value& object, const char* key) {
    return object.isObject() ? jsonsafe::GetBool(object, key, false) : false;
}

std::string Text(const Json::Value& object, const char* key) {
    return object.isObject() ? jsonsafe::GetText(object, key, "") : std::string();
}

bool ParseObject(const std::string& reply, Json::Value* out) {
    return !reply.empty() && jsonsafe::Parse(reply, out) && out->isObject();
}

}  // namespace myclass_json
