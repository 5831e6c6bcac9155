// CMainFrame: the player's main frame, the window's logic apart from the window system. The
// window (or a recording fake in tests) hands it its messages as calls and carries out what it
// asks through IFrameHost: move and show the frame, place and show the buttons and page views,
// set their images, set the cursor, capture the mouse, let the system move the frame, post
// commands and ask for a file. The frame owns its pictures; it borrows the host and the two
// page views, which outlive it. Main thread only (checked).
#pragma once

#include <string>

#include "bundleimages.h"
#include "framegeometry.h"
#include "pageview.h"
#include "qvbase/qvresult.h"
#include "threadcheck/owner_thread.h"

namespace player {

class CLanguageBundle;

// The children of the frame that the host places.
enum class FrameChild { kButton, kPageView };
enum class ShowCommand { kNormal, kMaximize, kMinimize };
enum class SizeType { kRestored, kMinimized, kMaximized };

class IFrameHost {
public:
    virtual ~IFrameHost() = default;
    virtual void MoveFrame(const Rect& window) = 0;  // screen coordinates, repainted
    virtual void ShowFrame(ShowCommand command) = 0;
    virtual Rect WorkArea() = 0;
    // Creates button `index` with its image list (null: drawn without images), visible or not.
    virtual void CreateButton(FrameButton button, const BundleImageList* images, bool visible) = 0;
    virtual void SetButtonImages(FrameButton button, const int images[4]) = 0;
    virtual void MoveButton(FrameButton button, Point at) = 0;  // size kept
    virtual void InvalidateButton(FrameButton button) = 0;
    virtual void MovePageView(int index, const Rect& rect) = 0;
    virtual void ShowPageView(int index, bool show) = 0;
    virtual void SetCursor(FrameCursor cursor) = 0;
    virtual void SetCapture(bool capture) = 0;
    virtual void BeginSystemMove() = 0;      // the system moves the frame with the mouse
    virtual void PostCommand(int id) = 0;    // a later OnCommand(id) from the maximize button
    virtual void PostOpenRecord() = 0;       // a later OnOpenRecord()
    virtual void DestroyAndQuit() = 0;       // destroy the frame, end the message loop
    // The open dialog ("Record File", "*.gr", default extension ".gr"). False when cancelled.
    virtual bool AskRecordFile(std::string& path) = 0;
};

// The page shown in view 0 when `recordPath` could not be opened (`result` the record module's
// code): the bundle's error page `page` (a "file://" address), with the file's name and the code
// in the query.
std::string ErrorPageAddress(const std::string& page, const std::string& recordPath, int result);

// Whether `path` can be opened as a recording without blocking: 0 a regular file;
// QV_ERROR_NOT_FOUND nothing there; QV_ERROR_FILE_OPEN anything else (a FIFO, a device, a folder)
// or no access.
QvResult CheckRecordFile(const std::string& path);

class CMainFrame {
public:
    // `pageViews[0]` plays recordings, `pageViews[1]` holds the second page.
    CMainFrame(IFrameHost* host, IPageView* pageView0, IPageView* pageView1);
    ~CMainFrame();

    // Starts the record module, reads the bundle's pictures from `programDir` and creates the
    // buttons; then shows view 0.
    void OnCreate(const std::string& programDir, const CLanguageBundle& bundle);
    // Stops the preview and the record module. Idempotent.
    void OnDestroy();
    void OnClose();
    // `client` the client rectangle, `window` the frame's screen rectangle.
    void OnSize(SizeType type, const Rect& client, const Rect& window);
    void OnLButtonDown(const Rect& window, Point cursor);
    void OnLButtonDblClk(const Rect& window, Point cursor);
    void OnMouseMove(const Rect& window, Point cursor);
    void OnLButtonUp();  // also the loss of the capture
    // A command id (1 close, 2 maximize, 3 minimize), or a click of a button without one.
    void OnCommand(int id);
    void OnButtonClicked(FrameButton button);
    // The recording path was set: prepare it and play it in page view 0; a recording that
    // cannot be prepared shows the error page there.
    void OnOpenRecord();

    // Sets the recording path (command line or hand-over), then opens it and shows view 0.
    void SetRecordPath(const std::string& path);
    void SwitchView(int index);

    int ViewIndex() const { return m_view; }
    const std::string& RecordPath() const { return m_recordPath; }
    const CBundleImages& Images() const { return m_images; }
    DragMode Drag() const { return m_drag; }

private:
    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }

    IFrameHost* m_host;                 // outlives this
    IPageView* m_pageViews[2];          // outlive this
    CBundleImages m_images;
    BundleImageList m_lists[kButtonCount];
    std::string m_programDir;
    std::string m_errorPage;  // the bundle's error page
    std::string m_recordPath;
    int m_view = 0;
    SizeType m_lastSize = SizeType::kRestored;
    bool m_moduleStarted = false;
    // The drag: its mode, where it began, the latest cursor and the frame at its start.
    DragMode m_drag = kDragNone;
    Point m_dragFrom;
    Point m_dragLatest;
    Rect m_dragStart;
    threadcheck::OwnerThread m_owner;
};

}  // namespace player
