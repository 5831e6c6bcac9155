// The class window's one router of service results: a table from result name to the page and
// handler that take it, and the ids of the requests whose results are still to come. Results
// arrive as WM_HTTP_RESULT on the class window's UI thread; DispatchHttpResult runs there.
// The table borrows nothing; the message stays the caller's (it frees it, with any payload a
// handler left in it).
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "class_wnd_pages.h"
#include "app/http_request.h"
#include "pages/common/class_requests.h"  // ClassRequestPoster
#include "win32/types.h"

// The page a result belongs to; a result whose page does not exist is dropped.
enum class ResultPage { kCalendar, kClasses, kVideos, kDownloads, kMessages };

struct ResultRoute {
    const char* name;  // compared whole and case-sensitively
    ResultPage page;
    // Called only when the page exists.
    void (*handle)(const ClassWndPages& pages, HttpResultMsg& result, WPARAM wParam);
};

// The route of a result name, or null for a name that is not in the table (or empty).
const ResultRoute* FindResultRoute(const std::string& name);

// Hands the result to its page's handler. False (and nothing called) for an empty or unknown
// name, or when the page does not exist; the caller frees the message either way. wParam is
// the WM_HTTP_RESULT's, passed on to the handlers that take it.
bool DispatchHttpResult(const ClassWndPages& pages, HttpResultMsg& result, WPARAM wParam);

// The ids of the requests posted for the class window whose completions have not run yet.
// DropAll (at WM_DESTROY) cancels them, so no completion starts for a window that is gone.
// Any thread: completions finish on the HTTP library's threads.
class PendingRequests {
public:
    void Add(HttpRequestID id);
    void Finished(HttpRequestID id);
    // Cancels every pending request (HttpRequest::Remove) and forgets them. Idempotent.
    void DropAll();
    size_t CountForTesting() const;

private:
    mutable std::mutex m_mutex;  // guards m_ids
    std::set<HttpRequestID> m_ids;
};

// The my-classes page's poster inside the class window: the page's request with the standard
// completion to `window`, its id kept in `pending` until the completion has run.
class TrackedClassRequestPoster : public ClassRequestPoster {
public:
    TrackedClassRequestPoster(HWND window, std::function<std::string()> ticket,
                              std::shared_ptr<PendingRequests> pending);
    void Post(const ClassRequest& request, const std::string& name,
              std::function<void(HttpResultMsg&)> fill) override;

private:
    HWND m_window;
    std::function<std::string()> m_ticket;
    std::shared_ptr<PendingRequests> m_pending;
};
