// oxla-standin: the education service's web APIs played on 127.0.0.1, for the run command and
// for tests that drive the client in another process. Serves until SIGINT or SIGTERM.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "im/im_endpoint.h"
#include "service_addresses.h"
#include "signin_code_routes.h"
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
#include "signin_password_routes.h"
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
    "  --unpaid-instalment   the staging check holds every class back by an unpaid\n"
    "                        instalment (a lesson's replay and courseware ask to pay)\n"
    "  --sign-in-asks sms|bind\n"
    "                        the demo account's right password is answered with a request\n"
    "                        for an SMS code, or to bind a mobile, before its ticket\n"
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

// What the command line asks for.
struct CommandLine {
    oxla_standin::StandinOptions options;
    std::string salt;
    std::string config_file;
    std::string write_config;
    std::string port_file;
    bool only_write_config = false;
    oxla_standin::ImEndpointOptions im_options;
    std::string demo_account;
    std::string demo_files = OXLA_STANDIN_DEFAULT_DEMO_RECORDING;
    bool unpaid_instalment = false;  // every class held back by an unpaid instalment
    std::string sign_in_asks;  // "sms" or "bind": what the demo account's sign-in asks first
};

// A number option within [low, high]; false (said on stderr) when the value is not one.
bool ParseNumberOption(const std::string& arg, const char* text, int low, int high, int* value) {
    if (ParseInt(text, low, high, value)) {
        return true;
    }
    fprintf(stderr, "oxla-standin: %s takes %d to %d\n", arg.c_str(), low, high);
    return false;
}

// One option that takes a value; false (said on stderr) for a bad value or an unknown option.
bool ParseValuedOption(const std::string& arg, const char* value, CommandLine& line) {
    oxla_standin::StandinOptions& options = line.options;
    int number = 0;
    if (arg == "--port") return ParseNumberOption(arg, value, 0, 65535, &options.port);
    if (arg == "--im-port") return ParseNumberOption(arg, value, 0, 65535, &line.im_options.port);
    if (arg == "--im-admin-port") {
        return ParseNumberOption(arg, value, 0, 65535, &line.im_options.admin_port);
    }
    if (arg == "--threads") {
        if (!ParseNumberOption(arg, value, 2, 1024, &number)) return false;
        options.worker_threads = static_cast<size_t>(number);
    } else if (arg == "--head-deadline-ms") {
        if (!ParseNumberOption(arg, value, 1, 3600 * 1000, &number)) return false;
        options.head_deadline = std::chrono::milliseconds(number);
    } else if (arg == "--keep-requests" || arg == "--keep-body-bytes") {
        if (!ParseNumberOption(arg, value, 0, 1 << 30, &number)) return false;
        (arg == "--keep-requests" ? options.max_recorded_requests
                                  : options.max_recorded_body_bytes) = static_cast<size_t>(number);
    } else if (arg == "--sign-in-asks") {
        line.sign_in_asks = value;
        if (line.sign_in_asks != "sms" && line.sign_in_asks != "bind") {
            fprintf(stderr, "oxla-standin: --sign-in-asks takes sms or bind\n");
            return false;
        }
    } else if (arg == "--demo-account") {
        line.demo_account = value;
        const size_t colon = line.demo_account.find(':');
        if (colon == 0 || colon == std::string::npos || colon + 1 == line.demo_account.size()) {
            fprintf(stderr, "oxla-standin: --demo-account takes ACCOUNT:PASSWORD\n");
            return false;
        }
    } else {
        const std::pair<const char*, std::string*> texts[] = {
            {"--fixtures", &options.fixtures_dir}, {"--files", &options.files_dir},
            {"--cert", &options.cert_file},        {"--key", &options.key_file},
            {"--salt", &line.salt},                {"--config", &line.config_file},
            {"--write-config", &line.write_config}, {"--port-file", &line.port_file},
            {"--demo-files", &line.demo_files},
        };
        for (const auto& [name, field] : texts) {
            if (arg == name) {
                *field = value;
                return true;
            }
        }
        fprintf(stderr, "oxla-standin: unknown option %s\n%s", arg.c_str(), kUsage);
        return false;
    }
    return true;
}

// Reads the command line into `line`. -1 to go on; else the exit status (0 after --help, 2 for
// a usage error, said on stderr).
int ParseCommandLine(int argc, char** argv, CommandLine& line) {
    line.options.fixtures_dir = OXLA_STANDIN_DEFAULT_FIXTURES;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            fputs(oxla_standin::kDemoDescription, stdout);
            return 0;
        }
        if (arg == "--only-write-config" || arg == "--unpaid-instalment") {
            (arg == "--only-write-config" ? line.only_write_config : line.unpaid_instalment) =
                true;
            continue;
        }
        if (i + 1 >= argc) {
            fprintf(stderr, "oxla-standin: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (!ParseValuedOption(arg, argv[++i], line)) {
            return 2;
        }
    }
    if (line.options.cert_file.empty() != line.options.key_file.empty()) {
        fprintf(stderr, "oxla-standin: --cert and --key go together\n");
        return 2;
    }
    line.options.salt = oxla_standin::ResolveSigningSalt(line.salt, line.config_file);
    return -1;
}

