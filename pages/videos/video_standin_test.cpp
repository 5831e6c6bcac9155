// The video-course page against the stand-in service on 127.0.0.1, through the real HTTP tools
// library and the IM SDK's resource download: the page runs on a UI thread whose window takes
// the result messages, and each result is handed back to the page on that thread, as the class
// window's dispatcher does. Covers land in the SDK's picture folder and are checked with the
// file program.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "imsdk/nim_cpp.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "pages/tab_pages/testing/page_standin_test.h"
#include "app/request_signing.h"
#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_classroom.h"
#include "tools/standin/standin_server.h"
#include "tools/standin/standin_videos.h"
#include "app/string_cipher.h"
#include "pages/videos/testing/video_page_test_support.h"
#include "video_window.h"

namespace {

using oxla_standin::RecordedRequest;
using videos_test::RecordingHost;

constexpr char kTicket[] = "TICKET-v1d";

using oxla_testing::FileType;

// The SDK's fetcher, counting the completions that have handed their result on.
class CountingFetcher : public CoverFetcher {
public:
    bool Fetch(const std::string& url, Done done) override {
        return m_sdk.Fetch(url, [this, done = std::move(done)](int code, const std::string& p) {
            done(code, p);
            ended.Signal();
        });
    }
    oxla_testing::BoundedEvent ended;

private:
    SdkCoverFetcher m_sdk;
};

class VideoStandinTest : public page_testing::PageStandinTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(nim::Client::Init("", m_data.Path("sdk"), "", nim::SDKConfig{}));
        oxla_standin::InstallClassroomRoutes(m_standin);
        oxla_standin::InstallVideoCourseRoutes(m_standin);
        ASSERT_NO_FATAL_FAILURE(StartStandin());
        VideoAddresses addresses{
            m_standin.ServiceAddress("ucApiDomain"), m_standin.ServiceAddress("mineDomain"),
            m_standin.ServiceAddress("liveDomain"), m_standin.ServiceAddress("tupianDomain")};
        m_ui->Run([&] {
            m_poster =
                std::make_unique<HttpClassRequestPoster>(m_ui->Window(), [] { return kTicket; });
            m_page = std::make_unique<VideoPage>(m_host, *m_poster, m_fetcher, addresses,
                                                 [this] { return m_data.Path("sdk") + "/res/"; });
        });
    }
    void TearDown() override {
        m_tools.Stop();  // completions under way end before the page goes
        nim::Client::Cleanup2();
        if (m_ui)
            m_ui->Run([&] { m_page.reset(); });
        m_ui.reset();
    }

    // Waits for results up to `count` and hands each new one to the page on its thread.
    void Deliver(size_t count) {
        DeliverEach(count, [&](requests_test::ReceivedResult& result) {
            EXPECT_TRUE(m_page->HandleResult(*result.message));
        });
    }
    // The latest request to the user API (cover fetches interleave with them).
    RecordedRequest LastApiRequest() {
        const std::vector<RecordedRequest> all = m_standin.Requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->path.rfind("/uc-api/", 0) == 0)
                return *it;
        }
        ADD_FAILURE() << "no user API request";
        return {};
    }
    // Selects course type `index` and answers it.
    void SelectType(int index) {
        m_ui->Run([&] {
            m_host.courseType = index;
            m_page->OnCourseTypeSelected();
        });
        Deliver(m_delivered + 1);
    }

    oxla_testing::TempDir m_data{"oxla_video_standin"};
    RecordingHost m_host;  // touched on the UI thread only while it runs
    CountingFetcher m_fetcher;
    std::unique_ptr<HttpClassRequestPoster> m_poster;
    std::unique_ptr<VideoPage> m_page;
};

