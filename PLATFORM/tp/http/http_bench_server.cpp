// A static-file HTTP server made of the platform's HTTP acceptor and server connections, for the
// benchmark script (scripts/bench-http-server) that sets it beside nginx. Large files stream
// under one head (HTTP_OPT_USER_CONTENT_LENGTH and HTTP_OPT_SEND_HEAD_ONCE) in 256 KB pieces, paced
// by OnSend; small ones go in one SendData. Serves until SIGINT or SIGTERM. Not a test: built with
// OXLA_BUILD_BENCHMARKS only.
//   player_http_bench_server PORT ROOT
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "qvbase/qvrefptr.h"
#include "tp/http/bench_process.h"
#include "qvbase/configreader.h"
#include "tp/http/httpinterface.h"
#include "tp/net/httpapi.h"
#include "tp/net/httputil.h"
#include "tp/core/msgqueue.h"
#include "tp/core/threadmgr.h"
#include "tp/core/threadwrapper.h"

namespace {

constexpr size_t kPiece = 256 * 1024;
constexpr off_t kStreamFrom = 64 * 1024;  // files from this size on are streamed

class FnMsg : public IMsg {
public:
    explicit FnMsg(std::function<QvResult()> run) : m_run(std::move(run)) {}
    QvResult OnMsgHandled() override { return m_run(); }

private:
    std::function<QvResult()> m_run;
};

// One file being sent on one connection (network thread only).
struct Transfer {
    int fd = -1;
    off_t offset = 0;
    off_t size = 0;
};

class Server : public IHttpAcceptorSink, public ITransportSink {
public:
    explicit Server(std::string root) : m_root(std::move(root)), m_buffer(kPiece) {}

    void OnConnectIndication(IHttpServer* connection) override {
        m_connections[connection] = Connection{CQvRefPtr<IHttpServer>(connection), Transfer{}};
        connection->Open(this);
    }
    void OnReceive(CDataPackage&, ITransport* transport) override {
        auto* server = static_cast<IHttpServer*>(transport);
        Transfer& t = m_connections[server].transfer;
        CloseFile(t);
        CStringWrapper path;
        server->GetRequestPath(path);
        std::string name = path.str().substr(0, path.str().find('?'));
        if (name.find("..") != std::string::npos) {
            name = "/";
        }
        t.fd = ::open((m_root + name).c_str(), O_RDONLY);
        struct stat info {};
        if (t.fd < 0 || fstat(t.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            CloseFile(t);
            uint32_t zero = 0;
            server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &zero);
            server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &zero);
            server->SetResponseStatus(404, "Not Found");
            server->SendResponseBody();
            return;
        }
        t.size = info.st_size;
        uint32_t stream = t.size >= kStreamFrom ? 1 : 0;
        server->SetResponseStatus(200, "OK");
        server->SetOption(HTTP_OPT_USER_CONTENT_LENGTH, &stream);
        server->SetOption(HTTP_OPT_SEND_HEAD_ONCE, &stream);
        server->SetResponseHeader("Content-Length", std::to_string(t.size).c_str());
        Pump(server, t);
    }
    void OnSend(ITransport* transport) override {
        auto* server = static_cast<IHttpServer*>(transport);
        Pump(server, m_connections[server].transfer);
    }
    void OnDisconnect(QvResult, ITransport* transport) override {
        auto* server = static_cast<IHttpServer*>(transport);
        CloseFile(m_connections[server].transfer);
        m_connections.erase(server);  // its hold goes last
    }

private:
    static void CloseFile(Transfer& t) {
        if (t.fd >= 0) {
            ::close(t.fd);
        }
        t = Transfer{};
    }
    void Pump(IHttpServer* server, Transfer& t) {
        while (t.fd >= 0 && t.offset < t.size) {
            const ssize_t n = ::pread(t.fd, m_buffer.data(), kPiece, t.offset);
            if (n <= 0) {
                server->Disconnect(0);
                return;
            }
            CDataPackage data(static_cast<uint32_t>(n), m_buffer.data(), CDataPackage::DONT_DELETE,
                              static_cast<uint32_t>(n));
            const QvResult rv = server->SendData(data);
            if (rv == QV_ERROR_PARTIAL_DATA) {
                return;  // OnSend continues
            }
            if (rv != QV_OK) {
                server->Disconnect(0);
                return;
            }
            t.offset += n;
        }
        CloseFile(t);
    }

    std::string m_root;
    std::vector<char> m_buffer;
    // Held from its indication to its end, with the file it is sending.
    struct Connection {
        CQvRefPtr<IHttpServer> hold;
        Transfer transfer;
    };
    std::map<IHttpServer*, Connection> m_connections;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PORT ROOT\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    if (!benchprocess::Prepare("http_bench", &signals)) {
        return 1;
    }

    CThreadWrapper* network = CThreadManager::Instance()->GetDefaultNetworkThread();
    Server server(argv[2]);
    CQvRefPtr<IHttpAcceptor> acceptor;  // made, used and let go on the network thread
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
    QvResult rv = network->GetMsgQueue()->Send(new FnMsg([&] {
        IHttpAcceptor* made = nullptr;
        QvResult r = CHttpManager::Instance()->CreateAcceptor(made, 0, 1);
        acceptor = CQvRefPtr<IHttpAcceptor>::Adopt(made);
        CInetAddress address;
        address.Set("127.0.0.1", port);
        r = r != QV_OK ? r : acceptor->StartListen(&server, address);
        if (r != QV_OK) {
            acceptor.Reset();
        }
        return r;
    }));
    if (rv != QV_OK) {
        std::fprintf(stderr, "listen on %u failed: %d\n", port, rv);
        return 1;
    }
    std::printf("listening on 127.0.0.1:%u\n", port);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    network->GetMsgQueue()->Send(new FnMsg([&] {
        acceptor->StopListen(0);
        acceptor.Reset();
        return QV_OK;
    }));
    CThreadManager::Destroy();
    return 0;
}
