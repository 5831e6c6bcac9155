// The audit windows' routes (see standin_audit.h).
#include "standin_audit.h"

#include "standin_route_replies.h"

namespace oxla_standin {

namespace {

// 0 when the request is one the client may send, else the code that refuses it.
int Refusal(const RecordedRequest& r) {
    if (r.Cookie("d_t").empty())
        return 401;
    if (r.method != "POST" || r.body_size != 0 || r.Header("cs").empty())
        return 400;
    return 0;
}

ScriptedReply ListReply(const AuditRouteOptions& options, const std::string& result) {
    return CodeReply(options.code, options.code == 200 ? result : "",
                     ",\"timeStamp\":" + std::to_string(options.time_stamp));
}

}  // namespace

void InstallAuditRoutes(StandinServer& server, const AuditRouteOptions& options) {
    server.SetRoute("/uc-api/user/classChapter/auditList", [options](const RecordedRequest& r) {
        if (const int code = Refusal(r))
            return CodeReply(code);
        return ListReply(options, R"({"auditRecord":)" + options.audit_record +
                                      R"(,"classesStart":)" + options.classes_start +
                                      R"(,"classesOver":)" + options.classes_over + "}");
    });
    server.SetRoute("/uc-api/user/classChapter/auditListEnd", [options](const RecordedRequest& r) {
        if (const int code = Refusal(r))
            return CodeReply(code);
        return ListReply(options, R"({"classesOver":)" + options.ended_classes + "}");
    });
}

}  // namespace oxla_standin