// Regression: the client's video page is made without a ticket of its own; its requests went
// with an empty "d_t" cookie, the service refused them and the tab stayed empty.
TEST_F(VideoStandinTest, PosterWithoutATicketUsesTheInstalledTicketSource) {
    SetTicketSource([] { return std::string("TICKET-source"); });
    struct Reset {
        ~Reset() { SetTicketSource({}); }
    } reset;
    m_ui->Run([&] {
        m_poster = std::make_unique<HttpClassRequestPoster>(m_ui->Window(), nullptr);
        m_page = std::make_unique<VideoPage>(m_host, *m_poster, m_fetcher,
                                             VideoAddresses{m_standin.ServiceAddress("ucApiDomain"),
                                                            "", "", ""},
                                             [this] { return m_data.Path("sdk") + "/res/"; });
        m_page->InitVideoUI();
    });
    EXPECT_EQ(Request(0).Cookie("d_t"), "TICKET-source");
    Deliver(1);
    EXPECT_EQ(Request(1).path, "/uc-api/user/course/list");
    EXPECT_EQ(Request(1).Cookie("d_t"), "TICKET-source");
}

TEST_F(VideoStandinTest, FirstClassCoursesAndTheirCoversArriveThroughTheService) {
    m_ui->Run([&] { m_page->InitVideoUI(); });
    const RecordedRequest list = Request(0);
    EXPECT_EQ(list.path, "/uc-api/user/classStudent/list");
    EXPECT_EQ(list.body, R"({"clientType":1,"courseType":null})");
    EXPECT_EQ(list.Cookie("d_t"), kTicket);
    Deliver(1);

    const std::string cs = COxlaCryptDes::EncryptWithClientKey("3001");
    const RecordedRequest courses = Request(1);
    EXPECT_EQ(courses.method, "POST");
    EXPECT_EQ(courses.path, "/uc-api/user/course/list");
    EXPECT_EQ(courses.query, "skuId=77&type=3");
    EXPECT_EQ(courses.Header("cs"), cs);
    EXPECT_EQ(courses.Header("Content-Type"), "application/json");
    EXPECT_EQ(courses.Cookie("d_t"), kTicket);
    EXPECT_EQ(courses.body, "");
    Deliver(2);
    m_ui->Run([&] {
        ASSERT_EQ(m_host.tiles.size(), 3u);
        EXPECT_EQ(m_host.tiles[0].view.progressText, "学习了3/12课程小节");
        EXPECT_TRUE(m_host.controls["var_video_list"].visible);
    });

    // The covers: two pictures and one the picture server lacks.
    ASSERT_TRUE(m_fetcher.ended.WaitFor(3, "three cover fetches"));
    m_ui->Run([&] { EXPECT_EQ(m_host.RunOwnerTasks(), 3u); });
    const std::string base = m_standin.ServiceAddress("tupianDomain");
    const std::string cover701 =
        m_data.Path("sdk") + "/res/" + GetStringMd5(base + "/group1/cover/701.png");
    m_ui->Run([&] {
        ASSERT_EQ(m_host.covers.size(), 2u);
        EXPECT_EQ(std::get<2>(m_host.covers[0]), std::this_thread::get_id());
        EXPECT_EQ(m_host.tiles[0].view.coverImage, cover701);
        EXPECT_EQ(m_host.tiles[2].view.coverImage, kDefaultCoverImage);
    });
    EXPECT_EQ(FileType(cover701).rfind("PNG image data, 2 x 2", 0), 0u) << FileType(cover701);
    bool askedFor701 = false;
    for (const RecordedRequest& r : m_standin.Requests()) {
        askedFor701 = askedFor701 || r.target == "/tupian/group1/cover/701.png";
    }
    EXPECT_TRUE(askedFor701);

    // A later selection of the same list finds the covers in the cache.
    m_ui->Run([&] { m_page->InitVideoUI(); });
    Deliver(3);
    m_ui->Run([&] { EXPECT_EQ(m_host.tiles[0].view.coverImage, cover701); });
    EXPECT_TRUE(m_fetcher.ended.WaitFor(4, "the missing cover's second fetch"));
}

