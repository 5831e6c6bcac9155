// Test-only: a private X server (Xvfb on a free display number) and the outside tools tests
// drive it with: xdotool to find windows by title, read their place, click, drag and type, and
// xwd to take screenshots that the test reads back as pixels. Tests that need it are labelled
// by their program's name (…_xvfb_tests) and skip when Xvfb is not installed. Test thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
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

    // Starts Xvfb with one screen of the size (24-bit colour) on the first free display number,
    // which the server itself picks and reports (-displayfd). False, with the reason, on failure.
    bool Start(std::string* error, int width = 1280, int height = 800) {
        int fds[2];
        if (pipe(fds) != 0) {
            *error = "pipe failed";
            return false;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // Everything the child needs is made before the fork: only system calls run after it.
        const std::string fd = std::to_string(fds[1]);
        m_pid = fork();
        if (m_pid == 0) {
            // The server ends with the test process, even one that is killed.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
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

    // The mapped window titled `title`, 0 when none. Compared here: xdotool's title search reads
    // the legacy title property, where a Chinese title is not in UTF-8.
    uint32_t MappedWindowTitled(const std::string& title) const {
        std::istringstream ids(Run({"xdotool", "search", "--onlyvisible", "--name", "."}));
        std::string id;
        while (ids >> id) {
            if (Run({"xdotool", "getwindowname", id}) == title + "\n")
                return static_cast<uint32_t>(std::stoul(id));
        }
        return 0;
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
    // A move waits until the server has the pointer there. xdotool's --sync waits for the pointer
    // to leave where it was, which it never does when it is already at the spot (xdotool gives up
    // after about 15 s): such a move sends nothing.
    void MoveTo(int x, int y) const {
        int nowX = -1;
        int nowY = -1;
        if (PointerAt(&nowX, &nowY) && nowX == x && nowY == y)
            return;
        Run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)});
    }
    // Where the pointer is on the screen; false when it cannot be read.
    bool PointerAt(int* x, int* y) const {
        std::istringstream lines(Run({"xdotool", "getmouselocation", "--shell"}));
        std::string line;
        int found = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("X=", 0) == 0) *x = std::atoi(line.c_str() + 2), ++found;
            if (line.rfind("Y=", 0) == 0) *y = std::atoi(line.c_str() + 2), ++found;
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

    // Reads a ZPixmap xwd file of 24 or 32 bits a pixel.
    static bool ReadXwd(const std::string& path, XImageRgb* image) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 100)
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
        if (format != 2 || (bpp != 32 && bpp != 24) ||
            bytes.size() < start + static_cast<size_t>(bytesPerLine) * height)
            return false;
        image->width = static_cast<int>(width);
        image->height = static_cast<int>(height);
        image->pixels.assign(static_cast<size_t>(width) * height, 0);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + start +
                                static_cast<size_t>(y) * bytesPerLine + x * (bpp / 8);
                uint32_t v = 0;
                for (uint32_t b = 0; b < bpp / 8; ++b)
                    v |= uint32_t{p[b]} << (byteOrder == 0 ? 8 * b : 8 * (bpp / 8 - 1 - b));
                uint32_t rgb = 0;
                for (int c = 0; c < 3; ++c) {
                    uint32_t m = masks[c], part = v & m;
                    while (m != 0 && (m & 1) == 0) {
                        m >>= 1;
                        part >>= 1;
                    }
                    rgb |= (part & 0xFF) << (16 - 8 * c);
                }
                image->pixels[static_cast<size_t>(y) * width + x] = rgb;
            }
        }
        return true;
    }

private:
    static std::string Quote(const std::string& text) {
        std::string quoted = "'";
        for (char c : text)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    static bool Which(const std::string& tool) {
        return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
    }

    pid_t m_pid = -1;
    std::string m_display;
};

}  // namespace oxla_testing
