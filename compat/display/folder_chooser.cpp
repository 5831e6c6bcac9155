// The display's folder chooser: GTK 3's folder dialog, loaded when first asked for (GTK stays out
// of the program's start), modal over its owner's X window and centred on it. While it is open
// the calling thread serves its own windows' messages, so the owner keeps painting; the owner is
// disabled meanwhile, as a modal dialog's owner is.
#include "folder_chooser.h"

#include <dlfcn.h>

#include <mutex>

#include "diag/diag.h"
#include "internal.h"
#include "win32/messages.h"
#include "win32/utf16.h"
#include "win32/window.h"

// After the win32 headers (GLib's TRUE and FALSE macros).
#include <glib-object.h>
#include <glib.h>

namespace display::internal {
namespace {

// GTK's values this file uses (its stable ABI).
constexpr int kSelectFolder = 2;   // GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
constexpr int kResponseAccept = -3;  // GTK_RESPONSE_ACCEPT
constexpr int kResponseCancel = -6;  // GTK_RESPONSE_CANCEL
constexpr int kResponseNone = -1;    // GTK_RESPONSE_NONE: still open
// The dialog's size on the screen.
constexpr int kDialogWidth = 600;
constexpr int kDialogHeight = 450;

// The GTK and GDK calls the chooser makes, looked up once in libgtk-3.
struct Gtk {
    int (*initCheck)(int*, char***) = nullptr;
    void (*disableSetlocale)() = nullptr;
    void* (*chooserDialogNew)(const char*, void*, int, const char*, ...) = nullptr;
    int (*setCurrentFolder)(void*, const char*) = nullptr;
    char* (*getFilename)(void*) = nullptr;
    void (*setModal)(void*, int) = nullptr;
    void (*setKeepAbove)(void*, int) = nullptr;
    void (*setDefaultSize)(void*, int, int) = nullptr;
    void (*resize)(void*, int, int) = nullptr;
    void (*move)(void*, int, int) = nullptr;
    void (*realize)(void*) = nullptr;
    void (*show)(void*) = nullptr;
    void (*destroy)(void*) = nullptr;
    void* (*widgetWindow)(void*) = nullptr;
    void (*present)(void*) = nullptr;
    void* (*contentArea)(void*) = nullptr;
    GList* (*children)(void*) = nullptr;
    void* (*defaultDisplay)() = nullptr;
    void* (*foreignWindow)(void*, unsigned long) = nullptr;
    void (*setTransientFor)(void*, void*) = nullptr;
    void* (*xdisplayOf)(void*) = nullptr;
    bool ready = false;
};

template <typename F>
bool Find(void* library, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(library, name));
    return *out != nullptr;
}

// Loads GTK and initialises it on the calling thread (the web view may have done so already);
// null when it is missing or the display cannot be opened by it.
const Gtk* LoadGtk() {
    static std::mutex mutex;
    static Gtk gtk;
    static bool tried = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (tried)
        return gtk.ready ? &gtk : nullptr;
    tried = true;
    void* library = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr) {
        diag::Reportf("display", "the folder chooser has no GTK 3: %s", dlerror());
        return nullptr;
    }
    const bool found =
        Find(library, "gtk_init_check", &gtk.initCheck) &&
        Find(library, "gtk_disable_setlocale", &gtk.disableSetlocale) &&
        Find(library, "gtk_file_chooser_dialog_new", &gtk.chooserDialogNew) &&
        Find(library, "gtk_file_chooser_set_current_folder", &gtk.setCurrentFolder) &&
        Find(library, "gtk_file_chooser_get_filename", &gtk.getFilename) &&
        Find(library, "gtk_window_set_modal", &gtk.setModal) &&
        Find(library, "gtk_window_set_keep_above", &gtk.setKeepAbove) &&
        Find(library, "gtk_window_set_default_size", &gtk.setDefaultSize) &&
        Find(library, "gtk_window_resize", &gtk.resize) &&
        Find(library, "gtk_window_move", &gtk.move) &&
        Find(library, "gtk_widget_realize", &gtk.realize) &&
        Find(library, "gtk_widget_show", &gtk.show) &&
        Find(library, "gtk_widget_destroy", &gtk.destroy) &&
        Find(library, "gtk_widget_get_window", &gtk.widgetWindow) &&
        Find(library, "gtk_window_present", &gtk.present) &&
        Find(library, "gtk_dialog_get_content_area", &gtk.contentArea) &&
        Find(library, "gtk_container_get_children", &gtk.children) &&
        Find(library, "gdk_display_get_default", &gtk.defaultDisplay) &&
        Find(library, "gdk_x11_window_foreign_new_for_display", &gtk.foreignWindow) &&
        Find(library, "gdk_window_set_transient_for", &gtk.setTransientFor) &&
        Find(library, "gdk_x11_display_get_xdisplay", &gtk.xdisplayOf);
    if (!found) {
        diag::Report("display", "the folder chooser's GTK 3 lacks a call it needs");
        return nullptr;
    }
    // The program keeps its own locale; GTK started already (by the web view, which keeps it
    // too) may not be told so again: it warns on the console. Its X display's type exists once
    // it has opened the display; asking GDK itself for the display before GTK starts would set
    // GDK up out of order (the dialog then takes no typed path).
    if (g_type_from_name("GdkX11Display") == 0)
        gtk.disableSetlocale();
    if (!gtk.initCheck(nullptr, nullptr)) {
        diag::Report("display", "GTK 3 cannot open the display for the folder chooser");
        return nullptr;
    }
    // Its connection breaks with the X server like the host's: the program is told to end,
    // where Xlib would end it from this thread while the others still work.
    AdoptToolkitConnection(gtk.xdisplayOf(gtk.defaultDisplay()));
    gtk.ready = true;
    return &gtk;
}

