// Benchmark program: downloads the given addresses at once through the download engine (the
// queue, its workers and their libcurl transfers) into <download folder>, with the user's
// database in <data folder> (kept between runs, as a client's is), and exits when every file has
// finished. Exit status 1 when one did not.
//   oxla_download_bench <data folder> <download folder> <url>...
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
int g_failed = 0;

LRESULT ClassWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DOWN_END || (message == WM_DOWN_PROGRESS && lParam == -1)) {
        const std::string uid = *reinterpret_cast<const std::string*>(wParam);
        if (message == WM_DOWN_END) {
            CDownManager::OnDownTaskEnd(uid);
        }
        g_failed += message == WM_DOWN_END && lParam == DOWN_END_FINISHED ? 0 : 1;
        if (g_pending.erase(uid) > 0 && g_pending.empty()) {
            PostQuitMessage(0);
        }
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <data folder> <download folder> <url>...\n", argv[0]);
        return 2;
    }
    const std::string downloads = FolderWithTrailingSeparator(argv[2]);
    CreateDirectoryRecursively(UTF8ToUTF16(downloads));
    CDbManager::GetInstance()->SetUser(argv[1], "1");
    CDbManager::GetInstance()->SaveDownloadPath(downloads);
    // The folder of this run, not the one an earlier run left in the registry (which the
    // folder's owner prefers to the database's).
    CDownManager::SetDownloadFolderSource([downloads] { return downloads; });
    HWND window = win32::CreateWindowWithProcedure(0, L"BenchClassWindow", L"", 0, 0, 0, 0, 0,
                                                   HWND_MESSAGE, &ClassWindow);
    CDownManager::SetClassWindow(window);
    for (int i = 3; i < argc; ++i) {
        // New uids each run: every run is a first download.
        const std::string uid = "bench-" + std::to_string(getpid()) + "-" + std::to_string(i);
        g_pending.insert(uid);
        const int64_t scheduleId = 0;
        const int standard = 0;
        const std::string url = argv[i];
        const std::string name = url.substr(url.find_last_of('/') + 1);
        CDownManager::AddDownTask(UTF8ToUTF16(name), UTF8ToUTF16(uid),
                                  UTF8ToUTF16(argv[i]), L"", L"", &scheduleId, &standard, 0, 1,
                                  "");
    }
    MSG msg;
    while (!g_pending.empty() && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    return g_failed == 0 ? 0 : 1;
}
