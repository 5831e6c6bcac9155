#include "mainframe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "languagebundle.h"
#include "qvbase/logwrapper.h"
#include "PLATFORM/recorder/recordmodule.h"

namespace player {

std::string ErrorPageAddress(const std::string& page, const std::string& recordPath, int result) {
    const size_t slash = recordPath.rfind('/');
    const std::string name = slash == std::string::npos ? recordPath : recordPath.substr(slash + 1);
    return page + "?file=" + PercentEncode(name, "") + "&code=" + std::to_string(result);
}

QvResult CheckRecordFile(const std::string& path) {
    // Without O_NONBLOCK a FIFO would hold the main thread in open() until a writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno == ENOENT || errno == ENOTDIR ? QV_ERROR_NOT_FOUND : QV_ERROR_FILE_OPEN;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular ? QV_OK : QV_ERROR_FILE_OPEN;
}

CMainFrame::CMainFrame(IFrameHost* host, IPageView* pageView0, IPageView* pageView1)
    : m_host(host), m_pageViews{pageView0, pageView1} {}

CMainFrame::~CMainFrame() { OnDestroy(); }

void CMainFrame::OnCreate(const std::string& programDir, const CLanguageBundle& bundle) {
    if (!OnOwnerThread()) {
        return;
    }
    m_programDir = programDir;
    m_errorPage = BundlePageAddress(bundle, programDir, kStringErrorPage, "webplayer/error.html");
    uint32_t flag = 0;
    InitRecordModule(nullptr, 0, flag);  // ".gr" containers; the marker's flag is not used
    m_moduleStarted = true;
    std::vector<int> ids = {kBitmapBackground, kBitmapLogo};
    for (const FrameButtonSpec& spec : kFrameButtons) {
        ids.push_back(spec.imageList);
    }
    const int found = m_images.Load(programDir, bundle.Name(), ids);
    QV_LOG(QV_LOG_INFO, "CMainFrame::OnCreate, bundle=" << bundle.Name().c_str()
                                                        << ", pictures=" << found);
    for (const FrameButtonSpec& spec : kFrameButtons) {
        // Without its pictures a button is drawn plain; nothing is reported.
        const bool have = m_images.ImageList(spec.imageList, spec.imageWidth, m_lists[spec.button]);
        m_host->CreateButton(spec.button, have ? &m_lists[spec.button] : nullptr, spec.visible);
        m_host->SetButtonImages(spec.button, spec.images);
    }
    SwitchView(0);
}

void CMainFrame::OnDestroy() {
    if (!m_moduleStarted || !OnOwnerThread()) {
        return;
    }
    m_moduleStarted = false;
    StopRecordPreview();
    UnInitRecordModule();
}

void CMainFrame::OnClose() {
    if (OnOwnerThread()) {
        m_host->DestroyAndQuit();
    }
}

void CMainFrame::OnSize(SizeType type, const Rect& client, const Rect& window) {
    if (!OnOwnerThread()) {
        return;
    }
    if (type == SizeType::kMaximized) {
        // A maximised frame leaves the task bar visible.
        const Rect work = m_host->WorkArea();
        if (!(window == work)) {
            m_host->MoveFrame(work);
        }
    }
    m_lastSize = type;
    const Rect views = LayoutPageViews(client);
    m_host->MovePageView(0, views);
    m_host->MovePageView(1, views);
    const FrameButtons buttons = LayoutButtons(client);
    for (int b = 0; b < kButtonCount; ++b) {
        m_host->MoveButton(static_cast<FrameButton>(b), buttons.at[b]);
    }
}

void CMainFrame::OnLButtonDown(const Rect& window, Point cursor) {
    if (!OnOwnerThread()) {
        return;
    }
    const MouseZone zone = HitZone(window, cursor);
    if (zone.drag != kDragNone) {
        m_host->SetCursor(zone.cursor);
        m_drag = zone.drag;
        m_dragFrom = cursor;
        m_dragLatest = cursor;
        m_dragStart = window;
        m_host->SetCapture(true);
    } else if (zone.caption) {
        m_host->BeginSystemMove();
    }
}

void CMainFrame::OnLButtonDblClk(const Rect& window, Point cursor) {
    if (OnOwnerThread() && HitZone(window, cursor).caption) {
        m_host->PostCommand(kCommandMaximize);
    }
}

void CMainFrame::OnMouseMove(const Rect& window, Point cursor) {
    if (!OnOwnerThread()) {
        return;
    }
    const MouseZone zone = HitZone(window, cursor);
    if (zone.drag != kDragNone) {
        m_host->SetCursor(zone.cursor);
    }
    if (m_drag == kDragNone || cursor == m_dragFrom) {
        return;
    }
    m_dragLatest = cursor;
    m_host->MoveFrame(DragRect(m_drag, m_dragStart, m_dragFrom, cursor));
}

void CMainFrame::OnLButtonUp() {
    if (OnOwnerThread() && m_drag != kDragNone) {
        m_drag = kDragNone;
        m_host->SetCapture(false);
    }
}

void CMainFrame::OnCommand(int id) {
    if (!OnOwnerThread()) {
        return;
    }
    switch (id) {
        case kCommandClose:
            OnClose();
            break;
        case kCommandMaximize:
            m_host->ShowFrame(m_lastSize == SizeType::kMaximized ? ShowCommand::kNormal
                                                                 : ShowCommand::kMaximize);
            break;
        case kCommandMinimize:
            m_host->ShowFrame(ShowCommand::kMinimize);
            break;
        default:
            break;
    }
}

void CMainFrame::OnButtonClicked(FrameButton button) {
    if (!OnOwnerThread()) {
        return;
    }
    if (button == kButtonTab0 || button == kButtonTab1) {
        SwitchView(button == kButtonTab0 ? 0 : 1);
    } else if (button == kButtonOpen) {
        std::string path;
        if (m_host->AskRecordFile(path)) {
            m_recordPath = path;
            m_host->PostOpenRecord();
            SwitchView(0);
        }
    }
}

void CMainFrame::SetRecordPath(const std::string& path) {
    if (!OnOwnerThread()) {
        return;
    }
    m_recordPath = path;
    m_host->PostOpenRecord();
    SwitchView(0);
}

void CMainFrame::OnOpenRecord() {
    if (!OnOwnerThread()) {
        return;
    }
    const std::string path = m_recordPath;
    if (path.empty()) {
        return;  // page view 0 keeps its page
    }
    std::string address;
    QvResult rv = CheckRecordFile(path);
    if (rv == QV_OK) {
        rv = PreviewRecordPackage(path, m_programDir + "/webplayer/record.html", address);
    } else {
        StopRecordPreview();  // the page that replaces it no longer needs the server
    }
    QV_LOG(QV_LOG_INFO, "CMainFrame::OpenRecord, rv=" << rv);
    if (address.empty()) {
        // The previous recording's server is gone: a page that says why replaces it.
        address = ErrorPageAddress(m_errorPage, path, rv);
    }
    if (m_pageViews[0] != nullptr) {
        m_pageViews[0]->Navigate(address);
    }
}

void CMainFrame::SwitchView(int index) {
    if (!OnOwnerThread()) {
        return;
    }
    const TabImages tabs = SwitchViewImages(index, !m_recordPath.empty());
    m_host->SetButtonImages(kButtonTab0, tabs.tab0);
    m_host->SetButtonImages(kButtonTab1, tabs.tab1);
    m_host->ShowPageView(index == 0 ? 0 : 1, true);
    m_host->ShowPageView(index == 0 ? 1 : 0, false);
    m_view = index == 0 ? 0 : 1;
    m_host->InvalidateButton(kButtonTab0);
    m_host->InvalidateButton(kButtonTab1);
    m_host->InvalidateButton(kButtonOpen);
}

}  // namespace player
