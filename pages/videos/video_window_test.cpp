// The video-course page's control in a kit window built from the client's skin: the page
// logic's records land on the skin's controls (panels, label, course-type box, tiles with
// their covers, the sku menu), clicks reach the page, and a cover fetched on another thread is
// put on its tiles only by the UI thread. Requests are answered by hand; the test thread is
// the UI thread.
#include <gtest/gtest.h>

#include <thread>

#include "oxla_testing/temp_dir.h"
#include "pages/tab_pages/testing/page_test_window.h"
#include "app/request_signing.h"
#include "uikit/list.h"
#include "uikit/menu.h"
#include "uikit/testing/driver.h"
#include "pages/videos/testing/video_page_test_support.h"
#include "video_window.h"

namespace {

namespace drv = uikit::testing;
using myclass_test::RecordingPoster;
using myclass_test::ResultOf;
using videos_test::ManualCoverFetcher;

class ClassWindow : public page_testing::PageTestWindow<CMyVideoUI> {
public:
    ClassWindow() : PageTestWindow(L"MyVideoTestWnd", L"MyVideoUI", L"ui_video") {}
    CMyVideoUI::Deps deps;

protected:
    CMyVideoUI* MakePage() override { return new CMyVideoUI(GetHWND(), &GetPaintManager(), deps); }
};

std::string ClassJson(int id) {
    return R"({"classStudentId":)" + std::to_string(id) + R"(,"skuId":)" +
           std::to_string(id + 100) + R"(,"classNo":"N)" + std::to_string(id) +
           R"(","classTypeTitle":"Title"})";
}

class MyVideoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.deps.poster = &m_poster;
        m_window.deps.covers = &m_fetcher;
        m_window.deps.addresses = {"U/", "M/", "L/", "http://pic"};
        m_window.deps.coverFolder = [this] { return m_covers.Path() + "/res/"; };
        m_window.deps.openPage = [this](const std::string& url) { m_opened.push_back(url); };
        m_window.deps.notice = [this](const std::string& text) { m_notices.push_back(text); };
        ASSERT_TRUE(m_window.Open(100, 50));
        drv::Pump();
    }
    void TearDown() override { m_window.Close(); }
    void Answer(const std::string& reply) {
        auto message = ResultOf(m_poster.posted.back(), reply);
        EXPECT_TRUE(m_window.page->Page().HandleResult(*message));
        drv::Pump();
    }
    uikit::CControlUI* Find(const wchar_t* name) { return m_window.Find(name); }
    uikit::CContainerUI* Grid() {
        return dynamic_cast<uikit::CContainerUI*>(Find(L"til_video_list"));
    }
    uikit::CControlUI* InTile(int index, const wchar_t* name) {
        return m_window.GetPaintManager().FindSubControlByName(Grid()->GetItemAt(index), name);
    }
    void LoadOneClass() {
        m_window.page->InitVideoUI();
        drv::Pump();
        Answer(R"({"code":200,"result":[)" + ClassJson(1) + "]}");
    }

    oxla_testing::TempDir m_covers{"oxla_video_window"};
    ClassWindow m_window;
    RecordingPoster m_poster;
    ManualCoverFetcher m_fetcher;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_notices;
};

