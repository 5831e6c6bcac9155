// The sign-in pages' controls in real kit windows built from the client's skin: the
// remembered-users drop-down (placement, picking, forgetting, closing), the QR-code control's
// overlay and reload, and the animation. The test thread is the windows' UI thread.
#include <gtest/gtest.h>

#include <thread>

#include "animation_play.h"
#include "app/base_util.h"
#include "oxla_testing/bounded_wait.h"
#include "oxla_testing/temp_dir.h"
#include "qr_panel.h"
#include "sms_ui_forwarder.h"
#include "app/manager/session_manager.h"
#include "uikit/screen.h"
#include "uikit/testing/driver.h"
#include "uikit/uikit.h"
#include "userlist_window.h"
#include "win32/input.h"
#include "win32/resource.h"

namespace {

namespace drv = uikit::testing;

TEST(DropDownRectTest, OpensUnderTheFieldUnlessItWouldLeaveTheWorkArea) {
    const RECT workArea{0, 0, 1920, 1040};
    struct Case {
        const char* what;
        RECT owner;
        int accounts;
        RECT expected;
    };
    const Case cases[] = {
        {"three accounts: 96 pixels under the field", {100, 200, 380, 236}, 3, {100, 236, 380, 332}},
        {"one account", {100, 200, 380, 236}, 1, {100, 236, 380, 272}},
        {"no account counts as five", {100, 200, 380, 236}, 0, {100, 236, 380, 392}},
        {"ending exactly at the work area's bottom stays under", {100, 908, 380, 944}, 3,
         {100, 944, 380, 1040}},
        {"one pixel lower opens above", {100, 909, 380, 945}, 3, {100, 813, 380, 909}},
        {"near the bottom of the screen", {100, 1000, 380, 1036}, 3, {100, 904, 380, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RECT rect = DropDownRect(c.owner, c.accounts, workArea);
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
    }
}

TEST(RememberedUserFormTest, PickingFillsTheFormButNeverCarriesTheTicket) {
    RememberedUser user;
    user.section = L"User_2";
    user.userName = L"13800138000";
    user.userTicket = L"TK";
    user.token = L"TOKEN";
    user.isAutoLogin = true;
    const RememberedUserForm form = FormForRememberedUser(user);
    EXPECT_TRUE(form.fill);
    EXPECT_EQ(form.password, L"") << "an empty stored password empties the field";
    EXPECT_TRUE(form.selectAutoLogin);
    EXPECT_FALSE(form.selectRemember);
    const RememberedUser copy = EntryCopy(user);
    EXPECT_EQ(copy.section, L"User_2");
    EXPECT_TRUE(copy.userTicket.empty() && copy.token.empty());
    EXPECT_FALSE(FormForRememberedUser(RememberedUser{}).fill);
}

// A window with only the account field's frame button, as the sign-in window has it.
class OwnerWindow : public uikit::WindowImplBase {
public:
    LPCWSTR GetWindowClassName() const override { return L"PagesOwner"; }
    std::wstring GetSkinFile() override { return m_skin; }
    uikit::UILIB_RESOURCETYPE GetResourceType() const override { return uikit::UILIB_ZIPRESOURCE; }
    LPCWSTR GetResourceID() const override { return MAKEINTRESOURCEW(114); }
    uikit::CControlUI* CreateControl(LPCWSTR tag) override { return create ? create(tag) : nullptr; }

    std::function<uikit::CControlUI*(LPCWSTR)> create;
    std::wstring m_skin =
        L"<Window size=\"350,410\"><VerticalLayout><Control height=\"100\"/>"
        L"<Button name=\"btn_users\" height=\"36\" padding=\"30,0,0,0\" width=\"280\"/>"
        L"</VerticalLayout></Window>";
};

class RecordingUserListHost : public UserListHost {
public:
    void ApplyRememberedUser(const RememberedUser& user) override { applied.push_back(user); }
    std::vector<RememberedUser> applied;
};

class DropDownTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::SetScreenForTesting(RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040});
        m_sessions = std::make_unique<CSessionManager>(UTF8ToUTF16(m_dir.Path("oxla.ini")),
                                                       "0123456789abcdef");
        m_sessions->SaveCurrentUser(L"alice", L"pw-a", L"TK-a", L"", L"", L"", true, false);
        m_sessions->SaveCurrentUser(L"bob", L"", L"TK-b", L"", L"", L"", false, false);
        m_sessions->SaveCurrentUser(L"carol", L"pw-c", L"TK-c", L"", L"", L"", true, true);
        ASSERT_NE(m_owner.Create(nullptr, L"owner", WS_POPUP | WS_VISIBLE, 0, 100, 200, 350, 410),
                  nullptr);
        m_owner.ShowWindow(true, true);
        drv::Pump();
    }
    void TearDown() override {
        if (IsWindow(m_owner.GetHWND()))
            DestroyWindow(m_owner.GetHWND());
        drv::Pump();
    }

