// Configuration files served on 127.0.0.1 (and read from disk): the script's answer for a
// destination becomes its candidates, a fetch that keeps failing gives up after its retries,
// the ".ins" chain, file addresses only from the local settings, and no invented candidate.
#include "tp/proxy/pacsource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <memory>
#include <string>

#include "oxla_testing/background_server.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace {

// The evaluation bound is the pac script tests' subject; here it must not trip because a loaded
// machine was slow to run the evaluating child (the default 3 s did, under a load of 19).
PacOptions Roomy() {
    PacOptions options;
    options.timeoutMs = static_cast<int>(oxla_testing::kLocalWaitBound.count());
    return options;
}

using oxla_testing::BackgroundServer;
using oxla_testing::WaitUntil;

const char* kScript =
    "function FindProxyForURL(url, host) {\n"
    "  if (url == \"https://a.example\" && host == \"a.example\") return \"PROXY p1:3128; DIRECT\";\n"
    "  if (isPlainHostName(host)) return \"DIRECT\";\n"
    "  return \"SOCKS q:1080\";\n"
    "}\n";

class PacSource : public ::testing::Test {
protected:
    void SetUp() override {
        log.Install();
        server.Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& res) {
            ++pacRequests;
            res.set_content(kScript, "application/x-ns-proxy-autoconfig");
        });
        server.Get("/missing.pac", [this](const httplib::Request&, httplib::Response& res) {
            ++missingRequests;
            res.status = 404;
        });
        server.Get("/broken.pac", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("function FindProxyForURL(url, host) { return ", "text/plain");
        });
        server.Get(R"(/(\w+)\.ins)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(insMutex);
            const auto found = ins.find(req.matches[1].str());
            res.set_content(found != ins.end() ? found->second : std::string(), "text/plain");
        });
        running = std::make_unique<BackgroundServer>(server);
        ASSERT_NE(running->Port(), 0);
        base = "http://127.0.0.1:" + std::to_string(running->Port());
    }
    void TearDown() override {
        running.reset();
        log.Uninstall();
    }

    // Starts `source`, waits for its fetch to end and for the manager to say so.
    void Fetched(CPacFileSource& source) {
        ASSERT_EQ(source.StartUp(), QV_OK);
        ASSERT_TRUE(WaitUntil([&] { return source.GetState() != CPacFileSource::kFetching; },
                              "the configuration fetch to end", oxla_testing::kLocalWaitBound));
    }
    std::string Candidates(CPacFileSource& source, const std::string& host, uint16_t port) {
        std::vector<ProxyCandidate> out;
        const auto answer = source.Find(host, port, out);
        std::string text = answer == IProxySource::kReady ? "" : "answer " + std::to_string(answer);
        for (const ProxyCandidate& c : out) {
            text += std::to_string(c.type) + " " + c.hostAndPort + ";";
        }
        return text;
    }

    httplib::Server server;
    std::unique_ptr<BackgroundServer> running;
    std::string base;
    std::atomic<int> pacRequests{0};
    std::atomic<int> missingRequests{0};
    std::mutex insMutex;  // the server's threads read `ins`
    std::map<std::string, std::string> ins;
    tptest::LogCapture log;
};

TEST_F(PacSource, ServedScriptAnswersPerDestinationAndTheManagerWaitsForIt) {
    CProxyManager manager;
    auto owned = std::make_unique<CPacFileSource>(base + "/proxy.pac", CPacFileSource::Kind::kPac,
                                                  false, &manager, Roomy());
    CPacFileSource* source = owned.get();
    std::vector<std::unique_ptr<IProxySource>> sources;
    sources.push_back(std::move(owned));
    manager.SetSources(std::move(sources));

    struct Told : IObserver {
        std::atomic<int> count{0};
        void OnObserve(const char*, void*) override { ++count; }
    } told;
    CQvRefPtr<CProxyInfo> record;
    EXPECT_EQ(manager.GetProxyInfo("a.example", 443, tptest::Adopting(record)),
              CProxyManager::kPending);
    ASSERT_EQ(manager.AddObserver(&told), QV_OK);
    ASSERT_EQ(source->StartUp(), QV_OK);
    ASSERT_TRUE(WaitUntil([&] { return told.count.load() == 1; },
                          "the manager to tell its observer", oxla_testing::kLocalWaitBound));
    EXPECT_EQ(source->GetState(), CPacFileSource::kReceived);

    ASSERT_EQ(manager.GetProxyInfo("a.example", 443, tptest::Adopting(record)),
              CProxyManager::kRecord);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->GetHost(), "p1");
    EXPECT_EQ(record->GetPort(), 3128);
    // The script's second entry, then starting over.
    EXPECT_EQ(manager.OnProxyFailed("a.example", 443), QV_ERROR_FOUND);
    EXPECT_EQ(manager.GetProxyInfo("a.example", 443, tptest::Adopting(record)),
              CProxyManager::kRecord);
    EXPECT_EQ(record, nullptr);  // DIRECT
    EXPECT_EQ(Candidates(*source, "b.example", 80), "3 q:1080;");
    EXPECT_EQ(Candidates(*source, "intranet", 80), "0 ;");
    EXPECT_EQ(pacRequests.load(), 1);  // fetched once, evaluated per destination
}

