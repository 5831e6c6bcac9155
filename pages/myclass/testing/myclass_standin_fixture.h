// Test-only: the my-classes page against the stand-in on 127.0.0.1 through the real HTTP tools
// library. The page runs on a UI thread whose window takes the result messages; each result is
// handed back to the page on that thread, as the class window's dispatcher does.
#pragma once

#include <memory>
#include <string>

#include "pages/myclass/myclass_page.h"
#include "myclass_page_test_support.h"
#include "pages/tab_pages/testing/page_standin_test.h"
#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_classroom.h"
#include "tools/standin/standin_server.h"

namespace myclass_test {

class MyClassPageStandinTest : public page_testing::PageStandinTest {
protected:
    // Starts the stand-in with the classroom routes (and whatever routes the test installed
    // before) and makes the page on the UI thread; its requests carry `ticket`.
    void StartPage(std::string ticket) {
        ResetPlainHttpWarningForTesting();  // each test may look for the warning
        oxla_standin::InstallClassroomRoutes(m_standin);
        ASSERT_NO_FATAL_FAILURE(StartStandin());
        const MyClassAddresses addresses{m_standin.ServiceAddress("ucApiDomain"),
                                         m_standin.ServiceAddress("mineDomain"), "", "", ""};
        m_ui->Run([&] {
            m_poster = std::make_unique<HttpClassRequestPoster>(
                m_ui->Window(), [ticket] { return ticket; });
            m_page = std::make_unique<MyClassPage>(m_host, *m_poster, addresses);
        });
    }
    void TearDown() override {
        StopAll([&] { m_page.reset(); });  // completions under way end before the page goes
    }
    // Waits for results up to `count` and hands each new one to the page on its thread.
    void Deliver(size_t count) {
        DeliverEach(count, [&](requests_test::ReceivedResult& result) {
            EXPECT_TRUE(m_page->HandleResult(*result.message));
        });
    }

    RecordingHost m_host;  // touched on the UI thread only while it runs
    std::unique_ptr<HttpClassRequestPoster> m_poster;
    std::unique_ptr<MyClassPage> m_page;
};

}  // namespace myclass_test