TEST_F(MyVideoWindowTest, MainRoadFillsTheLabelTilesAndOpensACourse) {
    EXPECT_EQ(m_window.page->SelectedCourseType(), 0);
    auto* types = dynamic_cast<uikit::CComboUI*>(Find(L"com_video_course_type"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->GetCount(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(types->GetItemAt(i)->GetText(), UTF8ToUTF16(kCourseTypeItems[i]));
    }
    EXPECT_EQ(types->GetText(), L"全部课程");
    m_window.page->InitVideoUI();
    drv::Pump();
    EXPECT_TRUE(Find(L"ver_loading_video_list")->IsVisible());
    EXPECT_FALSE(Find(L"ver_video")->IsVisible());
    Answer(R"({"code":200,"result":[)" + ClassJson(1) + "]}");
    EXPECT_EQ(Find(L"lab_sku_name")->GetText(), L"Title N1");
    EXPECT_EQ(m_poster.posted.back().request.url, "U/user/course/list?skuId=101&type=3");

    Answer(R"({"code":200,"result":[
        {"id":7,"title":"Algebra","type":1,"partNum":12,"watchPartNum":3,"firstLectureId":70,
         "officialCoverUrl":"g//7.png"},
        {"id":8,"title":"Art","type":0,"partNum":2,"watchPartNum":0,"firstLectureId":80}]})");
    EXPECT_TRUE(Find(L"var_video_list")->IsVisible());
    ASSERT_EQ(Grid()->GetCount(), 2);
    EXPECT_EQ(InTile(0, L"lab_video_name")->GetText(), L"学习了3/12课程小节");
    EXPECT_EQ(InTile(0, L"con_video_img")->GetBkImage(), L"Class_VideoUI_Default_img.png");
    EXPECT_TRUE(InTile(0, L"con_video_type")->IsVisible());
    EXPECT_EQ(InTile(0, L"con_video_type")->GetBkImage(), L"Class_VideoUI_List_Item_vip.png");
    EXPECT_FALSE(InTile(1, L"con_video_type")->IsVisible());
    EXPECT_EQ(InTile(1, L"btn_video_item")->GetToolTip(), L"Art");
    // Tiles are 268 by 182 pixels, three to a row of the page's width.
    auto* tiles = dynamic_cast<uikit::CTileLayoutUI*>(Grid());
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(tiles->GetItemSize().cx, 268);
    EXPECT_EQ(tiles->GetItemSize().cy, 182);
    EXPECT_EQ(tiles->GetColumns(), 3);
    ASSERT_TRUE(drv::Click(InTile(1, L"btn_video_item")));
    EXPECT_EQ(m_opened, std::vector<std::string>{"L/video/play/8/80?appType=997"});

    // A new request removes the tiles; the old tags name nothing.
    const UINT_PTR oldTag = InTile(0, L"btn_video_item")->GetTag();
    ASSERT_TRUE(drv::Click(Find(L"btn_ref_sku")));
    EXPECT_EQ(Grid()->GetCount(), 0);
    EXPECT_EQ(m_window.page->CourseOfTileTag(oldTag), nullptr);
    EXPECT_TRUE(Find(L"ver_loading_gif_video")->IsVisible());
    EXPECT_TRUE(Find(L"nor_gif_refsku")->IsVisible());
}

TEST_F(MyVideoWindowTest, CourseTypeBoxAsksForItsListAndTheSigningButtonOpensItsAddress) {
    LoadOneClass();
    auto* types = dynamic_cast<uikit::CComboUI*>(Find(L"com_video_course_type"));
    ASSERT_NE(types, nullptr);
    types->SelectItem(3, false, true);
    drv::Pump();
    const myclass_test::PostedRequest& vip = m_poster.posted.back();
    EXPECT_EQ(vip.request.url, "U/user/course/findCourse?skuId=101&type=1");
    const std::string cs = *vip.request.cs;
    Answer(R"({"code":1001511})");
    EXPECT_TRUE(Find(L"ver_video_info")->IsVisible());
    EXPECT_EQ(Find(L"lab_video_info_content")->GetText(), L"该课程的考试保障未签署");
    EXPECT_EQ(Find(L"lab_video_info_content")->GetPadding().bottom, 10);
    EXPECT_FALSE(Find(L"lab_video_info_content_2")->IsVisible());
    ASSERT_TRUE(drv::Click(Find(L"btn_video_info_action")));
    EXPECT_EQ(m_opened, std::vector<std::string>{"M/details?cs=" + cs + "#/serve"});

    types->SelectItem(4, false, true);
    drv::Pump();
    Answer(R"({"code":200,"result":[]})");
    EXPECT_TRUE(Find(L"ver_no_video_course")->IsVisible());
    EXPECT_EQ(Find(L"lab_no_video_course")->GetText(), L"该班级暂无免费视频课程哦");
}

