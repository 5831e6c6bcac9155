#include "gtkframehost.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "playerloop.h"
#include "qvbase/logwrapper.h"

namespace player {

namespace {

// Cairo's premultiplied native-endian ARGB from the bundle's straight RGBA.
cairo_surface_t* MakeSurface(const BundleBitmap& bitmap) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < bitmap.height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < bitmap.width; ++x) {
            const uint8_t* p = &bitmap.rgba[(static_cast<size_t>(y) * bitmap.width + x) * 4];
            const uint32_t a = p[3];
            const auto mul = [a](uint32_t c) { return (c * a + 127) / 255; };
            row[x] = (a << 24) | (mul(p[0]) << 16) | (mul(p[1]) << 8) | mul(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Whether a window manager will maximise the frame when asked.
bool WindowManagerMaximizes(GtkWidget* window) {
    GdkScreen* screen = gtk_widget_get_screen(window);
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_SCREEN(screen)) {
        return gdk_x11_screen_supports_net_wm_hint(
            screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT"));
    }
#endif
    return screen != nullptr;
}

#ifdef GDK_WINDOWING_X11
// The items of a list property of `window` (atoms or window ids; empty when it has none).
std::vector<Atom> XidList(Display* x, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<Atom> atoms;
    if (XGetWindowProperty(x, window, property, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        atoms.assign(values, values + count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return atoms;
}
#endif

const char* CursorName(FrameCursor cursor) {
    switch (cursor) {
        case FrameCursor::kSizeWE:
            return "ew-resize";
        case FrameCursor::kSizeNS:
            return "ns-resize";
        case FrameCursor::kSizeNWSE:
            return "nwse-resize";
        case FrameCursor::kNone:
            break;
    }
    return nullptr;
}

}  // namespace

CGtkFrameHost::CGtkFrameHost(CPlayerLoop* loop, const std::string& title)
    : m_loop(loop),
      m_window(gtk_window_new(GTK_WINDOW_TOPLEVEL)),
      m_overlay(gtk_overlay_new()),
      m_background(gtk_drawing_area_new()),
      m_views{gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)} {
    gtk_window_set_title(GTK_WINDOW(m_window), title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(m_window), FALSE);
    const Rect first = CenteredFrame(Rect{0, 0, 900, 700});
    gtk_window_set_default_size(GTK_WINDOW(m_window), first.Width(), first.Height());
    gtk_container_add(GTK_CONTAINER(m_window), m_overlay);
    // The background is the overlay's main child: the frame's size is its own, never the size
    // its buttons and views ask for, so the frame can shrink below them.
    gtk_container_add(GTK_CONTAINER(m_overlay), m_background);
    gtk_widget_add_events(
        m_background, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
    for (GtkWidget* place : m_views) {
        gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), place);
    }
    g_signal_connect(m_overlay, "get-child-position", G_CALLBACK(OnChildPosition), this);
    g_signal_connect(m_background, "draw", G_CALLBACK(OnDrawBackground), this);
    g_signal_connect(m_background, "button-press-event", G_CALLBACK(OnPress), this);
    g_signal_connect(m_background, "button-release-event", G_CALLBACK(OnRelease), this);
    g_signal_connect(m_background, "motion-notify-event", G_CALLBACK(OnMotion), this);
    g_signal_connect(m_background, "grab-broken-event", G_CALLBACK(OnGrabBroken), this);
    g_signal_connect(m_window, "configure-event", G_CALLBACK(OnConfigure), this);
    g_signal_connect(m_window, "window-state-event", G_CALLBACK(OnWindowState), this);
    g_signal_connect(m_window, "delete-event", G_CALLBACK(OnDelete), this);
    gtk_widget_show_all(m_overlay);
}

CGtkFrameHost::~CGtkFrameHost() {
    g_signal_handlers_disconnect_by_data(m_window, this);
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(m_window); clock != nullptr) {
        g_signal_handlers_disconnect_by_data(clock, this);
    }
    if (m_whenShownBound != 0) {
        g_source_remove(m_whenShownBound);
    }
    gtk_widget_destroy(m_window);
    for (Button& button : m_buttons) {
        if (button.strip != nullptr) {
            cairo_surface_destroy(button.strip);
        }
    }
    if (m_backgroundPicture != nullptr) {
        cairo_surface_destroy(m_backgroundPicture);
    }
    if (m_logo != nullptr) {
        cairo_surface_destroy(m_logo);
    }
}

void CGtkFrameHost::SetBackground(const BundleBitmap* background, const BundleBitmap* logo) {
    if (!OnOwnerThread()) {
        return;
    }
    // A later call replaces the pictures: the earlier ones go.
    if (m_backgroundPicture != nullptr) {
        cairo_surface_destroy(m_backgroundPicture);
    }
    if (m_logo != nullptr) {
        cairo_surface_destroy(m_logo);
    }
    m_backgroundPicture = background != nullptr ? MakeSurface(*background) : nullptr;
    m_logo = logo != nullptr ? MakeSurface(*logo) : nullptr;
    gtk_widget_queue_draw(m_background);
}

void CGtkFrameHost::Show(const Rect& at) {
    if (!OnOwnerThread()) {
        return;
    }
    gtk_window_move(GTK_WINDOW(m_window), at.left, at.top);
    gtk_window_resize(GTK_WINDOW(m_window), at.Width(), at.Height());
    gtk_widget_show(m_window);
}

void CGtkFrameHost::WhenShown(std::function<void(bool drawn)> then, unsigned boundMs) {
    if (!OnOwnerThread()) {
        return;
    }
    const bool waiting = static_cast<bool>(m_whenShown);
    m_whenShown = std::move(then);
    if (waiting) {
        return;  // the draw awaited already calls the new one
    }
    gtk_widget_realize(m_window);  // gives the window its frame clock
    GdkFrameClock* clock = gtk_widget_get_frame_clock(m_window);
    g_signal_connect(clock, "after-paint", G_CALLBACK(&CGtkFrameHost::OnFirstFrame), this);
    m_whenShownBound = g_timeout_add(
        boundMs,
        [](gpointer self) -> gboolean {
            auto* host = static_cast<CGtkFrameHost*>(self);
            host->m_whenShownBound = 0;
            host->FireWhenShown(false);
            return G_SOURCE_REMOVE;
        },
        this);
    gtk_widget_queue_draw(m_window);
}

void CGtkFrameHost::OnFirstFrame(void*, void* self) {
    static_cast<CGtkFrameHost*>(self)->FireWhenShown(true);
}

void CGtkFrameHost::FireWhenShown(bool drawn) {
    g_signal_handlers_disconnect_by_func(gtk_widget_get_frame_clock(m_window),
                                         reinterpret_cast<gpointer>(&OnFirstFrame), this);
    if (m_whenShownBound != 0) {
        g_source_remove(m_whenShownBound);
        m_whenShownBound = 0;
    }
    if (m_whenShown) {
        m_loop->PostTask([then = std::exchange(m_whenShown, nullptr), drawn] { then(drawn); });
    }
}

void CGtkFrameHost::Present() {
    if (OnOwnerThread()) {
        gtk_window_deiconify(GTK_WINDOW(m_window));
        gtk_window_present(GTK_WINDOW(m_window));
    }
}

Rect CGtkFrameHost::WindowRect() const {
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (window == nullptr) {
        return {};
    }
    int x = 0;
    int y = 0;
    gdk_window_get_origin(window, &x, &y);
    return Rect{x, y, x + gdk_window_get_width(window), y + gdk_window_get_height(window)};
}

void CGtkFrameHost::MoveFrame(const Rect& window) {
    if (!OnOwnerThread() || window.Width() <= 0 || window.Height() <= 0) {
        return;
    }
    gtk_window_move(GTK_WINDOW(m_window), window.left, window.top);
    gtk_window_resize(GTK_WINDOW(m_window), window.Width(), window.Height());
}

void CGtkFrameHost::ShowFrame(ShowCommand command) {
    if (!OnOwnerThread()) {
        return;
    }
    switch (command) {
        case ShowCommand::kMaximize:
            if (WindowManagerMaximizes(m_window)) {
                gtk_window_maximize(GTK_WINDOW(m_window));
            } else if (!m_ownMaximize) {
                m_ownMaximize = true;
                m_restoreRect = WindowRect();
                m_sizeType = SizeType::kMaximized;
                MoveFrame(WorkArea());
            }
            break;
        case ShowCommand::kNormal:
            if (m_ownMaximize) {
                m_ownMaximize = false;
                m_sizeType = SizeType::kRestored;
                MoveFrame(m_restoreRect);
            } else {
                gtk_window_deiconify(GTK_WINDOW(m_window));
                gtk_window_unmaximize(GTK_WINDOW(m_window));
            }
            break;
        case ShowCommand::kMinimize:
            gtk_window_iconify(GTK_WINDOW(m_window));
            break;
    }
}

std::vector<Rect> CGtkFrameHost::AlwaysOnTopWindows() const {
    std::vector<Rect> found;
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(m_window);
    if (!GDK_IS_X11_DISPLAY(display)) {
        return found;
    }
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Window root = DefaultRootWindow(x);
    const Atom state = XInternAtom(x, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(x, "_NET_WM_STATE_ABOVE", False);
    gdk_x11_display_error_trap_push(display);  // a window may go while it is looked at
    // The window being worked in may be kept above the others only while it is active (the
    // client's class window is, over its panel): it goes behind this one, which takes over.
    std::vector<Atom> active = XidList(x, root, XInternAtom(x, "_NET_ACTIVE_WINDOW", False));
    active.push_back(0);
    // Only a window manager keeps windows above others; without one the frame maps above all.
    for (const Window window : XidList(x, root, XInternAtom(x, "_NET_CLIENT_LIST", False))) {
        if (window == active.front()) {
            continue;
        }
        const std::vector<Atom> states = XidList(x, window, state);
        XWindowAttributes attributes;
        Window child = 0;
        int left = 0, top = 0;
        if (std::find(states.begin(), states.end(), above) == states.end() ||
            XGetWindowAttributes(x, window, &attributes) == 0 ||
            attributes.map_state != IsViewable ||
            !XTranslateCoordinates(x, window, root, 0, 0, &left, &top, &child)) {
            continue;
        }
        found.push_back(Rect{left, top, left + attributes.width, top + attributes.height});
    }
    gdk_x11_display_error_trap_pop_ignored(display);
#endif
    return found;
}

Rect CGtkFrameHost::WorkArea() {
    GdkDisplay* display = gtk_widget_get_display(m_window);
    GdkMonitor* monitor = nullptr;
    if (GdkWindow* window = gtk_widget_get_window(m_window); window != nullptr) {
        monitor = gdk_display_get_monitor_at_window(display, window);
    }
    if (monitor == nullptr) {
        monitor = gdk_display_get_primary_monitor(display);
    }
    if (monitor == nullptr) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return Rect{0, 0, 900, 700};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    return Rect{area.x, area.y, area.x + area.width, area.y + area.height};
}

void CGtkFrameHost::CreateButton(FrameButton id, const BundleImageList* images, bool visible) {
    if (!OnOwnerThread() || id < 0 || id >= kButtonCount) {
        return;
    }
    Button& button = m_buttons[id];
    button.id = id;
    button.host = this;
    if (images != nullptr && images->count > 0) {
        button.strip = MakeSurface(images->strip);
        button.imageWidth = images->imageWidth;
        button.height = images->strip.height;
        button.count = images->count;
    } else {
        button.imageWidth = 24;  // drawn plain
        button.height = 24;
    }
    button.area = gtk_drawing_area_new();
    gtk_widget_add_events(button.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                           GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(button.area, "draw", G_CALLBACK(OnButtonDraw), &button);
    g_signal_connect(button.area, "enter-notify-event", G_CALLBACK(OnButtonCrossing), &button);
    g_signal_connect(button.area, "leave-notify-event", G_CALLBACK(OnButtonCrossing), &button);
    g_signal_connect(button.area, "button-press-event", G_CALLBACK(OnButtonPress), &button);
    g_signal_connect(button.area, "button-release-event", G_CALLBACK(OnButtonRelease), &button);
    gtk_overlay_add_overlay(GTK_OVERLAY(m_overlay), button.area);
    m_places[button.area] = Rect{0, 0, button.imageWidth, button.height};
    gtk_widget_set_visible(button.area, visible);
}

void CGtkFrameHost::SetButtonImages(FrameButton id, const int images[4]) {
    if (OnOwnerThread() && id >= 0 && id < kButtonCount) {
        std::copy(images, images + 4, m_buttons[id].images);
        InvalidateButton(id);
    }
}

void CGtkFrameHost::MoveButton(FrameButton id, Point at) {
    if (OnOwnerThread() && id >= 0 && id < kButtonCount &&
        m_buttons[id].area != nullptr) {
        const Button& button = m_buttons[id];
        Place(button.area, Rect{at.x, at.y, at.x + button.imageWidth, at.y + button.height});
    }
}

void CGtkFrameHost::InvalidateButton(FrameButton id) {
    if (OnOwnerThread() && id >= 0 && id < kButtonCount &&
        m_buttons[id].area != nullptr) {
        gtk_widget_queue_draw(m_buttons[id].area);
    }
}

void CGtkFrameHost::MovePageView(int index, const Rect& rect) {
    if (OnOwnerThread() && (index == 0 || index == 1)) {
        Place(m_views[index], rect);
    }
}

void CGtkFrameHost::ShowPageView(int index, bool show) {
    if (OnOwnerThread() && (index == 0 || index == 1)) {
        gtk_widget_set_visible(m_views[index], show);
    }
}

GtkWidget* CGtkFrameHost::PageViewContent(int index) const {
    if (!OnOwnerThread() || (index != 0 && index != 1)) {
        return nullptr;
    }
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_views[index]));
    GtkWidget* content = children != nullptr ? GTK_WIDGET(children->data) : nullptr;
    g_list_free(children);
    return content;
}

void CGtkFrameHost::SetPageView(int index, GtkWidget* view) {
    if (!OnOwnerThread() || (index != 0 && index != 1) || view == nullptr) {
        return;
    }
    if (GtkWidget* earlier = PageViewContent(index); earlier != nullptr) {
        gtk_container_remove(GTK_CONTAINER(m_views[index]), earlier);
    }
    gtk_box_pack_start(GTK_BOX(m_views[index]), view, TRUE, TRUE, 0);
    gtk_widget_show(view);
}

void CGtkFrameHost::ShowPageViewMessage(int index, const std::string& text) {
    if (!OnOwnerThread() || (index != 0 && index != 1)) {
        return;
    }
    // Dark words on a light plate, whatever the bundle's background is.
    GtkWidget* plate = gtk_event_box_new();
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_start(label, 24);
    gtk_widget_set_margin_end(label, 24);
    gtk_container_add(GTK_CONTAINER(plate), label);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "* { background-color: #ffffff; color: #202020; font-size: 14pt; }", -1, nullptr);
    for (GtkWidget* widget : {plate, label}) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                       GTK_STYLE_PROVIDER(css),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(css);
    gtk_widget_show(label);
    SetPageView(index, plate);
}

void CGtkFrameHost::SetCursor(FrameCursor cursor) {
    GdkWindow* window = gtk_widget_get_window(m_background);
    if (!OnOwnerThread() || window == nullptr) {
        return;
    }
    const char* name = CursorName(cursor);
    GdkCursor* shape =
        name != nullptr ? gdk_cursor_new_from_name(gdk_window_get_display(window), name) : nullptr;
    gdk_window_set_cursor(window, shape);
    if (shape != nullptr) {
        g_object_unref(shape);
    }
}

void CGtkFrameHost::SetCapture(bool) {
    // The press that starts a resize already holds the pointer (the display's implicit grab
    // until the button is released); a broken grab ends the drag (OnGrabBroken).
}

void CGtkFrameHost::BeginSystemMove() {
    // The window follows the pointer until the button is released (OnMotion). Moved here
    // rather than by the window manager's move: that takes the pointer away from the window,
    // so a second press in the caption would never arrive as a double click, and without a
    // window manager nothing would move at all.
    if (OnOwnerThread()) {
        m_move = {true, WindowRect(), m_press};
    }
}

void CGtkFrameHost::PostCommand(int id) {
    CMainFrame* frame = m_frame;
    m_loop->PostTask([frame, id] { frame->OnCommand(id); });
}

void CGtkFrameHost::PostOpenRecord() {
    CMainFrame* frame = m_frame;
    m_loop->PostTask([frame] { frame->OnOpenRecord(); });
}

void CGtkFrameHost::DestroyAndQuit() {
    if (!OnOwnerThread()) {
        return;
    }
    // The window goes from the screen now; its widgets are destroyed with this host, after the
    // frame has stopped the preview.
    m_closing = true;
    std::fprintf(stderr, "TrelixPlayer: ending: its window was closed\n");
    gtk_widget_hide(m_window);
    m_loop->PostQuit();
}

bool CGtkFrameHost::AskRecordFile(std::string& path) {
    if (!OnOwnerThread()) {
        return false;
    }
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        m_dialogWords.title.c_str(), GTK_WINDOW(m_window), GTK_FILE_CHOOSER_ACTION_OPEN,
        m_dialogWords.cancel.c_str(), GTK_RESPONSE_CANCEL, m_dialogWords.open.c_str(),
        GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, m_dialogWords.filter.c_str());
    for (const char* pattern : {"*.gr", "*.sgr", "*.GR", "*.SGR"}) {
        gtk_file_filter_add_pattern(filter, pattern);
    }
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    // It opens in the folder of the recording shown, else in the home folder.
    const std::string shown = m_frame != nullptr ? m_frame->RecordPath() : std::string();
    const size_t slash = shown.rfind('/');
    const std::string folder = slash != std::string::npos && slash > 0 ? shown.substr(0, slash)
                                                                       : g_get_home_dir();
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    bool chosen = false;
    m_dialog = dialog;
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    m_dialog = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            file != nullptr) {
            path = file;
            chosen = true;
            g_free(file);
        }
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

