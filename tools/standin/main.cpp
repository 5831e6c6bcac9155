// oxla-standin: the education service's web APIs played on 127.0.0.1, for the run command and
// for tests that drive the client in another process. Serves until SIGINT or SIGTERM.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "im/im_endpoint.h"
#include "service_addresses.h"
#include "signin_routes.h"
#include "standin_audit.h"
#include "standin_audit_choice.h"
#include "standin_calendar.h"
#include "standin_classroom.h"
#include "standin_notes.h"
#include "standin_videos.h"
#include "standin_lessons.h"
#include "standin_notices.h"
#include "standin_classdata.h"
#include "standin_demo.h"
#include "standin_server.h"
#include "standin_signin_routes.h"
#include "standin_update.h"

#ifndef OXLA_STANDIN_DEFAULT_FIXTURES
#define OXLA_STANDIN_DEFAULT_FIXTURES ""
#endif
#ifndef OXLA_STANDIN_DEFAULT_DEMO_RECORDING
#define OXLA_STANDIN_DEFAULT_DEMO_RECORDING ""
#endif

namespace {

const char kUsage[] =
    "usage: oxla-standin [options]\n"
    "  --port N              listen on 127.0.0.1:N (default 0: a free port)\n"
    "  --fixtures DIR        JSON fixture replies (default: the sources' fixtures folder)\n"
    "  --files DIR           files served under /files/ with ranges\n"
    "  --cert FILE --key FILE  serve https with this certificate and key\n"
    "  --salt TEXT           request-signing salt (else $OXLA_REQUEST_SIGNING_SALT, else\n"
    "                        \"requestSigningSalt\" of section \"secrets\" of --config, else\n"
    "                        the client's default)\n"
    "  --config FILE         an OxlaLogConf.ini to read the salt from\n"
    "  --write-config FILE   write section \"local\" (and envIndex=0) of this OxlaLogConf.ini\n"
    "                        for the address served\n"
    "  --only-write-config   with --port N and --write-config: write the file and exit\n"
    "  --port-file FILE      write the port served into FILE\n"
    "  --threads N           connections served at once (default 32)\n"
    "  --head-deadline-ms N  a request's head must arrive whole within N ms of its first\n"
    "                        byte, else the connection is closed (default 10000)\n"
    "  --keep-requests N     recorded requests kept: only the latest N (default 10000)\n"
    "  --keep-body-bytes N   of each recorded body only the first N bytes are kept (default\n"
    "                        1048576); a body longer than 268435456 bytes is refused (413)\n"
    "  --im-port N           the instant-messaging endpoint's port (default 0: a free port)\n"
    "  --im-admin-port N     its HTTP admin routes' port (default 0: a free port)\n"
    "  --demo-files DIR      the demo's recorded lesson and cloud package (record.xml,\n"
    "                        record.flv, vid-101.zip; default: the build's folder)\n"
    "  --demo-account ACCOUNT:PASSWORD\n"
    "                        the sign-on form signs this account in with exactly this\n"
    "                        password (the user and IM sign-ins follow for its ticket);\n"
    "                        without it the fixtures answer the sign-in\n"
    "The SMS, binding and QR sign-on roads keep state: the session is\n"
    "\"standin-session-201\", every sent code is \"246810\", a QR code is scanned at its\n"
    "second status poll and confirmed at its third.\n";

bool ParseInt(const char* text, int low, int high, int* value) {
    char* end = nullptr;
    const long parsed = strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < low || parsed > high) {
        return false;
    }
    *value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    oxla_standin::StandinOptions options;
    options.fixtures_dir = OXLA_STANDIN_DEFAULT_FIXTURES;
    std::string salt;
    std::string config_file;
    std::string write_config;
    std::string port_file;
    bool only_write_config = false;
    oxla_standin::ImEndpointOptions im_options;
    std::string demo_account;
    std::string demo_files = OXLA_STANDIN_DEFAULT_DEMO_RECORDING;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        auto value = [&]() -> const char* { return argv[++i]; };
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            fputs(oxla_standin::kDemoDescription, stdout);
            return 0;
        }
        if (arg == "--only-write-config") {
            only_write_config = true;
            continue;
        }
        if (!has_value) {
            fprintf(stderr, "oxla-standin: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (arg == "--port") {
            if (!ParseInt(value(), 0, 65535, &options.port)) {
                fprintf(stderr, "oxla-standin: --port takes 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--threads") {
            int threads = 0;
            if (!ParseInt(value(), 2, 1024, &threads)) {
                fprintf(stderr, "oxla-standin: --threads takes 2 to 1024\n");
                return 2;
            }
            options.worker_threads = static_cast<size_t>(threads);
        } else if (arg == "--head-deadline-ms") {
            int ms = 0;
            if (!ParseInt(value(), 1, 3600 * 1000, &ms)) {
                fprintf(stderr, "oxla-standin: --head-deadline-ms takes 1 to 3600000\n");
                return 2;
            }
            options.head_deadline = std::chrono::milliseconds(ms);
        } else if (arg == "--keep-requests" || arg == "--keep-body-bytes") {
            int count = 0;
            if (!ParseInt(value(), 0, 1 << 30, &count)) {
                fprintf(stderr, "oxla-standin: %s takes 0 to 1073741824\n", arg.c_str());
                return 2;
            }
            (arg == "--keep-requests" ? options.max_recorded_requests
                                      : options.max_recorded_body_bytes) = static_cast<size_t>(count);
        } else if (arg == "--im-port") {
            if (!ParseInt(value(), 0, 65535, &im_options.port)) {
                fprintf(stderr, "oxla-standin: --im-port takes 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--im-admin-port") {
            if (!ParseInt(value(), 0, 65535, &im_options.admin_port)) {
                fprintf(stderr, "oxla-standin: --im-admin-port takes 0 to 65535\n");
                return 2;
            }
        } else if (arg == "--fixtures") {
            options.fixtures_dir = value();
        } else if (arg == "--files") {
            options.files_dir = value();
        } else if (arg == "--cert") {
            options.cert_file = value();
        } else if (arg == "--key") {
            options.key_file = value();
        } else if (arg == "--salt") {
            salt = value();
        } else if (arg == "--config") {
            config_file = value();
        } else if (arg == "--write-config") {
            write_config = value();
        } else if (arg == "--port-file") {
            port_file = value();
        } else if (arg == "--demo-files") {
            demo_files = value();
        } else if (arg == "--demo-account") {
            demo_account = value();
            const size_t colon = demo_account.find(':');
            if (colon == 0 || colon == std::string::npos || colon + 1 == demo_account.size()) {
                fprintf(stderr, "oxla-standin: --demo-account takes ACCOUNT:PASSWORD\n");
                return 2;
            }
        } else {
            fprintf(stderr, "oxla-standin: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (options.cert_file.empty() != options.key_file.empty()) {
        fprintf(stderr, "oxla-standin: --cert and --key go together\n");
        return 2;
    }
    options.salt = oxla_standin::ResolveSigningSalt(salt, config_file);

    std::string error;
    if (only_write_config) {
        if (write_config.empty() || options.port == 0) {
            fprintf(stderr, "oxla-standin: --only-write-config needs --write-config and --port\n");
            return 2;
        }
        const std::string base = std::string(options.cert_file.empty() ? "http" : "https") +
                                 "://127.0.0.1:" + std::to_string(options.port);
        if (!oxla_standin::WriteLocalConfig(write_config, base, &error)) {
            fprintf(stderr, "oxla-standin: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }

    // The server's threads inherit this mask, so the signals reach sigwait below only.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // TLS writes go through the library's plain write(): a client gone mid-reply must fail the
    // write, not end the program.
    signal(SIGPIPE, SIG_IGN);

    oxla_standin::StandinServer server(options);
    oxla_standin::InstallSignInRoutes(server);  // the SMS, binding and QR roads
    // the my-classes page's routes, with the demo's classes and lessons
    oxla_standin::InstallClassroomRoutes(server, oxla_standin::DemoClassroomOptions());
    // The messages page's routes, the demo message with HTML first.
    oxla_standin::NotesRoadOptions notes;
    notes.class_notes.insert(notes.class_notes.begin(), oxla_standin::NotesRoadOptions::DemoNote());
    oxla_standin::InstallNotesRoutes(server, notes);
    oxla_standin::InstallCalendarRoutes(server);  // the study calendar's routes
    // the video page's course lists; their covers come with the demo's files
    oxla_standin::InstallVideoCourseRoutes(server, oxla_standin::DemoVideoCourseOptions());
    oxla_standin::InstallUpdateRoutes(server);  // the update download's packages
    oxla_standin::InstallLessonRoutes(server);  // a lesson's download requests
    oxla_standin::InstallNoticeRoutes(server);  // the my-classes notices' content and picture
    oxla_standin::InstallClassDataRoutes(server);  // the class data list window's routes
    oxla_standin::InstallAuditChoiceRoutes(server);  // the audit choice saved
    oxla_standin::InstallAuditRoutes(server);  // the audit windows' lists
    if (!demo_account.empty()) {
        // The password sign-in with its state: only this account and password get a ticket.
        std::vector<oxla_standin::SignInAccount> accounts = oxla_standin::DefaultSignInAccounts();
        const size_t colon = demo_account.find(':');
        accounts[0].mobile = demo_account.substr(0, colon);
        accounts[0].password = demo_account.substr(colon + 1);
        oxla_standin::AddSignInRoutes(server, accounts);
    }
    if (!server.Start(&error)) {
        fprintf(stderr, "oxla-standin: %s\n", error.c_str());
        return 1;
    }
    // The files' addresses name the port: served once the server listens.
    if (!oxla_standin::InstallDemoFiles(server, demo_files, &error)) {
        fprintf(stderr, "oxla-standin: %s: the demo's replays cannot be downloaded\n",
                error.c_str());
    }
    if (!write_config.empty() && !server.WriteLocalConfig(write_config, &error)) {
        fprintf(stderr, "oxla-standin: %s\n", error.c_str());
        return 1;
    }
    if (!port_file.empty()) {
        std::ofstream out(port_file, std::ios::trunc);
        out << server.Port() << '\n';
        if (!out.flush()) {
            fprintf(stderr, "oxla-standin: cannot write %s\n", port_file.c_str());
            return 1;
        }
    }
    oxla_standin::ImEndpoint im_endpoint(im_options);
    if (!im_endpoint.Start(&error)) {
        fprintf(stderr, "oxla-standin: instant-messaging endpoint: %s\n", error.c_str());
        server.Stop();
        return 1;
    }
    printf("oxla-standin: serving %s\n", server.BaseUrl().c_str());
    printf("oxla-standin: instant-messaging endpoint %s, admin %s\n",
           im_endpoint.Address().c_str(), im_endpoint.AdminUrl().c_str());
    fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    printf("oxla-standin: %s, stopping\n", strsignal(received));
    im_endpoint.Stop();
    server.Stop();
    return 0;
}
