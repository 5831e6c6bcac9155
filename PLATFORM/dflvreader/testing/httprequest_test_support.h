// Test-only helpers of the ranged download (internal to PLATFORM/dflvreader's tests): a sink that
// records what a download reports, and a fixture that runs downloads on the platform's network
// thread with the manual clock, moving the clock on only where a retry waits.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dflvreader/httprequest.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "PLATFORM/tp/core/testing/tp_test_support.h"

namespace dflvtest {

// The test's content: bytes that differ from their neighbours, so a shifted copy never matches.
inline std::string Content(size_t size) {
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    }
    return out;
}

// The value of a request's range header ("" when none); header names in any case.
inline std::string RangeOf(const std::string& request) {
    std::string lower = request;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const size_t at = lower.find("\r\nrange: ");
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + 9;
    return request.substr(begin, request.find("\r\n", begin) - begin);
}

inline std::string Response(const std::string& statusLine, const std::string& headers,
                            const std::string& body) {
    return "HTTP/1.1 " + statusLine + "\r\n" + headers + "\r\n" + body;
}

// Records OnInit and OnEnd (called on the network thread).
class GetRecorder : public IHttpSimpleGetSink {
public:
    void OnInit(QvResult result, CHttpSimpleGet*) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            inits.push_back(result);
            trace += 'I';
        }
        if (result != QV_OK) {
            ended.Signal();
        }
    }
    void OnEnd(QvResult result, CHttpSimpleGet*) override {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ends.push_back(result);
            trace += 'E';
        }
        ended.Signal();
    }
    std::vector<QvResult> Inits() {
        std::lock_guard<std::mutex> lock(mutex);
        return inits;
    }
    std::vector<QvResult> Ends() {
        std::lock_guard<std::mutex> lock(mutex);
        return ends;
    }

    oxla_testing::BoundedEvent ended;  // OnEnd, or OnInit with an error
    std::mutex mutex;                  // guards the records below
    std::vector<QvResult> inits, ends;
    std::string trace;
};

class DownloadTest : public tptest::TpNetworkTest {
protected:
    void SetUp() override {
        TpNetworkTest::SetUp();
        folder = std::make_unique<oxla_testing::TempDir>("dflv_download_test");
        file = folder->Path("save.bin");
    }
    void TearDown() override {
        OnNetwork([&] {
            if (get) {
                get->Close();
                get.Reset();
            }
            return QV_OK;
        });
        tptest::DrainDeferred({network});
        TpNetworkTest::TearDown();
    }
    QvResult Start(const std::string& url, bool resume) {
        return OnNetwork([&] {
            get.Reset(new CHttpSimpleGet);
            return get->Init(url, file, &sink, resume);
        });
    }
    std::string Url(uint16_t port, const std::string& path = "/rec/record.flv") {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    void Advance(uint32_t ms) {
        OnNetwork([ms] {
            tptest::ManualClock::Advance(ms);
            return QV_OK;
        });
    }
    // Waits until the download ended, firing its retry timer whenever one waits.
    bool RunToEnd(const std::string& what = "the download to end") {
        const auto deadline = std::chrono::steady_clock::now() + oxla_testing::kDefaultWaitBound;
        while (sink.ended.Count() == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return false;
            }
            OnNetwork([&] {
                if (get && get->IsRetryPendingForTesting()) {
                    tptest::ManualClock::Advance(CHttpSimpleGet::kMaxRetryMs);
                }
                return QV_OK;
            });
            std::this_thread::yield();
        }
        return true;
    }
    bool FileExists() const {
        struct stat info {};
        return ::stat(file.c_str(), &info) == 0;
    }
    std::string FileBytes() const { return oxla_testing::ReadFileOrEmpty(file); }

    std::unique_ptr<oxla_testing::TempDir> folder;
    std::string file;
    GetRecorder sink;
    CQvRefPtr<CHttpSimpleGet> get;  // used on the network thread only
};

}  // namespace dflvtest
