// Stand-in routes of a lesson row's download requests: the user API's staging check, the
// outside video cloud's record search (whose signed hash is checked against the account and
// key the client carries by default) and the routing service's courseware report. Requests
// without the "d_t" cookie or the "cs" header get code 401 from the staging check; a search
// with a wrong account or hash gets the cloud's refusal. Any server thread.
#pragma once

#include <string>

#include "standin_server.h"

namespace oxla_standin {

struct LessonRouteOptions {
    bool staging = true;  // false: the class is held back by an unpaid instalment
    std::string pay_number = "standin-pay-1";
    // The cloud account the searches must be signed with: the client's defaults.
    std::string cloud_account = "5B71D03AE9C84F26";
    std::string cloud_key = "Qm7vT2xK9pLr4NwZ8cYb3HsJ6dFg1aEu";
    int record_status = 1;
    // "offlinePackageUrl" of a found record; empty: this server's "/files/cloud/<recordid>.zip".
    std::string package_url;
};

void InstallLessonRoutes(StandinServer& server, const LessonRouteOptions& options = {});

}  // namespace oxla_standin
