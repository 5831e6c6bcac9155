// Stand-in routes of the my-classes page's notices: the exam red package's content (the
// resource API's "examQuery/query", a form body "templateId=<id>") and the special-topic course
// picture on the picture host. The red package answers {"code":200,"data":{"list":[...]}} for
// the configured template and code 400 for another or a malformed form. Any server thread.
#pragma once

#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct NoticeRouteOptions {
    int template_id = 3;  // the client's default resource template
    // "list" of the red package: three lines, the middle one empty.
    std::string red_package_list = R"([{"key1":"a"},{"key1":""},{"key1":"c"}])";
    // The picture's path under the picture host's prefix "/tupian", and its bytes (a 1 x 1 PNG).
    std::string picture_path = "/pc/specialTopic/qr.png";
    std::string picture = DefaultPicture();

    static std::string DefaultPicture();
};

// Installs "/resource-api/examQuery/query" and "/tupian" + picture_path on `server`.
void InstallNoticeRoutes(StandinServer& server, const NoticeRouteOptions& options = {});

}  // namespace oxla_standin
