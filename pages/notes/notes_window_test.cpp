// The messages page's control in a kit window built from the client's skin, over the real web
// engine: the lists and their pager, the badges and mark-read, the message's HTML in the view
// and where its links go, late replies of a list no longer shown. Requests are recorded and
// answered by hand; the test thread is the UI thread.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <json/json.h>

#include <string>
#include <vector>

#include "oxla_testing/display_for_process.h"
#include "notes_window.h"
#include "pages/tab_pages/testing/page_test_window.h"
#include "uikit/controls.h"
#include "uikit/list.h"
#include "uikit/render.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "win32/recording_launcher.h"
#include "win32/utf16.h"

namespace {

namespace drv = uikit::testing;

struct RecordingPoster : NotesRequestPoster {
    void Post(const NotesRequest& request) override { posted.push_back(request); }
    std::vector<NotesRequest> posted;
};

class ClassWindow : public page_testing::PageTestWindow<CMyNotesUI> {
public:
    ClassWindow() : PageTestWindow(L"NotesTestWnd", L"MyNotesUI", L"ui_notes") {}
    RecordingPoster* poster = nullptr;

protected:
    CMyNotesUI* MakePage() override {
        CMyNotesUI::Deps deps;
        deps.ucApi = "U/";
        deps.poster = poster;
        deps.enginePath =
            win32::Utf8ToUtf16Lenient(std::string(OXLA_WEB_ENGINE_DIR) + "/node.dll");
        return new CMyNotesUI(GetHWND(), &GetPaintManager(), deps);
    }
};

std::string Note(int id, const std::string& title, int readSign, const std::string& content,
                 long long date = 1700000000000) {
    Json::Value note(Json::objectValue);
    note["id"] = id;
    note["notice"] = title;
    note["readSign"] = readSign;
    note["content"] = content;
    note["date"] = Json::Int64(date);
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, note);
}

std::string List(int pageNum, int pages, int total, const std::vector<std::string>& notes) {
    std::string list;
    for (const std::string& note : notes) list += (list.empty() ? "" : ",") + note;
    return "{\"code\":200,\"result\":{\"pageNum\":" + std::to_string(pageNum) +
           ",\"pages\":" + std::to_string(pages) + ",\"total\":" + std::to_string(total) +
           ",\"list\":[" + list + "]}}";
}

// A server on 127.0.0.1 that records the path of every request and answers 404.
class RecordingServer {
public:
    RecordingServer() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(m_fd, 16) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~RecordingServer() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    std::vector<std::string> Paths() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_paths;
    }

private:
    void Serve() {
        while (!m_stop) {
            pollfd waiting{m_fd, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0)
                continue;
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0)
                continue;
            pollfd readable{client, POLLIN, 0};
            char buffer[2048] = {};
            const ssize_t got =
                poll(&readable, 1, 2000) > 0 ? recv(client, buffer, sizeof(buffer) - 1, 0) : 0;
            const std::string request(buffer, got > 0 ? static_cast<size_t>(got) : 0);
            const size_t space = request.find(' ');
            const size_t end = request.find(' ', space + 1);
            if (space != std::string::npos && end != std::string::npos) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_paths.push_back(request.substr(space + 1, end - space - 1));
            }
            const char reply[] =
                "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(client, reply, sizeof(reply) - 1, MSG_NOSIGNAL);
            close(client);
        }
    }

    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_paths;  // guarded by m_mutex
};

const ::testing::Environment* const g_display =
    ::testing::AddGlobalTestEnvironment(new oxla_testing::DisplayForProcessEnvironment);

class NotesWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.poster = &m_poster;
        ASSERT_TRUE(m_window.Open());
        // The class window's calls when the messages tab becomes current the first time.
        CMyNotesUI* page = m_window.page;
        page->OnPageShow();
        page->LoadNoReadNotesCount();
        page->SelectClassMsgOption();
        page->LoadClassMsgList(1);
        drv::Pump();
        ASSERT_EQ(m_poster.posted.size(), 2u);
    }
    void TearDown() override { m_window.Close(); }
    // Answers the request at `index` as the class window's dispatcher would.
    void Answer(size_t index, const std::string& reply) {
        ASSERT_LT(index, m_poster.posted.size());
        const std::string name = m_poster.posted[index].name;
        CMyNotesUI* page = m_window.page;
        if (name == "loadClassMsgList") page->OnLoadClassMsgListHandle(reply);
        else if (name == "loadSystemMsgList") page->OnLoadSystemMsgListHandle(reply);
        else if (name == "loadNoReadNotesCount") page->OnLoadNoReadNotesCountHandle(reply);
        else if (name == "SetMsgReadSign") page->OnSetMsgReadSignHandle(reply);
        else ADD_FAILURE() << name;
        drv::Pump();
    }
    uikit::CControlUI* Find(const wchar_t* name) { return m_window.Find(name); }
    std::string Text(const wchar_t* name) {
        return win32::Utf16ToUtf8Lenient(Find(name)->GetText());
    }
    uikit::CListUI* NoteList() { return dynamic_cast<uikit::CListUI*>(Find(L"list_note")); }
    int Tab() {
        return dynamic_cast<uikit::CTabLayoutUI*>(Find(L"tab_note_list_or_content"))->GetCurSel();
    }
    oxla_ui::ClistFootBarUI* Pager() {
        return dynamic_cast<oxla_ui::ClistFootBarUI*>(Find(L"hor_list_foot_bar"));
    }
    uikit::CControlUI* ItemPart(int item, const wchar_t* name) {
        return m_window.GetPaintManager().FindSubControlByName(NoteList()->GetItemAt(item), name);
    }
    oxla_ui::CWkeWebkitUI* Web() {
        return dynamic_cast<oxla_ui::CWkeWebkitUI*>(Find(L"web_notice_content"));
    }
    // Pixels of the message view near the colour (RGB) within the rectangle (view coordinates).
    int ViewPixelsNear(RECT area, DWORD rgb) {
        HDC dc = oxla_ui::WkeApi().wkeGetViewDC(Web()->GetWebView());
        int count = 0;
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                const DWORD p = uikit::GetPixelARGB(dc, x, y);
                if (std::abs(static_cast<int>((p >> 16) & 0xFF) -
                             static_cast<int>((rgb >> 16) & 0xFF)) < 40 &&
                    std::abs(static_cast<int>((p >> 8) & 0xFF) -
                             static_cast<int>((rgb >> 8) & 0xFF)) < 40 &&
                    std::abs(static_cast<int>(p & 0xFF) - static_cast<int>(rgb & 0xFF)) < 40)
                    ++count;
            }
        }
        return count;
    }
    std::string PagerLabels() {
        std::string out;
        for (uikit::COptionUI* option : Pager()->PageOptions()) {
            std::string text = win32::Utf16ToUtf8Lenient(option->GetText());
            if (option == Pager()->m_pSelectedOption) text = "[" + text + "]";
            out += (out.empty() ? "" : " ") + text;
        }
        return out;
    }

    RecordingPoster m_poster;
    ClassWindow m_window;
};

TEST_F(NotesWindowTest, PagerFollowsThePagesOfEachReply) {
    EXPECT_EQ(m_poster.posted[1].url, "U/message/getClassMsg?page=1&size=10");
    // One page: every message listed, no pager.
    Answer(1, List(1, 1, 3, {Note(1, "a", 1, "x"), Note(2, "b", 1, "y"), Note(3, "c", 0, "z")}));
    EXPECT_EQ(NoteList()->GetCount(), 3);
    EXPECT_FALSE(Pager()->IsVisible());
    EXPECT_EQ(Tab(), 0);

    // Five pages: five page buttons, page 1 selected, nothing more asked.
    m_window.page->LoadClassMsgList(1);
    Answer(2, List(1, 5, 47, {Note(11, "a", 1, "x")}));
    EXPECT_TRUE(Pager()->IsVisible());
    EXPECT_EQ(PagerLabels(), "[1] 2 3 4 5");
    EXPECT_EQ(m_poster.posted.size(), 3u);

    // A page button asks for its page; the reply selects it without asking again.
    ASSERT_TRUE(drv::Click(Pager()->PageOptions()[2]));
    ASSERT_EQ(m_poster.posted.size(), 4u);
    EXPECT_EQ(m_poster.posted[3].url, "U/message/getClassMsg?page=3&size=10");
    EXPECT_EQ(NoteList()->GetCount(), 0);  // emptied while the page loads
    Answer(3, List(3, 5, 47, {Note(31, "p3", 1, "x")}));
    EXPECT_EQ(PagerLabels(), "1 2 [3] 4 5");
    EXPECT_EQ(m_poster.posted.size(), 4u);

    // No message at all: the error page says so, without the retry button.
    m_window.page->LoadClassMsgList(1);
    Answer(4, List(1, 0, 0, {}));
    EXPECT_EQ(Tab(), 2);
    EXPECT_EQ(Text(L"lab_msg_list_error"), "暂时没有班级消息");
    EXPECT_FALSE(Find(L"btn_msg_list_retry")->IsVisible());
    EXPECT_FALSE(Pager()->IsVisible());
}

