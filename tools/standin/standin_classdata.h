// Stand-in routes of the class data list window: the classroom API's teacher parameters
// ("privilege/getProUpParam", a signed form: a missing or wrong signature gets the server's
// bad-signature reply) and the teacher's picture on the picture host. A form without the
// user, the class, the sku or with another platform or app type gets state 1. The routes keep
// no state; any server thread.
#pragma once

#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct ClassDataRouteOptions {
    std::string state_info = "SUCCESS";  // "stateInfo" of a good request's reply
    // "smallImg" of a good request's reply; empty: this server's picture at `picture_path`.
    std::string small_img;
    std::string picture_path = "/tupian/teacher/standin-teacher.png";  // served as a PNG
};

void InstallClassDataRoutes(StandinServer& server, const ClassDataRouteOptions& options = {});

}  // namespace oxla_standin
