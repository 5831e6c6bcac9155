// CPacFileSource: the proxies a configuration file names: a PAC script, or a ".ins" settings
// file whose AutoConfigJSURL names the script. The file is fetched once, on a thread of its own,
// directly (never through a proxy), each try bounded to 120 s and at most 1 MB, with up to 5
// retries; "file" URLs are read only when the address came from the local settings. Each
// destination's candidates come from evaluating the script (pacscript.h); a script that fails
// gives no candidate. Find and Bypasses on any thread; the manager is told when the fetch ends.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "tp/proxy/pacscript.h"
#include "tp/proxy/proxymanager.h"

class CPacFileSource : public IProxySource {
public:
    enum class Kind { kPac, kIns };
    enum State { kReceived = 0, kFailed = 1, kFetching = 2 };
    static constexpr int kRetries = 5;
    static constexpr long kFetchTimeoutSeconds = 120;

    // `localSettings`: the address came from the user's own settings (file URLs allowed).
    // `manager` is told when the fetch ends (null: nobody); it outlives this.
    CPacFileSource(std::string url, Kind kind, bool localSettings, CProxyManager* manager,
                   PacOptions options = PacOptions());
    // Stops a running fetch (bounded by curl's abort check) and joins its thread.
    ~CPacFileSource() override;

    // Starts the fetch. QV_ERROR_INVALID_ARG for an empty or refused URL (then kFailed).
    QvResult StartUp();
    State GetState() const { return m_state.load(); }
    // Requests made so far (the first and the retries).
    int Requests() const { return m_requests.load(); }

    Answer Find(const std::string& host, uint16_t port, std::vector<ProxyCandidate>& out) override;
    bool Bypasses(const std::string&, uint16_t) const override { return false; }
    const char* Name() const override { return m_kind == Kind::kIns ? "ins" : "pac"; }

    // The value of `key=` in an ".ins" text (first occurrence; to the line's end, without '\r').
    static bool InsValue(const std::string& text, const std::string& key, std::string& value);
    // A ".ins" address (lower-case ".ins" at the end, before any query).
    static bool IsInsUrl(const std::string& url);

private:
    void Run();
    // One script from `url`: a fetch with retries, or a local file. False when none came.
    bool Fetch(const std::string& url, bool allowFile, std::string& body);
    bool FetchOnce(const std::string& url, std::string& body, long& status);
    void Finish(State state);

    std::string m_url;
    Kind m_kind;
    bool m_localSettings;
    CProxyManager* m_manager;
    PacOptions m_options;
    std::atomic<State> m_state{kFetching};
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::mutex m_mutex;     // guards m_script
    std::string m_script;   // set once before m_state becomes kReceived
    std::thread m_thread;
};
