// The lesson download routes (see standin_lessons.h).
#include "standin_lessons.h"

#include "standin_route_replies.h"

namespace oxla_standin {

namespace {

// Each route's reply carries only a body; the other fields keep the ScriptedReply defaults.
ScriptedReply Body(const std::string& body) {
    ScriptedReply reply;
    reply.body = body;
    return reply;
}

ScriptedReply Staging(const LessonRouteOptions& o, const RecordedRequest& r) {
    // Both the "d_t" cookie and the "cs" header must be non-empty; only their presence is checked,
    // not their values.
    if (r.Cookie("d_t").empty() || r.Header("cs").empty()) return Body(R"({"code":401})");
    return Body(std::string(R"({"code":200,"result":{"staging":)") +
                (o.staging ? "true" : "false") + R"(,"orderId":"standin-order","payNumber":")" +
                o.pay_number + R"("}})");
}

ScriptedReply Search(const LessonRouteOptions& o, const RecordedRequest& r) {
    const size_t hashAt = r.query.find("&hash=");
    // The signed text is the raw query up to "&hash=". For example, "userid=A&recordid=7&hash=h"
    // signs "userid=A&recordid=7&salt=<cloud_key>". With no "&hash=", the signed part is empty.
    const std::string signedPart = hashAt == std::string::npos ? "" : r.query.substr(0, hashAt);
    const std::string hash = RawQueryValue(r.query, "hash");
    // The account is compared after form decoding, while the hash is compared raw against the
    // lowercase hex MD5.
    if (FormDecode(RawQueryValue(r.query, "userid")) != o.cloud_account || hash.empty() ||
        hash != Md5LowerHex(signedPart + "&salt=" + o.cloud_key)) {
        return Body(R"({"result":"FAIL","errorMsg":"hash check failed"})");
    }
    const std::string record = FormDecode(RawQueryValue(r.query, "recordid"));
    std::string url = o.package_url;
    if (url.empty()) url = "http://" + r.Header("Host") + "/files/cloud/" + record + ".zip";
    return Body(R"({"result":"OK","record":{"recordStatus":)" + std::to_string(o.record_status) +
                R"(,"offlinePackageUrl":")" + url + R"("}})");
}

}  // namespace

void InstallLessonRoutes(StandinServer& server, const LessonRouteOptions& options) {
    // Each lambda captures `options` by value, so the routes keep their own copy after the
    // caller's object is gone.
    server.SetRoute("/uc-api/user/classChapter/checkStaging",
                    [options](const RecordedRequest& r) { return Staging(options, r); });
    server.SetRoute("/cssl-cloud/api/v2/record/search",
                    [options](const RecordedRequest& r) { return Search(options, r); });
    // The same fixed reply is set under both spellings of the path, one with a doubled slash, so a
    // request on either gets code 200.
    const auto report = [](const RecordedRequest&) { return Body(R"({"code":200})"); };
    server.SetRoute("/ai-routing//rule/api/downloadCourseware/000000001", report);
    server.SetRoute("/ai-routing/rule/api/downloadCourseware/000000001", report);
}

}  // namespace oxla_standin
