// Fetches one address into a file with CHttpSimpleGet on the platform's network thread, as the
// remote road does; compared with "curl -o" by scripts/bench-record-reader. Appends to a file
// that exists (a resumed download). Exit status 0 when the download ended with success.
//   player_download_benchmark URL FILE
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "dflvreader/httprequest.h"
#include "oxla_testing/bench_scratch.h"
#include "qvbase/configreader.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

class FnMsg : public IMsg {
public:
    explicit FnMsg(std::function<QvResult()> run) : m_run(std::move(run)) {}
    QvResult OnMsgHandled() override { return m_run(); }

private:
    std::function<QvResult()> m_run;
};

// Called on the network thread; the main thread waits for `ended`, at most ten minutes (a server
// that does not answer is retried, not reported).
class Waiter : public IHttpSimpleGetSink {
public:
    void OnInit(QvResult result, CHttpSimpleGet*) override {
        if (result != QV_OK) {
            End(result);
        }
    }
    void OnEnd(QvResult result, CHttpSimpleGet*) override { End(result); }
    QvResult Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::minutes(10), [&] { return m_ended; })) {
            std::fprintf(stderr, "the download did not end within ten minutes\n");
            return QV_ERROR_TIMEOUT;
        }
        return m_result;
    }

private:
    void End(QvResult result) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ended = true;
        m_result = result;
        m_changed.notify_all();
    }
    std::mutex m_mutex;  // guards m_ended, m_result
    std::condition_variable m_changed;
    bool m_ended = false;
    QvResult m_result = QV_OK;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL FILE\n", argv[0]);
        return 2;
    }
    const oxla_testing::BenchScratch scratch("player_download_bench");
    if (!scratch.Made()) {
        return 1;
    }
    const std::string folder = scratch.Path();
    std::filesystem::create_directories(folder + "/conf");
    std::FILE* config = std::fopen((folder + "/conf/setup.cfg").c_str(), "w");
    if (config != nullptr) {
        std::fputs("[log]\nlogenable=false\n", config);
        std::fclose(config);
    }
    CConfigReader::SetProcRunHomeForTesting(folder.c_str());
    CThreadManager* manager = CThreadManager::Instance();
    if (manager == nullptr) {
        return 1;
    }
    CThreadWrapper* network = manager->GetDefaultNetworkThread();
    Waiter waiter;
    CQvRefPtr<CHttpSimpleGet> get;
    const std::string url = argv[1];
    const std::string file = argv[2];
    QvResult rv = network->GetMsgQueue()->Send(new FnMsg([&] {
        get.Reset(new CHttpSimpleGet);
        return get->Init(url, file, &waiter, true);
    }));
    if (rv == QV_OK) {
        rv = waiter.Wait();
    }
    network->GetMsgQueue()->Send(new FnMsg([&] {
        get->Close();
        get.Reset();
        return QV_OK;
    }));
    CThreadManager::Destroy();
    return rv == QV_OK ? 0 : 1;
}