void CGtkFrameHost::CancelDialog() {
    if (OnOwnerThread() && m_dialog != nullptr) {
        gtk_dialog_response(GTK_DIALOG(m_dialog), GTK_RESPONSE_CANCEL);
    }
}

void CGtkFrameHost::Place(GtkWidget* child, const Rect& rect) {
    Rect& place = m_places[child];
    if (!(place == rect)) {
        place = rect;
        gtk_widget_queue_resize(m_overlay);
    }
}

void CGtkFrameHost::SizeChanged() {
    GdkWindow* window = gtk_widget_get_window(m_window);
    if (m_frame == nullptr || window == nullptr || m_closing) {
        return;
    }
    const Rect screen = WindowRect();
    m_frame->OnSize(m_sizeType, Rect{0, 0, screen.Width(), screen.Height()}, screen);
}

void CGtkFrameHost::ButtonClicked(const Button& button) {
    CMainFrame* frame = m_frame;
    if (frame == nullptr || m_closing) {
        return;
    }
    const int command = kFrameButtons[button.id].commandId;
    const FrameButton id = button.id;
    // The click ends before the frame acts on it (the open dialog runs its own loop).
    m_loop->PostTask([frame, command, id] {
        if (command != 0) {
            frame->OnCommand(command);
        } else {
            frame->OnButtonClicked(id);
        }
    });
}