// The file chooser asks its dialog for the size the toolkit keeps for file dialogs (its saved
// one, or most of the screen) when it is shown and when its location field comes and goes: the
// dialog keeps a dialog's size over a small window instead.
void KeepDialogSize(void* /*chooser*/, gpointer dialog) {
    if (const Gtk* gtk = LoadGtk())
        gtk->resize(dialog, kDialogWidth, kDialogHeight);
}

void HoldDialogSize(const Gtk& gtk, void* dialog) {
    GList* children = gtk.children(gtk.contentArea(dialog));
    for (GList* child = children; child != nullptr; child = child->next) {
        if (g_signal_lookup("default-size-changed", G_OBJECT_TYPE(child->data)) != 0)
            g_signal_connect_data(child->data, "default-size-changed", G_CALLBACK(KeepDialogSize),
                                  dialog, nullptr, G_CONNECT_AFTER);
    }
    g_list_free(children);
    gtk.resize(dialog, kDialogWidth, kDialogHeight);
}

void OnResponse(void* /*dialog*/, int response, gpointer data) {
    *static_cast<int*>(data) = response == kResponseAccept ? kResponseAccept : kResponseCancel;
}

// Serves the thread's window messages and GTK's events until the dialog answers.
void RunUntilAnswered(const int& response) {
    MSG msg;
    while (response == kResponseNone) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        while (response == kResponseNone && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
                return;
            }
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (response == kResponseNone)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace

std::optional<std::wstring> GtkFolderChooser::Pick(const win32::FolderPickRequest& request) {
    const Gtk* gtk = LoadGtk();
    if (gtk == nullptr)
        return std::nullopt;
    const std::string title = win32::Utf16ToUtf8Lenient(request.title);
    void* dialog = gtk->chooserDialogNew(title.c_str(), nullptr, kSelectFolder, "取消",
                                         kResponseCancel, "选择", kResponseAccept, nullptr);
    if (dialog == nullptr)
        return std::nullopt;
    // Closed by Escape or by the window manager's ×, the dialog is destroyed by GTK itself (its
    // response comes first): a reference of ours keeps the object until our own destroy below,
    // which is harmless on a destroyed widget, where on a freed one it is not.
    g_object_ref(dialog);
    gtk->setModal(dialog, TRUE);
    // Above the always-on-top panel as the kit's active windows are: its buttons are never behind
    // the panel.
    gtk->setKeepAbove(dialog, TRUE);
    gtk->setDefaultSize(dialog, kDialogWidth, kDialogHeight);
    if (!request.startFolder.empty())
        gtk->setCurrentFolder(dialog, win32::Utf16ToUtf8Lenient(request.startFolder).c_str());
    gtk->realize(dialog);
    HoldDialogSize(*gtk, dialog);
    // Above its owner (a dialog of it for the window manager) and centred on it.
    RECT owner{};
    const uint32_t ownerXid = m_xwindowOf ? m_xwindowOf(request.owner) : 0;
    if (ownerXid != 0) {
        if (void* foreign = gtk->foreignWindow(gtk->defaultDisplay(), ownerXid)) {
            gtk->setTransientFor(gtk->widgetWindow(dialog), foreign);
            g_object_unref(foreign);
        }
    }
    if (request.owner != nullptr && GetWindowRect(request.owner, &owner)) {
        gtk->move(dialog, (owner.left + owner.right - kDialogWidth) / 2,
                  (owner.top + owner.bottom - kDialogHeight) / 2);
    }
    int response = kResponseNone;
    g_signal_connect_data(dialog, "response", G_CALLBACK(OnResponse), &response, nullptr,
                          static_cast<GConnectFlags>(0));
    const bool ownerEnabled = request.owner != nullptr && IsWindowEnabled(request.owner);
    if (ownerEnabled)
        EnableWindow(request.owner, FALSE);
    gtk->show(dialog);
    gtk->present(dialog);
    RunUntilAnswered(response);
    std::optional<std::wstring> chosen;
    if (response == kResponseAccept) {
        if (char* path = gtk->getFilename(dialog)) {
            chosen = win32::Utf8ToUtf16Lenient(path);
            g_free(path);
        }
    }
    gtk->destroy(dialog);
    g_object_unref(dialog);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (ownerEnabled && IsWindow(request.owner)) {
        EnableWindow(request.owner, TRUE);
        SetForegroundWindow(request.owner);
    }
    return chosen;
}

}  // namespace display::internal
