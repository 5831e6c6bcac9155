// The calendar replies' accepted result array (see calendar_json.h).
#include "calendar_json.h"

namespace calendar_json {

const Json::Value* AcceptedResultArray(const Json::Value& root) {
    if (Int(root, "code") != 200) {
        return nullptr;
    }
    const Json::Value& result = Member(root, "result");
    return result.isArray() && !result.empty() ? &result : nullptr;
}

}  // namespace calendar_json
