// The messages page's requests over the request layer (see notes_poster.h).
#include "notes_poster.h"

#include "app/client_log.h"
#include "app/http_request.h"

HttpNotesRequestPoster::HttpNotesRequestPoster(HWND window, std::function<std::string()> ticket)
    : m_window(window), m_ticket(std::move(ticket)) {}

void HttpNotesRequestPoster::Post(const NotesRequest& request) {
    SendPageRequest(m_window, request.name, m_ticket, {}, [&](const std::string& ticket) {
        HttpRequest http(request.url, std::string_view(),
                         MakeHttpResultCompletion(m_window, request.name));
        http.AddHeader("Content-Type", "application/json");
        http.AddHeader("charset", "utf-8");
        http.AddCookies("d_t", ticket);
        http.SetMethodAsPost();
        http.SetTimeout(kJsonRequestTimeoutMs);
        LOG_DEBUG << "url:[" << RedactForLog(request.url) << "]";
        return http.Post();
    });
}
