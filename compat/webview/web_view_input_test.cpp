// The engine's links, input, scripts and thread checks as the client drives them
// (web_view_fixture.h).
#include "compat/webview/testing/web_view_fixture.h"

namespace webview {
namespace {

// The fixture's type is this file's own (it sits in an unnamed namespace): a suite of its own.
class WebViewInputTest : public WebViewTest {};

TEST_F(WebViewInputTest, LinksNavigateInPlaceOrThroughCreateView) {
    TestServer server;
    server.server().Get("/target", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>Target</title>", "text/html");
    });
    server.Start();
    const std::string target = server.Url("/target");
    const char* kLink = "position:absolute;left:10px;width:120px;height:30px;display:block;"
                        "font-size:24px";
    api.wkeSetNavigationToNewWindowEnable(view, true);
    api.wkeLoadHTML(view, ("<a href=\"" + target + "\" target=\"_blank\" style=\"" + kLink +
                           ";top:10px\">open</a><a href=\"" + target + "?here\" style=\"" +
                           kLink + ";top:100px\">here</a>")
                              .c_str());
    PumpUntilFinished();
    const POINT open{30, 25};
    const POINT here{30, 115};

    // Over a link the page asks for the hand; elsewhere for the pointer.
    api.wkeFireMouseEvent(view, WM_MOUSEMOVE, open.x, open.y, 0);
    PumpUntil([&] { return api.wkeGetCursorInfoType(view) == WKE_CURSOR_HAND; }, "the hand");
    api.wkeFireMouseEvent(view, WM_MOUSEMOVE, 390, 290, 0);
    PumpUntil([&] { return api.wkeGetCursorInfoType(view) == WKE_CURSOR_POINTER; }, "the arrow");

    // A new-window link goes to create-view as a link click; the view it returns loads it.
    wkeWebView second = api.wkeCreateWebView();
    ASSERT_NE(second, nullptr);
    extraViews.push_back(second);
    Listen(second);
    createViewResult = second;
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, open.x, open.y, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, open.x, open.y, 0);
    PumpUntilFinished(2);
    ASSERT_TRUE(Has(Event::kCreateView));
    EXPECT_EQ(Last(Event::kCreateView)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_EQ(Last(Event::kCreateView)->text, target);
    EXPECT_EQ(Last(Event::kCreateView)->view, view);
    EXPECT_EQ(Last(Event::kFinish)->view, second);
    PumpUntil([&] { return std::string(api.wkeGetTitle(second)) == "Target"; }, "its title");

    // A plain link navigates the view itself, as a link click.
    allowNavigation = false;
    const size_t navigations = Count(Event::kNavigation);
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, here.x, here.y, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, here.x, here.y, 0);
    PumpUntil([&] { return Count(Event::kNavigation) > navigations &&
                           Last(Event::kNavigation)->view == view; }, "the link's navigation");
    EXPECT_EQ(Last(Event::kNavigation)->value, WKE_NAVIGATION_TYPE_LINKCLICK);
    EXPECT_EQ(Last(Event::kNavigation)->text, target + "?here");
    EXPECT_EQ(Count(Event::kCreateView), 1u);

    // With new windows off, the new-window link navigates in place.
    api.wkeSetNavigationToNewWindowEnable(view, false);
    const size_t before = Count(Event::kNavigation);
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, open.x, open.y, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, open.x, open.y, 0);
    PumpUntil([&] { return Count(Event::kNavigation) > before; }, "the in-place navigation");
    EXPECT_EQ(Last(Event::kNavigation)->text, target);
    EXPECT_EQ(Count(Event::kCreateView), 1u);
}

