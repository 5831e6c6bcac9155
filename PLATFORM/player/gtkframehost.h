// The main frame on the desktop: a borderless GTK 3 window that carries out what CMainFrame
// asks (IFrameHost) and hands it the window's events. The window draws the bundle's background
// as a nine-part grid and the logo, holds the six picture buttons (normal, hover and pressed
// images) and the two page views, and lets the frame move and resize it by mouse. Each page view
// has a place of its own from the start; its web view comes later (the window shows before the
// web engine is loaded), or a message in its stead. Work the frame posts runs later on the
// player's loop. Main (GTK) thread only (checked). Owns the window and its button pictures;
// borrows the loop and the frame, which outlive it.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "mainframe.h"
#include "threadcheck/owner_thread.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo_surface cairo_surface_t;

namespace player {

class CPlayerLoop;

class CGtkFrameHost : public IFrameHost {
public:
    // Creates the window (not yet shown) titled `title`, with empty places for the page views.
    CGtkFrameHost(CPlayerLoop* loop, const std::string& title);
    ~CGtkFrameHost() override;
    CGtkFrameHost(const CGtkFrameHost&) = delete;
    CGtkFrameHost& operator=(const CGtkFrameHost&) = delete;

    // Puts `view` (a web view's widget) in page view `index`'s place, in the place of what was
    // there. The place's container holds it from then on.
    void SetPageView(int index, GtkWidget* view);
    // Shows `text` in page view `index`'s place, where a page cannot be shown.
    void ShowPageViewMessage(int index, const std::string& text);
    // What page view `index`'s place holds (null: nothing yet).
    GtkWidget* PageViewContent(int index) const;

    // The frame that receives the window's events; set before Show.
    void SetFrame(CMainFrame* frame) { m_frame = frame; }
    // The background and the logo (null: a plain background, no logo).
    void SetBackground(const BundleBitmap* background, const BundleBitmap* logo);
    // Shows the window at `at` (screen coordinates).
    void Show(const Rect& at);
    // Restores the window and brings it to the front (a later start handed a recording over).
    void Present();
    // The open dialog's words (the language bundle's); English until set.
    struct DialogWords {
        std::string title = "Open Recording";
        std::string filter = "Record File";
        std::string cancel = "_Cancel";
        std::string open = "_Open";
    };
    void SetDialogWords(DialogWords words) { m_dialogWords = std::move(words); }
    // Calls `then` once, on the main loop, after the window's next draw on the screen (true), or
    // after `boundMs` when none comes (false: a window the desktop keeps hidden is never drawn).
    // A later call before that replaces `then`.
    void WhenShown(std::function<void(bool drawn)> then, unsigned boundMs);
    // Cancels the open dialog when one is shown (the player is ending).
    void CancelDialog();
    // The window's rectangle on the screen.
    Rect WindowRect() const;
    // Where the desktop's always-on-top windows of other programs are (a panel at the screen's
    // side): the window manager's viewable clients that carry _NET_WM_STATE_ABOVE, but for the
    // active one.
    std::vector<Rect> AlwaysOnTopWindows() const;
    // The pictures SetBackground made (null: none); they live until replaced or until this goes.
    cairo_surface_t* BackgroundPicture() const { return m_backgroundPicture; }
    cairo_surface_t* LogoPicture() const { return m_logo; }

    // IFrameHost
    void MoveFrame(const Rect& window) override;
    void ShowFrame(ShowCommand command) override;
    Rect WorkArea() override;
    void CreateButton(FrameButton button, const BundleImageList* images, bool visible) override;
    void SetButtonImages(FrameButton button, const int images[4]) override;
    void MoveButton(FrameButton button, Point at) override;
    void InvalidateButton(FrameButton button) override;
    void MovePageView(int index, const Rect& rect) override;
    void ShowPageView(int index, bool show) override;
    void SetCursor(FrameCursor cursor) override;
    void SetCapture(bool capture) override;
    void BeginSystemMove() override;
    void PostCommand(int id) override;
    void PostOpenRecord() override;
    void DestroyAndQuit() override;
    bool AskRecordFile(std::string& path) override;

private:
    struct Button {
        FrameButton id = kButtonCount;
        GtkWidget* area = nullptr;         // held by the overlay
        cairo_surface_t* strip = nullptr;  // owned; null: drawn plain
        int imageWidth = 0;
        int height = 0;
        int count = 0;
        int images[4] = {0, 1, 2, 3};
        bool hover = false;
        bool pressed = false;
        CGtkFrameHost* host = nullptr;
    };
    // A move by the caption strip: the window's rectangle and the pointer when it began.
    struct CaptionMove {
        bool active = false;
        Rect start;
        Point from;
    };

    bool OnOwnerThread(threadcheck::SourceSite where = threadcheck::SourceSite::current()) const { return m_owner.Check(where); }
    void Place(GtkWidget* child, const Rect& rect);
    void SizeChanged();
    void ButtonClicked(const Button& button);

    // GTK signal handlers (C callbacks).
    static int OnDrawBackground(GtkWidget*, void* cr, void* self);
    static void OnFirstFrame(void* clock, void* self);
    void FireWhenShown(bool drawn);
    static int OnChildPosition(GtkWidget*, GtkWidget* child, void* allocation, void* self);
    static int OnConfigure(GtkWidget*, void* event, void* self);
    static int OnWindowState(GtkWidget*, void* event, void* self);
    static int OnDelete(GtkWidget*, void* event, void* self);
    static int OnPress(GtkWidget*, void* event, void* self);
    static int OnRelease(GtkWidget*, void* event, void* self);
    static int OnMotion(GtkWidget*, void* event, void* self);
    static int OnGrabBroken(GtkWidget*, void* event, void* self);
    static int OnButtonDraw(GtkWidget*, void* cr, void* button);
    static int OnButtonCrossing(GtkWidget*, void* event, void* button);
    static int OnButtonPress(GtkWidget*, void* event, void* button);
    static int OnButtonRelease(GtkWidget*, void* event, void* button);

    CPlayerLoop* m_loop;            // outlives this
    CMainFrame* m_frame = nullptr;  // outlives this
    GtkWidget* m_window;            // owned (destroyed by the destructor)
    GtkWidget* m_overlay;           // held by the window
    GtkWidget* m_background;        // held by the overlay: draws and takes the frame's mouse events
    GtkWidget* m_views[2];          // the page views' places, held by the overlay
    Button m_buttons[kButtonCount];
    std::map<GtkWidget*, Rect> m_places;  // each overlay child's rectangle in the client area
    cairo_surface_t* m_backgroundPicture = nullptr;  // owned
    cairo_surface_t* m_logo = nullptr;               // owned
    SizeType m_sizeType = SizeType::kRestored;
    // Without a window manager to maximise the frame, it is moved onto the work area and back.
    bool m_ownMaximize = false;
    Rect m_restoreRect;
    Point m_press;  // where the latest press of the first button was (screen)
    CaptionMove m_move;
    bool m_closing = false;
    GtkWidget* m_dialog = nullptr;  // the open dialog while it runs
    DialogWords m_dialogWords;
    std::function<void(bool)> m_whenShown;  // called once after the next draw
    unsigned m_whenShownBound = 0;      // the GLib source that calls it at the latest
    threadcheck::OwnerThread m_owner;
};

}  // namespace player
