// Internal to tools/standin: the state behind StandinServer, shared by the request handling
// (standin_server.cpp), the lifecycle and controls (standin_api.cpp), the reply sources
// (standin_files.cpp) and the control routes (standin_admin.cpp). Members under `mutex` may
// be touched from any thread; the server object and the listening thread belong to Start and
// Stop.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "standin_records.h"

namespace oxla_standin {

// A path's stall: replies wait while it is closed.
struct StallGate {
    bool open = false;
    size_t waiting = 0;  // replies held at it now
};

// An open regular file, served in slices; the descriptor closes with its last reply.
struct FileSource {
    FileSource(int fd_in, size_t size_in) : fd(fd_in), size(size_in) {}
    ~FileSource();
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    const int fd;
    const size_t size;  // bytes, when it was opened
};

struct FileEntry {
    std::shared_ptr<const std::string> content;
    std::string content_type;
};

// A reply before its path's behaviour is applied.
struct ResolvedReply {
    int status = 200;
    std::string content_type;
    std::vector<HeaderField> headers;
    std::shared_ptr<const std::string> body;
    std::shared_ptr<const FileSource> file;  // set: the body is this file, `body` is unused
    bool rangeable = false;  // a file: ranges are honoured
    std::chrono::milliseconds delay{0};
};

// A small HTML page for an error status ("404 Not Found").
std::string HtmlPage(int status, const char* reason);

struct StandinServerState {
    explicit StandinServerState(StandinOptions options_in);
    ~StandinServerState();
    StandinServerState(const StandinServerState&) = delete;
    StandinServerState& operator=(const StandinServerState&) = delete;

    // --- request handling (standin_server.cpp) ---
    void Handle(const httplib::Request& req, httplib::Response& res);
    // The reply's status, headers and body, whole or a range, at once or streamed through
    // the path's behaviour.
    void SendReply(const httplib::Request& req, httplib::Response& res, const ResolvedReply& reply,
                   const PathBehaviour& behaviour, std::shared_ptr<StallGate> gate,
                   std::shared_ptr<void> transfer);
    // `record` (may be null) is handed to a route of the path.
    ResolvedReply FindReply(const std::string& normalized, const RecordedRequest* record = nullptr);
    std::shared_ptr<StallGate> GateFor(const std::string& normalized);
    // Waits at the gate; false when the server is stopping.
    bool Hold(const std::shared_ptr<StallGate>& gate);
    // Waits until a throttled transfer may send slice number `slice` (counted from 0).
    bool WaitForSlice(const PathBehaviour& behaviour, uint64_t tick_base, size_t slice);
    // Keeps one transfer counted while it lives.
    std::shared_ptr<void> OpenTransfer();
    std::string BaseUrl() const;

    // The controls behind the public methods and the control routes; any thread.
    void SetReply(const std::string& path, ScriptedReply reply);
    void AddFile(const std::string& path, std::string content, std::string content_type);
    void SetBehaviour(const std::string& path, PathBehaviour behaviour);
    void ReleaseStall(const std::string& path);
    void Tick(size_t count);
    void Reset();

    // --- control routes (standin_admin.cpp) ---
    void HandleAdmin(const httplib::Request& req, httplib::Response& res,
                     const std::string& normalized);
    void HandleAdminRoute(const httplib::Request& req, httplib::Response& res,
                          const std::string& normalized);

    // Fixed at construction.
    const StandinOptions options;

    // Start and Stop only, serialised by lifecycle_mutex.
    std::mutex lifecycle_mutex;
    std::unique_ptr<httplib::Server> server;
    std::thread listen_thread;
    // Readable once Stop has begun: connections waiting for a request end at once.
    int stop_fd = -1;

    // Guards every member below; `changed` is signalled on every change a wait looks at.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    enum class State { kIdle, kRunning, kStopped } state = State::kIdle;
    int port = 0;
    bool stopping = false;     // Stop has begun: every wait gives up
    bool listen_done = false;  // the listening thread has returned
    std::map<std::string, ScriptedReply> replies;
    std::map<std::string, FileEntry> files;
    std::map<std::string, PathBehaviour> behaviours;
    std::map<std::string, RouteHandler> routes;
    std::map<std::string, std::shared_ptr<StallGate>> gates;
    std::map<std::string, bool> signature_prefixes;
    ScriptedReply bad_signature_reply;
    std::deque<RecordedRequest> requests;  // the latest options.max_recorded_requests
    size_t recorded = 0;                   // since Start or the last clear
    uint64_t next_sequence = 1;
    uint64_t ticks = 0;
    size_t tick_waiters = 0;
    size_t open_transfers = 0;
    size_t peak_open_transfers = 0;
};

}  // namespace oxla_standin
