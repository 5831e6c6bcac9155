// Test-only, internal to qvsdk's tests: a stand-in recording site on 127.0.0.1, a sink that
// records every status with the thread it arrived on, and a log collector. One test owns each
// object; the sink and the collector are fed from the library's threads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvnet/threadmanager.h"
#include "qvsdk/qvsdk.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_vodsite.h"

namespace qvsdk_test {

struct Status {
    int status;
    int percent;
    int error;
    bool operator==(const Status&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Status& s) {
    return out << "{" << s.status << "," << s.percent << "," << s.error << "}";
}

// Records each status; every call must arrive on qvnet's message thread. The record is made
// and announced under the sink's lock as the call's last step, so a test that saw it may
// destroy the sink at once.
class RecordingSink : public IVodDownloadSink {
public:
    void OnVodDownloadStatus(IVodDownload* download, int status, int percent, int error) override {
        const bool onMain = qvnet::CThreadManager::Instance()->GetMainThread()->IsCurrent();
        if (m_onStatus) {
            m_onStatus(download, status);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statuses.push_back({status, percent, error});
        m_onMainThread = m_onMainThread && onMain;
        if (status == VODDOWNLOAD_FIHISH || status == VODDOWNLOAD_ERROR) {
            ++m_finals;
        }
        m_changed.notify_all();
    }

    // Waits for the first final status (2 or 3).
    bool WaitForEnd(const std::string& what) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(m_changed, lock, [&] { return m_finals >= 1; }, what);
    }
    bool WaitForCount(size_t count, const std::string& what) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(m_changed, lock, [&] { return m_statuses.size() >= count; },
                                    what);
    }
    std::vector<Status> Statuses() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses;
    }
    Status Last() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statuses.empty() ? Status{-9, -9, -9} : m_statuses.back();
    }
    bool AllOnMainThread() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_onMainThread;
    }
    int Finals() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finals;
    }
    // Runs on the message thread before each status is recorded (set before the start).
    std::function<void(IVodDownload*, int)> m_onStatus;

private:
    mutable std::mutex m_mutex;  // guards the members below
    std::condition_variable m_changed;
    std::vector<Status> m_statuses;
    bool m_onMainThread = true;
    int m_finals = 0;
};

// Every log line of the process while it lives.
class LogCollector {
public:
    LogCollector() { CLogWrapper::SetObserverForTesting(&LogCollector::Observe, this); }
    ~LogCollector() { CLogWrapper::SetObserverForTesting(nullptr, nullptr); }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // The level of each line that holds `piece`, in order.
    std::vector<uint32_t> LevelsOf(const std::string& piece) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uint32_t> levels;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].find(piece) != std::string::npos) {
                levels.push_back(m_levels[i]);
            }
        }
        return levels;
    }
    bool Contains(const std::string& piece) const {
        for (const auto& line : Lines()) {
            if (line.find(piece) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    static void Observe(void* self, uint32_t level, uint32_t, const char* text) {
        auto* collector = static_cast<LogCollector*>(self);
        std::lock_guard<std::mutex> lock(collector->m_mutex);
        collector->m_lines.emplace_back(text);
        collector->m_levels.push_back(level);
    }
    mutable std::mutex m_mutex;  // guards m_lines and m_levels
    std::vector<std::string> m_lines;
    std::vector<uint32_t> m_levels;  // of each line
};

// The library's environment for one test process: log files inside the test's folder, the
// kit's threads started, plain http (the stand-in's default).
inline void UseTestEnvironment(const oxla_testing::TempDir& dir) {
    CConfigReader::SetProcRunHomeForTesting(dir.Path().c_str());
    ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
    CLogWrapper::SetExitSleepForTesting([](uint32_t) {});
    EXPECT_EQ(InitVodDownloadEnv(), 0);
    EXPECT_EQ(SetVodDownloadScheme("http"), 0);
}

}  // namespace qvsdk_test