    CLognComboxWnd* Open() {
        uikit::CControlUI* button = drv::FindControl(m_owner.GetHWND(), L"btn_users");
        EXPECT_NE(button, nullptr);
        CLognComboxWnd* list = CLognComboxWnd::ShowDropDown(button, m_sessions.get(), &m_host);
        drv::Pump();
        return list;
    }
    // btn_users in screen coordinates.
    RECT FieldOnScreen() {
        RECT window{};
        GetWindowRect(m_owner.GetHWND(), &window);
        const RECT& pos = drv::FindControl(m_owner.GetHWND(), L"btn_users")->GetPos();
        return RECT{window.left + pos.left, window.top + pos.top, window.left + pos.right,
                    window.top + pos.bottom};
    }
    static bool Closed() { return drv::FindWindowByClass(L"CLognComboxWnd") == nullptr; }
    uikit::CControlUI* Row(CLognComboxWnd* list, int index) {
        auto* rows = static_cast<uikit::CListUI*>(drv::FindControl(list->GetHWND(), L"list_user"));
        return rows == nullptr ? nullptr : rows->GetItemAt(index);
    }

    oxla_testing::TempDir m_dir{"oxla_userlist"};
    std::unique_ptr<CSessionManager> m_sessions;
    OwnerWindow m_owner;
    RecordingUserListHost m_host;
};

TEST_F(DropDownTest, ThreeAccountsOpenNinetySixPixelsHighUnderTheField) {
    CLognComboxWnd* list = Open();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->EntryNamesForTesting(), (std::vector<std::wstring>{L"carol", L"bob", L"alice"}));
    const RECT field = FieldOnScreen();
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(list->GetHWND(), &rect));
    EXPECT_EQ(rect.left, field.left);
    EXPECT_EQ(rect.top, field.bottom);
    EXPECT_EQ(rect.right, field.right);
    EXPECT_EQ(rect.bottom - rect.top, 96);
}

TEST_F(DropDownTest, NearTheScreenBottomItOpensAbove) {
    // The field's bottom is 336 on the screen: 96 more pixels would pass the work area.
    uikit::SetScreenForTesting(RECT{0, 0, 1920, 460}, RECT{0, 0, 1920, 420});
    CLognComboxWnd* list = Open();
    ASSERT_NE(list, nullptr);
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(list->GetHWND(), &rect));
    EXPECT_EQ(rect.bottom, FieldOnScreen().top);
    EXPECT_EQ(rect.bottom - rect.top, 96);
}

TEST_F(DropDownTest, TheCrossForgetsTheAccountAndClosesTheList) {
    CLognComboxWnd* list = Open();
    ASSERT_NE(list, nullptr);
    uikit::CControlUI* cross = m_owner.GetPaintManager().FindSubControlByName(nullptr, L"user_del");
    EXPECT_EQ(cross, nullptr) << "the list's rows live in the drop-down's own manager";
    uikit::CControlUI* row = Row(list, 1);  // bob
    ASSERT_NE(row, nullptr);
    auto* listManager = drv::ManagerOf(list->GetHWND());
    ASSERT_TRUE(drv::Click(listManager->FindSubControlByName(row, L"user_del")));
    drv::Pump();
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(m_host.applied.empty()) << "the cross picks nothing";
    std::vector<std::wstring> left;
    for (const RememberedUser& user : m_sessions->GetRememberedUsers())
        left.push_back(user.userName);
    EXPECT_EQ(left, (std::vector<std::wstring>{L"carol", L"alice"}));
    CLognComboxWnd* again = Open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->EntryNamesForTesting(), (std::vector<std::wstring>{L"carol", L"alice"}));
}

TEST_F(DropDownTest, PickingAnEntryFillsTheFormAndClosesTheList) {
    CLognComboxWnd* list = Open();
    ASSERT_NE(list, nullptr);
    auto* listManager = drv::ManagerOf(list->GetHWND());
    ASSERT_TRUE(drv::Click(listManager->FindSubControlByName(Row(list, 0), L"user_name")));
    drv::Pump();
    EXPECT_TRUE(Closed());
    ASSERT_EQ(m_host.applied.size(), 1u);
    EXPECT_EQ(m_host.applied[0].userName, L"carol");
    EXPECT_EQ(m_host.applied[0].userPwd, L"pw-c");
    EXPECT_TRUE(m_host.applied[0].isAutoLogin);
    EXPECT_TRUE(m_host.applied[0].userTicket.empty());
}

