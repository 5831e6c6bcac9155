// The messages page's requests over the request layer: POST with an empty body, the JSON
// headers, the "d_t" cookie and a 30 s time-out; the reply comes back to the class window as
// its result name (completions on the HTTP library's threads only log and send). Page's
// thread; the window handle is borrowed (a result whose window is gone is freed by the
// sender).
#pragma once

#include <functional>
#include <string>

#include "notes_page.h"
#include "win32/types.h"

class HttpNotesRequestPoster : public NotesRequestPoster {
public:
    HttpNotesRequestPoster(HWND window, std::function<std::string()> ticket);
    void Post(const NotesRequest& request) override;

private:
    HWND m_window;
    std::function<std::string()> m_ticket;
};
