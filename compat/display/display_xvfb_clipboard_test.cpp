// The clipboard against other programs that do not behave as the usual ones do, on a real X
// server (a private Xvfb): an owner answering after the paste gave up on it, an owner offering a
// text of megabytes in one piece or in parts (INCR), and requests for our text carrying times.
// Each other program is a connection of the test's own, served on a thread of its own while the
// test's thread is the kit's UI thread waiting in a paste.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "display/host.h"
#include "oxla_testing/bounded_wait.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/clipboard.h"
#include "win32/utf16.h"
#include "xvfb_display_testing.h"

// Last: Xlib's macros (None, Bool, Status) would rewrite names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace uikit;
namespace drv = uikit::testing;
using uikit::testing::PumpUntil;

using display_testing::InlineWindow;

int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when absent.
long StatusKb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

// Another program owning CLIPBOARD, answering requests for UTF8_STRING as told: with its text
// in one property, in parts (INCR, 64 KiB each), or not until AnswerHeldNow (the requests are
// kept meanwhile). Two hostile ways answer the first request in parts that never end, the
// later ones whole: 64 KiB of 'x' after each deletion of the part before (kEndless), or one
// byte ('d') after each of the first kDrips deletions, then nothing until it loses the
// clipboard to another program, when it goes on with 1 KiB of 'd' after each deletion
// (kDrip). `beforeAnswer` runs on its thread before each answer.
class OtherOwner {
public:
    enum class Way { kWhole, kInParts, kHeld, kEndless, kDrip };
    static constexpr int kDrips = 3;

    OtherOwner(std::string display, std::string text, Way way)
        : m_name(std::move(display)), m_text(std::move(text)), m_way(way) {}
    ~OtherOwner() { Stop(); }

    bool Own() {
        m_x = XOpenDisplay(m_name.c_str());
        if (m_x == nullptr)
            return false;
        m_window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(m_x, "CLIPBOARD", False);
        XSetSelectionOwner(m_x, clipboard, m_window, CurrentTime);
        XSync(m_x, False);
        if (XGetSelectionOwner(m_x, clipboard) != m_window)
            return false;
        m_serving = true;
        m_thread = std::thread([this] { Serve(); });
        return true;
    }
    void Stop() {
        m_serving = false;
        if (m_thread.joinable())
            m_thread.join();
        if (m_x != nullptr)
            XCloseDisplay(m_x);
        m_x = nullptr;
    }

    // Answers the requests held so far, from the owner's thread; returns once they are sent.
    bool AnswerHeldNow() {
        m_release = true;
        return m_heldAnswered.WaitFor(1, "the held requests answered");
    }
    // Returns once the owner's thread has read every event the server had for it when this
    // was called (the deletions of its parts among them).
    bool SyncNow() {
        const int before = m_synced.Count();
        m_sync = true;
        return m_synced.WaitFor(before + 1, "the owner's events read");
    }
    // kDrip: writes one more byte (`times` over, in one go, each replacing the one before:
    // the client hears of each but reads the last), from the owner's thread; returns once the
    // server has them.
    bool DripNow(int times = 1) {
        const int before = m_dripped.Count();
        m_dripTimes = times;
        m_drip = true;
        return m_dripped.WaitFor(before + 1, "a byte dripped");
    }
    std::function<void()> beforeAnswer;
    bool goesOnAfterLoss = true;  // kDrip: its parts go on once it lost the clipboard; before Own
    oxla_testing::BoundedEvent requests;
    oxla_testing::BoundedEvent partsDone;  // a transfer in parts ended as ICCCM says
    oxla_testing::BoundedEvent partsHeld;  // kDrip: its kDrips parts were taken
    oxla_testing::BoundedEvent lost;       // the clipboard was taken from it (SelectionClear)
    // How often the client deleted the property of the transfer in parts (its INCR among them).
    std::atomic<int> partDeletions{0};
    // The processor time the owner's thread has spent, as of its last event or wake-up.
    std::atomic<int64_t> threadCpuNs{0};

private:
    struct Transfer {
        Window requestor = None;
        Atom property = None;
        size_t sent = 0;
        bool ended = false;  // the empty last part is written
        int drips = 0;       // kDrip: the parts written
    };

