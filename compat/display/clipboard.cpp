// The clipboard on the display: the win32 clipboard's calls travel to the display thread, which
// owns the X connection and serves the CLIPBOARD selection from a hidden window of its own, and
// their callers wait for the answer while serving the messages sent to their own windows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>

#include "diag/diag.h"
#include "internal.h"
#include "win32/messages.h"
#include "win32/utf16.h"

namespace display::internal {

namespace {

// How long a clipboard call waits for the display: a take that another program does not answer
// ends after kTakeBound, so this bounds only a display thread that is stuck.
constexpr std::chrono::milliseconds kClipboardBound{3000};
constexpr std::chrono::milliseconds kTakeBound{1000};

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

// The longest text one property change can carry on this server: larger texts would need the
// incremental transfer, which no text a person copies comes near.
size_t LargestText(Display* x) {
    long units = XExtendedMaxRequestSize(x);
    if (units == 0)
        units = XMaxRequestSize(x);
    constexpr size_t kRequestHeader = 64;
    return static_cast<size_t>(units) * 4 - kRequestHeader;
}

// UTF-8 to Latin-1 for the STRING target: characters beyond it become '?'.
std::string Latin1Of(const std::string& utf8) {
    std::string latin1;
    for (wchar_t unit : win32::Utf8ToUtf16Lenient(utf8))
        latin1 += unit < 0x100 ? static_cast<char>(unit) : '?';
    return latin1;
}

void Put(DisplayState& state, ClipboardRequest& request) {
    auto* x = static_cast<Display*>(state.xdisplay);
    if (request.text.size() > LargestText(x)) {
        diag::Reportf("display", "text of %zu bytes not put on the clipboard: more than the X "
                      "server takes in one request (%zu)", request.text.size(), LargestText(x));
        return;
    }
    const Atom clipboard = AtomOf(state, "CLIPBOARD");
    XSetSelectionOwner(x, clipboard, state.selectionWindow, CurrentTime);
    request.ok = XGetSelectionOwner(x, clipboard) == state.selectionWindow;
    if (request.ok)
        state.clipboardText = request.text;
}

// Ends every waiting take with `text` (nullopt: nothing could be taken).
void EndTakes(DisplayState& state, const std::optional<std::string>& text) {
    if (state.takes.empty())
        return;
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    for (auto& request : state.takes) {
        request->taken = text;
        request->done = true;
    }
    state.takes.clear();
    state.shared->clipboardServed.notify_all();
}

void AskOwner(DisplayState& state, bool asString) {
    auto* x = static_cast<Display*>(state.xdisplay);
    state.takeAsString = asString;
    XConvertSelection(x, AtomOf(state, "CLIPBOARD"),
                      asString ? XA_STRING : AtomOf(state, "UTF8_STRING"),
                      AtomOf(state, "OXLA_CLIPBOARD"), state.selectionWindow, CurrentTime);
    XFlush(x);
}

// A take: our own text while we own the selection, none without an owner; else the owner is
// asked and the take waits (with the others asked meanwhile) for its answer or the bound.
// True when it is answered already.
bool Take(DisplayState& state, const std::shared_ptr<ClipboardRequest>& request) {
    auto* x = static_cast<Display*>(state.xdisplay);
    const Window owner = XGetSelectionOwner(x, AtomOf(state, "CLIPBOARD"));
    if (owner == None)
        return true;
    if (owner == state.selectionWindow) {
        request->taken = state.clipboardText;
        return true;
    }
    state.takes.push_back(request);
    if (state.takes.size() == 1) {
        state.takesUntil = std::chrono::steady_clock::now() + kTakeBound;
        AskOwner(state, false);
    }
    return false;
}

// The text of the property the owner wrote its answer in (deleted after reading).
std::optional<std::string> ReadAnswer(DisplayState& state, Atom property) {
    auto* x = static_cast<Display*>(state.xdisplay);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<std::string> text;
    const bool read = XGetWindowProperty(x, state.selectionWindow, property, 0, 1 << 24, True,
                                         AnyPropertyType, &type, &format, &count, &after,
                                         &data) == Success;
    // The answer in parts announces itself with a 32-bit size.
    if (read && type == AtomOf(state, "INCR")) {
        diag::Report("display", "the clipboard's owner sends its text in parts: not taken");
    } else if (read && data != nullptr && format == 8) {
        if (type == XA_STRING)
            text = win32::Utf16ToUtf8Lenient(std::wstring(data, data + count));
        else
            text = std::string(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr)
        XFree(data);
    return text;
}

// Another program asks for our text: UTF8_STRING (TEXT too), STRING in Latin-1, or the list of
// targets; any other target is refused.
void AnswerRequest(DisplayState& state, const XSelectionRequestEvent& request) {
    auto* x = static_cast<Display*>(state.xdisplay);
    const Atom utf8 = AtomOf(state, "UTF8_STRING");
    const Atom targets = AtomOf(state, "TARGETS");
    const Atom text = AtomOf(state, "TEXT");
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Clients from before ICCCM 2 name no property: the target's name is used.
    const Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = property;
    const bool ours = request.owner == state.selectionWindow && state.clipboardText &&
                      request.selection == AtomOf(state, "CLIPBOARD");
    if (ours && request.target == targets) {
        const Atom offered[4] = {targets, utf8, XA_STRING, text};
        XChangeProperty(x, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 4);
    } else if (ours && (request.target == utf8 || request.target == text)) {
        XChangeProperty(x, request.requestor, property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state.clipboardText->data()),
                        static_cast<int>(state.clipboardText->size()));
    } else if (ours && request.target == XA_STRING) {
        const std::string latin1 = Latin1Of(*state.clipboardText);
        XChangeProperty(x, request.requestor, property, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(latin1.data()),
                        static_cast<int>(latin1.size()));
    } else {
        reply.xselection.property = None;
    }
    XSendEvent(x, request.requestor, False, NoEventMask, &reply);
    XFlush(x);
}

}  // namespace

void HandleSelectionEvent(DisplayState& state, const XEvent& event) {
    switch (event.type) {
        case SelectionRequest:
            AnswerRequest(state, event.xselectionrequest);
            return;
        case SelectionClear:
            if (event.xselectionclear.selection == AtomOf(state, "CLIPBOARD"))
                state.clipboardText.reset();
            return;
        case SelectionNotify: {
            if (state.takes.empty() || event.xselection.requestor != state.selectionWindow)
                return;
            if (event.xselection.property == None) {
                // Refused: an older owner may still give Latin-1 text.
                if (!state.takeAsString)
                    AskOwner(state, true);
                else
                    EndTakes(state, std::nullopt);
                return;
            }
            EndTakes(state, ReadAnswer(state, event.xselection.property));
            return;
        }
        default:
            return;
    }
}

void ExpireClipboardTakes(DisplayState& state) {
    if (!state.takes.empty() && std::chrono::steady_clock::now() >= state.takesUntil) {
        diag::Report("display", "the clipboard's owner did not answer in time");
        EndTakes(state, std::nullopt);
    }
}

int ClipboardTakeWaitMs(const DisplayState& state) {
    if (state.takes.empty())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        state.takesUntil - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<int64_t>(left.count() + 1, 0));
}

void ServeClipboard(DisplayState& state, bool failAll) {
    std::deque<std::shared_ptr<ClipboardRequest>> requests;
    {
        std::lock_guard<std::mutex> lock(state.shared->mutex);
        requests.swap(state.shared->clipboard);
    }
    if (failAll)
        EndTakes(state, std::nullopt);
    std::vector<std::shared_ptr<ClipboardRequest>> answered;
    for (auto& request : requests) {
        if (failAll || state.selectionWindow == 0)
            answered.push_back(request);
        else if (request->put)
            Put(state, *request), answered.push_back(request);
        else if (Take(state, request))
            answered.push_back(request);
    }
    if (answered.empty())
        return;
    std::lock_guard<std::mutex> lock(state.shared->mutex);
    for (auto& request : answered)
        request->done = true;
    state.shared->clipboardServed.notify_all();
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
