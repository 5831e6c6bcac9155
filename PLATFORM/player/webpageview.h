// A page view of the player's window: a web view of the engine module that the frame places.
// The window is shown before the engine is loaded, so a page view starts without its web view:
// what it is asked meanwhile (the address to show, the text report, what waits for a load) is
// kept and carried out once `Attach` gives it the engine. Links that want a new window open in
// the desktop's browser, web links only. Main (GTK) thread only (checked); the GTK window that
// holds the widget owns the widget.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "pageview.h"
#include "threadcheck/owner_thread.h"
#include "webengine/webengine_api.h"

namespace player {

// What a page view reports of its page, for tests and benchmarks.
struct PageTextReport {
    std::string file;            // "<address>\n<text>", replaced whole when either changes
    unsigned pollMs = 0;         // how often the page is read (ms); 0: the engine's 100 ms
    std::string scriptHeapFile;  // empty: none; else "<replies> <script heap bytes>" a reply
};

class CWebPageView : public IPageView {
public:
    CWebPageView() = default;
    ~CWebPageView() override;
    CWebPageView(const CWebPageView&) = delete;
    CWebPageView& operator=(const CWebPageView&) = delete;

    // Makes the view's web view with `engine` (which outlives this) and carries out what was
    // asked before. False when the engine made none or a web view exists already.
    bool Attach(const PlayerWebEngine* engine);
    // The page can never be shown (the engine could not be loaded): later navigations fail.
    void MarkUnavailable() { m_unavailable = true; }

    // Before `Attach` the address is kept and shown then. False for an empty address or once
    // the view is unavailable.
    bool Navigate(const std::string& url) override;
    // The web view (null before `Attach`); its container holds the reference that keeps it.
    GtkWidget* Widget() const { return m_widget; }
    // Starts `report` (webengine_api.h, PlayerTextReport). Ignored without its file or when a
    // report was asked for already.
    void ReportText(const PageTextReport& report);
    // Calls `then` once, when the load under way (or the next one) has finished or failed.
    void WhenLoaded(std::function<void()> then);
    // Called with the address of a link that wants a new window: an http or https address goes
    // to the browser, any other is refused.
    void OnNewWindow(const std::string& url);
    // Where web links that want a new window open. Default: the desktop's browser.
    using Browser = std::function<void(const std::string& url)>;
    void SetBrowser(Browser browser) { m_browser = std::move(browser); }

private:
    // Hands the report asked for, if any, to the engine (attached).
    void StartTextReport();
    static void OnLoadFinished(void* self);
    static void OnNewWindowEvent(void* self, const char* url);

    const PlayerWebEngine* m_engine = nullptr;  // outlives this; null until attached
    PlayerWebView* m_view = nullptr;            // owned: destroyed with this
    GtkWidget* m_widget = nullptr;              // the web view's widget
    bool m_unavailable = false;
    std::string m_pendingUrl;  // to show once attached
    PageTextReport m_textReport;  // to start once attached; empty file: none
    Browser m_browser;         // empty: the desktop's browser
    std::function<void()> m_whenLoaded;
    threadcheck::OwnerThread m_owner;
};

}  // namespace player
