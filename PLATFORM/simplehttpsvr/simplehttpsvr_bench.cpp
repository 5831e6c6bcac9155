// The local HTTP server alone, serving ROOT on 127.0.0.1:PORT until SIGINT or SIGTERM, for the
// benchmark script (scripts/bench-local-server) that sets it beside nginx. Served files are
// kept (no media removal). Not a test: built with OXLA_BUILD_BENCHMARKS only.
//   simplehttpsvr_bench PORT ROOT
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tp/http/bench_process.h"
#include "qvbase/configreader.h"
#include "simplehttpsvr.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT ROOT\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    if (!benchprocess::Prepare("simplehttpsvr_bench", &signals)) {
        return 1;
    }

    CThreadWrapper* network = CThreadManager::Instance()->GetDefaultNetworkThread();
    std::string address;
    const std::string listen = std::string("127.0.0.1:") + argv[1];
    const QvResult rv = network->GetMsgQueue()->Send(new FnMsg([&] {
        return CSimpleHttpSvr::Start(address, argv[2], argv[2], false, listen);
    }));
    if (rv != QV_OK) {
        std::fprintf(stderr, "start failed: %d\n", rv);
        return 1;
    }
    std::printf("listening on %s\n", address.c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    network->GetMsgQueue()->Send(new FnMsg([] { return CSimpleHttpSvr::Stop(); }));
    CThreadManager::Destroy();
    return 0;
}
