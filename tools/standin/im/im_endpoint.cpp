// The stand-in's IM endpoint: one thread polls the listening socket, a wake-up eventfd and the
// connections; controls from other threads change the shared state and wake it.
#include "im_endpoint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <json/json.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "im_endpoint_state.h"
#include "jsonsafe/parse.h"

namespace oxla_standin {
namespace {

// Once complete lines are taken out, Service closes a connection whose leftover input is longer
// than this, so a client that never sends a newline cannot make `in` grow without end.
constexpr size_t kMaxLineBytes = 1024 * 1024;

std::string Compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// One line of the protocol: a JSON object and nothing after it. A line nested too deep is
// refused like any text that is not the protocol.
bool ParseObject(const std::string& text, Json::Value* value) {
    // failIfExtra turns any text after the object into a parse failure; valid JSON that is not an
    // object, such as an array or a number, still fails the isObject test.
    jsonsafe::Options options;
    options.failIfExtra = true;
    return jsonsafe::Parse(text, value, nullptr, options) && value->isObject();
}

// A missing key and a non-string value both give an empty string, so callers compare with literals
// and never check types; e.g. {"type":5} has the type "".
std::string Text(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}

// Milliseconds since the Unix epoch by the system clock; this becomes the message's "time" field.
int64_t WallClockMs() {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Returns a non-blocking listening socket, so that AcceptAll can drain it until accept fails, or
// -1 with `error` set. Port 0 lets the kernel pick a free port, and getsockname then reports the
// chosen one through `bound_port`.
int BindLoopback(int port, std::string* error, int* bound_port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = std::string("socket: ") + strerror(errno);
        return -1;
    }
    const int on = 1;
    // SO_REUSEADDR lets a fixed port be bound again while earlier sockets on it linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Only the loopback address is bound, so only local clients can connect.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 64) != 0) {
        *error = "bind 127.0.0.1:" + std::to_string(port) + ": " + strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *bound_port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// The same compact object string is sent inside "msg" lines and stored in `held` for a later
// "msgs" batch.
std::string ImMessageJson(const std::string& from, const std::string& to,
                          const std::string& content, const std::string& id) {
    Json::Value message(Json::objectValue);
    message["from"] = from;
    message["to"] = to;
    message["content"] = content;
    message["id"] = id;
    message["time"] = Json::Int64{WallClockMs()};
    return Compact(message);
}

// --- the endpoint's thread ---

void ImEndpointState::Wake() {
    // Adding 1 to the eventfd counter makes wake_fd readable, which ends the poll in Run; the
    // eventfd is non-blocking, so this write never blocks while the caller holds mutex.
    const uint64_t one = 1;
    const ssize_t ignored = ::write(wake_fd, &one, sizeof(one));
    (void)ignored;  // a full counter already means "wake"
}

// The poll set is rebuilt on every pass: slot 0 is wake_fd, slot 1 is listen_fd, and slot i+2
// belongs to owners[i], so the two vectors must stay parallel. The mutex is released during the
// poll so that controls on other threads can change state, and they then wake this loop so their
// changes get serviced.
void ImEndpointState::Run() {
    std::vector<pollfd> polled;
    std::vector<ImConnection*> owners;
    for (;;) {
        polled.clear();
        owners.clear();
        polled.push_back({wake_fd, POLLIN, 0});
        polled.push_back({listen_fd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) {
                break;
            }
            for (const auto& connection : connections) {
                // POLLOUT is requested only when there is output or a pending close; requesting it
                // always would make poll return at once for every writable socket and spin.
                const bool wants_out = !connection->out.empty() || connection->drop_now ||
                                       connection->close_after_flush;
                polled.push_back(
                    {connection->fd, static_cast<short>(POLLIN | (wants_out ? POLLOUT : 0)), 0});
                owners.push_back(connection.get());
            }
        }
        // A timeout of -1 blocks until some descriptor is ready. EINTR just loops to rebuild the
        // set; any other poll failure ends the loop, as a stop would.
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) {
            break;
        }
        // Reading the eventfd resets its counter to zero, so several Wake calls since the last
        // pass cost a single wake-up.
        if (polled[0].revents != 0) {
            uint64_t count = 0;
            const ssize_t ignored = ::read(wake_fd, &count, sizeof(count));
            (void)ignored;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // Checked again after the poll because Stop sets stopping and wakes this thread while it
        // waits.
        if (stopping) {
            break;
        }
        // Connections accepted here are not in `owners`, so they are first polled on the next
        // pass.
        if (polled[1].revents != 0) {
            AcceptAll();
        }
        // Connections that the controls changed since the poll are serviced too (revents 0).
        for (size_t i = 0; i < owners.size(); ++i) {
            ImConnection* connection = owners[i];
            // `owners` holds raw pointers. Erasing one unique_ptr frees only that connection, and
            // the other objects keep their addresses, so the later entries stay valid.
            if (!Service(*connection, polled[i + 2].revents)) {
                connections.erase(std::find_if(
                    connections.begin(), connections.end(),
                    [connection](const auto& owned) { return owned.get() == connection; }));
            }
        }
        // Lets WaitForLogins, WaitForSignedIn, WaitForSignedOut and Stop re-check their conditions
        // after every pass.
        changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    // At exit every remaining socket is closed on this thread; listen_fd and wake_fd are closed by
    // Stop after the join.
    for (const auto& connection : connections) {
        ::close(connection->fd);
    }
    connections.clear();
    changed.notify_all();
}

void ImEndpointState::AcceptAll() {
    for (;;) {
        // accept4 makes each new socket non-blocking, which Service's read and write loops depend
        // on to stop at EAGAIN; any failure ends the draining.
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // EAGAIN: no more waiting
        }
        // The kernel has already completed the handshake, so the client sees a successful connect
        // followed by end of stream.
        if (close_new_connections) {
            ::close(fd);
            continue;
        }
        auto connection = std::make_unique<ImConnection>();
        connection->fd = fd;
        connections.push_back(std::move(connection));
    }
}

// Order of steps: a pending drop wins over everything, then reading and line handling, then
// flushing `out`; close_after_flush closes only once `out` is empty. Every path that closes
// returns false, and Run then erases the connection under the same lock.
bool ImEndpointState::Service(ImConnection& connection, short revents) {
    auto close_connection = [&connection] {
        ::close(connection.fd);
        connection.signed_in = false;
        return false;
    };
    if (connection.drop_now) {
        return close_connection();
    }
    // POLLHUP and POLLERR also lead into the recv loop, where a 0 (peer closed) or an error closes
    // the connection.
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[16384];
        // Drains everything that has arrived, until EAGAIN; a recv result of 0 means the client
        // closed its side.
        for (;;) {
            const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
            if (got > 0) {
                connection.in.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return close_connection();  // closed by the client, or broken
        }
        size_t newline = 0;
        // Once close_after_flush is set (refused login or logout), further lines already received
        // are left unhandled in `in` until the close.
        while (!connection.close_after_flush &&
               (newline = connection.in.find('\n')) != std::string::npos) {
            const std::string line = connection.in.substr(0, newline);
            connection.in.erase(0, newline + 1);
            HandleLine(connection, line);
            if (connection.drop_now) {
                return close_connection();
            }
        }
        // Only the unterminated tail is left here, so this limits a single line: more than 1 MiB
        // without a newline closes the connection.
        if (connection.in.size() > kMaxLineBytes) {
            return close_connection();
        }
    }
    // Sends as much as the kernel accepts. On EAGAIN the rest stays in `out`, and the next rebuilt
    // poll set requests POLLOUT for it.
    while (!connection.out.empty()) {
        const ssize_t sent =
            ::send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                return true;
            }
            return close_connection();
        }
        // A partial send removes only what was sent; e.g. 10 bytes sent of 40 leaves 30 for later.
        connection.out.erase(0, static_cast<size_t>(sent));
    }
    if (connection.close_after_flush) {
        return close_connection();
    }
    return true;
}

void ImEndpointState::HandleLine(ImConnection& connection, const std::string& line) {
    // Blank lines and a lone "\r" (from CRLF endings) are skipped. A parsed object with an unknown
    // type is ignored and gets no answer.
    if (line.empty() || line == "\r") {
        return;
    }
    Json::Value message;
    if (!ParseObject(line, &message)) {
        // Service sees drop_now right after this call and closes without flushing `out`.
        connection.drop_now = true;  // not our protocol
        return;
    }
    const std::string type = Text(message, "type");
    if (type == "login") {
        HandleLogin(connection, Text(message, "app_key"), Text(message, "account"),
                    Text(message, "token"));
    } else if (type == "logout") {
        connection.out += "{\"type\":\"logout_ack\"}\n";
        connection.close_after_flush = true;
        // Only a connection that was signed in counts as a logout; a logout before any login is
        // acknowledged but not counted.
        if (connection.signed_in) {
            connection.signed_in = false;
            ++logouts;
        }
    }
}

// Every attempt is appended to `logins`, with sequence equal to its 1-based position; e.g. the
// third attempt gets 3. The token is compared but never copied into the record.
void ImEndpointState::HandleLogin(ImConnection& connection, const std::string& app_key,
                                   const std::string& account, const std::string& token) {
    ImLoginRecord record;
    record.sequence = logins.size() + 1;
    record.app_key = app_key;
    record.account = account;
    if (connection.signed_in) {
        // This record keeps its default code, and the connection stays signed in as before.
        logins.push_back(record);  // a second login on one connection is not answered
        return;
    }
    int code = kImLoginOk;
    const auto found = options.accounts.find(account);
    // The app key is checked first, so a wrong key together with wrong credentials reports
    // kImLoginBadAppKey.
    if (app_key != options.app_key) {
        code = kImLoginBadAppKey;
    } else if (found == options.accounts.end() || found->second != token) {
        code = kImLoginBadCredentials;
    }
    // An unanswered login keeps the default code, does not sign in and leaves the connection open,
    // so only the client's own time-out ends the wait.
    if (!answer_logins) {
        logins.push_back(record);
        return;
    }
    record.code = code;
    logins.push_back(record);
    connection.out += "{\"type\":\"login_result\",\"code\":" + std::to_string(code) + "}\n";
    if (code != kImLoginOk) {
        // The refused client still receives its result line; the close happens once that line is
        // flushed.
        connection.close_after_flush = true;
        return;
    }
    // One signed-in connection per account: the older one is signed in elsewhere now.
    for (const auto& other : connections) {
        // The older connection is closed by Service in this pass or the next one, after its
        // kickout line is flushed.
        if (other.get() != &connection && other->signed_in && other->account == account) {
            other->out += "{\"type\":\"kickout\",\"client_type\":1,\"reason\":1}\n";
            other->signed_in = false;
            other->close_after_flush = true;
        }
    }
    connection.signed_in = true;
    connection.account = account;
    // Held messages follow the login_result line in one batch, in push order. Erasing the entry
    // means each held message is delivered once.
    const auto waiting = held.find(account);
    if (waiting != held.end()) {
        std::string line = "{\"type\":\"msgs\",\"messages\":[";
        for (size_t i = 0; i < waiting->second.size(); ++i) {
            line += (i == 0 ? "" : ",") + waiting->second[i];
        }
        line += "]}\n";
        connection.out += line;
        held.erase(waiting);
    }
}

// --- controls ---

ImPushResult ImEndpointState::Push(const std::string& account, const std::string& content,
                                    const std::string& from) {
    std::lock_guard<std::mutex> lock(mutex);
    // The id counter advances under mutex, so every push, whether delivered or held, gets a
    // distinct id.
    const std::string message =
        ImMessageJson(from, account, content, "standin-msg-" + std::to_string(next_message_id++));
    ImPushResult result;
    for (const auto& connection : connections) {
        // Each signed-in connection of the account gets its own copy, and `delivered` counts them.
        if (connection->signed_in && connection->account == account) {
            connection->out += "{\"type\":\"msg\",\"message\":" + message + "}\n";
            ++result.delivered;
        }
    }
    if (result.delivered == 0) {
        // Held only when no connection took the message; the account's next successful login
        // receives it in the "msgs" batch.
        held[account].push_back(message);
        result.held = true;
    }
    // Run only picks up the new output after a wake-up, when it rebuilds the poll set with POLLOUT
    // for this connection.
    Wake();
    return result;
}

size_t ImEndpointState::Kick(const std::string& account, int reason, int client_type) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t kicked = 0;
    for (const auto& connection : connections) {
        if (connection->signed_in && connection->account == account) {
            connection->out +=
                "{\"type\":\"kickout\",\"client_type\":" + std::to_string(client_type) +
                ",\"reason\":" + std::to_string(reason) + "}\n";
            // Clearing signed_in now makes SignedIn and WaitForSignedOut see the account as out
            // before its socket actually closes.
            connection->signed_in = false;
            connection->close_after_flush = true;
            ++kicked;
        }
    }
    Wake();
    changed.notify_all();
    return kicked;
}

