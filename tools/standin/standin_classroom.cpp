// The my-classes page's routes played with state (see standin_classroom.h).
#include "standin_classroom.h"

#include <memory>
#include <mutex>

#include <json/json.h>

#include "jsonsafe/parse.h"
#include "standin_route_replies.h"

namespace oxla_standin {

namespace {

// `text` with the characters HTML gives a meaning escaped.
std::string HtmlText(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

class ClassroomRoads {
public:
    explicit ClassroomRoads(ClassroomRouteOptions options) : m_options(std::move(options)) {}

    ScriptedReply ClassList(const RecordedRequest& r) {
        if (!SignedIn(r)) return CodeReply(401);
        return CodeReply(m_options.list_code, m_options.list_code == 200 ? m_options.classes : "",
                         ",\"timeStamp\":1700000000000");
    }
    ScriptedReply ShortInfo(const RecordedRequest& r) {
        if (!ClassRequest(r, true)) return CodeReply(401);
        return CodeReply(200, m_options.short_info);
    }
    ScriptedReply Chapters(const RecordedRequest& r) {
        if (!ClassRequest(r, true)) return CodeReply(401);
        if (m_options.chapter_code != 200) return CodeReply(m_options.chapter_code);
        std::string chapters = m_options.chapters;
        Json::Value body;
        if (jsonsafe::Parse(r.body, &body) && body.isMember("auditClassId")) {
            const Json::Value& id = body["auditClassId"];
            const auto& audits = m_options.audit_chapters;
            const auto found = id.isInt64() ? audits.find(id.asInt64()) : audits.end();
            if (found == audits.end()) return CodeReply(500);
            chapters = found->second;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token = "standin-token-" + std::to_string(++m_tokens) + "&x=1";
        Json::StreamWriterBuilder compact;
        compact["indentation"] = "";
        const std::string token = Json::writeString(compact, Json::Value(m_token));
        return CodeReply(200, "{\"token\":" + token + ",\"chapters\":" + chapters + "}");
    }
    ScriptedReply Homework(const RecordedRequest& r) {
        if (!ClassRequest(r, false)) return CodeReply(401);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_token.empty() || QueryValue(r.query, "token") != m_token) {
            return CodeReply(4001, "", ",\"message\":\"token expired\"");
        }
        return CodeReply(200, m_options.homework);
    }
    ScriptedReply ServerCheck(const RecordedRequest& r) {
        return ClassRequest(r, false) ? CodeReply(200, m_options.server_check) : CodeReply(401);
    }
    ScriptedReply Delay(const RecordedRequest& r) {
        return ClassRequest(r, false) ? CodeReply(200, m_options.delay) : CodeReply(401);
    }
    ScriptedReply SaleFission(const RecordedRequest& r) {
        return ClassRequest(r, false) ? CodeReply(200, m_options.sale_fission) : CodeReply(401);
    }
    ScriptedReply Interviews(const RecordedRequest& r) {
        if (!ClassRequest(r, true)) return CodeReply(401);
        return CodeReply(m_options.interview_code,
                         m_options.interview_code == 200 ? m_options.interviews : "");
    }

private:
    static bool SignedIn(const RecordedRequest& r) { return !r.Cookie("d_t").empty(); }
    // The cookie and the "cs" header; with `bodyCs`, the body's "cs" must be the header's.
    static bool ClassRequest(const RecordedRequest& r, bool bodyCs) {
        const std::string cs = r.Header("cs");
        if (!SignedIn(r) || cs.empty()) {
            return false;
        }
        if (!bodyCs) {
            return true;
        }
        Json::Value body;
        return jsonsafe::Parse(r.body, &body) && body.isObject() && body["cs"].isString() &&
               body["cs"].asString() == cs;
    }

    const ClassroomRouteOptions m_options;
    std::mutex m_mutex;  // guards m_token and m_tokens
    std::string m_token;
    int m_tokens = 0;
};

}  // namespace

void InstallClassroomRoutes(StandinServer& server, const ClassroomRouteOptions& options) {
    auto roads = std::make_shared<ClassroomRoads>(options);
    using Handler = ScriptedReply (ClassroomRoads::*)(const RecordedRequest&);
    const std::pair<const char*, Handler> table[] = {
        {"/uc-api/user/classStudent/list", &ClassroomRoads::ClassList},
        {"/uc-api/user/classChapter/classShortInfo", &ClassroomRoads::ShortInfo},
        {"/uc-api/user/classChapter/getNewChapterList", &ClassroomRoads::Chapters},
        {"/uc-api/user/class/hw", &ClassroomRoads::Homework},
        {"/uc-api/class/student/server/checkServer", &ClassroomRoads::ServerCheck},
        {"/uc-api/api/user/class/delay/entrance", &ClassroomRoads::Delay},
        {"/uc-api/user/classStudent/saleFissionDelay", &ClassroomRoads::SaleFission},
        {"/uc-api/user/classChapter/getAllInterviewLists", &ClassroomRoads::Interviews},
    };
    for (const auto& [path, handler] : table) {
        server.SetRoute(path, [roads, handler = handler](const RecordedRequest& request) {
            return ((*roads).*handler)(request);
        });
    }
    InstallQuestionBankRoutes(server, options.question_bank_skus);
}

void InstallQuestionBankRoutes(StandinServer& server, const std::vector<int64_t>& skus) {
    // The sign-on page hands a signed request on to its "rl" (a bad signature never gets here);
    // only addresses of this server are followed.
    // The server owns its routes: it outlives them. Its address is read when asked (the routes
    // may be installed before it listens).
    StandinServer* self = &server;
    server.SetRoute("/sso/uc/pc-op-web", [self](const RecordedRequest& r) {
        const std::string own = self->BaseUrl() + "/";
        const std::string target = QueryValue(r.query, "rl");
        ScriptedReply reply;
        reply.content_type = "text/html; charset=utf-8";
        if (target.compare(0, own.size(), own) != 0) {
            reply.status = 400;
            reply.body = "<html><body>not a page of this service</body></html>";
            return reply;
        }
        reply.status = 302;
        reply.headers.push_back({"Location", target});
        reply.body = "<html><body>moved</body></html>";
        return reply;
    });
    for (const int64_t sku : skus) {
        for (const char* kind : {"practice", "report"}) {
            const std::string heading = kind == std::string("practice") ? "练习" : "报告";
            server.SetRoute("/tk/" + std::string(kind) + "/" + std::to_string(sku),
                            [heading](const RecordedRequest& r) {
                                ScriptedReply reply;
                                reply.content_type = "text/html; charset=utf-8";
                                reply.body = "<html><head><title>题库</title></head><body><h1>题库 " +
                                             heading + "</h1><p>" +
                                             HtmlText(QueryValue(r.query, "foreignName")) +
                                             "</p></body></html>";
                                return reply;
                            });
        }
    }
}

}  // namespace oxla_standin
