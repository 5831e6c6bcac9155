// Test-only: a private X server (Xvfb on a free display number) and the outside tools tests
// drive it with: xdotool to find windows by title, read their place, click, drag and type, and
// xwd to take screenshots that the test reads back as pixels. Tests that need it are labelled
// by their program's name (…_xvfb_tests) and skip when Xvfb is not installed. Test thread only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace oxla_testing {

// A screenshot: 0xRRGGBB pixels, rows top-down.
struct XImageRgb {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    static bool Installed() { return Which("Xvfb") && Which("xdotool") && Which("xwd"); }

    // The server's clock (the time it gives events: the machine's monotonic clock in ms) reads
    // `ms` as the next Start starts it, however long the machine has been up: the server runs
    // in a time namespace of its own whose monotonic clock is set ahead. 0: the machine's own.
    // Only ahead of the machine's clock. Before Start.
    void SetClockAtStart(uint64_t ms) { m_clockAtStartMs = ms; }
    // True when a server's clock can be set here (a time namespace can be made: Linux 5.6 or
    // later, and the right to make one).
    static bool ClockCanBeSet() {
        return std::system("unshare --time --fork true >/dev/null 2>&1") == 0;
    }

    // Starts Xvfb with one screen of the size (24-bit colour, or `depth`: 16 as many remote
    // desktops give, 30) on the first free display number, which the server itself picks and
    // reports (-displayfd). False, with the reason, on failure.
    bool Start(std::string* error, int width = 1280, int height = 800, int depth = 24) {
        int fds[2];
        if (pipe(fds) != 0) {
            *error = "pipe failed";
            return false;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" +
                                   std::to_string(depth);
        std::string clockOffsets;
        if (m_clockAtStartMs != 0 && !ClockOffsets(m_clockAtStartMs, &clockOffsets)) {
            close(fds[0]);
            close(fds[1]);
            *error = "the server's clock cannot be set behind the machine's";
            return false;
        }
        // Everything the child needs is made before the fork: only system calls run after it.
        const std::string fd = std::to_string(fds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            // The server ends with the test process, even one that is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            if (!clockOffsets.empty() && !EnterClockAhead(clockOffsets))
                _exit(126);
            // No auto-repeat: a key xdotool presses and releases stays one key however long
            // a busy machine keeps xdotool from sending the release.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", "-r", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (m_pid < 0 || number.empty()) {
            *error = "Xvfb did not start";
            Stop();
            return false;
        }
        m_display = ":" + number;
        m_pointerKnown = false;
        return true;
    }

    void Stop() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    // ":N".
    const std::string& Display() const { return m_display; }

    // True once a window manager manages the screen: the root names its check window and the
    // keyboard focus is some window's (a window manager ends its start by setting it, on its own
    // window when no other takes it). Openbox names itself before it takes up windows, and a
    // window mapped in between stayed unmapped.
    bool WindowManagerRuns() const {
        if (Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") ==
            std::string::npos)
            return false;
        int status = -1;
        Run({"xdotool", "getwindowfocus"}, &status);
        return status == 0;
    }

    // Runs a tool against this server (arguments are quoted); its standard output, and its exit
    // status in *status.
    std::string Run(const std::vector<std::string>& args, int* status = nullptr) const {
        std::string command = "DISPLAY=" + m_display;
        for (const std::string& arg : args)
            command += " " + Quote(arg);
        command += " 2>/dev/null";
        std::string out;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return out;
        char buffer[4096];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            out.append(buffer, n);
        const int rc = pclose(pipe);
        if (status != nullptr)
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
        return out;
    }

    // The first mapped window whose title is exactly `title`, 0 when none.
    uint32_t FindWindowByTitle(const std::string& title) const {
        std::istringstream ids(
            Run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
        unsigned long id = 0;
        return ids >> id ? static_cast<uint32_t>(id) : 0;
    }

    // A mapped window: its id, place on the screen, size and title ("" for none).
    struct MappedWindow {
        uint32_t id = 0;
        int x = 0, y = 0, width = 0, height = 0;
        std::string title;
    };

    // Every mapped window with its place, size and title, from one xdotool run (a poll that
    // started a process a window took a core from the program under test). False when the
    // list is not known: a window that went away during the run ends it with an X error, and
    // the caller asks again.
    bool MappedWindows(std::vector<MappedWindow>* windows) const {
        windows->clear();
        int status = -1;
        // The empty name matches every window, so the search never comes back empty (the
        // screen's own window is always there) and a failed run always means "ask again".
        std::istringstream lines(Run({"xdotool", "search", "--onlyvisible", "--name", "",
                                      "getwindowgeometry", "--shell", "%@", "getwindowname", "%@"},
                                     &status));
        if (status != 0)
            return false;
        // Each window's WINDOW=, X=, Y=, WIDTH=, HEIGHT=, SCREEN= lines, then one title line
        // a window, in the same order.
        std::string line;
        size_t titles = 0;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            const std::string key = eq == std::string::npos ? "" : line.substr(0, eq);
            const bool geometry = titles == 0 && (key == "WINDOW" || key == "X" || key == "Y" ||
                                                  key == "WIDTH" || key == "HEIGHT" ||
                                                  key == "SCREEN");
            if (!geometry) {
                if (titles == windows->size())
                    return false;
                (*windows)[titles++].title = line;
                continue;
            }
            const long value = std::atol(line.c_str() + eq + 1);
            if (key == "WINDOW") {
                windows->push_back({});
                windows->back().id = static_cast<uint32_t>(value);
            } else if (windows->empty()) {
                return false;
            } else if (key == "X") {
                windows->back().x = static_cast<int>(value);
            } else if (key == "Y") {
                windows->back().y = static_cast<int>(value);
            } else if (key == "WIDTH") {
                windows->back().width = static_cast<int>(value);
            } else if (key == "HEIGHT") {
                windows->back().height = static_cast<int>(value);
            }
        }
        return !windows->empty() && titles == windows->size();
    }

    // The mapped window titled `title`, 0 when none (or when the list is not known). Compared
    // here: xdotool's title search reads the legacy title property, where a Chinese title is not
    // in UTF-8.
    uint32_t MappedWindowTitled(const std::string& title) const {
        std::vector<MappedWindow> windows;
        if (!MappedWindows(&windows))
            return 0;
        for (const MappedWindow& window : windows) {
            if (window.title == title)
                return window.id;
        }
        return 0;
    }

    // True when the list of mapped windows is known and holds none titled `title`.
    bool NoWindowTitled(const std::string& title) const {
        std::vector<MappedWindow> windows;
        if (!MappedWindows(&windows))
            return false;
        for (const MappedWindow& window : windows) {
            if (window.title == title)
                return false;
        }
        return true;
    }

    // The window's place on the screen and its size; false when it is unknown.
    bool Geometry(uint32_t xid, int* x, int* y, int* width, int* height) const {
        std::istringstream lines(
            Run({"xdotool", "getwindowgeometry", "--shell", std::to_string(xid)}));
        std::string line;
        int found = 0;
        while (std::getline(lines, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") *x = value, ++found;
            if (key == "Y") *y = value, ++found;
            if (key == "WIDTH") *width = value, ++found;
            if (key == "HEIGHT") *height = value, ++found;
        }
        return found == 4;
    }

    // Pointer actions at screen coordinates, and typing through the keyboard.
    // A move to where the pointer already is is skipped: xdotool's --sync waits for the pointer
    // to leave its old place, and gives up only after 15 s when it is already there. The
    // pointer moves only through these helpers (the programs under test never warp it), so the
    // place the last move went to tells where it is: the server is asked first only when that
    // place is the target or not known yet, and any other move is one xdotool run.
    void MoveTo(int x, int y) const {
        if (!m_pointerKnown || (m_pointerX == x && m_pointerY == y)) {
            int atX = -1, atY = -1;
            if (PointerAt(&atX, &atY) && atX == x && atY == y) {
                RememberPointer(x, y);
                return;
            }
        }
        int status = -1;
        Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}, &status);
        if (status == 0)
            RememberPointer(x, y);
        else
            m_pointerKnown = false;
    }
    // Where the pointer is on the screen; false when it is unknown.
    bool PointerAt(int* x, int* y) const {
        std::istringstream lines(Run({"xdotool", "getmouselocation", "--shell"}));
        int found = 0;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("X=", 0) == 0)
                *x = std::atoi(line.c_str() + 2), ++found;
            if (line.rfind("Y=", 0) == 0)
                *y = std::atoi(line.c_str() + 2), ++found;
        }
        return found == 2;
    }
    void Click(int x, int y) const {
        MoveTo(x, y);
        Run({"xdotool", "click", "1"});
    }
    void Drag(int fromX, int fromY, int toX, int toY) const {
        MoveTo(fromX, fromY);
        Run({"xdotool", "mousedown", "1"});
        MoveTo((fromX + toX) / 2, (fromY + toY) / 2);
        MoveTo(toX, toY);
        Run({"xdotool", "mouseup", "1"});
    }
    void Type(const std::string& utf8) const { Run({"xdotool", "type", "--delay", "20", utf8}); }

    // A screenshot of the window's contents (xwd), read back; false when it cannot be taken.
    bool Screenshot(uint32_t xid, XImageRgb* image, const std::string& path) const {
        int status = 0;
        Run({"sh", "-c", "xwd -silent -id " + std::to_string(xid) + " > " + Quote(path)}, &status);
        return status == 0 && ReadXwd(path, image);
    }

    // Reads a ZPixmap xwd file of a true-colour visual, 8, 16, 24 or 32 bits a pixel (channels
    // of fewer or more than 8 bits scaled to 8).
    static bool ReadXwd(const std::string& path, XImageRgb* image) {
        // Read in one call: a character-by-character read of a window's megabytes took a good
        // part of a second in the sanitizer build, and tests read a window at every poll.
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        if (!in)
            return false;
        const std::streamoff size = in.tellg();
        if (size < 100)
            return false;
        std::string bytes(static_cast<size_t>(size), '\0');
        in.seekg(0);
        if (!in.read(bytes.data(), size))
            return false;
        auto field = [&](int i) {
            const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + i * 4;
            return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        };
        const uint32_t headerSize = field(0), format = field(2), width = field(4),
                       height = field(5), byteOrder = field(7), bpp = field(11),
                       bytesPerLine = field(12), ncolors = field(19);
        const uint32_t masks[3] = {field(14), field(15), field(16)};
        const size_t start = headerSize + static_cast<size_t>(ncolors) * 12;
        if (format != 2 || (bpp != 32 && bpp != 24 && bpp != 16 && bpp != 8) ||
            bytes.size() < start + static_cast<size_t>(bytesPerLine) * height)
            return false;
        // Each channel's mask and how far its lowest bit sits from bit 0, worked out once.
        int shifts[3] = {0, 0, 0};
        uint32_t most[3] = {0, 0, 0};  // each channel's largest value
        for (int c = 0; c < 3; ++c) {
            for (uint32_t m = masks[c]; m != 0 && (m & 1) == 0; m >>= 1)
                ++shifts[c];
            most[c] = shifts[c] < 32 ? masks[c] >> shifts[c] : 0;
            if (most[c] == 0)
                return false;
        }
        auto channel = [&](uint32_t v, int c) {
            const uint32_t value = (v & masks[c]) >> shifts[c];
            return most[c] == 0xFF ? value : (value * 255 + most[c] / 2) / most[c];
        };
        const uint32_t pixelBytes = bpp / 8;
        image->width = static_cast<int>(width);
        image->height = static_cast<int>(height);
        image->pixels.assign(static_cast<size_t>(width) * height, 0);
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
        uint32_t* out = image->pixels.data();
        for (uint32_t y = 0; y < height; ++y) {
            const unsigned char* p = data + static_cast<size_t>(y) * bytesPerLine;
            for (uint32_t x = 0; x < width; ++x, p += pixelBytes) {
                uint32_t v = 0;
                if (byteOrder == 0) {
                    for (uint32_t b = pixelBytes; b-- > 0;)
                        v = (v << 8) | p[b];
                } else {
                    for (uint32_t b = 0; b < pixelBytes; ++b)
                        v = (v << 8) | p[b];
                }
                *out++ = (channel(v, 0) << 16) | (channel(v, 1) << 8) | channel(v, 2);
            }
        }
        return true;
    }