size_t ImEndpointState::Drop(const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t dropped = 0;
    for (const auto& connection : connections) {
        // An empty account matches every connection, whether signed in or not.
        if (account.empty() || (connection->signed_in && connection->account == account)) {
            connection->signed_in = false;
            // drop_now makes the next Service call close at once and discard queued output, so the
            // client gets no last line.
            connection->drop_now = true;
            ++dropped;
        }
    }
    Wake();
    changed.notify_all();
    return dropped;
}

void ImEndpointState::SetAccount(const std::string& account, const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex);
    // Only later logins are checked against the new token; connections already signed in are not
    // touched.
    options.accounts[account] = token;
}

void ImEndpointState::RemoveAccount(const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex);
    options.accounts.erase(account);
}

void ImEndpointState::SetAppKey(const std::string& app_key) {
    std::lock_guard<std::mutex> lock(mutex);
    options.app_key = app_key;
}

void ImEndpointState::SetAnswerLogins(bool answer) {
    std::lock_guard<std::mutex> lock(mutex);
    answer_logins = answer;
}

void ImEndpointState::SetCloseNewConnections(bool close) {
    std::lock_guard<std::mutex> lock(mutex);
    close_new_connections = close;
}

std::vector<ImLoginRecord> ImEndpointState::Logins() const {
    std::lock_guard<std::mutex> lock(mutex);
    return logins;
}