TEST_F(DropDownTest, ActivatingAnotherWindowClosesItWithoutAChoice) {
    ASSERT_NE(Open(), nullptr);
    SetActiveWindow(m_owner.GetHWND());
    drv::Pump();
    EXPECT_TRUE(Closed());
    EXPECT_TRUE(m_host.applied.empty());
}

TEST(LoginPlayGifTest, PlaysFromTheSkinAndStopsWhenTheRoadEnds) {
    OwnerWindow window;
    CLoginPlayGif* gif = nullptr;
    window.m_skin = L"<Window size=\"350,410\"><LoginPlayGif name=\"ui_play_gif\"/></Window>";
    window.create = [&](LPCWSTR tag) -> uikit::CControlUI* {
        if (std::wstring(tag) != L"LoginPlayGif")
            return nullptr;
        gif = new CLoginPlayGif(window.GetHWND(), &window.GetPaintManager());
        return gif;
    };
    ASSERT_NE(window.Create(nullptr, L"anim", WS_POPUP | WS_VISIBLE, 0, 0, 0, 350, 410), nullptr);
    ASSERT_NE(gif, nullptr);
    EXPECT_FALSE(gif->IsPlaying()) << "the skin's animation does not play by itself";
    EXPECT_TRUE(gif->Play());
    EXPECT_TRUE(gif->IsPlaying());
    gif->Stop();
    EXPECT_FALSE(gif->IsPlaying());
    gif->Stop();
    EXPECT_TRUE(gif->Play()) << "a second sign-in attempt plays again";
    DestroyWindow(window.GetHWND());
}

// Runs `call` on a worker thread, as the HTTP library and the IM SDK call back, while this (UI)
// thread serves what it forwards.
void CallFromWorker(const std::function<void()>& call) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        call();
        finished = true;
    });
    oxla_testing::WaitUntil(
        [&] {
            drv::Pump();
            return finished.load();
        },
        "the callback to be handled on the UI thread");
    worker.join();
}

class QrPagesNullHost : public QrPageHost {
public:
    void QrSignedIn(const SignOnTicket&) override {}
    void QrScanned(const QRCodeScanInfo&) override {}
    void QrCancelled() override {}
};

// The QR control over a sender the test answers from a worker thread.
class QrPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.m_skin = L"<Window size=\"350,410\"><LoginQRCodeUI name=\"ui_qrcode_login\"/></Window>";
        m_window.create = [&](LPCWSTR tag) -> uikit::CControlUI* {
            if (std::wstring(tag) != L"LoginQRCodeUI")
                return nullptr;
            QrControllerDeps deps;
            deps.sender = [this](const SignOnRequest& request, HttpCompletion done) {
                m_paths.push_back(request.path);
                m_pending = std::move(done);
                return static_cast<HttpRequestID>(m_paths.size());
            };
            deps.fetcher = [](const std::string&, std::function<void(int, const std::string&)>) {
                return false;
            };
            m_panel = new CLoginQRCodeUI(&m_window.GetPaintManager(), &m_host, deps);
            return m_panel;
        };
        ASSERT_NE(m_window.Create(nullptr, L"qr", WS_POPUP | WS_VISIBLE, 0, 0, 0, 350, 410),
                  nullptr);
        ASSERT_NE(m_panel, nullptr);
        drv::Pump();
    }
    void TearDown() override { DestroyWindow(m_window.GetHWND()); }

    // Answers the request in flight from another thread, as the HTTP library does, while this
    // thread serves the forwarded completion.
    void Answer(bool ok, int code, const std::string& reply) {
        HttpCompletion done = std::move(m_pending);
        CallFromWorker([&] { done(ok, code, reply); });
    }
    uikit::CControlUI* Find(const wchar_t* name) { return drv::FindControl(m_window.GetHWND(), name); }

    OwnerWindow m_window;
    QrPagesNullHost m_host;
    CLoginQRCodeUI* m_panel = nullptr;
    std::vector<std::string> m_paths;
    HttpCompletion m_pending;
};

