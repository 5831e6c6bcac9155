// One recorded-lesson download through libqvsdk.so's public interface, timed from start to the
// final status: sign-in, index, files, package. For qvsdk/benchmark.sh against a running
// stand-in; prints the seconds and exits 0 only when the package was written.
//   qvsdk_bench HOST:PORT CACHE_DIR OUTPUT.gr
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "qvsdk/qvsdk.h"

namespace {

class WaitingSink : public IVodDownloadSink {
public:
    void OnVodDownloadStatus(IVodDownload*, int status, int percent, int error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (status == VODDOWNLOAD_RUNNING && percent == 99) {
            m_received = std::chrono::steady_clock::now();  // the last 1% arrives, then packing
        }
        if (status != VODDOWNLOAD_FIHISH && status != VODDOWNLOAD_ERROR) {
            return;
        }
        m_done = true;
        m_error = status == VODDOWNLOAD_ERROR ? (error == 0 ? -2 : error) : 0;
        m_changed.notify_all();
    }
    std::chrono::steady_clock::time_point Received() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    int Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        return m_error;
    }

private:
    std::mutex m_mutex;  // guards m_done, m_error
    std::condition_variable m_changed;
    bool m_done = false;
    int m_error = 0;
    std::chrono::steady_clock::time_point m_received{};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qvsdk_bench HOST:PORT CACHE_DIR OUTPUT.gr\n");
        return 2;
    }
    InitVodDownloadEnv();
    SetVodDownloadScheme("http");
    WaitingSink sink;
    IVodDownload* download = CreateVodDownload();
    download->SetDomain(argv[1]);
    download->SetServiceType(0);
    download->SetVodId("bench", true);
    download->SetLocalPath(argv[3]);
    download->SetCachePath(argv[2]);
    download->SetSink(&sink);
    const auto start = std::chrono::steady_clock::now();
    const int started = download->StartDownload();
    const int error = started == 0 ? sink.Wait() : started;
    const auto end = std::chrono::steady_clock::now();
    const std::chrono::duration<double> took = end - start;
    const std::chrono::duration<double> packing = end - sink.Received();
    DestroyVodDownload(download);
    ClearVodDownloadEnv();
    std::printf("%.3f s (of which packing %.3f s), error %d\n", took.count(), packing.count(),
                error);
    return error == 0 ? 0 : 1;
}