std::vector<std::string> ImEndpointState::SignedIn() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> accounts;
    for (const auto& connection : connections) {
        if (connection->signed_in) {
            accounts.push_back(connection->account);
        }
    }
    // Sorting makes the result independent of the order in which connections were accepted.
    std::sort(accounts.begin(), accounts.end());
    return accounts;
}

// --- the public object ---

ImEndpoint::ImEndpoint(ImEndpointOptions options)
    : m_impl(std::make_unique<ImEndpointState>(std::move(options))) {}

ImEndpoint::~ImEndpoint() {
    // Stop joins both threads before m_impl is freed, which matters because both thread lambdas
    // hold a reference to it.
    Stop();
}

bool ImEndpoint::Start(std::string* error) {
    ImEndpointState& impl = *m_impl;
    std::lock_guard<std::mutex> lock(impl.mutex);
    // Every Stop sets stopped, even one before any Start, so once stopped the endpoint can never
    // start.
    if (impl.stopped) {
        *error = "the IM endpoint was stopped; it does not start again";
        return false;
    }
    if (impl.started) {
        return true;
    }
    // A bind failure leaves nothing to undo; BindLoopback has already set `error`.
    impl.listen_fd = BindLoopback(impl.options.port, error, &impl.port);
    if (impl.listen_fd < 0) {
        return false;
    }
    impl.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (impl.wake_fd < 0) {
        *error = std::string("eventfd: ") + strerror(errno);
        ::close(impl.listen_fd);
        impl.listen_fd = -1;
        return false;
    }
    // A negative admin port means no admin server, 0 lets httplib pick any free port, and a
    // positive port must be bound exactly.
    if (impl.options.admin_port >= 0) {
        impl.admin = std::make_unique<httplib::Server>();
        impl.InstallAdminRoutes(*impl.admin);
        impl.admin_port = impl.options.admin_port == 0
                              ? impl.admin->bind_to_any_port("127.0.0.1")
                              : (impl.admin->bind_to_port("127.0.0.1", impl.options.admin_port)
                                     ? impl.options.admin_port
                                     : -1);
        // bind_to_any_port gives -1 when it fails, and a failed fixed port yields -1 from the
        // ternary, so both failures end up here and undo what Start opened.
        if (impl.admin_port <= 0) {
            *error = "cannot bind the IM admin port on 127.0.0.1";
            impl.admin.reset();
            impl.admin_port = 0;
            ::close(impl.listen_fd);
            ::close(impl.wake_fd);
            impl.listen_fd = impl.wake_fd = -1;
            return false;
        }
        // admin_done tells Stop that the accept loop returned on its own, so Stop need not wait
        // for is_running.
        impl.admin_thread = std::thread([&impl] {
            impl.admin->listen_after_bind();
            std::lock_guard<std::mutex> done(impl.mutex);
            impl.admin_done = true;
            impl.changed.notify_all();
        });
    }
    // Start holds the mutex until it returns, so Run's first lock waits until started is set.
    impl.thread = std::thread([&impl] { impl.Run(); });
    impl.started = true;
    return true;
}

