#include "playerapp.h"

#include <cstdio>
#include <functional>

#include "qvbase/logwrapper.h"
#include "simplehttpsvr.h"
#include "tp/msgqueue.h"
#include "tp/threadmgr.h"
#include "tp/threadwrapper.h"

namespace player {

namespace {

class CFnMsg : public IMsg {
public:
    explicit CFnMsg(std::function<QvResult()> run) : m_run(std::move(run)) {}
    QvResult OnMsgHandled() override { return m_run(); }

private:
    std::function<QvResult()> m_run;
};

// The server, its acceptor and timer live on the platform's network thread.
QvResult OnNetworkThread(std::function<QvResult()> run) {
    CThreadWrapper* network = CThreadManager::Instance()->GetDefaultNetworkThread();
    return network != nullptr ? network->GetMsgQueue()->Send(new CFnMsg(std::move(run)))
                              : QV_ERROR_NOT_INITIALIZED;
}

}  // namespace

CPlayerApp::CPlayerApp(PlayerConfig config)
    : m_config(std::move(config)), m_preview(m_config.tempParent, m_config.zipPassword) {}

CPlayerApp::~CPlayerApp() { StopServer(); }

void CPlayerApp::PostOpen(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(path);
    m_wake.notify_one();
}

void CPlayerApp::PostQuit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_wake.notify_one();
}

int CPlayerApp::Run(const std::string& path) {
    if (!path.empty()) {
        PostOpen(path);
    }
    for (;;) {
        std::string next;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            if (m_quit) {
                break;
            }
            next = m_queue.front();
            m_queue.pop_front();
        }
        Open(next);
    }
    StopServer();
    m_preview.Close();
    return 0;
}

void CPlayerApp::Open(const std::string& path) {
    QV_LOG(QV_LOG_INFO, "CPlayerApp::Open, path=" << path.c_str());
    std::fprintf(stderr, "TrelixPlayer: open path=%s\n", path.c_str());
    if (path.empty()) {
        return;
    }
    StopServer();
    std::string mediaRoot;
    if (m_preview.Open(path, mediaRoot) != QV_OK) {
        std::fprintf(stderr, "TrelixPlayer: cannot open %s\n", path.c_str());
        return;
    }
    std::string address;
    const QvResult rv = OnNetworkThread([&] {
        return CSimpleHttpSvr::Start(address, m_config.programDir, mediaRoot, true, "");
    });
    if (rv != QV_OK) {
        std::fprintf(stderr, "TrelixPlayer: local server failed, rv=%d\n", rv);
        return;
    }
    m_serverRunning = true;
    const std::string url = address + "/webplayer/record.html";
    std::fprintf(stderr, "TrelixPlayer: navigate %s\n", url.c_str());
    if (m_config.pageView == nullptr || !m_config.pageView->Navigate(url)) {
        std::fprintf(stderr, "TrelixPlayer: page view failed for %s\n", url.c_str());
    }
}

void CPlayerApp::StopServer() {
    if (m_serverRunning) {
        OnNetworkThread([] { return CSimpleHttpSvr::Stop(); });
        m_serverRunning = false;
    }
}

}  // namespace player