TEST_F(VideoStandinTest, EachCourseTypeAndServiceCodeReachesItsState) {
    m_ui->Run([&] { m_page->InitVideoUI(); });
    Deliver(1);
    Deliver(2);
    const std::string cs = COxlaCryptDes::EncryptWithClientKey("3001");
    const struct {
        int index;
        const char* path;
        const char* query;
        size_t tiles;
        const char* emptyText;
    } types[] = {
        {1, "/uc-api/user/course/findCourseRecentlyWatched", "skuId=77", 1, ""},
        {2, "/uc-api/user/course/findCourse", "skuId=77&type=2", 0, "该班级暂无专属视频课程哦"},
        {3, "/uc-api/user/course/findCourse", "skuId=77&type=1", 1, ""},
        {4, "/uc-api/user/course/findCourse", "skuId=77&type=0", 1, ""},
        {0, "/uc-api/user/course/list", "skuId=77&type=3", 3, ""},
    };
    for (const auto& t : types) {
        SCOPED_TRACE(t.index);
        SelectType(t.index);
        const RecordedRequest request = LastApiRequest();
        EXPECT_EQ(request.path, t.path);
        EXPECT_EQ(request.query, t.query);
        EXPECT_EQ(request.Header("cs"), cs);
        m_ui->Run([&] {
            EXPECT_EQ(m_host.tiles.size(), t.tiles);
            EXPECT_EQ(m_host.controls["ver_no_video_course"].visible, t.tiles == 0);
            if (t.tiles == 0) {
                EXPECT_EQ(m_host.controls["lab_no_video_course"].text, t.emptyText);
            }
        });
    }

    const struct {
        int64_t sku;
        const char* panel;
        const char* text;
    } codes[] = {
        {1507, "ver_no_video_course", "亲爱的学员,您的课程已到期"},
        {1508, "ver_no_video_course", "亲爱的学员，您已经休学"},
        {1511, "ver_video_info", "该课程的考试保障未签署"},
        {1512, "ver_video_info", "该课程的课程协议未签署"},
    };
    for (const auto& c : codes) {
        SCOPED_TRACE(c.sku);
        ClassInfo info;
        info.classStudentId = 9000 + c.sku;
        info.skuId = c.sku;
        info.cs = COxlaCryptDes::EncryptWithClientKey(std::to_string(info.classStudentId));
        m_ui->Run([&] { m_page->LoadVideosBySku(info); });
        Deliver(m_delivered + 1);
        m_ui->Run([&] {
            EXPECT_TRUE(m_host.controls[c.panel].visible);
            const std::string label = std::string(c.panel) == "ver_video_info"
                                          ? "lab_video_info_content"
                                          : "lab_no_video_course";
            EXPECT_EQ(m_host.controls[label].text, c.text);
            if (std::string(c.panel) == "ver_video_info") {
                EXPECT_EQ(
                    m_host.controls["btn_video_info_action"].userData,
                    m_standin.ServiceAddress("mineDomain") + "details?cs=" + info.cs + "#/serve");
            }
        });
    }
}

TEST_F(VideoStandinTest, OnlyTheLastSelectedListFillsTheGrid) {
    m_ui->Run([&] { m_page->InitVideoUI(); });
    Deliver(1);
    Deliver(2);
    // Three selections in a row: whatever order the replies come back in, only the VIP list
    // (selected last) is shown, once.
    m_ui->Run([&] {
        for (int index : {0, 4, 3}) {
            m_host.courseType = index;
            m_page->OnCourseTypeSelected();
        }
    });
    Deliver(5);
    m_ui->Run([&] {
        ASSERT_EQ(m_host.tiles.size(), 1u);
        EXPECT_EQ(m_host.tiles[0].course.id, 701);
        EXPECT_TRUE(m_host.controls["var_video_list"].visible);
    });
}

}  // namespace