TEST_F(MyVideoWindowTest, AFetchedCoverReachesItsTilesOnlyThroughTheUiThread) {
    LoadOneClass();
    Answer(R"({"code":200,"result":[{"id":7,"officialCoverUrl":"a.png"},
                                    {"id":7,"officialCoverUrl":"a.png"}]})");
    ASSERT_EQ(m_fetcher.fetches.size(), 2u);
    EXPECT_EQ(m_fetcher.fetches[0].url, "http://pic/a.png");
    const std::string path = m_covers.Path() + "/res/" + GetStringMd5("http://pic/a.png");
    ASSERT_TRUE(oxla_testing::WriteFile(path, "png"));

    std::thread sdk([&] { m_fetcher.fetches[0].done(200, path); });
    sdk.join();
    EXPECT_EQ(InTile(0, L"con_video_img")->GetBkImage(), L"Class_VideoUI_Default_img.png");
    ASSERT_TRUE(drv::PumpAdvancingClockUntil(
        [&] {
            return InTile(1, L"con_video_img")->GetBkImage() != L"Class_VideoUI_Default_img.png";
        },
        1000));
    const std::wstring wide = UTF8ToUTF16(path);
    EXPECT_EQ(InTile(0, L"con_video_img")->GetBkImage(), wide);
    EXPECT_EQ(InTile(1, L"con_video_img")->GetBkImage(), wide);

    // The same course again: the cached file is used at once, nothing is fetched.
    ASSERT_TRUE(drv::Click(Find(L"btn_ref_sku")));
    Answer(R"({"code":200,"result":[{"id":7,"officialCoverUrl":"a.png"}]})");
    EXPECT_EQ(m_fetcher.fetches.size(), 2u);
    EXPECT_EQ(InTile(0, L"con_video_img")->GetBkImage(), wide);
}

TEST_F(MyVideoWindowTest, SkuMenuOpensUnderItsButtonAndIsCutAt402Pixels) {
    m_window.page->Page().OnMoreSkuClicked();
    drv::Pump();
    std::string classes;
    for (int i = 1; i <= 10; ++i)
        classes += (i == 1 ? "" : ",") + ClassJson(i);
    Answer(R"({"code":200,"result":[)" + classes + "]}");
    uikit::CMenuWnd* menu = uikit::CMenuWnd::GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->GetMenuUI()->GetCount(), 10);
    RECT rect{};
    GetWindowRect(menu->GetHWND(), &rect);
    EXPECT_EQ(rect.bottom - rect.top, 400);  // ten items fit
    EXPECT_EQ(rect.right - rect.left, 380);
    RECT page = m_window.page->GetPos();
    const RECT more = Find(L"btn_more_sku")->GetPos();
    EXPECT_EQ(rect.left, 100 + page.right - 380);
    EXPECT_EQ(rect.top, 50 + more.bottom);
    uikit::CControlUI* item = menu->GetMenuUI()->GetItemAt(9);
    EXPECT_EQ(item->GetName(), L"sku_name_menu");
    EXPECT_EQ(item->GetText(), L"Title N10");
    EXPECT_EQ(item->GetUserData(), L"10");
    const ClassInfo* picked = m_window.page->ClassOfSkuMenuTag(item->GetTag());
    ASSERT_NE(picked, nullptr);
    EXPECT_EQ(picked->skuId, 110);

    classes += "," + ClassJson(11);
    m_window.page->Page().LoadMoreVideoClass();
    Answer(R"({"code":200,"result":[)" + classes + "]}");
    menu = uikit::CMenuWnd::GetOpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->GetMenuUI()->GetCount(), 11);
    GetWindowRect(menu->GetHWND(), &rect);
    EXPECT_EQ(rect.bottom - rect.top, 402);
    EXPECT_EQ(rect.top, 50 + more.bottom);
    EXPECT_TRUE(menu->GetMenuUI()->GetVerticalScrollBar() != nullptr);
}

}  // namespace