TEST_F(QrPanelTest, RefusedCodeShowsItsMessageWithTheReloadButtonWhichAsksAgain) {
    EXPECT_FALSE(Find(L"Lab_qrcode_mask")->IsVisible());
    EXPECT_FALSE(Find(L"btn_qrcode_reload")->IsVisible());
    m_panel->RefreshQRCode();
    ASSERT_EQ(m_paths, (std::vector<std::string>{"pc-thr/code-url"}));
    EXPECT_FALSE(Find(L"btn_qrcode_reload")->IsEnabled());
    Answer(true, 200, R"({"status":"500","message":"服务繁忙"})");
    EXPECT_TRUE(Find(L"Lab_qrcode_mask")->IsVisible());
    EXPECT_EQ(Find(L"Lab_qrcode_tips")->GetText(), L"服务繁忙");
    uikit::CControlUI* reload = Find(L"btn_qrcode_reload");
    EXPECT_TRUE(reload->IsVisible() && reload->IsEnabled());
    ASSERT_TRUE(drv::Click(reload));
    EXPECT_EQ(m_paths.size(), 2u);
    Answer(false, 0, "");
    EXPECT_EQ(Find(L"Lab_qrcode_tips")->GetText(), L"获取二维码失败");
}

// A late completion of a page that is gone finds no window: its work is dropped, not run on a
// destroyed controller.
TEST(PageUiForwarderTest, WorkForwardedAfterThePageWentIsDropped) {
    auto forwarder = std::make_unique<PageUiForwarder>();
    const UiThreadPost post = forwarder->Post();
    bool ran = false;
    EXPECT_TRUE(post.Run([&] { ran = true; })) << "on the UI thread it runs in place";
    EXPECT_TRUE(ran);
    forwarder.reset();
    ran = false;
    bool delivered = true;
    std::thread late([&] { delivered = post.Run([&] { ran = true; }); });
    late.join();
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(ran);
}

TEST(PageUiForwarderDeathTest, TimersAreArmedOnlyOnTheUiThread) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            PageUiForwarder forwarder;
            std::thread worker([&] { forwarder.SetTimer(1129, 1000, [] {}); });
            worker.join();
        },
        "owner-thread violation: PageUiForwarder::SetTimer");
}

class RecordingView : public QrCodeView {
public:
    void ShowPicture(const std::wstring& path) override { pictures.push_back(path); }
    void ShowTip(bool, const std::wstring&) override {}
    void EnableReload(bool) override {}
    std::vector<std::wstring> pictures;
};

// Regression: a picture that arrived after its code had been replaced was shown (and polled
// for) under the newer code's ticket.
TEST(QrCodeOrderTest, APictureOfAReplacedCodeIsDeletedAndNotShown) {
    oxla_testing::TempDir dir("oxla_qr_order");
    std::vector<HttpCompletion> codeReplies;
    std::vector<std::function<void(int, const std::string&)>> pictures;
    std::vector<std::string> statusPaths;
    QrControllerDeps deps;
    deps.sender = [&](const SignOnRequest& request, HttpCompletion done) {
        if (request.path == "pc-thr/code-url")
            codeReplies.push_back(std::move(done));
        else
            statusPaths.push_back(request.path);  // answered never: one request stays pending
        return static_cast<HttpRequestID>(codeReplies.size() + statusPaths.size());
    };
    deps.fetcher = [&](const std::string& url, std::function<void(int, const std::string&)> done) {
        EXPECT_EQ(url.rfind("https://img.test/q.png?", 0), 0u) << url;
        pictures.push_back(std::move(done));
        return true;
    };
    QrPagesNullHost host;
    RecordingView view;
    QrCodeController controller(&host, &view, deps);

    controller.RefreshQRCode();
    CallFromWorker([&] {
        codeReplies[0](true, 200, R"({"status":"200","ticket":"A","returnUrl":"https://img.test/q.png"})");
    });
    controller.RefreshQRCode();  // reloaded before the first picture came
    CallFromWorker([&] {
        codeReplies[1](true, 200, R"({"status":"200","ticket":"B","returnUrl":"https://img.test/q.png"})");
    });
    ASSERT_EQ(pictures.size(), 2u);
    const std::string first = dir.Path("a.png");
    const std::string second = dir.Path("b.png");
    ASSERT_TRUE(oxla_testing::WriteFile(first, "picture A"));
    ASSERT_TRUE(oxla_testing::WriteFile(second, "picture B"));
    CallFromWorker([&] { pictures[1](200, second); });
    CallFromWorker([&] { pictures[0](200, first); });  // late, for the replaced code
    ASSERT_EQ(view.pictures.size(), 1u);
    EXPECT_EQ(UTF16ToUTF8(view.pictures[0]), second);
    EXPECT_FALSE(oxla_testing::ReadFile(first).has_value()) << "the stale picture file is left";
    EXPECT_EQ(controller.Ticket(), "B");
    EXPECT_TRUE(controller.IsPolling());
    controller.StopCheckQRCode();
    EXPECT_FALSE(controller.IsPolling());
}

}  // namespace
