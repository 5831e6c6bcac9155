// Test-only, internal to compat/imsdk: a temporary data folder set as $XDG_DATA_HOME and $HOME,
// a recorder of what the SDK's callbacks delivered (with the thread each ran on), and a fixture
// with the stand-in's IM endpoint and a started SDK on the manual clock. One test owns each.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/standin/im/im_endpoint.h"
#include "imsdk/nim_cpp.h"
#include "imsdk/nim_sdk.h"
#include "imsdk/testing.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/scoped_environment.h"
#include "oxla_testing/temp_dir.h"

namespace imsdk::test {

// A bound on every wait, so that a lost callback fails the test instead of hanging it; nothing
// is measured against it.
constexpr std::chrono::milliseconds kWaitBound = oxla_testing::kDefaultWaitBound;

// A temporary folder set as $HOME, with $XDG_DATA_HOME inside it, while the object lives.
class TempHome {
public:
    TempHome() {
        m_env.Set("HOME", m_folder.Path());
        m_env.Set("XDG_DATA_HOME", m_folder.Path("data"));
    }

    std::string path() const { return m_folder.Path(); }
    std::string DataRoot() const { return m_folder.Path("data/OxlaDataApp"); }

private:
    oxla_testing::TempDir m_folder{"oxla_imsdk"};
    oxla_testing::ScopedEnvironment m_env;  // goes first: nothing points into a removed folder
};

// Entries of a folder, by name.
inline std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Everything the callbacks delivered, in order, as "<kind> <detail>" lines.
class Recorder {
public:
    // Notifies under the lock: a waiter that sees the event may destroy the recorder as soon
    // as it returns, and must not find the SDK's thread still inside notify_all.
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
    }
    // Waits until `count` events are recorded; false (a failure recorded, naming the events
    // seen so far) when the bound passes first.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return oxla_testing::WaitOn(
            m_changed, lock, [&] { return m_events.size() >= count; },
            std::to_string(count) + " recorded callback(s) (have: " + JoinedLocked() + ")",
            kWaitBound);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    std::string JoinedLocked() const {
        std::string joined;
        for (const auto& event : m_events) {
            joined += (joined.empty() ? "" : "; ") + event;
        }
        return joined;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<std::thread::id> m_threads;
};

inline std::string Describe(const nim::LoginRes& res) {
    return std::to_string(res.res_code) + " step " + std::to_string(res.login_step) +
           (res.relogin ? " relogin" : "");
}

// Signs in and waits for the final answer; returns "<code> step <step>" of each call.
inline std::vector<std::string> LoginAndWait(const std::string& app_key,
                                             const std::string& account,
                                             const std::string& token) {
    Recorder answers;
    oxla_testing::BoundedEvent final;
    const bool taken = nim::Client::Login(app_key, account, token, [&](const nim::LoginRes& res) {
        answers.Add(Describe(res));
        if (res.res_code != IMSDK_RES_SUCCESS || res.login_step == IMSDK_LOGIN_STEP_LOGIN) {
            final.Signal();
        }
    });
    EXPECT_TRUE(taken);
    EXPECT_TRUE(final.WaitFor(1, "the final answer to the sign-in of " + account, kWaitBound));
    return answers.Events();
}

// The stand-in's IM endpoint and a started SDK (manual clock, 1000 ms first back-off) whose
// lasting callbacks record into `events`.
class SdkWithEndpoint : public ::testing::Test {
protected:
    static constexpr int64_t kBackoffMs = 1000;

    void SetUp() override {
        UseManualClockForTesting();
        std::string error;
        ASSERT_TRUE(m_endpoint.Start(&error)) << error;
        nim::SDKConfig config;
        config.im_endpoint = m_endpoint.Address();
        config.relogin_backoff_ms = kBackoffMs;
        ConfigureSdk(&config);
        ASSERT_TRUE(nim::Client::Init("", "OxlaDataApp", "", config));
        nim::Client::RegReloginCb(
            [this](const nim::LoginRes& res) { events.Add("relogin " + Describe(res)); });
        nim::Client::RegKickoutCb([this](const nim::KickoutRes& res) {
            events.Add("kickout type " + std::to_string(res.client_type) + " reason " +
                       std::to_string(res.kick_reason));
        });
        nim::Client::RegDisconnectCb([this] { events.Add("disconnect"); });
    }
    void TearDown() override { nim::Client::Cleanup2(); }
    virtual void ConfigureSdk(nim::SDKConfig*) {}

    // Signs in and waits for the final answer; returns "<code> step <step>" of each call.
    std::vector<std::string> Login(const std::string& app_key, const std::string& account,
                                   const std::string& token) {
        return LoginAndWait(app_key, account, token);
    }
    std::vector<std::string> SignIn() {
        return Login(oxla_standin::kDefaultImAppKey, oxla_standin::kDefaultImAccount,
                     oxla_standin::kDefaultImToken);
    }

    TempHome m_home;
    oxla_standin::ImEndpoint m_endpoint;
    Recorder events;
};

}  // namespace imsdk::test
