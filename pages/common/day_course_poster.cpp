// The day-lessons window's poster and the download request (see day_course_poster.h).
#include "day_course_poster.h"

#include "app/client_log.h"
#include "download/down_messages.h"
#include "win32/messages.h"
#include "win32/window.h"

TokenBoundPoster::TokenBoundPoster(HWND window, std::function<std::string()> ticket,
                                   std::shared_ptr<DeliveryToken> token)
    : m_window(window), m_ticket(std::move(ticket)), m_token(std::move(token)) {}

void TokenBoundPoster::Post(const ClassRequest& request, const std::string& name,
                            std::function<void(HttpResultMsg&)> fill) {
    HWND window = m_window;
    auto completion = [window, name, fill, token = m_token](
                          bool ok, int responseCode, const std::string& reply) {
        LogHttpCompletion(ok, responseCode, reply);
        if (!token->IsOpen()) {
            LOG_ERROR << "isLoading is false. (" << name << ": the window has closed)";
            return;
        }
        auto message = std::make_unique<HttpResultMsg>(name, reply);
        message->intValue = responseCode;
        if (fill) {
            fill(*message);
        }
        SendHttpResult(window, std::move(message));
    };
    // A request that never started gets its failed result at once: dropped with the window
    // when it closes before taking it, like a late reply.
    SendPageRequest(window, name, m_ticket, fill, [&](const std::string& ticket) {
        return PostClassRequest(request, ticket, std::move(completion));
    });
}

bool PostDownRequest(HWND classWnd, const DownParameter& down) {
    auto record = std::make_unique<DownParameter>(down);
    if (!PostMessageW(classWnd, WM_DOWN_REQUEST, reinterpret_cast<WPARAM>(record.get()), 0)) {
        LOG_ERROR << "WM_DOWN_REQUEST of " << down.uid << " could not be posted";
        return false;
    }
    record.release();  // the class window owns it now
    return true;
}

std::unique_ptr<DownParameter> TakeDownRequest(WPARAM wParam) {
    return std::unique_ptr<DownParameter>(reinterpret_cast<DownParameter*>(wParam));
}
