// Benchmark, not a test: one update download as the updater window runs it (the package to a
// file on the download thread, then its published checksum and the file's digest), driven by a
// plain window's message loop. Exit status 0 when the package matched its checksum.
//
//   updater_benchmark URL TARGET [CA_FILE]
#include <curl/curl.h>

#include <cstdio>

#include "updater_download.h"
#include "win32/messages.h"
#include "win32/window.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: updater_benchmark URL TARGET [CA_FILE]\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_ALL);  // the program's own reference, as start-up takes it
    bool ended = false;
    HWND window = win32::CreateWindowWithProcedure(
        0, L"UpdaterBenchmark", L"", WS_POPUP, 0, 0, 1, 1, nullptr,
        [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
            if (message == kUpdateEndedMessage || message == kUpdateFailedMessage) {
                ended = true;
            }
            return DefWindowProcW(hwnd, message, wParam, lParam);
        });
    UpdateDownloadRequest request;
    request.address = argv[1];
    request.target = argv[2];
    if (argc > 3) {
        request.settings.caFile = argv[3];
    }
    UpdateDownload download(std::move(request));
    if (window == nullptr || !download.Start(window)) {
        std::fprintf(stderr, "updater_benchmark: the download did not start\n");
        return 1;
    }
    MSG msg;
    while (!ended && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    download.Stop();
    const UpdateTransferResult result = download.Result();
    DestroyWindow(window);
    curl_global_cleanup();
    if (result.checksum != UpdateChecksum::kMatch) {
        std::fprintf(stderr, "updater_benchmark: not verified (status %ld, %lld bytes, %s)\n",
                     result.httpStatus, static_cast<long long>(result.fileBytes),
                     result.error.c_str());
        return 1;
    }
    return 0;
}
