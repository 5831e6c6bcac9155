// A view's input: the host's window messages turned into the display events GTK hands the
// page (mouse, wheel, keys, focus), the script entry and the bound natives' calls.

#include <atomic>

#include "host.h"
#include "script.h"
#include "signals.h"
#include "text.h"
#include "web_view.h"

#include "win32/input.h"
#include "win32/messages.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace oxla_wke {
namespace {

// The mouse flags (MK_*) as GDK's modifier state.
unsigned MouseState(UINT flags) {
    unsigned state = 0;
    if (flags & MK_LBUTTON) state |= GDK_BUTTON1_MASK;
    if (flags & MK_RBUTTON) state |= GDK_BUTTON3_MASK;
    if (flags & MK_SHIFT) state |= GDK_SHIFT_MASK;
    if (flags & MK_CONTROL) state |= GDK_CONTROL_MASK;
    if (flags & MK_MBUTTON) state |= GDK_BUTTON2_MASK;
    return state;
}

GdkDevice* Pointer() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkDevice* Keyboard() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat != nullptr ? gdk_seat_get_keyboard(seat) : nullptr;
}

// A Windows virtual key as a GDK key value; 0 for keys the view does not take.
unsigned KeyvalOf(UINT vk, bool shift) {
    if (vk >= 'A' && vk <= 'Z')
        return shift ? vk : vk - 'A' + GDK_KEY_a;
    if (vk >= '0' && vk <= '9')
        return GDK_KEY_0 + (vk - '0');
    if (vk >= VK_F1 && vk <= VK_F12)
        return GDK_KEY_F1 + (vk - VK_F1);
    switch (vk) {
        case VK_BACK: return GDK_KEY_BackSpace;
        case VK_TAB: return GDK_KEY_Tab;
        case VK_RETURN: return GDK_KEY_Return;
        case VK_SHIFT: return GDK_KEY_Shift_L;
        case VK_CONTROL: return GDK_KEY_Control_L;
        case VK_MENU: return GDK_KEY_Alt_L;
        case VK_ESCAPE: return GDK_KEY_Escape;
        case VK_SPACE: return GDK_KEY_space;
        case VK_PRIOR: return GDK_KEY_Page_Up;
        case VK_NEXT: return GDK_KEY_Page_Down;
        case VK_END: return GDK_KEY_End;
        case VK_HOME: return GDK_KEY_Home;
        case VK_LEFT: return GDK_KEY_Left;
        case VK_UP: return GDK_KEY_Up;
        case VK_RIGHT: return GDK_KEY_Right;
        case VK_DOWN: return GDK_KEY_Down;
        case VK_INSERT: return GDK_KEY_Insert;
        case VK_DELETE: return GDK_KEY_Delete;
        default: return 0;
    }
}

// Keys whose text arrives apart, as the character message that follows them.
bool IsPrintableKey(UINT vk) {
    return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9') || vk == VK_SPACE ||
           (vk >= VK_OEM_1 && vk <= VK_OEM_8);
}

unsigned ModifierOf(UINT vk) {
    switch (vk) {
        case VK_SHIFT: return GDK_SHIFT_MASK;
        case VK_CONTROL: return GDK_CONTROL_MASK;
        case VK_MENU: return GDK_MOD1_MASK;
        default: return 0;
    }
}

std::atomic<int> g_scriptRuns{0};

// Runs `deliver`, which hands a made event to GTK, with X errors dropped. GDK asks the X server
// about the pointer and focus of the window an event names; an off-screen window has no X
// window, and the server's refusal would end the process through GDK's error handler: such
// errors are expected here.
template <typename Deliver>
void WithXErrorsDropped(Deliver deliver) {
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    if (x11)
        gdk_x11_display_error_trap_push(display);
    deliver();
    if (x11)
        gdk_x11_display_error_trap_pop_ignored(display);
}