void ImEndpoint::Stop() {
    ImEndpointState& impl = *m_impl;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        // A Stop before Start, or a second Stop, has no threads to join and only marks the
        // endpoint stopped.
        if (!impl.started || impl.stopped) {
            impl.stopped = true;
            return;
        }
        impl.stopping = true;
        impl.stopped = true;
        // Run sees stopping on its next lock and exits the loop, closing all connections.
        impl.Wake();
    }
    // The library's stop works only once its accept loop runs, so wait for that loop to start,
    // or for the thread to have ended on its own.
    while (impl.admin) {
        if (impl.admin->is_running()) {
            impl.admin->stop();
            break;
        }
        std::unique_lock<std::mutex> lock(impl.mutex);
        if (impl.changed.wait_for(lock, std::chrono::milliseconds(1),
                                  [&] { return impl.admin_done; })) {
            break;
        }
    }
    if (impl.admin_thread.joinable()) {
        impl.admin_thread.join();
    }
    // The threads are joined before the descriptors close, so Run never polls a closed fd.
    if (impl.thread.joinable()) {
        impl.thread.join();
    }
    ::close(impl.listen_fd);
    ::close(impl.wake_fd);
    impl.listen_fd = impl.wake_fd = -1;
}

int ImEndpoint::Port() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->port;
}