    void Serve() {
        pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
        while (m_serving) {
            threadCpuNs = ThreadCpuNs();
            if (m_release.exchange(false)) {
                // Each late answer waits until the client has read or deleted it.
                for (const XSelectionRequestEvent& request : m_held) {
                    XSelectInput(m_x, request.requestor, PropertyChangeMask);
                    AnswerWhole(request);
                    WaitDeleted(request.requestor, request.property);
                    XSelectInput(m_x, request.requestor, NoEventMask);
                }
                m_held.clear();
                XSync(m_x, False);
                m_heldAnswered.Signal();
            }
            if (m_drip.exchange(false)) {
                for (int i = m_dripTimes.load(); i > 0; --i)
                    WritePart("d", 1);
                XSync(m_x, False);
                m_dripped.Signal();
            }
            if (m_sync.exchange(false)) {
                XSync(m_x, False);
                m_syncing = true;
            }
            if (XPending(m_x) == 0) {
                if (m_syncing.exchange(false))
                    m_synced.Signal();
                poll(&fd, 1, 10);
                continue;
            }
            XEvent event{};
            XNextEvent(m_x, &event);
            if (event.type == SelectionRequest)
                Request(event.xselectionrequest);
            else if (event.type == PropertyNotify)
                NextPart(event.xproperty);
            else if (event.type == SelectionClear)
                Lost();
            threadCpuNs = ThreadCpuNs();
        }
    }

    void WaitDeleted(Window window, Atom property) {
        pollfd fd{ConnectionNumber(m_x), POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            XEvent event{};
            if (!XCheckTypedWindowEvent(m_x, window, PropertyNotify, &event)) {
                poll(&fd, 1, 10);
                continue;
            }
            if (event.xproperty.atom == property && event.xproperty.state == PropertyDelete)
                return;
        }
        ADD_FAILURE() << "the late answer was neither read nor deleted";
    }

    void Notify(const XSelectionRequestEvent& request, Atom property) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = property;
        XSendEvent(m_x, request.requestor, False, 0, &reply);
        XFlush(m_x);
    }

    void AnswerWhole(const XSelectionRequestEvent& request) {
        XChangeProperty(m_x, request.requestor, request.property,
                        XInternAtom(m_x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_text.data()),
                        static_cast<int>(m_text.size()));
        Notify(request, request.property);
    }

    void Request(const XSelectionRequestEvent& request) {
        if (request.target != XInternAtom(m_x, "UTF8_STRING", False)) {
            Notify(request, None);
            return;
        }
        requests.Signal();
        if (m_way == Way::kHeld) {
            m_held.push_back(request);
            return;
        }
        if (beforeAnswer)
            beforeAnswer();
        const bool hostile = m_way == Way::kEndless || m_way == Way::kDrip;
        if (m_way == Way::kWhole || (hostile && m_answered++ > 0)) {
            AnswerWhole(request);
            return;
        }
        // In parts: the size first; each part follows the deletion of the one before.
        m_transfer = Transfer{request.requestor, request.property, 0, false, 0};
        XSelectInput(m_x, request.requestor, PropertyChangeMask);
        const long size = static_cast<long>(m_text.size());
        XChangeProperty(m_x, request.requestor, request.property, XInternAtom(m_x, "INCR", False),
                        32, PropModeReplace, reinterpret_cast<const unsigned char*>(&size), 1);
        Notify(request, request.property);
    }

    void NextPart(const XPropertyEvent& property) {
        if (property.window != m_transfer.requestor || property.atom != m_transfer.property ||
            property.state != PropertyDelete)
            return;
        ++partDeletions;
        if (m_way == Way::kEndless) {
            const std::string part(64 * 1024, 'x');
            WritePart(part.data(), part.size());
            return;
        }
        if (m_way == Way::kDrip) {
            // The deletion of the last of its kDrips parts: all of them were taken.
            if (m_transfer.drips == kDrips && !m_dripsHeld) {
                m_dripsHeld = true;
                partsHeld.Signal();
            }
            if (m_goingOn)
                WriteKibibyte();
            else if (m_transfer.drips < kDrips)
                WritePart("d", 1);
            return;
        }
        if (m_transfer.ended) {
            XSelectInput(m_x, m_transfer.requestor, NoEventMask);
            m_transfer = Transfer{};
            partsDone.Signal();
            return;
        }
        constexpr size_t kPart = 64 * 1024;
        const size_t count = std::min(kPart, m_text.size() - m_transfer.sent);
        XChangeProperty(m_x, m_transfer.requestor, m_transfer.property,
                        XInternAtom(m_x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(m_text.data() + m_transfer.sent),
                        static_cast<int>(count));
        XFlush(m_x);
        m_transfer.sent += count;
        m_transfer.ended = count == 0;
    }

    void WritePart(const char* bytes, size_t count) {
        XChangeProperty(m_x, m_transfer.requestor, m_transfer.property,
                        XInternAtom(m_x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(count));
        XFlush(m_x);
        ++m_transfer.drips;
    }

    void WriteKibibyte() {
        const std::string part(1024, 'd');
        WritePart(part.data(), part.size());
    }

    // A dripping owner goes on after it lost the clipboard.
    void Lost() {
        if (m_way == Way::kDrip && goesOnAfterLoss && m_transfer.requestor != None) {
            m_goingOn = true;
            WriteKibibyte();
        }
        lost.Signal();
    }

    std::string m_name;
    std::string m_text;
    Way m_way;
    Display* m_x = nullptr;  // used by the serving thread once it runs
    Window m_window = None;
    std::thread m_thread;
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_sync{false};
    std::atomic<bool> m_drip{false};
    std::atomic<int> m_dripTimes{1};
    oxla_testing::BoundedEvent m_dripped;
    std::atomic<bool> m_syncing{false};
    oxla_testing::BoundedEvent m_synced;
    oxla_testing::BoundedEvent m_heldAnswered;
    int m_answered = 0;       // serving thread: requests answered so far (hostile ways)
    bool m_dripsHeld = false;  // serving thread
    bool m_goingOn = false;    // serving thread: kDrip after the loss
    std::vector<XSelectionRequestEvent> m_held;  // serving thread
    Transfer m_transfer;                         // serving thread
};

// The clock of the paste's bounds, moved only by the test: only what the owners do and the
// test's steps end a paste (the callers' own bound, 3 s, runs on it too; a display thread that
// is stuck is left at 60 s). Starts at 0 ms.
class TestClipboardClock {
public:
    TestClipboardClock() {
        s_ms = 0;
        display::DisplayHost::SetClipboardClockForTesting(&Now);
    }
    ~TestClipboardClock() { display::DisplayHost::SetClipboardClockForTesting(nullptr); }
    TestClipboardClock(const TestClipboardClock&) = delete;
    TestClipboardClock& operator=(const TestClipboardClock&) = delete;
    void Set(int64_t ms) { s_ms = ms; }

private:
    static std::chrono::steady_clock::time_point Now() {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(s_ms.load()));
    }
    static inline std::atomic<int64_t> s_ms{0};
};

