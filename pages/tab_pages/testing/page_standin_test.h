// The frame of a page's test against the stand-in on 127.0.0.1 through the HTTP tools library:
// the library, the stand-in with the routes a test installs, and the UI thread the page logic
// lives on, whose window takes the result messages.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_server.h"

namespace page_testing {

class PageStandinTest : public ::testing::Test {
protected:
    // Starts the stand-in (routes installed beforehand) and the UI thread. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void StartStandin() {
        ASSERT_TRUE(m_tools.Loaded());
        std::string error;
        ASSERT_TRUE(m_standin.Start(&error)) << error;
        m_ui = std::make_unique<requests_test::UiThread>();
    }
    // Ends the completions under way first, then runs `drop` (the page objects going) on the
    // UI thread, then ends the thread.
    void StopAll(const std::function<void()>& drop) {
        m_tools.Stop();
        if (m_ui) m_ui->Run(drop);
        m_ui.reset();
    }
    // Waits for results up to `count` and hands each one not handed yet to `handle` on the UI
    // thread.
    void DeliverEach(size_t count,
                     const std::function<void(requests_test::ReceivedResult&)>& handle) {
        const auto results = m_ui->WaitForResults(count);
        for (; m_delivered < results.size(); ++m_delivered) {
            requests_test::ReceivedResult* result = results[m_delivered];
            m_ui->Run([&] { handle(*result); });
        }
    }
    // The stand-in's request `index`, once it has come.
    oxla_standin::RecordedRequest Request(size_t index) {
        EXPECT_TRUE(m_standin.WaitForRequests(index + 1, oxla_testing::kDefaultWaitBound));
        return m_standin.Requests().at(index);
    }

    requests_test::LoadedHttpTools m_tools;
    oxla_standin::StandinServer m_standin{oxla_standin::StandinOptions{}};
    std::unique_ptr<requests_test::UiThread> m_ui;
    size_t m_delivered = 0;
};

}  // namespace page_testing