int ImEndpoint::AdminPort() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->admin_port;
}

std::string ImEndpoint::Address() const {
    return "127.0.0.1:" + std::to_string(Port());
}

std::string ImEndpoint::AdminUrl() const {
    return "http://127.0.0.1:" + std::to_string(AdminPort());
}

void ImEndpoint::SetAccount(const std::string& account, const std::string& token) {
    m_impl->SetAccount(account, token);
}

void ImEndpoint::RemoveAccount(const std::string& account) {
    m_impl->RemoveAccount(account);
}

void ImEndpoint::SetAppKey(const std::string& app_key) {
    m_impl->SetAppKey(app_key);
}

void ImEndpoint::SetAnswerLogins(bool answer) {
    m_impl->SetAnswerLogins(answer);
}

void ImEndpoint::SetCloseNewConnections(bool close) {
    m_impl->SetCloseNewConnections(close);
}

ImPushResult ImEndpoint::Push(const std::string& account, const std::string& content,
                              const std::string& from) {
    return m_impl->Push(account, content, from);
}

size_t ImEndpoint::Kick(const std::string& account, int reason, int client_type) {
    return m_impl->Kick(account, reason, client_type);
}

size_t ImEndpoint::Drop(const std::string& account) {
    return m_impl->Drop(account);
}

std::vector<ImLoginRecord> ImEndpoint::Logins() const {
    return m_impl->Logins();
}

std::vector<std::string> ImEndpoint::SignedIn() const {
    return m_impl->SignedIn();
}

size_t ImEndpoint::Logouts() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->logouts;
}

bool ImEndpoint::WaitForLogins(size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // The predicate is evaluated under mutex and again after each notify from Run, Kick or Drop;
    // at the bound the result is the predicate's value then.
    return m_impl->changed.wait_for(lock, bound, [&] { return m_impl->logins.size() >= count; });
}

bool ImEndpoint::WaitForSignedIn(const std::string& account,
                                 std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, bound, [&] {
        return std::any_of(m_impl->connections.begin(), m_impl->connections.end(),
                           [&](const auto& c) { return c->signed_in && c->account == account; });
    });
}

bool ImEndpoint::WaitForSignedOut(const std::string& account,
                                  std::chrono::milliseconds bound) const {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    // Also true at once when the account has no connection at all.
    return m_impl->changed.wait_for(lock, bound, [&] {
        return std::none_of(m_impl->connections.begin(), m_impl->connections.end(),
                            [&](const auto& c) { return c->signed_in && c->account == account; });
    });
}

}  // namespace oxla_standin