// Waits for `count` signals of `event` while serving the test thread's windows: the display
// thread, whose doings the event follows, may be inside a send to them meanwhile.
bool PumpFor(const oxla_testing::BoundedEvent& event, int count, const std::string& what) {
    return PumpUntil([&] { return event.Count() >= count; }, what);
}

// A paste as any thread of the program makes it (not the kit's edit): the text, nullopt when
// the clipboard gave none.
std::optional<std::wstring> PasteOnThisThread() {
    if (!OpenClipboard(nullptr))
        return std::nullopt;
    std::optional<std::wstring> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// A program asking for the clipboard's text in `target` at `time`: the answer's property as
// bytes (32-bit values as longs), nullopt when refused.
std::optional<std::vector<long>> AskAt(const std::string& name, const char* targetName,
                                       Time time, std::string* text = nullptr) {
    Display* x = XOpenDisplay(name.c_str());
    if (x == nullptr)
        return std::nullopt;
    const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(x, "OXLA_TEST_ASK", False);
    XConvertSelection(x, XInternAtom(x, "CLIPBOARD", False), XInternAtom(x, targetName, False),
                      property, window, time);
    XFlush(x);
    XEvent event{};
    const bool answered = oxla_testing::WaitUntil(
        [&] { return XCheckTypedWindowEvent(x, window, SelectionNotify, &event); },
        "the clipboard owner's answer");
    std::optional<std::vector<long>> values;
    if (answered && event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(x, window, property, 0, 1 << 16, True, AnyPropertyType, &type,
                           &format, &count, &after, &data);
        values.emplace();
        for (unsigned long i = 0; data != nullptr && i < count; ++i) {
            if (format == 32)
                values->push_back(reinterpret_cast<long*>(data)[i]);
            else if (text != nullptr)
                *text += static_cast<char>(data[i]);
        }
        if (data != nullptr)
            XFree(data);
    }
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    return values;
}

// The X server's time now, as another program learns it: the time of a change to a property of
// its own window (a zero-length append).
Time ServerTimeNow(Display* x, Window window) {
    XSelectInput(x, window, PropertyChangeMask);
    const Atom property = XInternAtom(x, "OXLA_TEST_NOW", False);
    XChangeProperty(x, window, property, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
    XFlush(x);
    XEvent event{};
    const bool told = oxla_testing::WaitUntil(
        [&] { return XCheckTypedWindowEvent(x, window, PropertyNotify, &event); },
        "the server's time");
    return told ? event.xproperty.time : CurrentTime;
}

// Key presses and releases another program sends (XSendEvent) to `target`, each `keysym` with
// the modifiers `state` held, all carrying the time `time` of the sender's own writing.
void SendKeys(Display* x, Window target, const std::vector<std::pair<KeySym, unsigned>>& keys,
              Time time) {
    for (int type : {KeyPress, KeyRelease}) {
        for (size_t i = 0; i < keys.size(); ++i) {
            // Presses in order, releases the other way round.
            const auto& [keysym, state] = type == KeyPress ? keys[i] : keys[keys.size() - 1 - i];
            XEvent event{};
            event.xkey.type = type;
            event.xkey.display = x;
            event.xkey.window = target;
            event.xkey.root = DefaultRootWindow(x);
            event.xkey.time = time;
            event.xkey.state = state;
            event.xkey.keycode = XKeysymToKeycode(x, keysym);
            event.xkey.same_screen = True;
            XSendEvent(x, target, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
        }
    }
    XFlush(x);
}

class ClipboardXvfbTest : public display_testing::XvfbDisplayTest {
protected:
    // A shown window holding one edit of the kit's usual length (255), focused, empty.
    CEditUI* OpenEdit(InlineWindow& window, HWND* hwnd) {
        *hwnd = window.Create(nullptr, L"clipboard", WS_POPUP, 0, 0, 0, 0, 0);
        if (*hwnd == nullptr)
            return nullptr;
        MoveWindow(*hwnd, 100, 100, 300, 100, TRUE);
        ShowWindow(*hwnd, SW_SHOW);
        PumpUntil([&] { return m_host->FramesPresented(*hwnd) > 0; }, "the window on the display");
        auto* edit = static_cast<CEditUI*>(window.Manager().FindControl(L"edit"));
        if (edit != nullptr)
            edit->SetFocus();
        return edit;
    }
    // The edit of OpenEdit holding `text`, all of it selected (what a copy takes).
    CEditUI* OpenSelectedEdit(InlineWindow& window, HWND* hwnd, const wchar_t* text) {
        CEditUI* edit = OpenEdit(window, hwnd);
        if (edit != nullptr) {
            edit->SetText(text);
            edit->SetSelAll();
        }
        return edit;
    }
    // Pastes into the emptied edit and gives what it then holds.
    static std::wstring PasteInto(HWND hwnd, CEditUI* edit) {
        edit->SetText(L"");
        drv::KeyDown(hwnd, 'V', drv::kControl);
        return edit->GetText();
    }
    static constexpr const wchar_t* kEditSkin =
        L"<Window size=\"300,100\"><VerticalLayout bkcolor=\"#FFFFFFFF\">"
        L"<Edit name=\"edit\" height=\"40\"/></VerticalLayout></Window>";
};

// An owner that answers a paste after the paste gave up (1 s) answers into that paste's own
// place: the next paste, from the next owner, gets the next owner's text, never the late one.
TEST_F(ClipboardXvfbTest, ALateAnswerOfAFormerOwnerIsNeverPasted) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, &hwnd);
    ASSERT_NE(edit, nullptr);

    OtherOwner late(m_x.Display(), "late text", OtherOwner::Way::kHeld);
    ASSERT_TRUE(late.Own());
    EXPECT_EQ(PasteInto(hwnd, edit), L"");  // ended at its bound
    ASSERT_EQ(late.requests.Count(), 1);

    // The next owner's answer follows the former owner's late one, which reaches the client
    // first, while the client waits for the next owner.
    OtherOwner next(m_x.Display(), "next text", OtherOwner::Way::kWhole);
    next.beforeAnswer = [&] { late.AnswerHeldNow(); };
    ASSERT_TRUE(next.Own());
    EXPECT_EQ(PasteInto(hwnd, edit), L"next text");

    // Nor does the late text linger for a paste after that.
    next.beforeAnswer = nullptr;
    EXPECT_EQ(PasteInto(hwnd, edit), L"next text");
}

// A text of megabytes, in one piece or in parts: the paste reads what the field can keep and
// no more, and costs about what a short paste costs.
TEST_F(ClipboardXvfbTest, AHugeTextIsReadOnlyAsFarAsTheFieldTakesIt) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, &hwnd);
    ASSERT_NE(edit, nullptr);
    std::wstring pattern;  // Chinese of three bytes each and ASCII, never cut in a character
    for (int i = 0; i < 20; ++i)
        pattern += L"奥啦" + std::to_wstring(i);
    std::wstring wide;
    while (wide.size() < 1024 * 1024 / 2)
        wide += pattern;
    std::string text = win32::Utf16ToUtf8Lenient(wide);
    text.resize(1024 * 1024);  // cut inside a character: the end is never read anyway
    const std::wstring kept = wide.substr(0, 255);

    {  // 1 MiB in parts, as toolkits send texts above 256 KiB: cut (the rest is not asked for)
        OtherOwner owner(m_x.Display(), text, OtherOwner::Way::kInParts);
        ASSERT_TRUE(owner.Own());
        EXPECT_EQ(PasteInto(hwnd, edit), kept);
    }

    // 8 MiB in one piece, against the part a paste reads (4 KiB) offered alone and pasted the
    // same number of times: the field then holds the same text and paints the same.
    const std::string huge = text + std::string(7 * 1024 * 1024, 'x');
    constexpr int kPastes = 4;
    // The paste's bounds stand still: however long a busy machine takes to carry the 8 MiB to
    // the server, each paste gives the field's 255 characters. The cost is the display's: the
    // owner's thread and this one, which waits for the answer as long as the machine makes it
    // (and turns every 5 ms meanwhile), are counted out; what an 8 MiB text would cost this
    // thread shows in the memory.
    const auto costOf = [&](const std::string& answer, long* grownKb) -> int64_t {
        TestClipboardClock still;
        OtherOwner owner(m_x.Display(), answer, OtherOwner::Way::kWhole);
        if (!owner.Own())
            return -1;
        PasteInto(hwnd, edit);  // the first paste's one-off costs out of the count
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long before = StatusKb("VmRSS");
        const int64_t start = ProcessCpuNs(), ownerStart = owner.threadCpuNs.load();
        const int64_t callerStart = ThreadCpuNs();
        for (int i = 0; i < kPastes; ++i)
            EXPECT_EQ(PasteInto(hwnd, edit).size(), 255u);
        const int64_t spent = ProcessCpuNs() - start - (owner.threadCpuNs.load() - ownerStart) -
                              (ThreadCpuNs() - callerStart);
        *grownKb = StatusKb("VmHWM") - before;
        return spent;
    };
    long partGrown = 0, hugeGrown = 0;
    const int64_t partCost = costOf(text.substr(0, 4096), &partGrown);
    const int64_t hugeCost = costOf(huge, &hugeGrown);
    ASSERT_GE(partCost, 0);
    ASSERT_GE(hugeCost, 0);
    RecordProperty("paste_4KiB_us", std::to_string(partCost / 1000));
    RecordProperty("paste_8MiB_us", std::to_string(hugeCost / 1000));
    // The waits of both threads for the server, which takes in the 8 MiB each time, cost a
    // little more; reading it all costs seconds.
    EXPECT_LE(hugeCost, 3 * partCost + 50'000'000)
        << "4 KiB: " << partCost / 1000 << " us, 8 MiB: " << hugeCost / 1000 << " us";
    EXPECT_LE(hugeGrown, 4 * 1024) << "kB the process grew by pasting 8 MiB";
}

