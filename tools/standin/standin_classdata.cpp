// The class data list window's routes (see standin_classdata.h).
#include "standin_classdata.h"

#include "standin_route_replies.h"
#include "standin_videos.h"  // StandinCoverPng

namespace oxla_standin {

namespace {

constexpr char kTeacherPath[] = "/ketang-api/privilege/getProUpParam";

ScriptedReply Teacher(const ClassDataRouteOptions& o, const RecordedRequest& r) {
    ScriptedReply reply;
    const bool complete =
        !QueryValue(r.body, "userId").empty() && QueryValue(r.body, "platform") == "3" &&
        QueryValue(r.body, "appType") == "999" && !QueryValue(r.body, "classId").empty() &&
        !QueryValue(r.body, "skuId").empty();
    if (!complete) {
        reply.body = R"({"state":1,"stateInfo":"PARAM_ERROR"})";
        return reply;
    }
    const std::string picture =
        o.small_img.empty() ? "http://" + r.Header("Host") + o.picture_path : o.small_img;
    reply.body = R"({"state":0,"stateInfo":")" + o.state_info + R"(","resInfo":{"smallImg":")" +
                 picture + R"(","teacherName":"Standin Teacher"}})";
    return reply;
}

}  // namespace

void InstallClassDataRoutes(StandinServer& server, const ClassDataRouteOptions& options) {
    server.SetSignatureRequired(kTeacherPath, true);
    server.SetRoute(kTeacherPath,
                    [options](const RecordedRequest& r) { return Teacher(options, r); });
    server.SetRoute(options.picture_path, [](const RecordedRequest&) {
        ScriptedReply reply;
        reply.body = StandinCoverPng();
        reply.content_type = "image/png";
        return reply;
    });
}

}  // namespace oxla_standin
