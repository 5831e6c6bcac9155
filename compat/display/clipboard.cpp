// The clipboard on the display: the win32 clipboard's calls travel to the display thread, which
// owns the X connection and serves the CLIPBOARD selection through SDL, and their callers wait
// for the answer while serving the messages sent to their own windows.
#include <chrono>

#include "internal.h"
#include "win32/messages.h"
#include "win32/utf16.h"

namespace display::internal {

namespace {

// How long a clipboard call waits for the display: an unanswered selection request gives up in
// SDL after one second, so this bounds only a display thread that is stuck.
constexpr std::chrono::milliseconds kClipboardBound{3000};

// Queues the request and waits for the display thread's answer. False when the display is
// stopping or does not answer in time.
bool Submit(const std::weak_ptr<Shared>& weak, const std::shared_ptr<ClipboardRequest>& request) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (shared == nullptr)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + kClipboardBound;
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->open || shared->stopping)
        return false;
    shared->clipboard.push_back(request);
    shared->WakeLocked();
    while (!request->done) {
        // The display thread may be inside a send to this thread's windows (a hit test): serve
        // sent messages between short waits so that neither waits for the other.
        lock.unlock();
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        lock.lock();
        if (request->done)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        shared->clipboardServed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

void ServeClipboard(Shared& shared, bool failAll) {
    std::deque<std::shared_ptr<ClipboardRequest>> requests;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        requests.swap(shared.clipboard);
    }
    if (requests.empty())
        return;
    for (auto& request : requests) {
        if (failAll)
            continue;
        if (request->put) {
            request->ok = SDL_SetClipboardText(request->text.c_str()) == 0;
        } else if (SDL_HasClipboardText()) {
            if (char* text = SDL_GetClipboardText()) {
                request->taken = std::string(text);
                SDL_free(text);
            }
        }
    }
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (auto& request : requests)
        request->done = true;
    shared.clipboardServed.notify_all();
}

win32::ClipboardBackend MakeClipboardBackend(std::weak_ptr<Shared> shared) {
    win32::ClipboardBackend backend;
    backend.put = [shared](const std::wstring& text) {
        auto request = std::make_shared<ClipboardRequest>();
        request->put = true;
        request->text = win32::Utf16ToUtf8Lenient(text);
        return Submit(shared, request) && request->ok;
    };
    backend.take = [shared]() -> std::optional<std::wstring> {
        auto request = std::make_shared<ClipboardRequest>();
        if (!Submit(shared, request) || !request->taken)
            return std::nullopt;
        return win32::Utf8ToUtf16Lenient(*request->taken);
    };
    return backend;
}

}  // namespace display::internal
