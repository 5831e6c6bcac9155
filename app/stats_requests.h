// Statistics reports to the service's statistics endpoint (tongjiDomain): signed form posts whose
// replies are only logged. Any thread (the pages call them on the UI thread); completions run on
// the HTTP tools library's threads and only log. Stateless; nothing is retried.
#pragma once

#include <string>

// Time-out of a statistics post, in milliseconds.
inline constexpr int kStatisticsTimeoutMs = 20000;

// Signs `body` (SignRequestParams) and posts it to `url` as a form: headers "Content-Type"
// "application/x-www-form-urlencoded" and "charset" "utf-8", no cookie, POST, 20000 ms; the
// completion is TjPostCallback with copies of the address and the unsigned body.
void TjPost(const std::string& url, const std::string& body);
// Logs "ret:[" ok "] response_code:[" code "] reply:[" reply "] url:[" url "] body:[" body "]"
// at verbose severity (redacted); nothing else.
void TjPostCallback(bool ok, int responseCode, const std::string& reply, const std::string& url,
                    const std::string& body);

// A courseware download: "/trackClassCoursePptDownload/add" with userId, classId, pptName,
// courseId and source=PC. Nothing when tongjiDomain is empty. Values are joined as they are (a
// name holding "&" becomes two pieces when the body is signed).
void TrackPptDownload(const std::string& classId, const std::string& pptName,
                      const std::string& courseId);
// A recorded-lesson download: "/trackClassCourseVideoDownload/add" with videoName in place of
// pptName.
void TrackVideoDownload(const std::string& classId, const std::string& videoName,
                        const std::string& courseId);

// The pages' signed reports: the sorted pieces of `params` are digested with the salt and
// TjPost gets params + "&signature=" + digest (which it signs once more, so the first signature
// travels as an ordinary parameter). A text without "&" sends nothing.
void TjPostSigned(const std::string& params, const std::string& url);
