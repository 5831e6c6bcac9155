// Test-only: one recorded-lesson download through the library, as the client runs one, in a
// process of its own that a test kills. With a point named (see
// SetRecordDownloadPointHookForTesting), the process prints "stopped at POINT" on that point's
// COUNT-th pass and stops itself (SIGSTOP) there, the download's thread inside the point, until
// the test's SIGKILL; it dies with the test that started it. Exits 0 when the package is
// written, 1 on a failure status, 2 on wrong arguments, 3 when no final status came in time.
//   qvsdk_killable_download HOME HOST:PORT VODID CACHE OUTPUT [POINT COUNT]
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "qvbase/configreader.h"
#include "qvbase/logwrapper.h"
#include "qvrecorder/recorddownload.h"
#include "qvsdk/qvsdk.h"

namespace {

// A hang guard far above a download of a few MiB on 127.0.0.1.
constexpr std::chrono::seconds kDownloadBound{120};

const char* g_point = nullptr;
std::atomic<long> g_passesLeft{0};

void StopAtPoint(const char* point) {
    if (std::strcmp(point, g_point) != 0 || --g_passesLeft != 0) {
        return;
    }
    const std::string line = std::string("stopped at ") + point + "\n";
    if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) {
        ::_exit(4);
    }
    ::raise(SIGSTOP);
}

class WaitingSink : public IVodDownloadSink {
public:
    void OnVodDownloadStatus(IVodDownload*, int status, int, int error) override {
        if (status != VODDOWNLOAD_FIHISH && status != VODDOWNLOAD_ERROR) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = status == VODDOWNLOAD_FIHISH ? 0 : 1;
        std::fprintf(stderr, "final status %d, error %d\n", status, error);
        m_changed.notify_all();
    }
    int Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kDownloadBound, [&] { return m_result >= 0; }) ? m_result
                                                                                       : 3;
    }

private:
    std::mutex m_mutex;  // guards m_result
    std::condition_variable m_changed;
    int m_result = -1;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) {
        std::fprintf(stderr, "usage: qvsdk_killable_download HOME HOST:PORT VODID CACHE OUTPUT "
                             "[POINT COUNT]\n");
        return 2;
    }
    // Never outlives the test that started it, stopped or not.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) {
        return 2;
    }
    if (argc == 8) {
        g_point = argv[6];
        g_passesLeft = std::atol(argv[7]);
        SetRecordDownloadPointHookForTesting(&StopAtPoint);
    }
    CConfigReader::SetProcRunHomeForTesting(argv[1]);
    ::setenv("XDG_DATA_HOME", argv[1], 1);
    CLogWrapper::SetExitSleepForTesting([](uint32_t) {});
    if (InitVodDownloadEnv() != 0 || SetVodDownloadScheme("http") != 0) {
        return 1;
    }
    WaitingSink sink;
    IVodDownload* download = CreateVodDownload();
    download->SetDomain(argv[2]);
    download->SetServiceType(0);
    download->SetVodId(argv[3], true);
    download->SetLocalPath(argv[5]);
    download->SetCachePath(argv[4]);
    download->SetSink(&sink);
    const int result = download->StartDownload() == 0 ? sink.Wait() : 1;
    DestroyVodDownload(download);
    ClearVodDownloadEnv();
    return result;
}
