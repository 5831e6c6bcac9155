// Test-only program: a client process that runs the download engine on its main thread, so
// that a test can kill it in the middle of its downloads and start it again on the same
// database. Prints one line per class-window message ("started <uid>", "end <uid> <value>")
// and "done" once every task it queued has finished.
//
//   oxla_download_child <data folder> <download folder> <base URL> start <count>
//       queues <count> files <base URL>/files/r<i>.bin as uids r<i> (again: as a person asks
//       once more for files, some of them perhaps complete)
//   oxla_download_child <data folder> <download folder> <base URL> resume
//       queues every unfinished stored record again, as the downloads page's resume button does
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "app/base_util.h"
#include "app/db_manager.h"
#include "down_manager.h"
#include "down_messages.h"
#include "down_settings.h"
#include "win32/messages.h"
#include "win32/window.h"

namespace {

std::set<std::string> g_pending;

void Say(const std::string& line) {
    const std::string text = line + "\n";
    (void)::write(STDOUT_FILENO, text.data(), text.size());
}

LRESULT ClassWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DOWN_STARTED:
            Say("started " + reinterpret_cast<const DownloadRecord*>(lParam)->uid);
            return 0;
        case WM_DOWN_END: {
            const std::string uid = *reinterpret_cast<const std::string*>(wParam);
            Say("end " + uid + " " + std::to_string(lParam));
            CDownManager::OnDownTaskEnd(uid);
            if (lParam == DOWN_END_FINISHED && g_pending.erase(uid) > 0 && g_pending.empty()) {
                Say("done");
                PostQuitMessage(0);
            }
            return 0;
        }
        default:
            return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

// The task's uid must be in g_pending already: a file found complete ends inside this call.
void Queue(const std::string& name, const std::string& uid, const std::string& url) {
    const int64_t scheduleId = 0;
    const int standard = 0;
    CDownManager::AddDownTask(UTF8ToUTF16(name), UTF8ToUTF16(uid), UTF8ToUTF16(url), L"", L"",
                              &scheduleId, &standard, 0, 1, "");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: see the source\n");
        return 2;
    }
    const std::string base = argv[3];
    const std::string mode = argv[4];
    CDbManager::GetInstance()->SetUser(argv[1], "1001");
    CDbManager::GetInstance()->SaveDownloadPath(argv[2]);
    oxla_download::TransferSettings settings;
    settings.lowSpeedTimeSeconds = 0;
    oxla_download::SetTransferSettings(settings);
    HWND window = win32::CreateWindowWithProcedure(0, L"ChildClassWindow", L"", 0, 0, 0, 0, 0,
                                                   HWND_MESSAGE, &ClassWindow);
    CDownManager::SetClassWindow(window);

    if (mode == "start" && argc > 5) {
        const int count = std::atoi(argv[5]);
        for (int i = 0; i < count; ++i) {
            g_pending.insert("r" + std::to_string(i));
        }
        for (int i = 0; i < count; ++i) {
            const std::string name = "r" + std::to_string(i) + ".bin";
            Queue(name, "r" + std::to_string(i), base + "/files/" + name);
        }
    } else if (mode == "resume") {
        const auto unfinished = CDbManager::GetInstance()->GetUnfinishedDownloads();
        for (const DownloadRecord& record : unfinished) {
            g_pending.insert(record.uid);
        }
        for (const DownloadRecord& record : unfinished) {
            Queue(record.fileName, record.uid, record.fileUrl);
        }
    }
    if (g_pending.empty()) {
        Say("done");
        return 0;
    }
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    return 0;
}
