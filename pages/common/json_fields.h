// Typed reads of reply members that never throw, shared by the tab pages (the calendar reads
// its replies with them too), with the record conversions of the class and lesson replies
// (absent, null or mistyped: 0, false, empty). Any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace myclass_json {

// A 64-bit integer; a real without fraction in range; a text holding only a decimal integer in
// range. Anything else (huge values included) gives 0.
int64_t Int64(const Json::Value& object, const char* key);
// A 32-bit integer as jsonsafe::GetInt reads it; 0 otherwise.
int Int(const Json::Value& object, const char* key);
bool Bool(const Json::Value& object, const char* key);
std::string Text(const Json::Value& object, const char* key);
// The member when `object` is an object holding it, else null.
const Json::Value& Member(const Json::Value& object, const char* key);
// A reply's JSON object; false for an empty, malformed or non-object reply.
bool ParseObject(const std::string& reply, Json::Value* out);

}  // namespace myclass_json
