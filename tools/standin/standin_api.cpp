// StandinServer's lifecycle and controls: Start and Stop, and the calls that change replies,
// behaviours and recordings from any thread.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "service_addresses.h"
#include "standin_connection.h"
#include "standin_server_state.h"
#include "standin_server.h"

namespace oxla_standin {

StandinServer::StandinServer(StandinOptions options)
    : m_impl(std::make_unique<StandinServerState>(std::move(options))) {}

StandinServer::~StandinServer() {
    Stop();
}

bool StandinServer::Start(std::string* error) {
    std::string ignored;
    std::string& message = error != nullptr ? *error : ignored;
    StandinServerState& impl = *m_impl;
    std::lock_guard<std::mutex> lifecycle(impl.lifecycle_mutex);
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        if (impl.state == StandinServerState::State::kRunning) {
            return true;
        }
        if (impl.state == StandinServerState::State::kStopped) {
            message = "the stand-in was stopped and does not start again";
            return false;
        }
    }
    const StandinOptions& options = impl.options;
    const bool tls = !options.cert_file.empty() && !options.key_file.empty();
    ConnectionLimits limits;
    limits.head_deadline = options.head_deadline;
    limits.io_timeout = options.io_timeout;
    limits.stop_fd = impl.stop_fd;
    impl.server = MakeConnectionServer(limits, tls ? options.cert_file : std::string(),
                                       tls ? options.key_file : std::string());
    if (!impl.server->is_valid()) {
        message =
            "cannot load the certificate " + options.cert_file + " or the key " + options.key_file;
        impl.server.reset();
        return false;
    }
    // The library's default also sets SO_REUSEPORT, with which a second stand-in could bind
    // the same fixed port and share its connections; only address reuse is wanted.
    impl.server->set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    impl.server->set_payload_max_length(options.max_request_body_bytes);
    const size_t threads = std::max<size_t>(options.worker_threads, 2);
    impl.server->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    const auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.Handle(req, res);
    };
    // HEAD goes to the GET handlers.
    impl.server->Get(".*", handler);
    impl.server->Post(".*", handler);
    impl.server->Put(".*", handler);
    impl.server->Patch(".*", handler);
    impl.server->Delete(".*", handler);
    impl.server->Options(".*", handler);

    int port = options.port;
    if (port == 0) {
        port = impl.server->bind_to_any_port("127.0.0.1");
    } else if (!impl.server->bind_to_port("127.0.0.1", port)) {
        port = -1;
    }
    if (port <= 0) {
        message = "cannot listen on 127.0.0.1:" + std::to_string(options.port);
        impl.server.reset();
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.port = port;
        impl.state = StandinServerState::State::kRunning;
    }
    // The socket listens once bound: connections made before the accept loop runs wait in
    // the backlog.
    impl.listen_thread = std::thread([&impl] {
        impl.server->listen_after_bind();
        std::lock_guard<std::mutex> lock(impl.mutex);
        impl.listen_done = true;
        impl.changed.notify_all();
    });
    return true;
}

void StandinServer::Stop() {
    StandinServerState& impl = *m_impl;
    std::lock_guard<std::mutex> lifecycle(impl.lifecycle_mutex);
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        if (impl.state != StandinServerState::State::kRunning) {
            impl.state = StandinServerState::State::kStopped;
            return;
        }
        impl.stopping = true;
        for (auto& [path, gate] : impl.gates) {
            gate->open = true;
        }
        impl.changed.notify_all();
    }
    const uint64_t one = 1;
    if (::write(impl.stop_fd, &one, sizeof one) < 0) {
        // Cannot fail but by a full counter, which wakes the waiters as well.
    }
    // The library's stop works only once its accept loop runs (and must be called once), so
    // wait for that loop to start, or for the thread to have ended on its own.
    for (;;) {
        if (impl.server->is_running()) {
            impl.server->stop();
            break;
        }
        std::unique_lock<std::mutex> lock(impl.mutex);
        if (impl.changed.wait_for(lock, std::chrono::milliseconds(1),
                                  [&] { return impl.listen_done; })) {
            break;
        }
    }
    impl.listen_thread.join();
    impl.server.reset();
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.state = StandinServerState::State::kStopped;
}

int StandinServer::Port() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->port;
}

bool StandinServer::IsTls() const {
    return !m_impl->options.cert_file.empty() && !m_impl->options.key_file.empty();
}

std::string StandinServer::BaseUrl() const {
    return m_impl->BaseUrl();
}