// An owner whose answer in parts never ends (64 KiB after each deletion): the paste takes what
// the field keeps, and then asks for no more parts. The part the owner wrote after the paste
// ended is deleted once, and what it writes after that stays unanswered (it used to be deleted
// as it came, for as long as the owner went on).
TEST_F(ClipboardXvfbTest, AnOwnerWhosePartsNeverEndIsLetGoOnceThePasteEnded) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, &hwnd);
    ASSERT_NE(edit, nullptr);
    OtherOwner owner(m_x.Display(), "answered whole", OtherOwner::Way::kEndless);
    ASSERT_TRUE(owner.Own());
    EXPECT_EQ(PasteInto(hwnd, edit), std::wstring(255, L'x'));
    // Each later paste is answered whole, after the part the owner wrote on the client's last
    // deletion before it: by the end of the second, the client has met each part an answer
    // to a deletion of the ended paste brought.
    EXPECT_EQ(PasteInto(hwnd, edit), L"answered whole");
    EXPECT_EQ(PasteInto(hwnd, edit), L"answered whole");
    ASSERT_TRUE(owner.SyncNow());
    // The size (INCR), the first part (read), the part written on that (deleted unread once).
    EXPECT_EQ(owner.partDeletions.load(), 3);
}

// An owner drips its answer a byte a part, then another program takes the clipboard: the
// next paste gives the new owner's text. The dripping owner's paste ends with nothing when
// its next part comes after it lost the clipboard (it used to be read on to the paste's 4 KiB),
// or, when no part comes, the next paste gives it up (it used to join it, and wait out its
// bound for nothing).
TEST_F(ClipboardXvfbTest, ADrippingOwnerLosesThePasteToTheNextOwner) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, &hwnd);
    ASSERT_NE(edit, nullptr);
    for (const bool goesOn : {true, false}) {
        SCOPED_TRACE(goesOn ? "parts after the loss" : "silent after the loss");
        TestClipboardClock still;
        OtherOwner dripping(m_x.Display(), "", OtherOwner::Way::kDrip);
        dripping.goesOnAfterLoss = goesOn;
        ASSERT_TRUE(dripping.Own());
        std::optional<std::wstring> first{L"not ended"};
        oxla_testing::BoundedEvent firstEnded;
        std::thread paster([&] {
            first = PasteOnThisThread();
            firstEnded.Signal();
        });
        // Bounded: a paste's callers wait 60 s at most while the clock stands still.
        struct Join {
            std::thread& thread;
            ~Join() { thread.join(); }
        } join{paster};
        ASSERT_TRUE(PumpFor(dripping.partsHeld, 1, "the dripped parts taken"));
        OtherOwner next(m_x.Display(), "the next owner's", OtherOwner::Way::kWhole);
        ASSERT_TRUE(next.Own());
        ASSERT_TRUE(PumpFor(dripping.lost, 1, "the clipboard taken from the dripping owner"));
        ASSERT_TRUE(PumpFor(firstEnded, 1, "the dripping owner's paste ended"));
        EXPECT_FALSE(first.has_value()) << first->size() << " characters";
        EXPECT_EQ(PasteInto(hwnd, edit), L"the next owner's");
    }
}

