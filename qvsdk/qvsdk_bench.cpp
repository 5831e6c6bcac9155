// One recorded-lesson download through libqvsdk.so's public interface, timed from start to the
// final status: sign-in, index, files, package. For qvsdk/benchmark.sh against a running
// stand-in; prints the seconds and exits 0 only when the package was written. With a percent
// (qvsdk/benchmark-resume.sh), it cancels the download once the running percent reaches it and
// exits 0, leaving the unfinished package in the cache folder: 2 s after the cancel, which the
// library's thread ends in its own time (taking what arrived to the disk and recording it), as
// in a client that stays open. A download started again over
// one prints when the check of what it holds was first told and when it ended.
//   qvsdk_bench HOST:PORT CACHE_DIR OUTPUT.gr [STOP_AT_PERCENT]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "qvsdk/qvsdk.h"

namespace {

using Clock = std::chrono::steady_clock;

class WaitingSink : public IVodDownloadSink {
public:
    explicit WaitingSink(int stopAt) : m_stopAt(stopAt) {}
    void OnVodDownloadStatus(IVodDownload*, int status, int percent, int error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = Clock::now();
        if (status == VODDOWNLOAD_RUNNING && percent == 99) {
            m_received = now;  // the last 1% arrives, then packing
        }
        if (status == VODDOWNLOAD_CHECKING) {
            m_checkFirst = m_checkFirst == Clock::time_point{} ? now : m_checkFirst;
            m_checkLast = now;
        }
        const bool stop = m_stopAt > 0 && status == VODDOWNLOAD_RUNNING && percent >= m_stopAt;
        if (!stop && status != VODDOWNLOAD_FIHISH && status != VODDOWNLOAD_ERROR) {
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
    // When the check of what an earlier start left was first told and last told (its end).
    std::pair<Clock::time_point, Clock::time_point> Check() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return {m_checkFirst, m_checkLast};
    }
    int Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done; });
        return m_error;
    }

private:
    const int m_stopAt;  // 0: none
    std::mutex m_mutex;  // guards the members below
    std::condition_variable m_changed;
    bool m_done = false;
    int m_error = 0;
    Clock::time_point m_received{};
    Clock::time_point m_checkFirst{};
    Clock::time_point m_checkLast{};
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: qvsdk_bench HOST:PORT CACHE_DIR OUTPUT.gr [STOP_AT_PERCENT]\n");
        return 2;
    }
    const int stopAt = argc == 5 ? std::atoi(argv[4]) : 0;
    InitVodDownloadEnv();
    SetVodDownloadScheme("http");
    WaitingSink sink(stopAt);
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
    if (stopAt > 0) {
        download->CancelDownload();
    }
    DestroyVodDownload(download);
    if (stopAt > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ClearVodDownloadEnv();
    const auto [checkFirst, checkLast] = sink.Check();
    if (checkFirst != Clock::time_point{}) {
        const std::chrono::duration<double> told = checkFirst - start;
        const std::chrono::duration<double> ended = checkLast - start;
        std::printf("check told at %.3f s, ended at %.3f s; ", told.count(), ended.count());
    }
    std::printf("%.3f s (of which packing %.3f s), error %d\n", took.count(), packing.count(),
                error);
    return error == 0 ? 0 : 1;
}
