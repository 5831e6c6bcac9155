// The class service's requests that the my-classes, calendar and videos pages send: plain
// builders of each request (address, body, "cs" header, time-out), the poster that sends one
// through the request layer, and the typed payloads their result messages carry back.
// Builders: any thread. The poster: the page's thread; its completions run on the HTTP
// library's threads and only send.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "audit_record.h"
#include "class_records.h"
#include "app/http_request.h"
#include "win32/types.h"

struct ClassRequest {
    std::string url;
    std::string body;  // compact JSON, or empty
    std::optional<std::string> cs;
    int timeoutMs = kJsonRequestTimeoutMs;  // every page request has a time-out, 30 s by default
    bool cookie = true;  // the "d_t" cookie with the ticket
    bool post = true;    // false: a GET (the body stays empty)
    std::string contentType = "application/json";
    std::string logUrl;  // logged in place of url when set: an address that names an account
};

// The base addresses the page builds its addresses from.
struct MyClassAddresses {
    std::string ucApi;
    std::string mine;
    std::string item;
    std::string tupian;
    std::string ai;
};

// Result names, by which the class window hands replies back to the page.
inline constexpr char kResultLoadClasses[] = "loadClassesFromUc";
inline constexpr char kResultRefreshClasses[] = "ReFreshClassList";
inline constexpr char kResultClassMenu[] = "ShowClassListUI";
inline constexpr char kResultChapters[] = "loadCourse";
inline constexpr char kResultHomework[] = "LoadClassCourseHomeWorkInfo";
inline constexpr char kResultSaleFission[] = "checkSaleFissionDelay";
inline constexpr char kResultShortInfo[] = "getClassShortInfo";
inline constexpr char kResultInterviews[] = "GetAllInterviewLists";
inline constexpr char kResultServerCheck[] = "CheckServer";
inline constexpr char kResultClassDelay[] = "CheckExpiredClassDelay";
inline constexpr char kResultAuditChapters[] = "loadAuditCourse";
inline constexpr char kResultAuditHomework[] = "LoadAuditClassCourseHomeWorkInfo";
inline constexpr char kResultSaveAudit[] = "SaveAuditRecord";

// The payload of a homework result: the class and the chapter list's token it was asked with.
struct HomeworkRequestContext {
    ClassInfo classInfo;
    std::string token;
};
// The payload of an audit homework result: the audit class and the token it was asked with.
// (An audit chapter-list result carries the AuditRecord alone.)
struct AuditHomeworkContext {
    AuditRecord audit;
    std::string token;
};
// The payload of a class-delay result: the whole 64-bit id and where pop-ups open.
struct DelayRequestContext {
    int64_t classStudentId = 0;
    bool showPopups = false;
    int x = 0;
    int y = 0;
};

// `ucApi` is the user API's base address (ending in "/").
ClassRequest BuildClassListRequest(const std::string& ucApi, int courseType);
ClassRequest BuildChapterListRequest(const std::string& ucApi, const ClassInfo& info);
ClassRequest BuildShortInfoRequest(const std::string& ucApi, const ClassInfo& info);
// The token comes from the service and is form-encoded into the address.
ClassRequest BuildHomeworkRequest(const std::string& ucApi, const std::string& token,
                                  const ClassInfo& info);
ClassRequest BuildSaleFissionRequest(const std::string& ucApi, const ClassInfo& info);
ClassRequest BuildInterviewsRequest(const std::string& ucApi, const ClassInfo& info);
ClassRequest BuildServerCheckRequest(const std::string& ucApi, const ClassInfo& info);
// The path begins with "/", so a base ending in "/" gives "//" there; the service accepts it.
ClassRequest BuildClassDelayRequest(const std::string& ucApi, const ClassInfo& info);
// The audit class's chapter list, asked with the own current class's `cs`.
ClassRequest BuildAuditChapterListRequest(const std::string& ucApi, const AuditRecord& audit,
                                          const std::string& cs);
// The audit choice recorded at the service: a signed form of the class and its class type.
ClassRequest BuildSaveAuditRecordRequest(const std::string& ucApi, const AuditRecord& audit,
                                         const std::string& cs);

// Sends a page request as POST with "Content-Type" "application/json", "charset" "utf-8",
// "cs" when the request has one and the cookie "d_t" with `ticket`. An address over plain
// http is sent but warned about in the log (once per process). Returns the request id, 0
// when nothing was started.
HttpRequestID PostClassRequest(const ClassRequest& request, const std::string& ticket,
                               HttpCompletion completion);
// The plain-http warning is given again by the next request.
void ResetPlainHttpWarningForTesting();

// How the page sends: one request whose reply comes back to the page's window as the result
// `name`, with `fill` setting the message's typed payload. Page's thread.
class ClassRequestPoster {
public:
    virtual ~ClassRequestPoster() = default;
    virtual void Post(const ClassRequest& request, const std::string& name,
                      std::function<void(HttpResultMsg&)> fill) = 0;
};

// The real poster: PostClassRequest with the standard completion to `window`, and the
// ticket of `ticket` at the time of each request (empty `ticket`: the installed ticket source's,
// SourceTicket). The window outlives nothing here: a result
// whose window is gone is freed by the sender.
class HttpClassRequestPoster : public ClassRequestPoster {
public:
    HttpClassRequestPoster(HWND window, std::function<std::string()> ticket);
    void Post(const ClassRequest& request, const std::string& name,
              std::function<void(HttpResultMsg&)> fill) override;

private:
    HWND m_window;
    std::function<std::string()> m_ticket;
};
