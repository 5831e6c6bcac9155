// The messages page against the stand-in service on 127.0.0.1, through the real HTTP tools
// library: the page runs on a UI thread whose window takes the result messages, and each
// result is handed back to the page on that thread, as the class window's dispatcher does.
#include <gtest/gtest.h>

#include <memory>

#include "notes_page.h"
#include "notes_poster.h"
#include "pages/tab_pages/testing/page_standin_test.h"
#include "app/testing/requests_test_support.h"
#include "tools/standin/standin_notes.h"
#include "tools/standin/standin_server.h"

namespace {

using oxla_standin::RecordedRequest;

constexpr char kTicket[] = "TICKET-n0tes";

// The page's controls reduced to what the road checks.
struct RecordingHost : NotesPageHost {
    void ClearNoteItems() override { items.clear(); }
    void AddNoteItem(size_t, const NoteInfo& note, NoteKind) override { items.push_back(note); }
    void HideNoteDot(size_t index) override { hidden.push_back(index); }
    int PagerPageCount() const override { return pager.pageCount; }
    void ApplyPager(const PagerPlan& plan) override { pager = plan; }
    int PagerSelectedPage() const override { return pager.select; }
    void ShowTab(int page) override { tab = page; }
    int CurrentTab() const override { return tab; }
    void ShowListError(const std::string& text, bool, NoteKind) override { error = text; }
    void SetBadge(NoteKind kind, const BadgeState& state) override {
        (kind == kNoteKindClass ? classBadge : systemBadge) = state;
    }
    int BadgeCount(NoteKind kind) const override {
        return (kind == kNoteKindClass ? classBadge : systemBadge).count;
    }
    bool IsClassOptionSelected() const override { return true; }
    void LoadNoteHtml(const std::wstring& text) override { html = text; }

    std::vector<NoteInfo> items;
    std::vector<size_t> hidden;
    PagerPlan pager;
    int tab = 0;
    std::string error;
    BadgeState classBadge;
    BadgeState systemBadge;
    std::wstring html;
};

class NotesStandinTest : public page_testing::PageStandinTest {
protected:
    void SetUp() override {
        oxla_standin::InstallNotesRoutes(m_standin);
        ASSERT_NO_FATAL_FAILURE(StartStandin());
        const std::string ucApi = m_standin.ServiceAddress("ucApiDomain");
        m_ui->Run([&] {
            m_poster = std::make_unique<HttpNotesRequestPoster>(m_ui->Window(),
                                                                [this] { return m_ticket; });
            m_page = std::make_unique<NotesPage>(m_host, *m_poster, ucApi);
        });
    }
    void TearDown() override {
        StopAll([&] { m_page.reset(); });
    }
    // Waits for results up to `count` and hands each new one to the page on its thread.
    void Deliver(size_t count) {
        DeliverEach(count, [&](const requests_test::ReceivedResult& result) {
            const std::string& name = result.name;
            const std::string& data = result.data;
            if (name == kResultClassMsgList) m_page->OnClassMsgListReply(data);
            else if (name == kResultSystemMsgList) m_page->OnSystemMsgListReply(data);
            else if (name == kResultNoReadCount) m_page->OnNoReadCountReply(data);
            else if (name == kResultSetReadSign) m_page->OnSetReadSignReply(data);
            else ADD_FAILURE() << name;
        });
    }

    RecordingHost m_host;  // touched on the UI thread only while it runs
    std::unique_ptr<HttpNotesRequestPoster> m_poster;
    std::unique_ptr<NotesPage> m_page;
    std::string m_ticket = kTicket;  // read on the UI thread when a request is made
};

TEST_F(NotesStandinTest, CountsListAndMarkReadAgainstTheService) {
    m_ui->Run([&] {
        m_page->LoadNoReadNotesCount();
        m_page->LoadClassMsgList(1);
    });
    Deliver(2);
    for (size_t i = 0; i < 2; ++i) {
        const RecordedRequest request = Request(i);
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.body, "");
        EXPECT_EQ(request.Cookie("d_t"), kTicket);
        EXPECT_EQ(request.Header("Content-Type"), "application/json");
        EXPECT_EQ(request.Header("charset"), "utf-8");
    }
    // 23 class messages, every third read: 16 unread.
    m_ui->Run([&] {
        EXPECT_EQ(m_host.classBadge.count, 16);
        EXPECT_EQ(m_host.systemBadge.count, 2);
        ASSERT_EQ(m_host.items.size(), 10u);
        EXPECT_EQ(m_host.items[0].id, 1000);
        EXPECT_EQ(m_host.items[0].title, "Class notice 1");
        EXPECT_TRUE(m_host.pager.visible);
        EXPECT_EQ(m_host.pager.pageCount, 3);
        EXPECT_EQ(m_host.pager.select, 1);
        m_page->OpenNote(0);
        m_page->OpenNote(0);  // once only
        EXPECT_EQ(m_host.classBadge.count, 15);
        EXPECT_NE(m_host.html.find(L"Class notice 1"), std::wstring::npos);
    });
    Deliver(3);
    const RecordedRequest read = Request(2);
    EXPECT_EQ(read.path, "/uc-api/message/read");
    EXPECT_EQ(read.query, "id=1000&type=1");
    EXPECT_EQ(read.Cookie("d_t"), kTicket);

    // The service now counts one less, and the last page holds the remaining three.
    m_ui->Run([&] {
        m_page->LoadNoReadNotesCount();
        m_page->LoadClassMsgList(3);
    });
    Deliver(5);
    Request(4);
    bool askedPageThree = false;
    for (const RecordedRequest& request : m_standin.Requests())
        askedPageThree |= request.path == "/uc-api/message/getClassMsg" &&
                          request.query == "page=3&size=10";
    EXPECT_TRUE(askedPageThree);
    m_ui->Run([&] {
        EXPECT_EQ(m_host.classBadge.count, 15);
        EXPECT_EQ(m_host.items.size(), 3u);
        EXPECT_EQ(m_host.pager.select, 3);
    });
    EXPECT_EQ(m_standin.Requests().size(), 5u);
}

TEST_F(NotesStandinTest, SignedOutRequestsAreRefusedAndShowTheRetry) {
    m_ui->Run([&] {
        m_ticket.clear();
        m_page->LoadNoReadNotesCount();
        m_page->LoadSystemMsgList(1);
    });
    Deliver(2);
    EXPECT_EQ(Request(1).Cookie("d_t"), "");
    m_ui->Run([&] {
        EXPECT_EQ(m_host.tab, 2);
        EXPECT_EQ(m_host.error, "获取系统消息失败,点击重试");
        EXPECT_TRUE(m_host.items.empty());
        EXPECT_FALSE(m_host.classBadge.visible);
        EXPECT_FALSE(m_host.systemBadge.visible);
    });
}

}  // namespace