void DeliverToGtk(GdkEvent* event) {
    WithXErrorsDropped([event] { gtk_main_do_event(event); });
}

}  // namespace

bool WebView::FireMouse(UINT message, int x, int y, UINT flags) {
    WkeInputRecord record;
    record.kind = WkeInputRecord::kMouse;
    record.message = message;
    record.x = x;
    record.y = y;
    record.flags = flags;
    Record(record);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_web));
    if (window == nullptr)
        return false;
    int button = 0;
    GdkEventType type = GDK_MOTION_NOTIFY;
    bool doubleClick = false;
    switch (message) {
        case WM_MOUSEMOVE: break;
        case WM_LBUTTONDOWN: button = 1; type = GDK_BUTTON_PRESS; break;
        case WM_LBUTTONUP: button = 1; type = GDK_BUTTON_RELEASE; break;
        case WM_LBUTTONDBLCLK: button = 1; doubleClick = true; break;
        case WM_RBUTTONDOWN: button = 3; type = GDK_BUTTON_PRESS; break;
        case WM_RBUTTONUP: button = 3; type = GDK_BUTTON_RELEASE; break;
        case WM_RBUTTONDBLCLK: button = 3; doubleClick = true; break;
        case WM_MBUTTONDOWN: button = 2; type = GDK_BUTTON_PRESS; break;
        case WM_MBUTTONUP: button = 2; type = GDK_BUTTON_RELEASE; break;
        case WM_MBUTTONDBLCLK: button = 2; doubleClick = true; break;
        default: return false;
    }
    // A double click arrives as its second press: GTK wants the press and then the double.
    const GdkEventType types[2] = {doubleClick ? GDK_BUTTON_PRESS : type, GDK_2BUTTON_PRESS};
    const int count = doubleClick ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        GdkEvent* event = gdk_event_new(types[i]);
        if (types[i] == GDK_MOTION_NOTIFY) {
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.send_event = TRUE;
            event->motion.time = GDK_CURRENT_TIME;
            event->motion.x = x;
            event->motion.y = y;
            event->motion.x_root = x;
            event->motion.y_root = y;
            event->motion.state = MouseState(flags);
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = x;
            event->button.y_root = y;
            event->button.button = static_cast<guint>(button);
            event->button.state = MouseState(flags);
        }
        gdk_event_set_device(event, Pointer());
        DeliverToGtk(event);
        gdk_event_free(event);
    }
    return true;
}

bool WebView::FireContextMenu(int x, int y, UINT flags) {
    WkeInputRecord record;
    record.kind = WkeInputRecord::kContextMenu;
    record.x = x;
    record.y = y;
    record.flags = flags;
    Record(record);
    return false;  // no menu of the view's own
}

bool WebView::FireWheel(int x, int y, int delta, UINT flags) {
    WkeInputRecord record;
    record.kind = WkeInputRecord::kMouseWheel;
    record.x = x;
    record.y = y;
    record.delta = delta;
    record.flags = flags;
    Record(record);
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(m_web));
    if (window == nullptr || delta == 0)
        return false;
    // One wheel notch is 120; the engine scrolls a few lines per notch.
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.window = GDK_WINDOW(g_object_ref(window));
    event->scroll.send_event = TRUE;
    event->scroll.time = GDK_CURRENT_TIME;
    event->scroll.x = x;
    event->scroll.y = y;
    event->scroll.x_root = x;
    event->scroll.y_root = y;
    event->scroll.state = MouseState(flags);
    event->scroll.direction = GDK_SCROLL_SMOOTH;
    event->scroll.delta_x = 0;
    event->scroll.delta_y = -static_cast<double>(delta) / 120.0;
    gdk_event_set_device(event, Pointer());
    DeliverToGtk(event);
    gdk_event_free(event);
    return true;
}