int CGtkFrameHost::OnDrawBackground(GtkWidget* widget, void* context, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    auto* cr = static_cast<cairo_t*>(context);
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, 0.16, 0.20, 0.25);
    cairo_paint(cr);
    if (cairo_surface_t* picture = host->m_backgroundPicture; picture != nullptr) {
        const int pw = cairo_image_surface_get_width(picture);
        const int ph = cairo_image_surface_get_height(picture);
        for (const BlitPart& part : BackgroundPlan(pw, ph, width, height)) {
            if (part.source.Width() <= 0 || part.source.Height() <= 0) {
                continue;
            }
            cairo_save(cr);
            cairo_rectangle(cr, part.dest.left, part.dest.top, part.dest.Width(),
                            part.dest.Height());
            cairo_clip(cr);
            cairo_translate(cr, part.dest.left, part.dest.top);
            cairo_scale(cr, static_cast<double>(part.dest.Width()) / part.source.Width(),
                        static_cast<double>(part.dest.Height()) / part.source.Height());
            cairo_set_source_surface(cr, picture, -part.source.left, -part.source.top);
            cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    if (host->m_logo != nullptr) {
        cairo_set_source_surface(cr, host->m_logo, 12, 0);
        cairo_paint(cr);
    }
    return FALSE;
}

int CGtkFrameHost::OnChildPosition(GtkWidget*, GtkWidget* child, void* allocation, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    const auto it = host->m_places.find(child);
    if (it == host->m_places.end()) {
        return FALSE;
    }
    auto* out = static_cast<GdkRectangle*>(allocation);
    out->x = it->second.left;
    out->y = it->second.top;
    out->width = std::max(it->second.Width(), 1);
    out->height = std::max(it->second.Height(), 1);
    return TRUE;
}

int CGtkFrameHost::OnConfigure(GtkWidget*, void*, void* self) {
    static_cast<CGtkFrameHost*>(self)->SizeChanged();
    return FALSE;
}

int CGtkFrameHost::OnWindowState(GtkWidget*, void* event, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    const GdkWindowState state = static_cast<GdkEventWindowState*>(event)->new_window_state;
    if ((state & GDK_WINDOW_STATE_ICONIFIED) != 0) {
        host->m_sizeType = SizeType::kMinimized;
    } else if ((state & GDK_WINDOW_STATE_MAXIMIZED) != 0 || host->m_ownMaximize) {
        host->m_sizeType = SizeType::kMaximized;
    } else {
        host->m_sizeType = SizeType::kRestored;
    }
    host->SizeChanged();
    return FALSE;
}

int CGtkFrameHost::OnDelete(GtkWidget*, void*, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    if (host->m_frame != nullptr) {
        host->m_frame->OnClose();
    }
    return TRUE;  // the frame decides; the window stays until it is destroyed
}

int CGtkFrameHost::OnPress(GtkWidget*, void* data, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    const auto* event = static_cast<GdkEventButton*>(data);
    if (host->m_frame == nullptr || event->button != GDK_BUTTON_PRIMARY) {
        return FALSE;  // other buttons: the frame's background keeps its menu
    }
    const Rect window = host->WindowRect();
    const Point cursor{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    if (event->type == GDK_2BUTTON_PRESS) {
        host->m_move = {};
        host->m_frame->OnLButtonDblClk(window, cursor);
    } else if (event->type == GDK_BUTTON_PRESS) {
        host->m_press = cursor;
        host->m_frame->OnLButtonDown(window, cursor);
    }
    return TRUE;
}

int CGtkFrameHost::OnRelease(GtkWidget*, void* data, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    if (static_cast<GdkEventButton*>(data)->button == GDK_BUTTON_PRIMARY) {
        host->m_move = {};
        if (host->m_frame != nullptr) {
            host->m_frame->OnLButtonUp();
        }
    }
    return TRUE;
}

int CGtkFrameHost::OnMotion(GtkWidget*, void* data, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    const auto* event = static_cast<GdkEventMotion*>(data);
    if (host->m_frame == nullptr) {
        return FALSE;
    }
    const Point cursor{static_cast<int>(event->x_root), static_cast<int>(event->y_root)};
    if (host->m_move.active) {
        const Rect& start = host->m_move.start;
        const int dx = cursor.x - host->m_move.from.x;
        const int dy = cursor.y - host->m_move.from.y;
        host->MoveFrame(Rect{start.left + dx, start.top + dy, start.right + dx, start.bottom + dy});
        return TRUE;
    }
    if (host->m_frame->Drag() == kDragNone) {
        host->SetCursor(FrameCursor::kNone);  // the frame sets the shape of a resize zone
    }
    host->m_frame->OnMouseMove(host->WindowRect(), cursor);
    return TRUE;
}

int CGtkFrameHost::OnGrabBroken(GtkWidget*, void*, void* self) {
    auto* host = static_cast<CGtkFrameHost*>(self);
    host->m_move = {};
    if (host->m_frame != nullptr) {
        host->m_frame->OnLButtonUp();
    }
    return FALSE;
}

int CGtkFrameHost::OnButtonDraw(GtkWidget* widget, void* context, void* data) {
    const auto* button = static_cast<Button*>(data);
    auto* cr = static_cast<cairo_t*>(context);
    const int state = button->pressed && button->hover ? 1 : (button->hover ? 2 : 0);
    const int image = button->images[state];
    if (button->strip == nullptr || image < 0 || image >= button->count) {
        // No picture: a plain face, lighter under the pointer.
        const double shade = state == 0 ? 0.35 : (state == 2 ? 0.5 : 0.25);
        cairo_set_source_rgb(cr, shade, shade, shade);
        cairo_paint(cr);
        return FALSE;
    }
    cairo_rectangle(cr, 0, 0, gtk_widget_get_allocated_width(widget),
                    gtk_widget_get_allocated_height(widget));
    cairo_clip(cr);
    cairo_set_source_surface(cr, button->strip, -image * button->imageWidth, 0);
    cairo_paint(cr);
    return FALSE;
}

int CGtkFrameHost::OnButtonCrossing(GtkWidget* widget, void* data, void* button) {
    auto* face = static_cast<Button*>(button);
    face->hover = static_cast<GdkEventCrossing*>(data)->type == GDK_ENTER_NOTIFY;
    gtk_widget_queue_draw(widget);
    return FALSE;
}

int CGtkFrameHost::OnButtonPress(GtkWidget* widget, void* data, void* button) {
    auto* face = static_cast<Button*>(button);
    const auto* event = static_cast<GdkEventButton*>(data);
    if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS) {
        face->pressed = true;
        face->hover = true;
        gtk_widget_queue_draw(widget);
    }
    return TRUE;
}

int CGtkFrameHost::OnButtonRelease(GtkWidget* widget, void* data, void* button) {
    auto* face = static_cast<Button*>(button);
    if (static_cast<GdkEventButton*>(data)->button != GDK_BUTTON_PRIMARY || !face->pressed) {
        return TRUE;
    }
    face->pressed = false;
    gtk_widget_queue_draw(widget);
    if (face->hover) {
        face->host->ButtonClicked(*face);
    }
    return TRUE;
}

}  // namespace player