TEST_F(NotesWindowTest, OpeningAnUnreadMessageMarksItOnceAndShowsItsHtml) {
    win32::ScopedRecordingLauncher launcher;
    Answer(0, R"({"code":200,"result":{"classMsgCount":1,"sysMsgCount":4}})");
    EXPECT_TRUE(Find(L"lab_note_class_count")->IsVisible());
    EXPECT_EQ(Text(L"lab_note_class_count"), "1");
    EXPECT_EQ(Text(L"lab_note_system_count"), "4");
    // A red block, a web link and a file link where the test clicks (view coordinates).
    const std::string place = "position:absolute;left:10px;width:120px;height:30px;display:block";
    const std::string html =
        "<body style=\"margin:0\"><div style=\"height:40px;background:#d00000\">Hello class</div>"
        "<a href=\"https://example.test/more\" style=\"" + place + ";top:60px\">more</a>"
        "<a href=\"file:///etc/passwd\" style=\"" + place + ";top:110px\">file</a></body>";
    Answer(1, List(1, 1, 2, {Note(77, "Unread", 0, html, 0), Note(78, "Empty", 0, "")}));
    ASSERT_EQ(NoteList()->GetCount(), 2);
    EXPECT_TRUE(ItemPart(0, L"con_note_type_point")->IsVisible());
    EXPECT_EQ(win32::Utf16ToUtf8Lenient(ItemPart(0, L"lab_note_time")->GetText()), "时间有误");
    EXPECT_EQ(win32::Utf16ToUtf8Lenient(ItemPart(0, L"lab_note_class")->GetText()), "Unread");

    ASSERT_TRUE(NoteList()->GetItemAt(0)->Activate());  // a double click
    ASSERT_EQ(m_poster.posted.size(), 3u);
    EXPECT_EQ(m_poster.posted[2].url, "U/message/read?id=77&type=1");
    EXPECT_FALSE(ItemPart(0, L"con_note_type_point")->IsVisible());
    EXPECT_FALSE(Find(L"lab_note_class_count")->IsVisible());
    EXPECT_EQ(Find(L"lab_note_class_count")->GetTag(), 0u);
    EXPECT_EQ(Tab(), 1);
    drv::Paint(m_window.GetHWND());  // lays the content page out: the view takes its size
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return ViewPixelsNear(RECT{0, 0, 100, 40}, 0xD00000) > 3000; },
                               20000))
        << "the message's HTML in the view";
    Answer(2, R"({"code":200})");

    // The web link opens on the desktop, the file link nowhere; the view stays on the message.
    const RECT pos = Web()->GetPos();
    // The file link first: its refusal is decided before the web link's hand-over.
    for (int top : {110, 60}) {
        const LPARAM at = MAKELPARAM(pos.left + 20, pos.top + top + 10);
        SendMessageW(m_window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(m_window.GetHWND(), WM_LBUTTONUP, 0, at);
    }
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return !launcher->Commands().empty(); }, 20000))
        << "the web link to reach the desktop";
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv,
              (std::vector<std::string>{"xdg-open", "https://example.test/more"}));
    EXPECT_STREQ(oxla_ui::WkeApi().wkeGetURL(Web()->GetWebView()), "about:blank");
    EXPECT_GT(ViewPixelsNear(RECT{0, 0, 100, 40}, 0xD00000), 3000);

    // Back on the list and opened again: nothing more is sent.
    ASSERT_TRUE(drv::Click(Find(L"btn_note_back")));
    EXPECT_EQ(Tab(), 0);
    ASSERT_TRUE(NoteList()->GetItemAt(0)->Activate());
    EXPECT_EQ(m_poster.posted.size(), 3u);
    EXPECT_EQ(Tab(), 1);

    // A message without content is marked read and the list stays.
    ASSERT_TRUE(drv::Click(Find(L"btn_note_back")));
    ASSERT_TRUE(NoteList()->GetItemAt(1)->Activate());
    ASSERT_EQ(m_poster.posted.size(), 4u);
    EXPECT_EQ(m_poster.posted[3].url, "U/message/read?id=78&type=1");
    EXPECT_EQ(Tab(), 0);
}

