// Internal to pages/calendar: reads of reply members that never throw (absent, null or mistyped
// members give 0 or an empty text) and the reply's object. Any thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace calendar_json {

// A 64-bit integer; a real without fraction in range; a text holding only a decimal integer in
// range. Anything else gives 0.
int64_t Int64(const Json::Value& object, const char* key);
// A 32-bit integer as jsonsafe::GetInt reads it; 0 otherwise.
int Int(const Json::Value& object, const char* key);
// A text as jsonsafe::GetText reads it; empty otherwise.
std::string Text(const Json::Value& object, const char* key);
// The member when `object` is an object holding it, else null.
const Json::Value& Member(const Json::Value& object, const char* key);
// A reply's JSON object; false for an empty, malformed or non-object reply.
bool ParseObject(const std::string& reply, Json::Value* out);
// The "result" array of a reply whose "code" is 200 and whose "result" is a non-empty array;
// null when the reply is anything else.
const Json::Value* AcceptedResultArray(const Json::Value& root);

}  // namespace calendar_json
