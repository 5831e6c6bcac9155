// Test-only, internal to download/: a UI thread for the queue (the test's own thread, which
// pumps its messages with a bound), a recording class window that calls back into the queue as
// the real one does, a per-test database and download folder, and files on the stand-in.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/base_util.h"
#include "app/db_manager.h"
#include "download/down_manager.h"
#include "download/down_messages.h"
#include "download/down_settings.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "tools/standin/standin_server.h"
#include "uikit/testing/driver.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace oxla_download::test {

inline std::string Pattern(size_t size, unsigned seed = 1) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 7 + seed * 17) & 0xFF);
    }
    return data;
}

// What the class window received.
struct ClassEvent {
    UINT message = 0;
    std::string uid;
    LPARAM value = 0;
};

using uikit::testing::PumpUntil;

class DownQueueFixture : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_server.Start(&error)) << error;
        // Each test's own database: the one an earlier test opened went with its folder, and
        // the download folder it names with it.
        CDbManager::GetInstance()->ResetForTesting();
        CDbManager::GetInstance()->SetUser(m_dir.Path("data"), "1001");
        ASSERT_TRUE(CreateDirectoryRecursively(UTF8ToUTF16(DownloadFolder())));
        CDbManager::GetInstance()->SaveDownloadPath(DownloadFolder());
        TransferSettings settings;
        settings.lowSpeedTimeSeconds = 0;  // held replies must not time out under load
        settings.connectTimeoutSeconds = 10;
        SetTransferSettings(settings);
        m_classWindow = win32::CreateWindowWithProcedure(
            0, L"TestClassWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
            [this](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                return OnClassMessage(hwnd, message, wParam, lParam);
            });
        ASSERT_NE(m_classWindow, nullptr);
        CDownManager::SetClassWindow(m_classWindow);
        m_workersAtStart = CDownManager::WorkerCountForTesting();
    }

    // Workers made since the test began: an earlier test's paused recorded lesson keeps its
    // worker (and library object) for the rest of the process.
    size_t WorkersLeft() const { return CDownManager::WorkerCountForTesting() - m_workersAtStart; }

    void TearDown() override { m_server.Stop(); }

    size_t m_workersAtStart = 0;

    std::string DownloadFolder() const { return m_dir.Path("dl") + "/"; }

    // A file on the stand-in under /files/<name>, optionally held after `stallAt` bytes.
    std::string AddSource(const std::string& name, const std::string& content,
                          size_t stallAt = 0) {
        const std::string path = "/files/" + name;
        m_server.AddFile(path, content);
        if (stallAt > 0) {
            oxla_standin::PathBehaviour behaviour;
            behaviour.stall = true;
            behaviour.stall_at_byte = stallAt;
            m_server.SetBehaviour(path, behaviour);
        }
        return path;
    }

    void Add(const std::string& uid, const std::string& name, const std::string& path,
             int provider = 1, const std::string& liveDownId = "") {
        const int64_t scheduleId = 7;
        const int standard = 1;
        CDownManager::AddDownTask(UTF8ToUTF16(name), UTF8ToUTF16(uid),
                                  UTF8ToUTF16(m_server.Url(path)), L"s1", L"l1", &scheduleId,
                                  &standard, 0, provider, liveDownId);
    }

    int Count(UINT message, const std::string& uid = "", LPARAM value = kAnyValue) const {
        int count = 0;
        for (const ClassEvent& event : m_events) {
            if (event.message == message && (uid.empty() || event.uid == uid) &&
                (value == kAnyValue || event.value == value)) {
                ++count;
            }
        }
        return count;
    }

    bool PumpUntilCount(UINT message, const std::string& uid, LPARAM value, int count,
                        const std::string& what) {
        return PumpUntil([&] { return Count(message, uid, value) >= count; }, what);
    }

    // Serves the messages until `count` replies of the path are held at its stall (a transfer
    // starts once the commit of the click's records has been served).
    bool PumpUntilStalled(const std::string& path, size_t count = 1) {
        return PumpUntil(
            [&] { return m_server.WaitForStalled(path, count, std::chrono::milliseconds(0)); },
            "a held reply of " + path);
    }

    // A task is announced (WM_DOWN_STARTED) once it has a place among the five.
    bool PumpUntilStarted(const std::string& uid, int count = 1) {
        return PumpUntilCount(WM_DOWN_STARTED, uid, kAnyValue, count, "the start of " + uid);
    }

    // GET requests the stand-in received for the path.
    size_t Gets(const std::string& path) const {
        size_t count = 0;
        for (const auto& request : m_server.Requests()) {
            count += request.method == "GET" && request.path == path ? 1 : 0;
        }
        return count;
    }

    std::string LastRange(const std::string& path) const {
        std::string range = "<no GET>";
        for (const auto& request : m_server.Requests()) {
            if (request.method == "GET" && request.path == path) {
                range = request.Header("Range");
            }
        }
        return range;
    }

    static constexpr LPARAM kAnyValue = -1000;

    oxla_testing::TempDir m_dir{"oxla_down_queue"};
    oxla_standin::StandinServer m_server{oxla_standin::StandinOptions{}};
    HWND m_classWindow = nullptr;
    std::vector<ClassEvent> m_events;

private:
    // As the class window does: record, and hand every end back to the queue.
    LRESULT OnClassMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_DOWN_NO_SPACE:
                m_events.push_back({message, "", 0});
                return 0;
            case WM_DOWN_STARTED:
                m_events.push_back(
                    {message, reinterpret_cast<const DownloadRecord*>(lParam)->uid, 0});
                return 0;
            case WM_DOWN_PROGRESS:
            case WM_DOWN_CHECKING:
                m_events.push_back({message, *reinterpret_cast<const std::string*>(wParam), lParam});
                return 0;
            case WM_DOWN_END: {
                const std::string uid = *reinterpret_cast<const std::string*>(wParam);
                m_events.push_back({message, uid, lParam});
                CDownManager::OnDownTaskEnd(uid);
                return 0;
            }
            default:
                return DefWindowProcW(hwnd, message, wParam, lParam);
        }
    }
};

}  // namespace oxla_download::test
