// The my-classes page's requests (see class_requests.h).
#include "class_requests.h"

#include <atomic>

#include "app/base_util.h"
#include "app/client_log.h"
#include "app/request_signing.h"

namespace {

std::string CsBody(const ClassInfo& info) {
    Json::Value body(Json::objectValue);
    body["clientType"] = 1;
    body["cs"] = info.cs;
    return CompactJson(body);
}

ClassRequest WithCs(std::string url, std::string body, const ClassInfo& info) {
    ClassRequest request;
    request.url = std::move(url);
    request.body = std::move(body);
    request.cs = info.cs;
    return request;
}

std::atomic<bool> g_plainHttpWarned{false};

void WarnOnPlainHttp(const std::string& url) {
    if (url.rfind("http://", 0) == 0 && !g_plainHttpWarned.exchange(true)) {
        LOG_WARNING << "class requests go over plain http; configure an https address for "
                       "the user API";
    }
}

}  // namespace

ClassRequest BuildClassListRequest(const std::string& ucApi, int courseType) {
    Json::Value body(Json::objectValue);
    body["clientType"] = 1;
    body["courseType"] = courseType < 0 ? Json::Value() : Json::Value(courseType);
    ClassRequest request;
    request.url = ucApi + "user/classStudent/list";
    request.body = CompactJson(body);
    return request;
}

ClassRequest BuildChapterListRequest(const std::string& ucApi, const ClassInfo& info) {
    return WithCs(ucApi + "user/classChapter/getNewChapterList", CsBody(info), info);
}

ClassRequest BuildShortInfoRequest(const std::string& ucApi, const ClassInfo& info) {
    return WithCs(ucApi + "user/classChapter/classShortInfo", CsBody(info), info);
}

ClassRequest BuildHomeworkRequest(const std::string& ucApi, const std::string& token,
                                  const ClassInfo& info) {
    return WithCs(ucApi + "user/class/hw?token=" + UrlEncodeForm(token), "", info);
}

ClassRequest BuildSaleFissionRequest(const std::string& ucApi, const ClassInfo& info) {
    return WithCs(ucApi + "user/classStudent/saleFissionDelay", "", info);
}

ClassRequest BuildInterviewsRequest(const std::string& ucApi, const ClassInfo& info) {
    return WithCs(ucApi + "user/classChapter/getAllInterviewLists", CsBody(info), info);
}

ClassRequest BuildServerCheckRequest(const std::string& ucApi, const ClassInfo& info) {
    return WithCs(ucApi + "class/student/server/checkServer", "", info);
}

ClassRequest BuildClassDelayRequest(const std::string& ucApi, const ClassInfo& info) {
    Json::Value body(Json::objectValue);
    body["classStudentId"] = Json::Int64(info.classStudentId);
    body["classTypeId"] = info.classTypeId;
    body["clientType"] = 1;
    return WithCs(ucApi + "/api/user/class/delay/entrance", CompactJson(body), info);
}

ClassRequest BuildAuditChapterListRequest(const std::string& ucApi, const AuditRecord& audit,
                                          const std::string& cs) {
    Json::Value body(Json::objectValue);
    body["auditClassId"] = Json::Int64(audit.classId);
    body["clientType"] = 1;
    body["cs"] = cs;
    ClassRequest request;
    request.url = ucApi + "user/classChapter/getNewChapterList";
    request.body = CompactJson(body);
    request.cs = cs;
    return request;
}

ClassRequest BuildSaveAuditRecordRequest(const std::string& ucApi, const AuditRecord& audit,
                                         const std::string& cs) {
    ClassRequest request;
    request.url = ucApi + "user/classChapter/saveAuditRecord";
    request.body = SignRequestParams("classId=" + Int64ToString(audit.classId) +
                                     "&classTypeId=" + Int64ToString(audit.classTypeId));
    request.contentType = "application/x-www-form-urlencoded";
    request.cs = cs;
    return request;
}

void ResetPlainHttpWarningForTesting() { g_plainHttpWarned.store(false); }

HttpRequestID PostClassRequest(const ClassRequest& request, const std::string& ticket,
                               HttpCompletion completion) {
    WarnOnPlainHttp(request.url);
    HttpRequest http(request.url, request.body, std::move(completion));
    http.AddHeader("Content-Type", request.contentType);
    http.AddHeader("charset", "utf-8");
    if (request.cs) {
        http.AddHeader("cs", *request.cs);
    }
    if (request.cookie) {
        http.AddCookies("d_t", ticket);
    }
    if (request.post) http.SetMethodAsPost();
    http.SetTimeout(request.timeoutMs > 0 ? request.timeoutMs : kJsonRequestTimeoutMs);
    LOG_DEBUG << "url:[" << RedactForLog(request.logUrl.empty() ? request.url : request.logUrl)
              << "] body:[" << RedactForLog(request.body)
              << "]";
    return http.Post();
}

HttpClassRequestPoster::HttpClassRequestPoster(HWND window, std::function<std::string()> ticket)
    : m_window(window), m_ticket(std::move(ticket)) {}

void HttpClassRequestPoster::Post(const ClassRequest& request, const std::string& name,
                                  std::function<void(HttpResultMsg&)> fill) {
    SendPageRequest(m_window, name, m_ticket, fill, [&](const std::string& ticket) {
        return PostClassRequest(request, ticket, MakeHttpResultCompletion(m_window, name, fill));
    });
}
