// Typed reads of the members of a JSON object that came from outside. The library's own
// accessors throw when a member has another type than asked (an array read as text, a text
// read as a number); these never throw: a member of a type that cannot stand for the one asked,
// or a value that is no object, gives the fallback. Any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace jsonsafe {

// A string as it is; an integer, a real or a boolean in its JSON text ("12", "1.5", "true");
// anything else (absent, null, array, object) the fallback.
std::string GetText(const Json::Value& object, const char* key, const std::string& fallback = "");

// An integer in the int range; a real without fraction in that range; a text holding only a
// decimal integer in that range (an optional leading "-"); anything else the fallback.
int GetInt(const Json::Value& object, const char* key, int fallback = 0);

// The same for the 64-bit range (ids and time stamps in milliseconds).
int64_t GetInt64(const Json::Value& object, const char* key, int64_t fallback = 0);

// A boolean; a number (not 0 is true); the texts "true"/"1" and "false"/"0"; anything else the
// fallback.
bool GetBool(const Json::Value& object, const char* key, bool fallback = false);

}  // namespace jsonsafe