TEST_F(WebViewInputTest, KeysTypeIntoTheFocusedPageAndInputIsRecorded) {
    api.wkeLoadHTML(view, "<input id=\"f\" style=\"position:absolute;left:0;top:0;width:200px;"
                          "height:30px\">");
    PumpUntilFinished();
    EXPECT_FALSE(api.wkeFireKeyDownEvent(view, 'A', 0, false));  // no focus yet
    api.wkeSetFocus(view);
    api.wkeFireMouseEvent(view, WM_LBUTTONDOWN, 20, 15, MK_LBUTTON);
    api.wkeFireMouseEvent(view, WM_LBUTTONUP, 20, 15, 0);
    PumpUntil([&] { return api.wkeGetCursorInfoType(view) == WKE_CURSOR_IBEAM ||
                           api.jsToInt(nullptr, api.wkeRunJS(view,
                               "document.activeElement.id == 'f' ? 1 : 0")) == 1; },
              "the field's focus");
    // A key with its character, as the window delivers them; a character from the input
    // method alone; then the Backspace key and one more character.
    EXPECT_TRUE(api.wkeFireKeyDownEvent(view, 'A', 0, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 'a', 0, false));
    EXPECT_TRUE(api.wkeFireKeyUpEvent(view, 'A', 0xC000, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 0x4E2D, 0, false));
    EXPECT_TRUE(api.wkeFireKeyPressEvent(view, 'x', 0, false));
    EXPECT_TRUE(api.wkeFireKeyDownEvent(view, 0x08, 0, false));
    EXPECT_TRUE(api.wkeFireKeyUpEvent(view, 0x08, 0, false));
    std::string value;
    PumpUntil([&] {
        value = api.jsToTempString(nullptr, api.wkeRunJS(view, "document.getElementById('f').value"));
        return value == "a\xE4\xB8\xAD";
    }, "the typed text");
    api.wkeKillFocus(view);
    EXPECT_FALSE(api.wkeFireKeyPressEvent(view, 'b', 0, false));

    const std::vector<WkeInputRecord> records = Inputs();
    ASSERT_GE(records.size(), 12u);
    EXPECT_EQ(records[0].kind, WkeInputRecord::kKeyDown);
    EXPECT_EQ(records[1].kind, WkeInputRecord::kSetFocus);
    EXPECT_EQ(records[2].kind, WkeInputRecord::kMouse);
    EXPECT_EQ(records[2].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(records[2].flags, static_cast<UINT>(MK_LBUTTON));
    EXPECT_EQ(records.back().kind, WkeInputRecord::kKeyPress);
    EXPECT_FALSE(api.wkeFireContextMenuEvent(view, 7, 8, 0));  // no menu of its own
    api.wkeSetCursorInfoType(view, 5);
    EXPECT_EQ(api.wkeGetCursorInfoType(view), 5);
}

TEST_F(WebViewInputTest, TheWheelScrollsAPageLongerThanTheView) {
    api.wkeLoadHTML(view, "<body style=\"margin:0\"><div style=\"height:600px;background:#ffffff\">"
                          "</div><div style=\"height:600px;background:#0000e0\"></div></body>");
    PumpUntilFinished();
    PumpUntilShown(RECT{0, 0, 380, 300}, 0xFFFFFF, 380 * 300);
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(api.wkeFireMouseWheelEvent(view, 100, 100, -120, 0));
    PumpUntil([&] {
        return api.jsToInt(nullptr, api.wkeRunJS(view, "window.scrollY")) >= 600;
    }, "the page to scroll");
    PumpUntilShown(RECT{0, 0, 380, 300}, 0x0000E0, 380 * 290);
}

TEST_F(WebViewInputTest, ResizeRedrawsAndReportsPaint) {
    api.wkeLoadHTML(view, "<body style=\"margin:0;background:#00c000\"></body>");
    PumpUntilFinished();
    PumpUntilShown(RECT{0, 0, 400, 300}, 0x00C000, 400 * 300);
    const size_t paints = Count(Event::kPaint);
    api.wkeResize(view, 120, 40);
    EXPECT_EQ(api.wkeGetWidth(view), 120);
    EXPECT_EQ(api.wkeGetHeight(view), 40);
    PumpUntil([&] { return Count(Event::kPaint) > paints; }, "a paint");
    PumpUntilShown(RECT{0, 0, 120, 40}, 0x00C000, 120 * 40);
    api.wkeResize(view, 0, 0);  // a hidden control: one pixel to lay out in
    EXPECT_EQ(api.wkeGetWidth(view), 1);
    api.wkeResize(view, 100000, 10);  // too large for a bitmap: the size stays
    EXPECT_EQ(api.wkeGetWidth(view), 1);
}

TEST_F(WebViewInputTest, DestroyDuringAStalledLoadEndsItSilently) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; }, "the navigation");
    // The engine sends the request from the loop: it is pumped meanwhile.
    std::future<void> atServer = arrived.get_future();
    PumpUntil([&] { return atServer.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready; }, "the request at the server");

    api.wkeDestroyWebView(view);  // aborts the transfer and joins its thread
    view = nullptr;
    server.Open();

    // A second view's load ends the sequence; the first one never reports again.
    view = api.wkeCreateWebView();
    ASSERT_NE(view, nullptr);
    Listen(view);
    api.wkeLoadHTML(view, "<title>next</title>");
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    EXPECT_EQ(Last(Event::kFinish)->view, view);
}

