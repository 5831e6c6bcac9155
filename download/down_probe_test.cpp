// A first download learns the server's size from its transfer's reply, and judges it before
// the first byte. The queue's thread is the client's UI thread: a server that holds that reply
// must never hold the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "down_manager.h"
#include "download/testing/down_test_support.h"
#include "oxla_testing/socket_states.h"

namespace oxla_download::test {
namespace {

using oxla_testing::kDefaultWaitBound;
using oxla_testing::kLocalWaitBound;
using oxla_testing::TcpState;
using oxla_testing::ReadFileOrEmpty;

using DownProbeTest = DownQueueFixture;

constexpr size_t kFileSize = 64 * 1024;

// Holds `path`'s replies (the first download's, whose head gives the size) from now on.
oxla_standin::PathBehaviour Held() {
    oxla_standin::PathBehaviour held;
    held.stall = true;
    return held;
}

// Runs `queue` (a click that queues a download) and says whether it returned while the
// stand-in still held the path's size probe. When it does not return within the bound, the
// held reply is let go so that the test ends.
bool ReturnsWhileProbeIsHeld(oxla_standin::StandinServer& server, const std::string& path,
                             const std::function<void()>& queue) {
    std::promise<void> returned;
    std::future<void> returnedFuture = returned.get_future();
    std::atomic<bool> heldPastBound{false};
    std::thread watchdog([&] {
        if (!server.WaitForStalled(path, 1, kDefaultWaitBound)) {
            return;
        }
        if (returnedFuture.wait_for(kDefaultWaitBound) != std::future_status::ready) {
            heldPastBound = true;
            server.SetBehaviour(path, {});
            server.ReleaseStall(path);
        }
    });
    queue();
    returned.set_value();
    // The reply is asked for once the thread's loop runs again: the loop runs while it is held.
    const bool held = PumpUntil([&] { return server.WaitForStalled(path, 1, std::chrono::milliseconds(0)); },
                                "a held reply of " + path);
    watchdog.join();
    return held && !heldPastBound;
}

// While the probe is held: the thread's loop serves what is posted to it, the task holds its
// place and its row is shown. Then the server answers (the file is downloaded, its size
// recorded), or stays silent past the probe's bound (the transfer runs and fails, and the row
// says why).
TEST_F(DownProbeTest, QueuingReturnsAtOnceWhileTheSizeProbeIsHeld) {
    const struct {
        const char* uid;
        bool serverAnswers;
    } cases[] = {{"answered", true}, {"silent", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        TransferSettings settings = GetTransferSettings();
        settings.probeTimeoutSeconds = c.serverAnswers ? 600 : 1;
        settings.lowSpeedTimeSeconds = c.serverAnswers ? 0 : 1;
        SetTransferSettings(settings);
        const std::string source = Pattern(kFileSize);
        const std::string path = AddSource(std::string(c.uid) + ".bin", source);
        m_server.SetBehaviour(path, Held());

        ASSERT_TRUE(ReturnsWhileProbeIsHeld(m_server, path, [&] {
            Add(c.uid, std::string(c.uid) + ".bin", path);
        }));
        EXPECT_EQ(CDownManager::GetDownTaskState(c.uid), 0);
        EXPECT_EQ(Count(WM_DOWN_STARTED, c.uid), 1);  // its row is shown at once

        bool served = false;
        HWND other = win32::CreateWindowWithProcedure(
            0, L"TestOtherWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
            [&served](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
                if (message == WM_USER + 1) {
                    served = true;
                    return 0;
                }
                return DefWindowProcW(hwnd, message, wParam, lParam);
            });
        ASSERT_NE(other, nullptr);
        PostMessageW(other, WM_USER + 1, 0, 0);
        EXPECT_TRUE(PumpUntil([&] { return served; }, "a posted message during the probe"));
        DestroyWindow(other);

        if (c.serverAnswers) {
            m_server.SetBehaviour(path, {});
            m_server.ReleaseStall(path);
            ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, c.uid, DOWN_END_FINISHED, 1, "the file"));
            EXPECT_EQ(Count(WM_DOWN_STARTED, c.uid), 1);
            const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord(c.uid);
            EXPECT_EQ(record.fileStatus, 1);
            EXPECT_EQ(record.totleSize, static_cast<int64_t>(kFileSize));
            EXPECT_TRUE(ReadFileOrEmpty(record.filePath) == source);
        } else {
            ASSERT_TRUE(PumpUntilCount(WM_DOWN_PROGRESS, c.uid, -1, 1, "the transfer to fail"));
            EXPECT_EQ(Count(WM_DOWN_STARTED, c.uid), 1);
            EXPECT_EQ(CDownManager::Failure(c.uid).cause, DownloadFailureCause::kNoConnection);
            EXPECT_EQ(CDbManager::GetInstance()->GetDownloadRecord(c.uid).fileStatus, 0);
            m_server.SetBehaviour(path, {});
            m_server.ReleaseStall(path);
        }
        EXPECT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "the worker to go"));
    }
}