// An owner that drips its answer a byte at a time, each within the second a paste waits for a
// word from it, is given up 2.5 s after it was asked (before the paste's callers give up, 3 s):
// of the bytes it drips after that, the first is deleted unread once and the next stays (it
// used to be read on, each byte deleted, for as long as it went on).
TEST_F(ClipboardXvfbTest, AnOwnerDrippingWithinEachBoundIsGivenUpAtTheWholeBound) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    CEditUI* edit = OpenEdit(window, &hwnd);
    ASSERT_NE(edit, nullptr);
    TestClipboardClock clock;
    OtherOwner dripping(m_x.Display(), "answered whole", OtherOwner::Way::kDrip);
    ASSERT_TRUE(dripping.Own());
    std::optional<std::wstring> first{L"not ended"};
    oxla_testing::BoundedEvent firstEnded;
    std::thread paster([&] {
        first = PasteOnThisThread();
        firstEnded.Signal();
    });
    struct Join {
        std::thread& thread;
        ~Join() { thread.join(); }  // bounded: the callers' hang bound (60 s)
    } join{paster};
    ASSERT_TRUE(PumpFor(dripping.partsHeld, 1, "the dripped parts taken"));
    const auto dripRead = [&](int times = 1) {
        const int before = dripping.partDeletions.load();
        return dripping.DripNow(times) &&
               PumpUntil([&] { return dripping.partDeletions.load() > before; },
                         "the dripped byte deleted");
    };
    // At 900 ms two bytes in one go: the news of the first finds the part read already, which
    // is no reason to give up (it once ended the paste there, and with it the late deletions).
    for (const int64_t at : {900, 1800}) {
        clock.Set(at);
        ASSERT_TRUE(dripRead(at == 900 ? 2 : 1)) << at << " ms";
    }
    clock.Set(2600);
    ASSERT_TRUE(PumpFor(firstEnded, 1, "the paste ended"));
    EXPECT_FALSE(first.has_value()) << first->size() << " characters";
    ASSERT_TRUE(dripRead());
    const int deleted = dripping.partDeletions.load();
    ASSERT_TRUE(dripping.DripNow());
    // Answered after the byte before it: by its end the client has met that byte.
    EXPECT_EQ(PasteInto(hwnd, edit), L"answered whole");
    ASSERT_TRUE(dripping.SyncNow());
    EXPECT_EQ(dripping.partDeletions.load(), deleted);
}