TEST_F(WebViewInputTest, NewerLoadReplacesAStalledOne) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.server().Get("/fast", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<title>fast</title>", "text/html");
    });
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; }, "the navigation");
    // The engine sends the request from the loop: it is pumped meanwhile.
    std::future<void> atServer = arrived.get_future();
    PumpUntil([&] { return atServer.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready; }, "the request at the server");
    api.wkeLoadURL(view, server.Url("/fast").c_str());
    PumpUntilFinished();
    server.Open();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    PumpUntilTitle("fast");
    EXPECT_EQ(Last(Event::kFinish)->value, WKE_LOADING_SUCCEEDED);
}

TEST_F(WebViewInputTest, ShutdownAbortsLoadsAndLaterLoadsFail) {
    TestServer server;
    std::promise<void> arrived;
    server.AddStall("/slow", &arrived);
    server.Start();
    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntil([&] { return Count(Event::kNavigation) == 1; }, "the navigation");
    // The engine sends the request from the loop: it is pumped meanwhile.
    std::future<void> atServer = arrived.get_future();
    PumpUntil([&] { return atServer.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready; }, "the request at the server");
    api.wkeShutdown();
    EXPECT_FALSE(api.wkeIsLoading(view));
    EXPECT_EQ(api.wkeCreateWebView(), nullptr);
    server.Open();

    api.wkeLoadURL(view, server.Url("/slow").c_str());
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    EXPECT_EQ(Last(Event::kFinish)->reason, "the engine is shut down");
}

TEST_F(WebViewInputTest, DestroyInsideItsOwnCallbackIsDeferred) {
    destroyInFinish = true;
    api.wkeLoadHTML(view, "<title>bye</title>");
    api.wkeResize(view, 50, 50);  // leaves a paint notice queued behind the load
    PumpUntilFinished();
    EXPECT_EQ(view, nullptr);
    // What was queued for the dead view is dropped; the thread's loop goes on.
    PostMessageW(nullptr, WM_APP + 77, 0, 0);
    PumpUntil([&] {
        MSG msg;
        return PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) == FALSE;
    }, "the queue to empty");
    EXPECT_EQ(Count(Event::kFinish), 1u);
}

// Natives have no user parameter: they reach the bound functions through this.
const WkeApi* g_api = nullptr;
wkeWebView g_seenView = nullptr;
std::vector<std::string> g_seenArgs;

jsValue NativeAdd(jsExecState es) {
    int sum = 0;
    g_seenArgs.clear();
    for (int i = 0; i < g_api->jsArgCount(es); ++i) {
        g_seenArgs.push_back(std::to_string(g_api->jsArgType(es, i)) + ":" +
                             g_api->jsToTempString(es, g_api->jsArg(es, i)));
        sum += g_api->jsToInt(es, g_api->jsArg(es, i));
    }
    g_seenView = g_api->jsGetWebView(es);
    return g_api->jsInt(sum);
}

jsValue NativeGreet(jsExecState es) {
    if (g_api->jsArgType(es, 0) != JSTYPE_STRING)
        return g_api->jsNull();
    const std::wstring name = g_api->jsToTempStringW(es, g_api->jsArg(es, 0));
    return g_api->jsStringW(es, (L"hello " + name).c_str());
}

