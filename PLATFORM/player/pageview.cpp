#include "pageview.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace player {

namespace {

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
    CCommandPageView(std::vector<std::string> argv, bool keepOne)
        : m_argv(std::move(argv)), m_keepOne(keepOne) {}
    ~CCommandPageView() override { EndChild(); }
    bool Navigate(const std::string& url) override {
        if (m_argv.empty() || url.empty()) {
            return false;  // an empty address would show the program's own start page
        }
        if (m_keepOne) {
            EndChild();
        }
        std::vector<std::string> args = m_argv;
        args.push_back(url);
        std::vector<char*> raw;
        for (std::string& arg : args) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        pid_t child = -1;
        if (::posix_spawnp(&child, raw[0], nullptr, nullptr, raw.data(), environ) != 0) {
            return false;
        }
        if (m_keepOne) {
            m_child = child;
        } else {
            ::waitpid(child, nullptr, 0);  // the opener hands over and ends
        }
        return true;
    }

private:
    void EndChild() {
        if (m_child > 0) {
            ::kill(m_child, SIGTERM);
            ::waitpid(m_child, nullptr, 0);
            m_child = -1;
        }
    }

    std::vector<std::string> m_argv;
    bool m_keepOne;
    pid_t m_child = -1;
};

}  // namespace

std::unique_ptr<IPageView> MakeRecordingPageView(const std::string& file) {
    return std::make_unique<CRecordingPageView>(file);
}

std::unique_ptr<IPageView> MakeCommandPageView(std::vector<std::string> argv) {
    return std::make_unique<CCommandPageView>(std::move(argv), true);
}

std::unique_ptr<IPageView> MakeDesktopPageView() {
    return std::make_unique<CCommandPageView>(std::vector<std::string>{"xdg-open"}, false);
}

std::unique_ptr<IPageView> MakePageViewFromSetting(const std::string& setting) {
    if (setting.rfind("record:", 0) == 0) {
        return MakeRecordingPageView(setting.substr(7));
    }
    if (setting.rfind("command:", 0) == 0) {
        std::istringstream words(setting.substr(8));
        std::vector<std::string> argv;
        for (std::string word; words >> word;) {
            argv.push_back(word);
        }
        return MakeCommandPageView(std::move(argv));
    }
    return MakeDesktopPageView();
}

}  // namespace player