// Regression: a read message's title started 8 pixels left of an unread one's, the unread mark
// taking room in the row instead of sitting beside the title.
TEST_F(NotesWindowTest, ReadAndUnreadTitlesLineUpWithTheMarkBesideTheUnreadOne) {
    Answer(1, List(1, 1, 2, {Note(1, "read", 1, "x"), Note(2, "unread", 0, "y")}));
    ASSERT_EQ(NoteList()->GetCount(), 2);
    drv::Paint(m_window.GetHWND());
    const RECT readTitle = ItemPart(0, L"lab_note_class")->GetPos();
    const RECT unreadTitle = ItemPart(1, L"lab_note_class")->GetPos();
    EXPECT_GT(readTitle.right, readTitle.left);
    EXPECT_EQ(readTitle.left, unreadTitle.left);
    EXPECT_EQ(readTitle.right, unreadTitle.right);
    uikit::CControlUI* mark = ItemPart(1, L"con_note_type_point");
    ASSERT_TRUE(mark->IsVisible());
    EXPECT_FALSE(ItemPart(0, L"con_note_type_point")->IsVisible());
    const RECT dot = mark->GetPos();
    const RECT row = NoteList()->GetItemAt(1)->GetPos();
    EXPECT_EQ(dot.right - dot.left, 8);
    EXPECT_EQ(dot.bottom - dot.top, 8);
    EXPECT_LE(dot.right, unreadTitle.left) << "the mark sits left of the title";
    EXPECT_GE(dot.left, ItemPart(1, L"con_note_type")->GetPos().right) << "beside the type icon";
    EXPECT_GE(dot.top, row.top);
    EXPECT_LE(dot.bottom, row.bottom);
}

TEST_F(NotesWindowTest, LateRepliesOfAListNoLongerShownAreDropped) {
    // The student switches to system messages before the class list arrives: one request.
    ASSERT_TRUE(drv::Click(Find(L"opn_note_system")));
    ASSERT_EQ(m_poster.posted.size(), 3u);
    EXPECT_EQ(m_poster.posted[2].url, "U/message/getSysMsg?page=1&size=10");
    Answer(1, List(1, 1, 1, {Note(1, "class", 0, "x")}));
    EXPECT_EQ(NoteList()->GetCount(), 0);
    Answer(2, List(1, 3, 21, {Note(2, "system", 0, "y")}));
    ASSERT_EQ(NoteList()->GetCount(), 1);
    EXPECT_EQ(win32::Utf16ToUtf8Lenient(ItemPart(0, L"lab_note_class")->GetText()), "system");

    // Two pages asked in a row: the reply of the first is dropped whichever comes first.
    ASSERT_TRUE(drv::Click(Pager()->PageOptions()[1]));
    ASSERT_TRUE(drv::Click(Pager()->PageOptions()[2]));
    ASSERT_EQ(m_poster.posted.size(), 5u);
    Answer(3, List(2, 3, 21, {Note(20, "page two", 0, "y")}));
    EXPECT_EQ(NoteList()->GetCount(), 0);
    Answer(4, List(3, 3, 21, {Note(30, "page three", 0, "y")}));
    ASSERT_EQ(NoteList()->GetCount(), 1);
    EXPECT_EQ(win32::Utf16ToUtf8Lenient(ItemPart(0, L"lab_note_class")->GetText()), "page three");
    EXPECT_EQ(PagerLabels(), "1 2 [3]");
}

