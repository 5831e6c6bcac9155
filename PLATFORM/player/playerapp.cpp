#include "playerapp.h"

#include <glib.h>

#include <cstdio>
#include <utility>

#include "gtkframehost.h"
#include "heapusage.h"
#include "languagebundle.h"
#include "mainframe.h"
#include "openwhenshown.h"
#include "qvbase/logwrapper.h"
#include "webengineloader.h"
#include "webpageview.h"

namespace player {

namespace {

// How long the opening page may take to show before the recording is opened anyway.
constexpr unsigned kOpeningPageBoundMs = 2000;
// How long the window may take to be drawn before what waits for it goes on anyway.
constexpr unsigned kFirstDrawBoundMs = 2000;
// What the page views show when the web engine cannot be loaded, when the bundle has no words.
constexpr char kNoWebEngineText[] =
    "The player cannot show its pages: its web engine could not be loaded.";

// The frame's host while the player has no window: the frame's layout and pictures go nowhere;
// what matters is the opening of recordings and the end of the loop.
class CHeadlessHost : public IFrameHost {
public:
    explicit CHeadlessHost(CPlayerLoop* loop) : m_loop(loop) {}
    void SetFrame(CMainFrame* frame) { m_frame = frame; }

    void MoveFrame(const Rect&) override {}
    void ShowFrame(ShowCommand) override {}
    Rect WorkArea() override { return Rect{0, 0, 1920, 1080}; }
    void CreateButton(FrameButton, const BundleImageList*, bool) override {}
    void SetButtonImages(FrameButton, const int[4]) override {}
    void MoveButton(FrameButton, Point) override {}
    void InvalidateButton(FrameButton) override {}
    void MovePageView(int, const Rect&) override {}
    void ShowPageView(int, bool) override {}
    void SetCursor(FrameCursor) override {}
    void SetCapture(bool) override {}
    void BeginSystemMove() override {}
    void PostCommand(int id) override {
        CMainFrame* frame = m_frame;
        m_loop->PostTask([frame, id] { frame->OnCommand(id); });
    }
    void PostOpenRecord() override {
        CMainFrame* frame = m_frame;
        m_loop->PostTask([frame] { frame->OnOpenRecord(); });
    }
    void DestroyAndQuit() override {
        std::fprintf(stderr, "TrelixPlayer: ending: its frame was closed\n");
        m_loop->PostQuit();
    }
    bool AskRecordFile(std::string&) override { return false; }

private:
    CPlayerLoop* m_loop;            // outlives this
    CMainFrame* m_frame = nullptr;  // outlives this
};

}  // namespace

CPlayerApp::CPlayerApp(PlayerConfig config, CPlayerLoop* loop)
    : m_config(std::move(config)), m_loop(loop) {}

CPlayerApp::~CPlayerApp() = default;

int CPlayerApp::Run(const std::string& path) {
    return m_config.pageView != nullptr ? RunHeadless(path) : RunWindow(path);
}

void CPlayerApp::LogOpen(const std::string& path) {
    QV_LOG(QV_LOG_INFO, "CPlayerApp::Open, path=" << path.c_str());
    std::fprintf(stderr, "TrelixPlayer: open path=%s\n", path.c_str());
}

void CPlayerApp::OnHandOver(COpenWhenShown& road, const std::string& path) {
    AppendHeapReport(m_config.heapReportFile, m_handOvers++);
    road.Open(path);
}

int CPlayerApp::RunWindow(const std::string& path) {
    CLanguageBundle bundle;
    bundle.Load(m_config.programDir, ReadLanguageCode(m_config.programDir));
    // Destroyed in reverse: the frame stops the preview first, then the window goes, then the
    // web views.
    CWebPageView view0;
    CWebPageView view1;
    view0.ReportText(m_config.pageText);
    CGtkFrameHost host(m_loop, bundle.String(kStringTitle, "TrelixPlayer"));
    host.SetDialogWords({bundle.String(kStringOpenTitle, "Open Recording"),
                         bundle.String(kStringFilterName, "Record File"),
                         bundle.String(kStringCancel, "_Cancel"), bundle.String(kStringOpen, "_Open")});
    CMainFrame frame(&host, &view0, &view1);
    host.SetFrame(&frame);
    frame.OnCreate(m_config.programDir, bundle);
    host.SetBackground(frame.Images().Bitmap(kBitmapBackground),
                       frame.Images().Bitmap(kBitmapLogo));
    // Every recording, named at the start or handed over later, reaches the frame here.
    COpenWhenShown road([&](const std::string& next) {
        LogOpen(next);
        frame.SetRecordPath(next);
        host.Present();
    });
    if (!path.empty()) {
        road.Open(path);  // waits for the window
    }
    const WindowParts parts{&host, {&view0, &view1}, &bundle, &road};
    m_window = &parts;
    // The window shows first, with the toolkit alone: the web engine is loaded once it is on the
    // screen, and the pages asked for meanwhile show when their views come. A recording waiting
    // for the window opens once the bundle's opening page is on the screen, as unpacking holds
    // the main thread.
    // Clear of the desktop's always-on-top windows (the client's panel at the screen's side
    // would cover the frame's buttons).
    const Rect workArea = host.WorkArea();
    host.Show(FrameClearOf(CenteredFrame(workArea), workArea, host.AlwaysOnTopWindows()));
    host.WhenShown([&](bool) {
        LoadEngineInBackground();
        view1.Navigate(bundle.String(kStringPage1));
        if (!road.Waiting()) {
            view0.Navigate(StartPageAddress(bundle, m_config.programDir));
            road.Shown();
            return;
        }
        view0.Navigate(BundlePageAddress(bundle, m_config.programDir, kStringOpeningPage,
                                         "webplayer/opening.html"));
        AwaitOpeningPage(view0);
    }, kFirstDrawBoundMs);
    m_loop->Run([&](const std::string& next) { OnHandOver(road, next); },
                [&] { host.CancelDialog(); });
    if (m_openBound != 0) {
        g_source_remove(m_openBound);
        m_openBound = 0;
    }
    m_window = nullptr;  // an engine loaded from now on finds no window
    if (m_engineLoader.joinable()) {
        m_engineLoader.join();
    }
    frame.OnDestroy();
    return 0;
}

void CPlayerApp::LoadEngineInBackground() {
    if (m_engineLoader.joinable()) {
        return;
    }
    std::fprintf(stderr, "TrelixPlayer: window shown, loading the web engine\n");
    const std::string file = m_config.programDir + "/" + kWebEngineFileName;
    m_engineLoader = std::thread([this, file] {
        WebEngineLoad load = LoadWebEngine(file);
        m_loop->PostTask([this, load = std::move(load)] { OnEngineLoaded(load); });
    });
}

void CPlayerApp::OnEngineLoaded(const WebEngineLoad& load) {
    if (m_window == nullptr) {
        return;
    }
    bool shown = load.engine != nullptr;
    for (int i = 0; i < 2 && shown; ++i) {
        shown = m_window->views[i]->Attach(load.engine);
        if (shown) {
            m_window->host->SetPageView(i, m_window->views[i]->Widget());
        }
    }
    if (shown) {
        std::fprintf(stderr, "TrelixPlayer: web engine loaded\n");
        return;
    }
    const std::string reason = load.error.empty() ? "the web engine made no view" : load.error;
    QV_LOG(QV_LOG_ERROR, "CPlayerApp::OnEngineLoaded, " << reason.c_str());
    std::fprintf(stderr, "TrelixPlayer: no web engine: %s\n", reason.c_str());
    const std::string text =
        m_window->bundle->String(kStringNoWebEngine, kNoWebEngineText) + "\n\n" + reason;
    for (int i = 0; i < 2; ++i) {
        m_window->views[i]->MarkUnavailable();
        m_window->host->ShowPageViewMessage(i, text);
    }
    // No opening page will finish loading: a recording waiting for it opens now.
    OpenAfterNextPaint();
}

void CPlayerApp::AwaitOpeningPage(CWebPageView& view0) {
    // Either way the recording opens only after the window was drawn on the screen.
    view0.WhenLoaded([this] { OpenAfterNextPaint(); });
    // A page that never finishes loading holds the recording back no longer than this.
    m_openBound = g_timeout_add(
        kOpeningPageBoundMs,
        [](gpointer self) -> gboolean {
            auto* app = static_cast<CPlayerApp*>(self);
            app->m_openBound = 0;
            app->OpenAfterNextPaint();
            return G_SOURCE_REMOVE;
        },
        this);
}

void CPlayerApp::OpenAfterNextPaint() {
    if (m_window == nullptr || m_window->road->IsShown()) {
        return;
    }
    m_window->host->WhenShown([this](bool drawn) {
        if (m_window == nullptr || m_window->road->IsShown()) {
            return;
        }
        std::fprintf(stderr, "TrelixPlayer: %s, opening the recording\n",
                     drawn ? "window shown" : "window not drawn in time");
        m_window->road->Shown();
    }, kFirstDrawBoundMs);
}

int CPlayerApp::RunHeadless(const std::string& path) {
    CLanguageBundle bundle;
    bundle.Load(m_config.programDir, ReadLanguageCode(m_config.programDir));
    CHeadlessHost host(m_loop);
    CMainFrame frame(&host, m_config.pageView.get(), nullptr);
    host.SetFrame(&frame);
    frame.OnCreate(m_config.programDir, bundle);
    // Without a window there is nothing to wait for: recordings reach the frame at once.
    COpenWhenShown road([&](const std::string& next) {
        LogOpen(next);
        if (!next.empty()) {
            frame.SetRecordPath(next);
        }
    });
    road.Shown();
    if (!path.empty()) {
        road.Open(path);
    }
    m_loop->Run([&](const std::string& next) { OnHandOver(road, next); });
    frame.OnDestroy();
    m_config.pageView.reset();  // asks its program to end
    return 0;
}

}  // namespace player