TEST_F(WebViewInputTest, PagesReachBoundNativesWithTheirArgumentsAndGetTheirResults) {
    g_api = &api;
    g_seenView = nullptr;
    api.jsBindFunction("add", &NativeAdd, 2);
    api.jsBindFunction("greet", &NativeGreet, 1);
    api.wkeLoadHTML(view, "<title>start</title>");
    PumpUntilFinished();
    jsExecState es = api.wkeGlobalExec(view);
    ASSERT_NE(es, nullptr);

    api.wkeRunJS(view, "add(2, '30', true, null, 'x').then(function(v) {"
                       "  return greet('\u4e2d').then(function(g) {"
                       "    document.title = 'sum ' + v + ' ' + g; }); }); 0");
    PumpUntil([&] { return Has(Event::kTitle) && Last(Event::kTitle)->text.rfind("sum", 0) == 0; },
              "the natives");
    EXPECT_EQ(Last(Event::kTitle)->text, "sum 33 hello \xE4\xB8\xAD");
    EXPECT_EQ(g_seenView, view);
    EXPECT_EQ(g_seenArgs, (std::vector<std::string>{"0:2", "1:30", "2:true", "7:null", "1:x"}));

    // Script values: numbers, strings, booleans, null and undefined as they are; objects as
    // their JSON; a script that fails gives undefined.
    EXPECT_EQ(api.jsToInt(es, api.wkeRunJS(view, "6 * 7")), 42);
    const jsValue text = api.wkeRunJSW(view, L"'a' + '\u4e2d'");
    EXPECT_TRUE(api.jsIsString(text));
    EXPECT_STREQ(api.jsToTempStringW(es, text), L"a\u4E2D");
    EXPECT_TRUE(api.jsIsBoolean(api.wkeRunJS(view, "1 < 2")));
    EXPECT_TRUE(api.jsIsNull(api.wkeRunJS(view, "null")));
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "undefined")));
    EXPECT_STREQ(api.jsToTempString(es, api.wkeRunJS(view, "({a: [1, 'b']})")), "{\"a\":[1,\"b\"]}");
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "add(1")));
    EXPECT_TRUE(api.jsIsUndefined(api.wkeRunJS(view, "missing(1)")));
    EXPECT_EQ(api.jsTypeOf(api.jsBoolean(true)), JSTYPE_BOOLEAN);
    EXPECT_DOUBLE_EQ(api.jsToDouble(es, api.jsDouble(2.5)), 2.5);
    EXPECT_TRUE(api.jsToBoolean(es, api.jsString(es, "x")));

    // Outside a native call there are no arguments.
    EXPECT_EQ(api.jsArgCount(es), 0);
    EXPECT_TRUE(api.jsIsUndefined(api.jsArg(es, 0)));
    EXPECT_EQ(api.jsArgCount(nullptr), 0);
    api.jsBindFunction("add", nullptr, 0);
    api.jsBindFunction("greet", nullptr, 0);
}

TEST_F(WebViewInputTest, CallsFromAnotherThreadAreRefused) {
    int widthThere = -1;
    HDC dcThere = reinterpret_cast<HDC>(1);
    std::thread other([&] {
        api.wkeResize(view, 10, 10);
        widthThere = api.wkeGetWidth(view);
        dcThere = api.wkeGetViewDC(view);
        api.wkeLoadHTML(view, "<title>from elsewhere</title>");
        api.wkeDestroyWebView(view);
    });
    other.join();
    EXPECT_EQ(widthThere, 0);
    EXPECT_EQ(dcThere, nullptr);
    EXPECT_EQ(api.wkeGetWidth(view), 400);

    api.wkeLoadHTML(view, "<title>here</title>");
    PumpUntilFinished();
    EXPECT_EQ(Count(Event::kFinish), 1u);
    PumpUntilTitle("here");

    // Handles that are no live view are refused on every thread.
    int dummy = 0;
    EXPECT_EQ(api.wkeGetWidth(reinterpret_cast<wkeWebView>(&dummy)), 0);
    EXPECT_STREQ(api.wkeGetStringW(nullptr), L"");
    EXPECT_STREQ(api.wkeGetTitle(nullptr), "");
}

}  // namespace
}  // namespace webview