TEST_F(PacSource, RepeatedNotFoundFailsAfterTheRetries) {
    CPacFileSource source(base + "/missing.pac", CPacFileSource::Kind::kPac, false, nullptr,
                          Roomy());
    Fetched(source);
    EXPECT_EQ(source.GetState(), CPacFileSource::kFailed);
    EXPECT_EQ(missingRequests.load(), 1 + CPacFileSource::kRetries);
    EXPECT_EQ(Candidates(source, "a.example", 80), "answer 1");
}

TEST_F(PacSource, InsFileNamesTheScript) {
    std::unique_lock<std::mutex> insLock(insMutex);
    ins["good"] = "[AutoConfig]\r\nAutoConfig=1\r\nAutoConfigJSURL=" + base + "/proxy.pac\r\n";
    ins["off"] = "AutoConfig=0\r\nAutoConfigJSURL=" + base + "/proxy.pac\r\n";
    ins["nourl"] = "AutoConfig=1\r\n";
    ins["local"] = "AutoConfig=1\r\nAutoConfigJSURL=file:///etc/hostname\r\n";
    insLock.unlock();
    struct Case {
        const char* name;
        CPacFileSource::State state;
    } cases[] = {{"good", CPacFileSource::kReceived},
                 {"off", CPacFileSource::kFailed},
                 {"nourl", CPacFileSource::kFailed},
                 {"local", CPacFileSource::kFailed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPacFileSource source(base + "/" + c.name + ".ins", CPacFileSource::Kind::kIns, true,
                              nullptr, Roomy());
        Fetched(source);
        EXPECT_EQ(source.GetState(), c.state);
    }
    CPacFileSource good(base + "/good.ins", CPacFileSource::Kind::kIns, false, nullptr, Roomy());
    Fetched(good);
    EXPECT_EQ(Candidates(good, "a.example", 443), "1 p1:3128;0 ;");
    EXPECT_TRUE(CPacFileSource::IsInsUrl("http://cfg/a.ins"));
    EXPECT_FALSE(CPacFileSource::IsInsUrl("http://cfg/a.INS"));
}

TEST_F(PacSource, FileScriptsOnlyFromLocalSettings) {
    oxla_testing::TempDir dir("pac_file");
    ASSERT_TRUE(oxla_testing::WriteFile(dir.Path("p.pac"), kScript));
    CPacFileSource local("file://" + dir.Path("p.pac"), CPacFileSource::Kind::kPac, true, nullptr,
                         Roomy());
    Fetched(local);
    EXPECT_EQ(local.GetState(), CPacFileSource::kReceived);
    EXPECT_EQ(Candidates(local, "a.example", 443), "1 p1:3128;0 ;");

    CPacFileSource discovered("file://" + dir.Path("p.pac"), CPacFileSource::Kind::kPac, false,
                              nullptr, Roomy());
    Fetched(discovered);
    EXPECT_EQ(discovered.GetState(), CPacFileSource::kFailed);
}

TEST_F(PacSource, ScriptThatFailsGivesNoCandidate) {
    CPacFileSource source(base + "/broken.pac", CPacFileSource::Kind::kPac, false, nullptr,
                          Roomy());
    Fetched(source);
    EXPECT_EQ(source.GetState(), CPacFileSource::kReceived);
    // No "PROXY 127.0.0.1:80" made up from the script's own address.
    EXPECT_EQ(Candidates(source, "a.example", 80), "answer 1");
}

}  // namespace