private:
    // The offsets of a time namespace whose monotonic clock reads `ms` now; false when that is
    // behind the machine's.
    static bool ClockOffsets(uint64_t ms, std::string* offsets) {
        const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count();
        const long long ahead = static_cast<long long>(ms) * 1000000 - now;
        if (ahead < 0)
            return false;
        *offsets = "monotonic " + std::to_string(ahead / 1000000000) + " " +
                   std::to_string(ahead % 1000000000) + "\n";
        return true;
    }
    // In the child before the exec, system calls only: a new time namespace with `offsets`,
    // entered by this process (its program runs there).
    static bool EnterClockAhead(const std::string& offsets) {
        if (unshare(CLONE_NEWTIME) != 0)
            return false;
        const int file = open("/proc/self/timens_offsets", O_WRONLY);
        if (file < 0)
            return false;
        const bool written =
            write(file, offsets.data(), offsets.size()) == static_cast<ssize_t>(offsets.size());
        close(file);
        const int space = open("/proc/self/ns/time_for_children", O_RDONLY);
        if (!written || space < 0)
            return false;
        const bool entered = setns(space, CLONE_NEWTIME) == 0;
        close(space);
        return entered;
    }

    static std::string Quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    static bool Which(const std::string& tool) {
        return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
    }

    void RememberPointer(int x, int y) const {
        m_pointerX = x;
        m_pointerY = y;
        m_pointerKnown = true;
    }

    pid_t m_pid = -1;
    std::string m_display;
    uint64_t m_clockAtStartMs = 0;
    // Where MoveTo last put the pointer (the helpers are const: it is not the server's state).
    mutable bool m_pointerKnown = false;
    mutable int m_pointerX = 0;
    mutable int m_pointerY = 0;
};

}  // namespace oxla_testing
