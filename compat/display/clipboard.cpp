// The clipboard on the display: the win32 clipboard's calls travel to the display thread, which
// owns the X connection and serves the CLIPBOARD selection from a hidden window of its own, and
// their callers wait for the answer while serving the messages sent to their own windows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>

#include "diag/diag.h"
#include "internal.h"
#include "win32/clock.h"
#include "win32/messages.h"
#include "win32/utf16.h"

namespace display::internal {

namespace {

// How long a clipboard call waits for the display: a take that another program does not answer
// ends after kTakeBound without a word from it, and after kTakeWholeBound in all (an owner that
// drips its answer a byte at a time), so this bounds only a display thread that is stuck. It
// runs on the owners' clock; a clock held still by a test leaves the hang bound below.
constexpr std::chrono::milliseconds kClipboardBound{3000};
constexpr std::chrono::seconds kClipboardHangBound{60};
constexpr std::chrono::milliseconds kTakeBound{1000};
constexpr std::chrono::milliseconds kTakeWholeBound{2500};
static_assert(kTakeWholeBound < kClipboardBound, "a take ends before its callers give up");

// The names a take's answer goes to, cycled through: a few, as the server keeps every atom.
constexpr unsigned kTakeProperties = 8;

// The clock of the owners' bounds (tests hold it still).
std::atomic<std::chrono::steady_clock::time_point (*)()> g_takeClock{
    &std::chrono::steady_clock::now};

std::chrono::steady_clock::time_point TakeClockNow() {
    return g_takeClock.load()();
}

// Queues the request and waits for the display thread's answer. False when the display is
// stopping or does not answer in time.
bool Submit(const std::weak_ptr<Shared>& weak, const std::shared_ptr<ClipboardRequest>& request) {
    std::shared_ptr<Shared> shared = weak.lock();
    if (shared == nullptr)
        return false;
    const auto deadline = TakeClockNow() + kClipboardBound;
    const auto hangBound = std::chrono::steady_clock::now() + kClipboardHangBound;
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
        if (TakeClockNow() >= deadline || std::chrono::steady_clock::now() >= hangBound)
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

// How long before our ownership began a request for the clipboard may have been asked: a paste
// asked just before a copy, whose request reached the server after the copy's. Seconds.
constexpr int32_t kRequestBeforeOwnershipMs = 10'000;

// A request asked before our ownership began (ICCCM 2.2: refused, as the text then was
// another's). The server's times are milliseconds that wrap every 49.7 days: a request that
// reads further before than kRequestBeforeOwnershipMs is one asked 24.8 days or more after it
// (or one whose time lies), which is answered.
bool AskedBeforeOwnership(unsigned long requestTime, unsigned long ownedSince) {
    const int32_t distance = win32::TickDistance(static_cast<uint32_t>(ownedSince),
                                                 static_cast<uint32_t>(requestTime));
    return distance < 0 && distance >= -kRequestBeforeOwnershipMs;
}

// UTF-8 cut to at most `most` bytes, without half a character at the end.
void CutUtf8(std::string& text, size_t most) {
    if (text.size() <= most)
        return;
    size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
}

bool IsServerTime(const XEvent& event, const void* wanted) {
    const auto* property = static_cast<const std::pair<Window, Atom>*>(wanted);
    return event.type == PropertyNotify && event.xproperty.window == property->first &&
           event.xproperty.atom == property->second && event.xproperty.state == PropertyNewValue;
}

// The X server's time now: a zero-length append to a property of our own window, whose
// PropertyNotify carries the time (ICCCM 2.1). 0 when the server does not answer in the bound.
unsigned long ServerTimeNow(DisplayState& state) {
    auto* x = static_cast<Display*>(state.xdisplay);
    const std::pair<Window, Atom> wanted{state.selectionWindow, AtomOf(state, "OXLA_TIMESTAMP")};
    XChangeProperty(x, wanted.first, wanted.second, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(x);
    const auto deadline = std::chrono::steady_clock::now() + kTakeBound;
    for (;;) {
        XEvent event{};
        if (XCheckIfEvent(
                x, &event,
                [](Display*, XEvent* e, XPointer arg) -> Bool {
                    return IsServerTime(*e, arg) ? True : False;
                },
                reinterpret_cast<XPointer>(const_cast<std::pair<Window, Atom>*>(&wanted))))
            return event.xproperty.time;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || state.lost)
            return 0;
        pollfd fd{ConnectionNumber(x), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()) + 1);
    }
}

// The time of the event that caused a clipboard call: the last key or button event the
// display gave the program, when no call has used it yet; else (a call the program made of
// its own) the server's time now. CurrentTime only when the server gives none.
unsigned long CallTime(DisplayState& state) {
    if (!state.inputTimeUsed && state.inputTime != 0) {
        state.inputTimeUsed = true;
        return state.inputTime;
    }
    const unsigned long now = ServerTimeNow(state);
    return now != 0 ? now : CurrentTime;
}

void Put(DisplayState& state, ClipboardRequest& request) {
    auto* x = static_cast<Display*>(state.xdisplay);
    if (request.text.size() > LargestText(x)) {
        diag::Reportf("display", "text of %zu bytes not put on the clipboard: more than the X "
                      "server takes in one request (%zu)", request.text.size(), LargestText(x));
        return;
    }
    const Atom clipboard = AtomOf(state, "CLIPBOARD");
    const unsigned long time = CallTime(state);
    XSetSelectionOwner(x, clipboard, state.selectionWindow, time);
    request.ok = XGetSelectionOwner(x, clipboard) == state.selectionWindow;
    if (request.ok) {
        state.clipboardText = request.text;
        // Without a time from the server the ownership counts from the start of time.
        state.ownedSince = time;
    }
}

Atom TakePropertyAtom(DisplayState& state, unsigned index) {
    const std::string name = "OXLA_CLIPBOARD_" + std::to_string(index % kTakeProperties);
    return AtomOf(state, name.c_str());
}

// The index of a take's property name, kTakeProperties for any other atom.
unsigned TakePropertyIndex(DisplayState& state, Atom atom) {
    for (unsigned i = 0; i < kTakeProperties; ++i) {
        if (TakePropertyAtom(state, i) == atom)
            return i;
    }
    return kTakeProperties;
}

// Ends every waiting take with `text` (nullopt: nothing could be taken) and lets its property
// go: deleted once, now when the owner wrote there unread, else the first time the owner
// writes there again (a late answer), and never after. The deletion is what asks an owner
// answering in parts (INCR) for its next part: answering each would let it go on for ever.
void EndTakes(DisplayState& state, const std::optional<std::string>& text) {
    if (state.takeProperty != None && !state.lost) {
        const unsigned index = TakePropertyIndex(state, state.takeProperty);
        if (state.takePropertyHeld) {
            XDeleteProperty(static_cast<Display*>(state.xdisplay), state.selectionWindow,
                            state.takeProperty);
            XFlush(static_cast<Display*>(state.xdisplay));
        } else if (index < kTakeProperties) {
            state.takeLateDeletions |= 1u << index;
        }
    }
    state.takeProperty = None;
    state.takePropertyHeld = false;
    state.takeOwner = None;
    state.takeInParts = false;
    state.takeParts.clear();
    state.takeParts.shrink_to_fit();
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

// The next take's property: the next name in the cycle that holds nothing, so that an owner
// still writing into one that ended (its parts unanswered) never writes into a new answer;
// when all hold something, the next name emptied.
Atom ChooseTakeProperty(DisplayState& state) {
    auto* x = static_cast<Display*>(state.xdisplay);
    int count = 0;
    Atom* held = XListProperties(x, state.selectionWindow, &count);
    const auto holds = [&](Atom atom) {
        return held != nullptr && std::find(held, held + count, atom) != held + count;
    };
    unsigned index = state.takeSerial % kTakeProperties;
    for (unsigned tried = 0; tried < kTakeProperties; ++tried) {
        if (!holds(TakePropertyAtom(state, state.takeSerial + tried))) {
            index = (state.takeSerial + tried) % kTakeProperties;
            break;
        }
    }
    const Atom property = TakePropertyAtom(state, index);
    if (holds(property))
        XDeleteProperty(x, state.selectionWindow, property);
    if (held != nullptr)
        XFree(held);
    state.takeSerial = index + 1;
    state.takeLateDeletions &= ~(1u << index);  // its own answer is awaited there now
    return property;
}

void AskOwner(DisplayState& state, bool asString) {
    auto* x = static_cast<Display*>(state.xdisplay);
    state.takeAsString = asString;
    XConvertSelection(x, AtomOf(state, "CLIPBOARD"),
                      asString ? XA_STRING : AtomOf(state, "UTF8_STRING"), state.takeProperty,
                      state.selectionWindow, state.takeTime);
    XFlush(x);
}

// A take: our own text while we own the selection, none without an owner; else the owner is
// asked and the take waits (with the others asked meanwhile) for its answer or the bound.
// A take waiting on another owner, or on an answer in parts already under way, is given up:
// the new take asks afresh. True when it is answered already.
bool Take(DisplayState& state, const std::shared_ptr<ClipboardRequest>& request) {
    auto* x = static_cast<Display*>(state.xdisplay);
    const Window owner = XGetSelectionOwner(x, AtomOf(state, "CLIPBOARD"));
    if (!state.takes.empty() && (owner != state.takeOwner || state.takeInParts)) {
        diag::Report("display", owner != state.takeOwner
                                    ? "the clipboard changed owner during a paste: its answer "
                                      "is not awaited any longer"
                                    : "a paste came while the last one was still read in parts: "
                                      "that answer is not read any longer");
        EndTakes(state, std::nullopt);
    }
    if (owner == None)
        return true;
    if (owner == state.selectionWindow) {
        request->taken = state.clipboardText;
        if (request->taken)
            CutUtf8(*request->taken, win32::kDesktopClipboardTextMost);
        return true;
    }
    state.takes.push_back(request);
    if (state.takes.size() == 1) {
        state.takeProperty = ChooseTakeProperty(state);
        state.takePropertyHeld = false;
        state.takeOwner = owner;
        state.takeTime = CallTime(state);
        const auto now = TakeClockNow();
        state.takeWholeUntil = now + kTakeWholeBound;
        state.takesUntil = now + kTakeBound;
        AskOwner(state, false);
    }
    return false;
}

// The owner said something: the take waits another kTakeBound, within its whole bound.
void RenewTakeBound(DisplayState& state) {
    state.takesUntil = std::min(TakeClockNow() + kTakeBound, state.takeWholeUntil);
}

// The text of an answer of `type` (UTF8_STRING or STRING), as UTF-8.
std::string TextOf(Atom type, const unsigned char* data, size_t count) {
    if (type == XA_STRING)
        return win32::Utf16ToUtf8Lenient(std::wstring(data, data + count));
    return std::string(reinterpret_cast<const char*>(data), count);
}

// Reads at most `most` bytes of the take's property and deletes it: the server keeps the rest
// of a larger text to itself, and the owner of one in parts goes on with its next part.
// False when the property holds no text of 8-bit units (its type, when read, in `type`).
bool ReadPart(DisplayState& state, size_t most, Atom* type, std::string* text, bool* empty) {
    auto* x = static_cast<Display*>(state.xdisplay);
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    *type = None;
    const long units = static_cast<long>((most + 3) / 4);
    const bool read = XGetWindowProperty(x, state.selectionWindow, state.takeProperty, 0, units,
                                         False, AnyPropertyType, type, &format, &count, &after,
                                         &data) == Success;
    XDeleteProperty(x, state.selectionWindow, state.takeProperty);
    XFlush(x);
    state.takePropertyHeld = false;
    bool ok = false;
    if (read && data != nullptr && format == 8) {
        *text = TextOf(*type, data, std::min<size_t>(count, most));
        *empty = count == 0 && after == 0;
        ok = true;
    }
    if (data != nullptr)
        XFree(data);
    return ok;
}

// The owner answered the take in its property: the text (up to the paste's bound), or the
// start of an answer in parts (INCR), read as the owner writes them.
void TakeAnswer(DisplayState& state) {
    Atom type = None;
    std::string text;
    bool empty = false;
    if (ReadPart(state, win32::kDesktopClipboardTextMost, &type, &text, &empty)) {
        CutUtf8(text, win32::kDesktopClipboardTextMost);
        EndTakes(state, text);
    } else if (type == AtomOf(state, "INCR")) {
        // Deleting the property (done) asks for the first part; each part is answered so.
        state.takeInParts = true;
        RenewTakeBound(state);
    } else {
        EndTakes(state, std::nullopt);
    }
}

// The next part of an answer in parts: added up to the bound; an empty part ends it. Once the
// bound is reached the take ends with what came, and the rest of the owner's parts are not
// asked for (EndTakes). An owner that is no longer the clipboard's is not read any further.
void TakePart(DisplayState& state) {
    auto* x = static_cast<Display*>(state.xdisplay);
    if (XGetSelectionOwner(x, AtomOf(state, "CLIPBOARD")) != state.takeOwner) {
        diag::Report("display", "the clipboard changed owner while its text came in parts: "
                                "the rest is not read");
        EndTakes(state, std::nullopt);
        return;
    }
    const size_t room = win32::kDesktopClipboardTextMost - state.takeParts.size();
    Atom type = None;
    std::string part;
    bool empty = false;
    if (!ReadPart(state, room, &type, &part, &empty)) {
        // No property at all: the owner wrote twice before we read, and the one read already
        // held the later part; this news is of a part taken. Anything else ends the take.
        if (type != None)
            EndTakes(state, std::nullopt);
        return;
    }
    state.takeParts += part;
    RenewTakeBound(state);
    if (empty || state.takeParts.size() >= win32::kDesktopClipboardTextMost) {
        std::string text = std::move(state.takeParts);
        CutUtf8(text, win32::kDesktopClipboardTextMost);
        EndTakes(state, text);
    }
}

// Another program asks for our text: UTF8_STRING (TEXT too), STRING in Latin-1, the list of
// targets, or the time our ownership began (TIMESTAMP); any other target is refused, and so is
// a request from before our ownership (ICCCM 2.2).
void AnswerRequest(DisplayState& state, const XSelectionRequestEvent& request) {
    auto* x = static_cast<Display*>(state.xdisplay);
    const Atom utf8 = AtomOf(state, "UTF8_STRING");
    const Atom targets = AtomOf(state, "TARGETS");
    const Atom text = AtomOf(state, "TEXT");
    const Atom timestamp = AtomOf(state, "TIMESTAMP");
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    // Clients from before ICCCM 2 name no property: the target's name is used.
    const Atom property = request.property != None ? request.property : request.target;
    reply.xselection.property = property;
    const bool inTime = request.time == CurrentTime || state.ownedSince == CurrentTime ||
                        !AskedBeforeOwnership(request.time, state.ownedSince);
    const bool ours = request.owner == state.selectionWindow && state.clipboardText && inTime &&
                      request.selection == AtomOf(state, "CLIPBOARD");
    if (ours && request.target == targets) {
        const Atom offered[5] = {targets, utf8, XA_STRING, text, timestamp};
        XChangeProperty(x, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 5);
    } else if (ours && request.target == timestamp) {
        const long since = static_cast<long>(state.ownedSince);
        XChangeProperty(x, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&since), 1);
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

// The owner's answer to the waiting take: our selection, target and property, at the time we
// asked (or, from owners that do not repeat it, CurrentTime). Anything else is a late answer
// to an ended take, or no answer of an owner at all.
bool AnswersTake(DisplayState& state, const XSelectionEvent& answer) {
    const Atom target = state.takeAsString ? XA_STRING : AtomOf(state, "UTF8_STRING");
    return !state.takes.empty() && !state.takeInParts &&
           answer.requestor == state.selectionWindow &&
           answer.selection == AtomOf(state, "CLIPBOARD") && answer.target == target &&
           (answer.property == None || answer.property == state.takeProperty) &&
           (answer.time == state.takeTime || answer.time == CurrentTime);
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
            if (!AnswersTake(state, event.xselection))
                return;
            if (event.xselection.property == None) {
                // Refused: an older owner may still give Latin-1 text.
                if (!state.takeAsString)
                    AskOwner(state, true);
                else
                    EndTakes(state, std::nullopt);
                return;
            }
            TakeAnswer(state);
            return;
        }
        case PropertyNotify: {
            const XPropertyEvent& property = event.xproperty;
            if (property.window != state.selectionWindow || property.state != PropertyNewValue)
                return;
            auto* x = static_cast<Display*>(state.xdisplay);
            if (state.takeProperty != None && property.atom == state.takeProperty) {
                state.takePropertyHeld = true;
                if (state.takeInParts)
                    TakePart(state);
                return;
            }
            if (property.atom == AtomOf(state, "OXLA_TIMESTAMP"))
                return;
            const unsigned index = TakePropertyIndex(state, property.atom);
            if (index < kTakeProperties) {
                // An ended take's: a late answer, or the next part of one cut at the bound,
                // is deleted unread once (EndTakes); what the owner writes after that stays.
                if ((state.takeLateDeletions & (1u << index)) != 0) {
                    state.takeLateDeletions &= ~(1u << index);
                    XDeleteProperty(x, state.selectionWindow, property.atom);
                }
                return;
            }
            // Anything else another program left on our window: deleted unread.
            XDeleteProperty(x, state.selectionWindow, property.atom);
            return;
        }
        default:
            return;
    }
}

void ExpireClipboardTakes(DisplayState& state) {
    if (!state.takes.empty() && TakeClockNow() >= state.takesUntil) {
        diag::Report("display", "the clipboard's owner did not answer in time");
        EndTakes(state, std::nullopt);
    }
}

int ClipboardTakeWaitMs(const DisplayState& state) {
    if (state.takes.empty())
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        state.takesUntil - TakeClockNow());
    // At most the whole bound: a clock held still by a test never makes the loop sleep longer.
    return static_cast<int>(
        std::clamp<int64_t>(left.count() + 1, 0, kTakeWholeBound.count()));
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

namespace display {

void DisplayHost::SetClipboardClockForTesting(std::chrono::steady_clock::time_point (*now)()) {
    internal::g_takeClock.store(now != nullptr ? now : &std::chrono::steady_clock::now);
}

}  // namespace display