// Another program asks for the time our ownership began (TIMESTAMP), which the copy's own
// event gave; a request from before that time is refused, one at it or after is answered, also
// 2^31 ms (24.8 days) and more after it, where the server's 32-bit time reads as before.
TEST_F(ClipboardXvfbTest, OurOwnershipTimeIsAnsweredAndOlderRequestsAreRefused) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    ASSERT_NE(OpenSelectedEdit(window, &hwnd, L"copied"), nullptr);
    ASSERT_TRUE(drv::KeyDown(hwnd, 'C', drv::kControl));

    const auto since = AskAt(m_x.Display(), "TIMESTAMP", CurrentTime);
    ASSERT_TRUE(since.has_value()) << "TIMESTAMP refused";
    ASSERT_EQ(since->size(), 1u);
    const auto owned = static_cast<Time>(static_cast<unsigned long>(since->front()) & 0xFFFFFFFF);
    EXPECT_NE(owned, CurrentTime);

    struct Case {
        const char* when;
        Time time;
        bool answered;
    };
    constexpr Time kDay = 24 * 3600 * 1000;
    const auto at = [&](uint64_t ms) { return static_cast<Time>(ms & 0xFFFFFFFF); };
    const Case cases[] = {
        {"1 ms before", at(owned - 1), false},
        {"8 s before", at(owned - 8000), false},
        {"at it", owned, true},
        {"a second after", at(owned + 1000), true},
        {"25 days after", at(owned + 25 * kDay), true},
        {"2^31 ms + 5 s after", at(owned + (uint64_t{1} << 31) + 5000), true},
        {"49 days after", at(owned + 49 * kDay), true},
        {"now (CurrentTime)", CurrentTime, true},
    };
    for (const Case& c : cases) {
        std::string text;
        EXPECT_EQ(AskAt(m_x.Display(), "UTF8_STRING", c.time, &text).has_value(), c.answered)
            << "a request " << c.when << " our ownership (" << owned << ")";
        EXPECT_EQ(text, c.answered ? "copied" : "") << c.when;
    }
}

