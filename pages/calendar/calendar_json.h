// Internal to pages/calendar: reads of reply members that never throw (absent, null or mistyped
// members give 0 or an empty text) and the reply's object — the my-classes page's readers — plus
// the calendar replies' accepted result array. Any thread.
#pragma once

#include <json/json.h>

#include "pages/common/json_fields.h"

namespace calendar_json {

using myclass_json::Int;
using myclass_json::Int64;
using myclass_json::Member;
using myclass_json::ParseObject;
using myclass_json::Text;

// The "result" array of a reply whose "code" is 200 and whose "result" is a non-empty array;
// null when the reply is anything else.
const Json::Value* AcceptedResultArray(const Json::Value& root);

}  // namespace calendar_json
