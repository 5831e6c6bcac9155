// The proxy manager: candidates per destination, the bypass list re-checked per destination,
// loopback always direct, bounded failover, observers told once, and the environment source.
#include "tp/proxy/proxymanager.h"

#include <gtest/gtest.h>

#include <map>

#include "tp/proxy/envproxysource.h"
#include "tp/proxy/manualsource.h"

namespace {

class ScriptedSource : public IProxySource {
public:
    ScriptedSource(std::string answer, std::string bypass = {}, Answer kind = kReady)
        : m_answer(std::move(answer)), m_bypass(std::move(bypass)), m_kind(kind) {}
    Answer Find(const std::string&, uint16_t, std::vector<ProxyCandidate>& out) override {
        ++asked;
        if (m_kind != kReady) {
            return m_kind;
        }
        out = ParsePacResult(m_answer);
        return kReady;
    }
    bool Bypasses(const std::string& host, uint16_t) const override {
        return MatchesBypassList(m_bypass, host);
    }
    const char* Name() const override { return "scripted"; }
    int asked = 0;
    Answer m_kindAfter = kReady;
    void Finish() { m_kind = kReady; }

private:
    std::string m_answer, m_bypass;
    Answer m_kind;
};

std::string Ask(CProxyManager& manager, const std::string& host, uint16_t port, int* answer = nullptr) {
    CProxyInfo* raw = nullptr;
    const int rv = manager.GetProxyInfo(host, port, raw);
    const auto record = CQvRefPtr<CProxyInfo>::Adopt(raw);
    if (answer != nullptr) {
        *answer = rv;
    }
    if (!record) {
        return rv == 0 ? "DIRECT" : "none";
    }
    return record->GetHost() + ":" + std::to_string(record->GetPort()) + "/" +
           std::to_string(record->GetType());
}

TEST(ProxyManager, CandidatesPerDestinationAndBoundedFailover) {
    CProxyManager manager;
    std::vector<std::unique_ptr<IProxySource>> sources;
    sources.push_back(std::make_unique<ScriptedSource>("PROXY p1:3128; SOCKS5 p2"));
    sources.push_back(std::make_unique<ScriptedSource>("PROXY p3:8080", "*.intra; <local>"));
    manager.SetSources(std::move(sources));

    EXPECT_EQ(Ask(manager, "a.example", 443), "p1:3128/1");
    EXPECT_EQ(Ask(manager, "a.example", 443), "p1:3128/1");
    // Another destination keeps its own place: p1's failure for a.example does not move it.
    EXPECT_EQ(manager.OnProxyFailed("a.example", 443), QV_ERROR_FOUND);
    EXPECT_EQ(Ask(manager, "a.example", 443), "p2:1080/4");
    EXPECT_EQ(Ask(manager, "b.example", 80), "p1:3128/1");
    EXPECT_EQ(manager.OnProxyFailed("a.example", 443), QV_ERROR_FOUND);
    EXPECT_EQ(Ask(manager, "a.example", 443), "p3:8080/1");
    EXPECT_EQ(manager.OnProxyFailed("a.example", 443), QV_OK);  // nothing left: start over
    EXPECT_EQ(Ask(manager, "a.example", 443), "p1:3128/1");

    // Bypass and loopback, per destination, whatever came before.
    for (const char* host : {"127.0.0.1", "localhost", "LOCALHOST.", "::1", "[::1]", "127.9.9.9",
                             "db.intra", "printer"}) {
        SCOPED_TRACE(host);
        EXPECT_EQ(Ask(manager, host, 80), "DIRECT");
    }
    EXPECT_EQ(Ask(manager, "intra.example", 80), "p1:3128/1");
}

// Regression: a SOCKS proxy and an HTTP proxy at the same place shared one record, so the second
// was tried as the first's kind (and given its credentials).
TEST(ProxyManager, EachKindOfProxyAtOnePlaceHasItsOwnRecord) {
    CProxyManager manager;
    std::vector<std::unique_ptr<IProxySource>> sources;
    sources.push_back(std::make_unique<ScriptedSource>("SOCKS5 p:1080; PROXY p:1080"));
    manager.SetSources(std::move(sources));
    EXPECT_EQ(Ask(manager, "a.example", 443), "p:1080/4");
    EXPECT_EQ(manager.OnProxyFailed("a.example", 443), QV_ERROR_FOUND);
    EXPECT_EQ(Ask(manager, "a.example", 443), "p:1080/1");
}

TEST(ProxyManager, PendingSourceTellsEachObserverOnce) {
    CProxyManager manager;
    auto source = std::make_unique<ScriptedSource>("PROXY p:1", "", IProxySource::kPending);
    ScriptedSource* raw = source.get();
    std::vector<std::unique_ptr<IProxySource>> sources;
    sources.push_back(std::move(source));
    manager.SetSources(std::move(sources));
    int answer = -1;
    EXPECT_EQ(Ask(manager, "a.example", 80, &answer), "none");
    EXPECT_EQ(answer, CProxyManager::kPending);

    struct Counter : IObserver {
        int told = 0;
        void OnObserve(const char* topic, void*) override {
            told += std::string(topic) == "HttpProxyManager" ? 1 : 100;
        }
    } first, second;
    EXPECT_EQ(manager.AddObserver(&first), QV_OK);
    EXPECT_EQ(manager.AddObserver(&first), QV_ERROR_FOUND);
    EXPECT_EQ(manager.AddObserver(&second), QV_OK);
    EXPECT_EQ(manager.RemoveObserver(&second), QV_OK);
    EXPECT_EQ(manager.RemoveObserver(&second), QV_ERROR_NOT_FOUND);
    EXPECT_EQ(manager.AddObserver(nullptr), QV_ERROR_INVALID_ARG);
    raw->Finish();
    manager.OnSourceFinished();
    manager.OnSourceFinished();
    EXPECT_EQ(first.told, 1);
    EXPECT_EQ(second.told, 0);
    EXPECT_EQ(Ask(manager, "a.example", 80), "p:1/1");
}

TEST(ProxyManager, BypassPatterns) {
    struct Bypass {
        const char* list;
        const char* host;
        bool bypassed;
    } bypass[] = {
        {"*.corp.example", "www.corp.example", true}, {"*.corp.example", "corp.example", false},
        {".corp.example", "a.corp.example", true},    {"corp.example", "a.corp.example", true},
        {"corp.example", "notcorp.example", false},   {"10.*", "10.1.2.3", true},
        {"<local>", "intranet", true},                {"<local>", "a.b", false},
        {"A.Example", "a.example", true},             {"", "a.example", false},
    };
    for (const Bypass& b : bypass) {
        EXPECT_EQ(MatchesBypassList(b.list, b.host), b.bypassed) << b.list << " " << b.host;
    }
}

// Regression: settings text read ports with atoi ("h:70000" wrapped round to port 4464, "h:abc"
// meant the default), and only a script's answer was checked for NUL, CR and LF.
TEST(ProxyManager, ProxyAddressesTakeOnlyDigitPortsAndNoLineBreaks) {
    const struct {
        std::string text;
        const char* record;  // "host:port"; null: refused
    } cases[] = {
        {"h:8080", "h:8080"},       {"h", "h:80"},        {"h:", "h:80"},
        {"h:65535", "h:65535"},     {"h:70000", nullptr}, {"h:65536", nullptr},
        {"h:abc", nullptr},         {"h:80x", nullptr},   {"h:0", nullptr},
        {"h:-1", nullptr},          {"h\r\nX: 1", nullptr}, {"h:80\n", nullptr},
        {std::string("h\0x:80", 6), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CQvRefPtr<CProxyInfo> record(new CProxyInfo);
        ASSERT_EQ(record->Init("kept:1", TP_PROXY_HTTP), QV_OK);
        const QvResult rv = record->Init(c.text, TP_PROXY_HTTP);
        EXPECT_EQ(rv, c.record != nullptr ? QV_OK : QV_ERROR_INVALID_ARG);
        EXPECT_EQ(record->GetHost() + ":" + std::to_string(record->GetPort()),
                  c.record != nullptr ? c.record : "kept:1");
    }
    CQvRefPtr<CProxyInfo> record(new CProxyInfo);
    EXPECT_EQ(record->SetProxy("a\rb", 80, TP_PROXY_HTTP), QV_ERROR_INVALID_ARG);

    // From the settings: a refused entry is skipped, the others serve.
    CProxyManager manager;
    std::vector<std::unique_ptr<IProxySource>> sources;
    sources.push_back(std::make_unique<CManualProxySource>(
        "https=bad:70000;http=good:3128;socks=worse:abc", "", 0));
    manager.SetSources(std::move(sources));
    EXPECT_EQ(Ask(manager, "a.example", 443), "good:3128/1");
    EXPECT_EQ(manager.OnProxyFailed("a.example", 443), QV_ERROR_FOUND);
    EXPECT_EQ(Ask(manager, "a.example", 443), "none");

    // A browser's bypass list: a port that is not 1 to 65535 drops its entry only.
    const CManualProxySource browser("http=p:1", "a.example:70000, b.example:abc, c.example:8080",
                                     1);
    EXPECT_FALSE(browser.Bypasses("a.example", 4464));
    EXPECT_FALSE(browser.Bypasses("b.example", 80));
    EXPECT_TRUE(browser.Bypasses("c.example", 8080));
    EXPECT_FALSE(browser.Bypasses("c.example", 80));
}

TEST(ProxyManager, EnvironmentVariablesAndTheirCredentials) {
    std::map<std::string, std::string> env = {
        {"http_proxy", "http://bob:p%40ss@proxy.example:3128/"},
        {"HTTPS_PROXY", "socks5h://sock.example:1080"},
        {"no_proxy", "internal.example,.lan"},
    };
    CEnvProxySource source([&](const char* name) -> const char* {
        auto it = env.find(name);
        return it != env.end() ? it->second.c_str() : nullptr;
    });
    std::vector<ProxyCandidate> out;
    ASSERT_EQ(source.Find("a.example", 80, out), IProxySource::kReady);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].type, TP_PROXY_HTTP);
    EXPECT_EQ(out[0].hostAndPort, "proxy.example:3128");
    EXPECT_EQ(out[0].user, "bob");
    EXPECT_EQ(out[0].password, "p@ss");
    out.clear();
    ASSERT_EQ(source.Find("a.example", 443, out), IProxySource::kReady);
    EXPECT_EQ(out[0].type, TP_PROXY_SOCKS5);
    EXPECT_TRUE(source.Bypasses("x.lan", 80));
    EXPECT_TRUE(source.Bypasses("internal.example", 80));

    EXPECT_EQ(RedactProxyUrl("http://bob:p%40ss@proxy.example:3128/"),
              "http://proxy.example:3128/");
    // Only "%" and two hex digits is an escape: "%+1", "% f" and "%-1" are kept as written
    // (read as numbers they once became the bytes 0x01, 0x0F and 0xFF of the password).
    ProxyCandidate escapes;
    ASSERT_TRUE(ParseProxyUrl("http://a%2fb:%+1% f%-1%4@p.example:8080", TP_PROXY_HTTP, escapes));
    EXPECT_EQ(escapes.user, "a/b");
    EXPECT_EQ(escapes.password, "%+1% f%-1%4");
    ProxyCandidate bad;
    EXPECT_FALSE(ParseProxyUrl("ftp://x:1", TP_PROXY_HTTP, bad));
    EXPECT_FALSE(ParseProxyUrl("http://user@:8080", TP_PROXY_HTTP, bad));

    CEnvProxySource empty([](const char*) -> const char* { return nullptr; });
    EXPECT_EQ(empty.Find("a.example", 80, out), IProxySource::kNone);
}

}  // namespace
