// A page view of the player's window: a WebKitGTK web view that the frame places. The page's own
// context menu is switched off (the frame's background keeps its menu), files dropped on the
// view are not opened, and links that want a new window open in the desktop's browser. When
// asked (`ReportTextTo`), it writes the page's address and visible text to a file each time they
// change, for tests and benchmarks that read what a person would see. Main (GTK) thread only
// (checked); the GTK window that holds the widget owns it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "pageview.h"
#include "threadcheck/owner_thread.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GCancellable GCancellable;

namespace player {

class CWebPageView : public IPageView {
public:
    CWebPageView();
    ~CWebPageView() override;
    CWebPageView(const CWebPageView&) = delete;
    CWebPageView& operator=(const CWebPageView&) = delete;

    bool Navigate(const std::string& url) override;
    // The web view; its container holds the reference that keeps it.
    GtkWidget* Widget() const { return m_view; }
    // Writes "<address>\n<text>" to `file` (replaced whole) each time the page's address or
    // visible text changes.
    void ReportTextTo(const std::string& file);
    // Calls `then` once, when the load under way (or the next one) has finished or failed.
    void WhenLoaded(std::function<void()> then);
    // Called with the address of a link that wants a new window: an http or https address goes
    // to the browser, any other is refused.
    void OnNewWindow(const std::string& url);
    // Where web links that want a new window open. Default: the desktop's browser.
    using Browser = std::function<void(const std::string& url)>;
    void SetBrowser(Browser browser) { m_browser = std::move(browser); }

private:
    static int PollText(void* self);  // GSourceFunc
    static void OnLoadChanged(void* view, int event, void* self);
    void WriteText(const std::string& text);

    GtkWidget* m_view;       // a reference is held until the destructor
    GCancellable* m_cancel;  // owned: cancels the outstanding script call
    Browser m_browser;  // empty: the desktop's browser
    std::function<void()> m_whenLoaded;
    std::string m_textFile;
    std::string m_lastText;
    unsigned m_pollSource = 0;
    bool m_polling = false;  // a script call is outstanding
    threadcheck::OwnerThread m_owner;
};

}  // namespace player
