// Statistics reports.

#include "stats_requests.h"

#include <vector>

#include "client_log.h"
#include "http_request.h"
#include "request_signing.h"
#include "service_domains.h"
#include "app/manager/user/user_manager.h"

namespace {

void TrackDownload(const char* path, const char* nameKey, const std::string& classId,
                   const std::string& name, const std::string& courseId) {
    if (tongjiDomain.empty()) {
        return;
    }
    const UserInfo user = CUserManager::GetInstance()->GetUserInfo();
    const std::string url = tongjiDomain + path;
    const std::string body = "userId=" + user.userId + "&classId=" + classId + nameKey + name +
                             "&courseId=" + courseId + "&source=PC";
    TjPost(url, body);
}

}  // namespace

void TjPost(const std::string& url, const std::string& body) {
    const std::string bodySign = SignRequestParams(body);
    HttpRequest request(url, bodySign,
                        [url, body](bool ok, int responseCode, const std::string& reply) {
                            TjPostCallback(ok, responseCode, reply, url, body);
                        });
    request.AddHeader("Content-Type", "application/x-www-form-urlencoded");
    request.AddHeader("charset", "utf-8");
    request.SetMethodAsPost();
    request.SetTimeout(kStatisticsTimeoutMs);
    LOG_DEBUG << "url:[" << RedactForLog(url) << "] body:[" << RedactForLog(body) << "] bodySign:["
              << RedactForLog(bodySign) << "]";
    request.Post();
}

void TjPostCallback(bool ok, int responseCode, const std::string& reply, const std::string& url,
                    const std::string& body) {
    LOG_VERBOSE << "ret:[" << (ok ? 1 : 0) << "] response_code:[" << responseCode << "] reply:["
                << RedactForLog(reply) << "] url:[" << RedactForLog(url) << "] body:["
                << RedactForLog(body) << "]";
}

void TrackPptDownload(const std::string& classId, const std::string& pptName,
                      const std::string& courseId) {
    TrackDownload("/trackClassCoursePptDownload/add", "&pptName=", classId, pptName, courseId);
}

void TrackVideoDownload(const std::string& classId, const std::string& videoName,
                        const std::string& courseId) {
    TrackDownload("/trackClassCourseVideoDownload/add", "&videoName=", classId, videoName,
                  courseId);
}

void TjPostSigned(const std::string& params, const std::string& url) {
    if (SplitAndSortParams(params).empty()) {
        return;
    }
    TjPost(url, params + "&signature=" + ComputeRequestSignature(params));
}
