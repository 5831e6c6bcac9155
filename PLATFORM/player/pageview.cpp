#include "pageview.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "childprocess.h"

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
    const std::string temporary = path + ".part";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0600);
    if (fd < 0) {
        return false;
    }
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

class CRecordingPageView : public IPageView {
public:
    explicit CRecordingPageView(std::string file) : m_file(std::move(file)) {}
    bool Navigate(const std::string& url) override {
        std::ofstream out(m_file, std::ios::app);
        out << url << "\n";
        return static_cast<bool>(out);
    }

private:
    std::string m_file;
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
        if (m_keepOne) {
            EndChild();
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