void WebView::SendKey(bool press, unsigned keyval, UINT virtualKey) {
    GdkWindow* window = gtk_widget_get_window(m_offscreen);
    if (window == nullptr || keyval == 0)
        return;
    GdkEvent* event = gdk_event_new(press ? GDK_KEY_PRESS : GDK_KEY_RELEASE);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = m_modifiers;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                          keyval, &keys, &count) && count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    event->key.is_modifier = ModifierOf(virtualKey) != 0;
    gdk_event_set_device(event, Keyboard());
    DeliverToGtk(event);
    gdk_event_free(event);
}

bool WebView::FireKey(WkeInputRecord::Kind kind, UINT code, UINT flags, bool systemKey) {
    WkeInputRecord record;
    record.kind = kind;
    record.code = code;
    record.flags = flags;
    record.systemKey = systemKey;
    Record(record);
    if (!m_focused)
        return false;
    const bool shift = (m_modifiers & GDK_SHIFT_MASK) != 0;
    const bool command = (m_modifiers & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) != 0;
    switch (kind) {
        case WkeInputRecord::kKeyDown:
            m_modifiers |= ModifierOf(code);
            // The text of a printable key comes with its character (after the input method):
            // the key goes to the page then, once, as what was typed.
            if (IsPrintableKey(code) && !command) {
                m_heldPrintable = code;
                return true;
            }
            SendKey(true, KeyvalOf(code, shift), code);
            return true;
        case WkeInputRecord::kKeyUp:
            m_modifiers &= ~ModifierOf(code);
            if (IsPrintableKey(code) && m_heldPrintable == code)
                m_heldPrintable = 0;
            SendKey(false, KeyvalOf(code, shift), code);
            return true;
        case WkeInputRecord::kKeyPress: {
            if (code < 0x20 || code == 0x7F || command)
                return true;  // control characters came as their keys
            const unsigned keyval = gdk_unicode_to_keyval(code);
            SendKey(true, keyval, m_heldPrintable);
            SendKey(false, keyval, m_heldPrintable);
            m_heldPrintable = 0;
            return true;
        }
        default:
            return false;
    }
}

void WebView::SetFocus(bool focused) {
    WkeInputRecord record;
    record.kind = focused ? WkeInputRecord::kSetFocus : WkeInputRecord::kKillFocus;
    Record(record);
    m_focused = focused;
    if (!focused)
        m_modifiers = 0;
    GdkWindow* window = gtk_widget_get_window(m_offscreen);
    if (window == nullptr)
        return;
    if (focused)
        gtk_widget_grab_focus(GTK_WIDGET(m_web));
    // The off-screen window is never activated by a window manager: it is told, as the
    // display would tell a top-level window, so that the page shows its caret and selection.
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(window));
    event->focus_change.send_event = TRUE;
    event->focus_change.in = focused ? TRUE : FALSE;
    gdk_event_set_device(event, Keyboard());
    WithXErrorsDropped([this, event] { gtk_widget_send_focus_change(m_offscreen, event); });
    gdk_event_free(event);
}

jsValue WebView::RunScript(const std::string& script) {
    // Values live until the next top-level run: nested runs (a native called by the script)
    // keep what the outer run holds.
    if (g_scriptRuns.fetch_add(1) == 0)
        ClearValues();
    const jsValue result = RunScriptAndWait(m_web, script);
    g_scriptRuns.fetch_sub(1);
    return result;
}

void WebView::OnNativeCall(const std::string& name, std::vector<jsValue> args, jsValue* result) {
    jsNativeFunction function = FindFunction(name);
    if (function == nullptr) {
        Log("a page called a native function that is not bound");
        return;
    }
    m_exec.frames.push_back(std::move(args));
    ++m_dispatchDepth;
    *result = function(&m_exec);
    --m_dispatchDepth;
    m_exec.frames.pop_back();
    if (m_dispatchDepth == 0 && m_destroyPending)
        delete this;  // destroyed by its native: nothing of it is used after this
}

}  // namespace oxla_wke