// Scenario: a copy by keys another program sent (XSendEvent: automation, a remote keyboard)
// took the sent keys' time for the clipboard's, which is whatever the sender wrote; one ahead
// of the server's clock was refused by the server, and the copy never reached the clipboard.
// The copy takes the clipboard at the server's time.
TEST_F(ClipboardXvfbTest, ACopyByKeysAnotherProgramSentTakesTheClipboard) {
    InlineWindow window(kEditSkin);
    HWND hwnd = nullptr;
    ASSERT_NE(OpenSelectedEdit(window, &hwnd, L"sent copy"), nullptr);

    Display* x = XOpenDisplay(m_x.Display().c_str());
    ASSERT_NE(x, nullptr);
    const Window own = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    const Time now = ServerTimeNow(x, own);
    ASSERT_NE(now, CurrentTime);
    const Time anHourAhead = (now + 3600 * 1000) & 0xFFFFFFFF;
    SendKeys(x, m_host->XWindowOf(hwnd), {{XK_Control_L, 0}, {XK_c, ControlMask}}, anHourAhead);
    std::string text;
    EXPECT_TRUE(PumpUntil(
        [&] {
            text.clear();
            return AskAt(m_x.Display(), "UTF8_STRING", CurrentTime, &text).has_value() &&
                   text == "sent copy";
        },
        "the sent copy on the clipboard"))
        << "the clipboard holds \"" << text << "\"";
    XDestroyWindow(x, own);
    XCloseDisplay(x);
}

}  // namespace
