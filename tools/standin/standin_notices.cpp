// The notices' routes (see standin_notices.h).
#include "standin_notices.h"

#include "standin_route_replies.h"

namespace oxla_standin {

// Returns the default picture for the notices' course-picture route.
std::string NoticeRouteOptions::DefaultPicture() {
    static const unsigned char kPng[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0x70, 0x3f, 0xd1, 0xf5, 0x1f, 0x00, 0x05, 0x8c, 0x02, 0x99, 0x6f, 0x47,
        0xdc, 0x2a, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The string is built with the array's size rather than read as a C string, so the zero bytes
    // inside the table stay in the picture.
    return std::string(reinterpret_cast<const char*>(kPng), sizeof kPng);
}

void InstallNoticeRoutes(StandinServer& server, const NoticeRouteOptions& options) {
    // The lambda holds its own copy of options, so the route keeps working after the caller's
    // options are gone.
    server.SetRoute("/resource-api/examQuery/query", [options](const RecordedRequest& r) {
        const bool form = r.method == "POST" &&
                          r.Header("Content-Type") == "application/x-www-form-urlencoded";
        // Only a POST whose Content-Type is exactly the form type passes, so a type with a charset
        // suffix gets 400. The templateId is compared as text: with the default 3, only the value
        // "3" matches.
        if (!form || QueryValue(r.body, "templateId") != std::to_string(options.template_id)) {
            return CodeReply(400);
        }
        ScriptedReply reply;
        // The list is pasted in as-is, so red_package_list must itself be valid JSON.
        reply.body = R"({"code":200,"data":{"list":)" + options.red_package_list + "}}";
        return reply;
    });
    // With the defaults the route is "/tupian/pc/specialTopic/qr.png", so picture_path must start
    // with "/".
    server.SetRoute("/tupian" + options.picture_path, [options](const RecordedRequest&) {
        ScriptedReply reply;
        reply.content_type = "image/png";
        reply.body = options.picture;
        return reply;
    });
}

}  // namespace oxla_standin
