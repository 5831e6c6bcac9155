#include "webpageview.h"

#include "childprocess.h"
#include "qvbase/logwrapper.h"

namespace player {

CWebPageView::~CWebPageView() {
    if (m_view != nullptr) {
        m_engine->destroyView(m_view);
    }
}

bool CWebPageView::Attach(const PlayerWebEngine* engine) {
    if (!m_owner.Check() || engine == nullptr || m_view != nullptr) {
        return false;
    }
    const PlayerWebViewEvents events = {this, &CWebPageView::OnLoadFinished,
                                        &CWebPageView::OnNewWindowEvent};
    m_view = engine->createView(&events);
    if (m_view == nullptr) {
        return false;
    }
    m_engine = engine;
    m_widget = engine->widget(m_view);
    StartTextReport();
    if (!m_pendingUrl.empty()) {
        engine->navigate(m_view, std::exchange(m_pendingUrl, std::string()).c_str());
    }
    return true;
}

bool CWebPageView::Navigate(const std::string& url) {
    if (!m_owner.Check() || url.empty() || m_unavailable) {
        return false;
    }
    if (m_view == nullptr) {
        m_pendingUrl = url;  // the latest address wins, as in a view that had loaded it
        return true;
    }
    m_engine->navigate(m_view, url.c_str());
    return true;
}

void CWebPageView::ReportText(const PageTextReport& report) {
    if (!m_owner.Check() || !m_textReport.file.empty() || report.file.empty()) {
        return;
    }
    m_textReport = report;
    if (m_view != nullptr) {
        StartTextReport();
    }
}

void CWebPageView::StartTextReport() {
    if (m_textReport.file.empty()) {
        return;
    }
    const PlayerTextReport report = {m_textReport.file.c_str(),
                                     static_cast<uint32_t>(m_textReport.pollMs),
                                     m_textReport.scriptHeapFile.c_str()};
    m_engine->reportTextTo(m_view, &report);
}

void CWebPageView::WhenLoaded(std::function<void()> then) {
    if (m_owner.Check()) {
        m_whenLoaded = std::move(then);
    }
}

void CWebPageView::OnLoadFinished(void* self) {
    if (auto then = std::exchange(static_cast<CWebPageView*>(self)->m_whenLoaded, nullptr)) {
        then();
    }
}

void CWebPageView::OnNewWindowEvent(void* self, const char* url) {
    static_cast<CWebPageView*>(self)->OnNewWindow(url);
}

void CWebPageView::OnNewWindow(const std::string& url) {
    // A page asks for web links only: any other scheme (file:, a desktop handler's own) would
    // let a recording's page start programs on this desktop.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        QV_LOG(QV_LOG_WARN, "CWebPageView::OnNewWindow, refused a link that is not http or https");
        return;
    }
    if (m_browser) {
        m_browser(url);
        return;
    }
    // The desktop's opener, started clean and never waited for: it may run the browser in the
    // foreground for the browser's whole life.
    if (!SpawnDetached({"xdg-open", url})) {
        QV_LOG(QV_LOG_WARN, "CWebPageView::OnNewWindow, no browser for the link");
    }
}

}  // namespace player
