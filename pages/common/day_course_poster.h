// How the day-lessons window sends: each request's result comes back to the window as a
// WM_HTTP_RESULT with the HTTP response code as its int value, but only while the window's
// delivery token is open. The window revokes the token when it closes, so a reply that arrives
// later is dropped on the HTTP library's thread instead of reaching a window (or a reused
// handle) that did not ask for it. The poster: the window's thread; completions: the HTTP
// library's threads; the token: any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "lesson_rows.h"  // DownParameter
#include "class_requests.h"
#include "win32/types.h"

class DeliveryToken {
public:
    bool IsOpen() const { return m_open.load(std::memory_order_acquire); }
    void Revoke() { m_open.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_open{true};
};

class TokenBoundPoster : public ClassRequestPoster {
public:
    // The token outlives the window: completions under way keep it.
    TokenBoundPoster(HWND window, std::function<std::string()> ticket,
                     std::shared_ptr<DeliveryToken> token);
    void Post(const ClassRequest& request, const std::string& name,
              std::function<void(HttpResultMsg&)> fill) override;

private:
    HWND m_window;
    std::function<std::string()> m_ticket;
    std::shared_ptr<DeliveryToken> m_token;
};

// WM_DOWN_REQUEST carries a heap copy of the replay's DownParameter in wParam (pointer-sized),
// owned by whoever takes it. Posts it to `classWnd`; false, with nothing left behind, when the
// post fails. The receiving procedure takes it with TakeDownRequest; a message still queued
// when the class window goes is lost with its record (a leak the size of one record, never a
// dangling pointer). UI thread.
bool PostDownRequest(HWND classWnd, const DownParameter& down);
// For the class window's procedure: the record of a WM_DOWN_REQUEST, now owned by the caller
// (null stays null).
std::unique_ptr<DownParameter> TakeDownRequest(WPARAM wParam);