TEST_F(NotesWindowTest, FailedListOffersARetryThatBringsTheListBack) {
    Answer(0, "<html>502</html>");
    EXPECT_FALSE(Find(L"lab_note_class_count")->IsVisible());
    Answer(1, R"({"code":500,"message":"busy"})");
    EXPECT_EQ(Tab(), 2);
    EXPECT_EQ(Text(L"lab_msg_list_error"), "获取班级消息失败,点击重试");
    EXPECT_TRUE(Find(L"btn_msg_list_retry")->IsVisible());
    ASSERT_TRUE(drv::Click(Find(L"btn_msg_list_retry")));
    // The unread counts that failed with the list are asked for again beside it.
    ASSERT_EQ(m_poster.posted.size(), 4u);
    EXPECT_EQ(m_poster.posted[2].url, "U/message/getClassMsg?page=1&size=10");
    EXPECT_EQ(m_poster.posted[3].name, "loadNoReadNotesCount");
    Answer(2, List(1, 1, 1, {Note(5, "back", 1, "x")}));
    EXPECT_EQ(Tab(), 0);
    EXPECT_EQ(NoteList()->GetCount(), 1);
    Answer(3, R"({"code":200,"result":{"classMsgCount":3,"sysMsgCount":0}})");
    EXPECT_TRUE(Find(L"lab_note_class_count")->IsVisible());
    EXPECT_EQ(Text(L"lab_note_class_count"), "3");
}

// A message's script never runs: its fetch reaches no host, while its text, and a picture it
// names, still show.
TEST_F(NotesWindowTest, AMessageShowsItsContentAndRunsNoScript) {
    RecordingServer server;
    const std::string html =
        "<body style=\"margin:0\"><div style=\"height:40px;background:#d00000\">Hello class</div>"
        "<script>fetch('" +
        server.Url("/steal") +
        "'); document.body.innerHTML = '';</script>"
        "<img src=\"" +
        server.Url("/picture.png") + "\" onerror=\"fetch('" + server.Url("/handler") +
        "')\"></body>";
    Answer(1, List(1, 1, 1, {Note(90, "Script", 1, html)}));
    ASSERT_TRUE(NoteList()->GetItemAt(0)->Activate());
    drv::Paint(m_window.GetHWND());
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return ViewPixelsNear(RECT{0, 0, 100, 40}, 0xD00000) > 3000; },
                               20000))
        << "the message's text in the view";
    // The picture comes after the script in the page: once it is asked for, the script's fetch
    // would have been too.
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] {
        for (const std::string& path : server.Paths())
            if (path == "/picture.png")
                return true;
        return false;
    }, 20000)) << "the picture's request";
    drv::Pump();
    EXPECT_EQ(server.Paths(), (std::vector<std::string>{"/picture.png"}));
    EXPECT_GT(ViewPixelsNear(RECT{0, 0, 100, 40}, 0xD00000), 3000);
}

// A link the desktop cannot open is handed to no other program: a message box says so.
TEST_F(NotesWindowTest, ALinkNoBrowserCanOpenIsToldInAMessageBox) {
    win32::ScopedRecordingLauncher launcher;
    launcher->FailWith(ENOENT);
    const std::string html =
        "<body style=\"margin:0\"><a href=\"https://example.test/more\" style=\"position:absolute;"
        "left:10px;top:10px;width:120px;height:30px;display:block;background:#d00000\">more</a>";
    Answer(1, List(1, 1, 1, {Note(91, "Link", 1, html)}));
    ASSERT_TRUE(NoteList()->GetItemAt(0)->Activate());
    drv::Paint(m_window.GetHWND());
    ASSERT_TRUE(drv::PumpAdvancingClockUntil(
        [&] {
            return ViewPixelsNear(RECT{10, 10, 130, 40}, 0xD00000) > 2000;
        },
        20000));
    std::wstring told;
    drv::AnswerModal(L"CMessageBoxWnd", [&](HWND box) {
        told = drv::FindControl(box, L"msg_content")->GetText();
        drv::Click(drv::FindControl(box, L"msg_btn_yes"));
    });
    const RECT pos = Web()->GetPos();
    const LPARAM at = MAKELPARAM(pos.left + 30, pos.top + 20);
    SendMessageW(m_window.GetHWND(), WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(m_window.GetHWND(), WM_LBUTTONUP, 0, at);
    ASSERT_TRUE(drv::PumpAdvancingClockUntil([&] { return !told.empty(); }, 20000)) << "the message box";
    drv::ClearModalAnswers();
    EXPECT_NE(told.find(L"https://example.test/more"), std::wstring::npos);
    const auto commands = launcher->Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].argv,
              (std::vector<std::string>{"xdg-open", "https://example.test/more"}));
}

}  // namespace
