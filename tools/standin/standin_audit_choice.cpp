// The audit choice's route (see standin_audit_choice.h).
#include "standin_audit_choice.h"

#include <string>

#include "standin_route_replies.h"

namespace oxla_standin {

namespace {

// A form value that is a whole decimal number, optionally signed.
bool WholeNumber(const std::string& text) {
    if (text.empty() || text.size() > 20) return false;
    size_t at = text[0] == '-' ? 1 : 0;
    if (at == text.size()) return false;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') return false;
    }
    return true;
}

ScriptedReply SaveAuditRecord(const RecordedRequest& r) {
    if (r.Cookie("d_t").empty() || r.Header("cs").empty()) return CodeReply(401);
    if (!WholeNumber(QueryValue(r.body, "classId")) ||
        !WholeNumber(QueryValue(r.body, "classTypeId"))) {
        return CodeReply(400, "", ",\"message\":\"classId and classTypeId are required\"");
    }
    return CodeReply(200, "true");
}

}  // namespace

void InstallAuditChoiceRoutes(StandinServer& server) {
    server.SetSignatureRequired(kSaveAuditRecordPath, true);
    server.SetRoute(kSaveAuditRecordPath, SaveAuditRecord);
}

}  // namespace oxla_standin