// --only-write-config: the configuration for the port asked for, and nothing served.
int WriteConfigOnly(const CommandLine& line) {
    if (line.write_config.empty() || line.options.port == 0) {
        fprintf(stderr, "oxla-standin: --only-write-config needs --write-config and --port\n");
        return 2;
    }
    const std::string base = std::string(line.options.cert_file.empty() ? "http" : "https") +
                             "://127.0.0.1:" + std::to_string(line.options.port);
    std::string error;
    if (!oxla_standin::WriteLocalConfig(line.write_config, base, &error)) {
        fprintf(stderr, "oxla-standin: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// Blocks the stop signals in this thread and every thread started after it, so that they
// reach the sigwait of WaitForStopSignal only; a client gone mid-reply fails the write (TLS
// writes go through the library's plain write()) rather than end the program.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return signals;
}

// Every page's routes, with the demo's content; with `demo_account` (ACCOUNT:PASSWORD) the
// password sign-in answers only that account and password, and the SMS and QR roads sign that
// account in.
void InstallRoutes(oxla_standin::StandinServer& server, const CommandLine& line) {
    const std::string& demo_account = line.demo_account;
    oxla_standin::SignInCodeRouteOptions codes;
    if (!demo_account.empty()) {
        codes.sms_ticket = codes.qr_ticket = oxla_standin::DefaultSignInAccounts()[0].ticket;
    }
    oxla_standin::InstallSignInCodeRoutes(server, codes);  // the SMS, binding and QR roads
    // the my-classes page's routes, with the demo's classes and lessons
    oxla_standin::InstallClassroomRoutes(server, oxla_standin::DemoClassroomOptions());
    // The messages page's routes, the demo message with HTML first.
    oxla_standin::NotesRouteOptions notes;
    notes.class_notes.insert(notes.class_notes.begin(),
                             oxla_standin::NotesRouteOptions::DemoNote());
    oxla_standin::InstallNotesRoutes(server, notes);
    oxla_standin::InstallCalendarRoutes(server);  // the study calendar's routes
    // the video page's course lists; their covers come with the demo's files
    oxla_standin::InstallVideoCourseRoutes(server, oxla_standin::DemoVideoCourseOptions());
    oxla_standin::InstallUpdateRoutes(server);  // the update download's packages
    oxla_standin::LessonRouteOptions lessons;  // a lesson's download requests
    lessons.staging = !line.unpaid_instalment;
    oxla_standin::InstallLessonRoutes(server, lessons);
    oxla_standin::InstallNoticeRoutes(server);  // the my-classes notices' content and picture
    oxla_standin::InstallClassDataRoutes(server);  // the class data list window's routes
    oxla_standin::InstallAuditChoiceRoutes(server);  // the audit choice saved
    oxla_standin::InstallAuditRoutes(server);  // the audit windows' lists
    if (!demo_account.empty()) {
        std::vector<oxla_standin::SignInAccount> accounts = oxla_standin::DefaultSignInAccounts();
        const size_t colon = demo_account.find(':');
        accounts[0].mobile = demo_account.substr(0, colon);
        accounts[0].password = demo_account.substr(colon + 1);
        accounts[0].asksFirst = line.sign_in_asks == "sms"    ? "201"
                                : line.sign_in_asks == "bind" ? "202"
                                                              : "";
        oxla_standin::InstallPasswordSignInRoutes(server, accounts);
    }
}

// Once the server listens: the demo's files (their addresses name the port), the configuration
// file and the port file. False (said on stderr) when a file cannot be written; the demo's
// files failing is only told.
bool PublishServer(oxla_standin::StandinServer& server, const CommandLine& line) {
    std::string error;
    if (!oxla_standin::InstallDemoFiles(server, line.demo_files, &error)) {
        fprintf(stderr, "oxla-standin: %s: the demo's replays cannot be downloaded\n",
                error.c_str());
    }
    if (!line.write_config.empty() && !server.WriteLocalConfig(line.write_config, &error)) {
        fprintf(stderr, "oxla-standin: %s\n", error.c_str());
        return false;
    }
    if (!line.port_file.empty()) {
        std::ofstream out(line.port_file, std::ios::trunc);
        out << server.Port() << '\n';
        if (!out.flush()) {
            fprintf(stderr, "oxla-standin: cannot write %s\n", line.port_file.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine line;
    const int parsed = ParseCommandLine(argc, argv, line);
    if (parsed >= 0) {
        return parsed;
    }
    if (line.only_write_config) {
        return WriteConfigOnly(line);
    }
    const sigset_t signals = BlockStopSignals();

    oxla_standin::StandinServer server(line.options);
    InstallRoutes(server, line);
    std::string error;
    if (!server.Start(&error)) {
        fprintf(stderr, "oxla-standin: %s\n", error.c_str());
        return 1;
    }
    if (!PublishServer(server, line)) {
        return 1;
    }
    oxla_standin::ImEndpoint im_endpoint(line.im_options);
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