// A pause or a removal while the probe is held stops the task as it stops a transfer; a resume
// asked for while the probe still ends runs the task once it has.
TEST_F(DownProbeTest, PauseResumeAndRemoveDuringTheProbe) {
    const std::string source = Pattern(kFileSize, 3);
    const std::string resumed = AddSource("resumed.bin", source);
    const std::string removed = AddSource("removed.bin", source);
    m_server.SetBehaviour(resumed, Held());
    m_server.SetBehaviour(removed, Held());
    Add("resumed", "resumed.bin", resumed);
    Add("removed", "removed.bin", removed);
    ASSERT_TRUE(PumpUntilStalled(resumed));
    ASSERT_TRUE(PumpUntilStalled(removed));

    CDownManager::PauseDownloading(L"resumed");
    EXPECT_EQ(Count(WM_DOWN_PROGRESS, "resumed", -1), 1);
    Add("resumed", "resumed.bin", resumed);  // while the paused probe is still held
    CDownManager::RemoveDownNow("removed");
    EXPECT_EQ(Count(WM_DOWN_END, "removed", DOWN_END_REMOVED), 1);

    for (const std::string& path : {resumed, removed}) {
        m_server.SetBehaviour(path, {});
        m_server.ReleaseStall(path);
    }
    ASSERT_TRUE(PumpUntilCount(WM_DOWN_END, "resumed", DOWN_END_FINISHED, 1, "the resumed file"));
    ASSERT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "every worker to go"));
    const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord("resumed");
    EXPECT_EQ(record.fileStatus, 1);
    EXPECT_TRUE(ReadFileOrEmpty(record.filePath) == source);
    EXPECT_TRUE(CDbManager::GetInstance()->GetDownloadRecord("removed").uid.empty());
    EXPECT_FALSE(std::filesystem::exists(DownloadFolder() + "removed.bin"));
}

// This process's connections to the stand-in, in any state but a closed one's TIME-WAIT.
size_t ConnectionsTo(uint16_t port) {
    size_t count = 0;
    for (const oxla_testing::TcpSocket& socket : oxla_testing::OwnTcpSockets()) {
        count += socket.remote_port == port && socket.state != TcpState::kTimeWait ? 1 : 0;
    }
    return count;
}

// A pause or a removal during a probe the server holds (and would hold for ten minutes) ends
// the probe at once: the worker goes and the probe's connection is closed by the client, long
// before the server answers; the task's state and record change at once as for a transfer.
TEST_F(DownProbeTest, PauseOrRemovalEndsAHeldProbeWithoutWaitingForTheServer) {
    const struct {
        const char* uid;
        bool remove;
    } cases[] = {{"probe-paused", false}, {"probe-removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        TransferSettings settings = GetTransferSettings();
        settings.probeTimeoutSeconds = 600;
        SetTransferSettings(settings);
        const std::string name = std::string(c.uid) + ".bin";
        const std::string path = AddSource(name, Pattern(kFileSize, 5));
        m_server.SetBehaviour(path, Held());
        Add(c.uid, name, path);
        ASSERT_TRUE(PumpUntilStalled(path));
        const uint16_t port = static_cast<uint16_t>(m_server.Port());
        ASSERT_EQ(ConnectionsTo(port), 1u);

        if (c.remove) {
            CDownManager::RemoveDownNow(c.uid);
            EXPECT_EQ(Count(WM_DOWN_END, c.uid, DOWN_END_REMOVED), 1);
        } else {
            CDownManager::PauseDownloading(UTF8ToUTF16(c.uid));
            EXPECT_EQ(Count(WM_DOWN_PROGRESS, c.uid, -1), 1);
        }
        EXPECT_EQ(CDownManager::GetDownTaskState(c.uid), -1);
        oxla_testing::WaitBudget budget;
        EXPECT_TRUE(PumpUntil([this] { return WorkersLeft() == 0; }, "the probe's worker to go",
                              budget.Left()));
        EXPECT_TRUE(PumpUntil([port] { return ConnectionsTo(port) == 0; },
                              "the probe's connection closed", budget.Left()));
        EXPECT_EQ(Count(WM_DOWN_PROGRESS, c.uid, -1), c.remove ? 0 : 1);  // said once, not again
        const DownloadRecord record = CDbManager::GetInstance()->GetDownloadRecord(c.uid);
        if (c.remove) {
            EXPECT_TRUE(record.uid.empty());
            EXPECT_FALSE(std::filesystem::exists(DownloadFolder() + name));
        } else {
            EXPECT_EQ(record.fileStatus, 0);
        }
        m_server.SetBehaviour(path, {});
        m_server.ReleaseStall(path);
    }
}

}  // namespace
}  // namespace oxla_download::test