std::string StandinServer::Url(std::string_view path) const {
    return BaseUrl() + std::string(path);
}

std::string StandinServer::ServiceAddress(std::string_view key) const {
    return LocalServiceAddress(key, BaseUrl());
}

bool StandinServer::WriteLocalConfig(const std::string& ini_file, std::string* error) const {
    return oxla_standin::WriteLocalConfig(ini_file, BaseUrl(), error);
}

void StandinServerState::SetReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(mutex);
    replies[NormalizePath(path)] = std::move(reply);
}

void StandinServerState::AddFile(const std::string& path, std::string content,
                                  std::string content_type) {
    std::lock_guard<std::mutex> lock(mutex);
    files[NormalizePath(path)] =
        FileEntry{std::make_shared<const std::string>(std::move(content)), std::move(content_type)};
}

void StandinServerState::SetBehaviour(const std::string& path, PathBehaviour behaviour) {
    const std::string normalized = NormalizePath(path);
    std::lock_guard<std::mutex> lock(mutex);
    behaviours[normalized] = behaviour;
    std::shared_ptr<StallGate>& gate = gates[normalized];
    if (gate) {
        gate->open = true;  // replies held under the old behaviour go on
    }
    gate = std::make_shared<StallGate>();
    changed.notify_all();
}

void StandinServerState::ReleaseStall(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<StallGate>& gate = gates[NormalizePath(path)];
    if (!gate) {
        gate = std::make_shared<StallGate>();
    }
    gate->open = true;
    changed.notify_all();
}

void StandinServerState::Tick(size_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    ticks += count;
    changed.notify_all();
}

void StandinServerState::Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    replies.clear();
    files.clear();
    behaviours.clear();
    for (auto& [path, gate] : gates) {
        gate->open = true;
    }
    gates.clear();
    requests.clear();
    recorded = 0;
    peak_open_transfers = open_transfers;
    changed.notify_all();
}

void StandinServer::SetRoute(const std::string& path, RouteHandler handler) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    if (handler) {
        m_impl->routes[NormalizePath(path)] = std::move(handler);
    } else {
        m_impl->routes.erase(NormalizePath(path));
    }
}

void StandinServer::SetReply(const std::string& path, ScriptedReply reply) {
    m_impl->SetReply(path, std::move(reply));
}

void StandinServer::AddFile(const std::string& path, std::string content,
                            std::string content_type) {
    m_impl->AddFile(path, std::move(content), std::move(content_type));
}

void StandinServer::SetBehaviour(const std::string& path, PathBehaviour behaviour) {
    m_impl->SetBehaviour(path, behaviour);
}

void StandinServer::SetSignatureRequired(const std::string& path_prefix, bool required) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->signature_prefixes[NormalizePath(path_prefix)] = required;
}

void StandinServer::SetBadSignatureReply(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->bad_signature_reply = std::move(reply);
}

void StandinServer::Reset() {
    m_impl->Reset();
}

std::vector<RecordedRequest> StandinServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return std::vector<RecordedRequest>(m_impl->requests.begin(), m_impl->requests.end());
}

std::vector<RecordedRequest> StandinServer::RequestsTo(std::string_view path) const {
    const std::string wanted = NormalizePath(path);
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : Requests()) {
        if (NormalizePath(request.path) == wanted) found.push_back(request);
    }
    return found;
}

void StandinServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->requests.clear();
    m_impl->recorded = 0;
}

bool StandinServer::WaitForRequests(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, bound, [&] { return m_impl->recorded >= count; });
}

void StandinServer::ReleaseStall(const std::string& path) {
    m_impl->ReleaseStall(path);
}

bool StandinServer::WaitForStalled(const std::string& path, size_t count,
                                   std::chrono::milliseconds bound) const {
    const std::string normalized = NormalizePath(path);
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, bound, [&] {
        const auto it = m_impl->gates.find(normalized);
        return it != m_impl->gates.end() && it->second->waiting >= count;
    });
}

void StandinServer::Tick(size_t count) {
    m_impl->Tick(count);
}

bool StandinServer::WaitForTickWaiters(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, bound, [&] { return m_impl->tick_waiters >= count; });
}

size_t StandinServer::OpenTransfers() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->open_transfers;
}

size_t StandinServer::PeakOpenTransfers() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->peak_open_transfers;
}

bool StandinServer::WaitForOpenTransfers(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, bound, [&] { return m_impl->open_transfers == count; });
}

}  // namespace oxla_standin
