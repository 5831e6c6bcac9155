// oxla-standin's server: plays the education service's web APIs on 127.0.0.1 for tests and
// for the run command. One path prefix per service base address (service_addresses.h);
// replies come from scripted replies, registered files, a files folder and JSON fixtures;
// every request is recorded and every signed form is checked as the service checks it.
//
// Threads: every public method may be called from any thread once the object exists; Start
// and Stop are idempotent and must not run from inside a reply (they join the server's
// threads). The object owns its listening thread and worker pool; Stop (or the destructor)
// releases every held reply and joins them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standin_records.h"

namespace oxla_standin {

struct StandinServerState;

class StandinServer {
public:
    explicit StandinServer(StandinOptions options);
    ~StandinServer();  // Stop()
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    // Binds 127.0.0.1 and starts serving; true when serving (also when already serving).
    // False, with `error` set, when the certificate or key cannot be loaded, the port cannot
    // be bound, or the server was stopped before (a stopped server does not start again).
    bool Start(std::string* error);
    // Releases every held reply, stops and joins the threads. Idempotent.
    void Stop();

    int Port() const;  // 0 before Start
    bool IsTls() const;
    std::string BaseUrl() const;                             // "http://127.0.0.1:<port>"
    std::string Url(std::string_view path) const;            // BaseUrl() + path
    std::string ServiceAddress(std::string_view key) const;  // LocalServiceAddress
    // WriteLocalConfig (service_addresses.h) for this server's base address.
    bool WriteLocalConfig(const std::string& ini_file, std::string* error) const;

    // Replies and files are keyed by path; runs of "/" count as one, so "/tongji//a" and
    // "/tongji/a" name the same reply. A scripted reply wins over a file, a file over a
    // fixture.
    void SetReply(const std::string& path, ScriptedReply reply);
    void AddFile(const std::string& path, std::string content,
                 std::string content_type = "application/octet-stream");
    // Replaces the path's behaviour; stalled replies of the path are released first.
    void SetBehaviour(const std::string& path, PathBehaviour behaviour);
    // Answers the path through `handler` (null removes it). A scripted reply or a file of the
    // path wins over the route, the route over a fixture. Routes stay through Reset.
    void SetRoute(const std::string& path, RouteHandler handler);
    // Requests under `path_prefix` must carry a valid signature. By default: the sign-on
    // forms ("/sso/pc/", "/sso/pc-thr/"), the page-opening address ("/sso/uc/pc-op-web") and
    // the statistics service ("/tongji/").
    void SetSignatureRequired(const std::string& path_prefix, bool required);
    // The reply to a missing or bad signature; by default 200 with
    // {"code":401,"status":"401","message":"签名错误"}.
    void SetBadSignatureReply(ScriptedReply reply);
    // Forgets scripted replies, files, behaviours (releasing stalls) and recorded requests.
    void Reset();

    std::vector<RecordedRequest> Requests() const;
    // The kept requests whose path is `path` once both are normalized (NormalizePath).
    std::vector<RecordedRequest> RequestsTo(std::string_view path) const;
    void ClearRequests();
    // The latest max_recorded_requests requests, oldest first.
    // Waits until at least `count` requests were recorded since Start or the last clear (also
    // those no longer kept); false when `bound` passes first.
    bool WaitForRequests(size_t count, std::chrono::milliseconds bound) const;

    // Opens the path's stall gate: held replies go on, later ones pass until SetBehaviour.
    void ReleaseStall(const std::string& path);
    // Waits until `count` replies of the path are held at its stall at the same time.
    bool WaitForStalled(const std::string& path, size_t count,
                        std::chrono::milliseconds bound) const;
    // Lets every throttled transfer send one more slice per tick.
    void Tick(size_t count = 1);
    // Waits until `count` throttled transfers are waiting for a tick.
    bool WaitForTickWaiters(size_t count, std::chrono::milliseconds bound) const;

    // Replies the stand-in is holding or streaming now (held, delayed, streamed bodies), and
    // the most at once since Start or Reset.
    size_t OpenTransfers() const;
    size_t PeakOpenTransfers() const;
    // Waits until exactly `count` transfers are open; false when `bound` passes first.
    bool WaitForOpenTransfers(size_t count, std::chrono::milliseconds bound) const;

private:
    // The state behind the object (the folder's internal standin_server_state.h).
    std::unique_ptr<StandinServerState> m_impl;
};

}  // namespace oxla_standin
