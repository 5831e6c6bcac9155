#include "pageview.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "childprocess.h"
#include "pathsearch/private_file.h"

namespace player {

namespace {

// How long a page-view program has to end after SIGTERM before it is killed.
constexpr std::chrono::milliseconds kEndGrace(1000);

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Writes `text` to `path` readable by this user only, whole or not at all.
bool WritePrivateFile(const std::string& path, const std::string& text) {
    return pathsearch::ReplaceFileWhole(path, text, nullptr);
}

// The file may lie in a folder other users can write: each line goes to a file this process
// made, or a private one of the user's own, never through a link (pathsearch/private_file.h).
// A file that cannot be had so ends the record, said once on standard error.
class CRecordingPageView : public IPageView {
public:
    explicit CRecordingPageView(std::string file) : m_file(std::move(file)) {}
    bool Navigate(const std::string& url) override {
        if (m_refused) {
            return false;
        }
        std::string why;
        const int fd = pathsearch::OpenPrivateFileToAppend(m_file, &why);
        if (fd < 0) {
            m_refused = true;
            std::fprintf(stderr, "TrelixPlayer: the page address record is refused: %s\n",
                         why.c_str());
            return false;
        }
        const std::string line = url + "\n";
        const bool written =
            ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        return written;
    }

private:
    std::string m_file;
    bool m_refused = false;
};

class CCommandPageView : public IPageView {
public:
    CCommandPageView(std::vector<std::string> argv, bool keepOne, const std::string& privateDir)
        : m_argv(std::move(argv)),
          m_keepOne(keepOne),
          m_forward(privateDir.empty() ? std::string() : privateDir + "/page.html") {}
    ~CCommandPageView() override {
        EndChild();
        if (!m_forward.empty()) {
            ::unlink(m_forward.c_str());
        }
    }
    bool Navigate(const std::string& url) override {
        if (m_argv.empty() || url.empty()) {
            return false;  // an empty address would show the program's own start page
        }
        std::string shown = url;
        if (url.rfind("http", 0) == 0) {
            if (m_forward.empty() || !WritePrivateFile(m_forward, ForwardingPage(url))) {
                return false;  // never the secret address on a command line
            }
            shown = FileAddress(m_forward);
        }
        if (m_keepOne && m_child > 0) {
            // The next one starts once this one is gone: a program that keeps one instance
            // (a browser with its profile) would otherwise hand the address to the one ending,
            // or refuse to start beside it, and the page would never be shown.
            EndAndWait(m_child, kEndGrace);
            m_child = -1;
        }
        std::vector<std::string> args = m_argv;
        args.push_back(shown);
        if (!m_keepOne) {
            return SpawnDetached(args);  // the opener may run a browser in the foreground
        }
        const pid_t child = SpawnClean(args);
        if (child < 0) {
            return false;
        }
        m_child = child;
        return true;
    }

private:
    void EndChild() {
        if (m_child > 0) {
            EndInBackground(m_child, kEndGrace);
            m_child = -1;
        }
    }

    std::vector<std::string> m_argv;
    bool m_keepOne;
    std::string m_forward;  // the forwarding page; empty: none can be written
    pid_t m_child = -1;
};

}  // namespace

std::string ForwardingPage(const std::string& url) {
    const std::string target = HtmlEscape(url);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
           "<meta http-equiv=\"refresh\" content=\"0;url=" + target + "\">"
           "<title>TrelixPlayer</title></head>\n<body><a href=\"" + target +
           "\">TrelixPlayer</a></body></html>\n";
}

std::unique_ptr<IPageView> MakeRecordingPageView(const std::string& file) {
    return std::make_unique<CRecordingPageView>(file);
}

std::unique_ptr<IPageView> MakeCommandPageView(std::vector<std::string> argv,
                                               const std::string& privateDir) {
    return std::make_unique<CCommandPageView>(std::move(argv), true, privateDir);
}

std::unique_ptr<IPageView> MakeDesktopPageView(const std::string& privateDir) {
    return std::make_unique<CCommandPageView>(std::vector<std::string>{"xdg-open"}, false,
                                              privateDir);
}

std::unique_ptr<IPageView> MakePageViewFromSetting(const std::string& setting,
                                                   const std::string& privateDir) {
    if (setting.rfind("record:", 0) == 0) {
        return MakeRecordingPageView(setting.substr(7));
    }
    if (setting.rfind("command:", 0) == 0) {
        std::istringstream words(setting.substr(8));
        std::vector<std::string> argv;
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
        return MakeCommandPageView(std::move(argv), privateDir);
    }
    return MakeDesktopPageView(privateDir);
}

}  // namespace player
