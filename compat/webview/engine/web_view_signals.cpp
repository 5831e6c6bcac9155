// The engine's signals of a view, turned into WebView's records and events.

#include <cstring>
#include <memory>

#include "host.h"
#include "script.h"
#include "signals.h"
#include "text.h"
#include "web_view.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include "descriptors/web_engine.h"

namespace oxla_wke {
namespace {

// The channel pages reach the bound natives through, and what one call may pass.
constexpr char kNativeChannel[] = "oxlaNative";
constexpr int kMaxNativeArguments = 64;
constexpr size_t kMaxNativeArgumentBytes = size_t{1} << 20;
constexpr size_t kMaxNativeNameBytes = 256;

wkeNavigationType TypeOf(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return WKE_NAVIGATION_TYPE_LINKCLICK;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return WKE_NAVIGATION_TYPE_FORMSUBMIT;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return WKE_NAVIGATION_TYPE_BACKFORWARD;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return WKE_NAVIGATION_TYPE_RELOAD;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return WKE_NAVIGATION_TYPE_FORMRESUBMIT;
        default: return WKE_NAVIGATION_TYPE_OTHER;
    }
}

std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

// A script value as the engine's value model holds it: objects and arrays as their JSON.
jsValue ToValue(JSCValue* value) {
    if (value == nullptr || jsc_value_is_undefined(value))
        return MakeUndefined();
    if (jsc_value_is_null(value))
        return MakeNull();
    if (jsc_value_is_boolean(value))
        return MakeBoolean(jsc_value_to_boolean(value));
    if (jsc_value_is_number(value))
        return MakeNumber(jsc_value_to_double(value));
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        const jsValue result = MakeString(Text(text));
        g_free(text);
        return result;
    }
    char* json = jsc_value_to_json(value, 0);
    const jsValue result = MakeString(Text(json));
    g_free(json);
    return result;
}

JSCValue* FromValue(JSCContext* context, jsValue value) {
    switch (oxla_wke::TypeOf(value)) {
        case JSTYPE_NUMBER: return jsc_value_new_number(context, ToNumber(value));
        case JSTYPE_STRING: return jsc_value_new_string(context, ToTempString(value));
        case JSTYPE_BOOLEAN: return jsc_value_new_boolean(context, ToBoolean(value));
        case JSTYPE_NULL: return jsc_value_new_null(context);
        default: return jsc_value_new_undefined(context);
    }
}

void OnLoadChanged(WebKitWebView* web, WebKitLoadEvent event, WebView* view) {
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            view->OnLoadStarted(Text(webkit_web_view_get_uri(web)));
            break;
        case WEBKIT_LOAD_COMMITTED: {
            unsigned status = 0;
            if (WebKitWebResource* main = webkit_web_view_get_main_resource(web)) {
                if (WebKitURIResponse* response = webkit_web_resource_get_response(main))
                    status = webkit_uri_response_get_status_code(response);
            }
            view->OnLoadCommitted(status);
            break;
        }
        case WEBKIT_LOAD_FINISHED:
            view->OnLoadFinished();
            break;
        default:
            view->OnLoadProgress();
            break;
    }
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                      WebView* view) {
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR,
                                           WEBKIT_NETWORK_ERROR_CANCELLED);
    const bool policy = g_error_matches(
        error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    view->OnLoadFailed(Text(uri), Text(error != nullptr ? error->message : nullptr), cancelled,
                       policy);
    return TRUE;  // no error page of the engine's own
}

void OnTitle(WebKitWebView* web, GParamSpec*, WebView* view) {
    view->OnTitle(Text(webkit_web_view_get_title(web)));
}

void OnProgress(WebKitWebView*, GParamSpec*, WebView* view) {
    view->OnLoadProgress();
}

void OnUri(WebKitWebView* web, GParamSpec*, WebView* view) {
    view->OnUri(Text(webkit_web_view_get_uri(web)));
}

// Navigations wait for the host's answer, which comes from the owner window's queue.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, WebView* view) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;  // the engine's own choice: show what it can, download nothing
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    WebView::Event event;
    event.text = Text(webkit_uri_request_get_uri(request));
    event.navigationType = TypeOf(webkit_navigation_action_get_navigation_type(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No window of the engine's own: the host is asked for a view, or, when new windows
        // are off, the link loads in this one.
        webkit_policy_decision_ignore(decision);
        if (view->NewWindowEnabled()) {
            event.kind = WebView::EventKind::kCreateView;
            view->Queue(std::move(event));
        } else {
            view->LoadUrl(event.text);
        }
        return TRUE;
    }
    // A page, or a redirect, may lead anywhere the engine goes: it refuses local files to
    // pages itself (a page or redirect that asks for one loses its web process, and the load
    // fails as one whose process ended).
    event.kind = WebView::EventKind::kNavigation;
    event.decision = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    view->Queue(std::move(event));
    return TRUE;
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, WebView*) {
    return nullptr;  // new windows are decided in OnDecidePolicy
}

void OnMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, WebView* view) {
    if (webkit_hit_test_result_context_is_link(hit))
        view->SetCursorType(WKE_CURSOR_HAND);
    else if (webkit_hit_test_result_context_is_editable(hit))
        view->SetCursorType(WKE_CURSOR_IBEAM);
    else
        view->SetCursorType(WKE_CURSOR_POINTER);
}

gboolean OnDamage(GtkWidget*, GdkEventExpose* event, WebView* view) {
    view->OnDamage(event->area.x, event->area.y, event->area.width, event->area.height);
    return FALSE;
}

// A page's alert, confirm and prompt are answered at once, as a person who saw none of them
// would: a dialog nobody answers would hold the page's script, and the view with it. Leaving
// the page is always allowed.
gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, WebView*) {
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const char* kind = "alert";
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
        type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        kind = type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? "confirm" : "leave-page";
        webkit_script_dialog_confirm_set_confirmed(
            dialog, type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM);
    } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        kind = "prompt";
    }
    Log("a page asked for a %s dialog: answered at once", kind);
    return TRUE;
}

void OnResponsive(WebKitWebView* web, GParamSpec*, WebView* view) {
    view->OnResponsiveness(webkit_web_view_get_is_web_process_responsive(web));
}

void OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                            WebView* view) {
    view->OnWebProcessGone(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

// Converts a call's arguments, at most kMaxNativeArguments of them and kMaxNativeArgumentBytes
// of text in all; false (nothing kept) past the limit.
bool ConvertArguments(JSCValue* argsValue, std::vector<jsValue>* args) {
    if (!jsc_value_is_array(argsValue))
        return true;
    JSCValue* lengthValue = jsc_value_object_get_property(argsValue, "length");
    const int length = jsc_value_to_int32(lengthValue);
    g_object_unref(lengthValue);
    size_t bytes = 0;
    for (int i = 0; i < length && i < kMaxNativeArguments; ++i) {
        JSCValue* arg = jsc_value_object_get_property_at_index(argsValue, static_cast<guint>(i));
        const jsValue value = ToValue(arg);
        g_object_unref(arg);
        if (oxla_wke::TypeOf(value) == JSTYPE_STRING)
            bytes += std::strlen(ToTempString(value));
        if (bytes > kMaxNativeArgumentBytes)
            return false;
        args->push_back(value);
    }
    return true;
}

gboolean OnNativeMessage(WebKitUserContentManager*, JSCValue* message,
                         WebKitScriptMessageReply* reply, WebView* view) {
    // What the call makes in the value store (its arguments, the native's result) is freed once
    // the answer is sent.
    const uint64_t mark = ValueMark();
    JSCValue* nameValue = jsc_value_object_get_property(message, "name");
    char* name = jsc_value_is_string(nameValue) ? jsc_value_to_string(nameValue) : nullptr;
    g_object_unref(nameValue);
    jsValue result = MakeUndefined();
    // The name first: a call of nothing bound converts nothing.
    if (name != nullptr && std::strlen(name) <= kMaxNativeNameBytes &&
        FindFunction(name) != nullptr) {
        JSCValue* argsValue = jsc_value_object_get_property(message, "args");
        std::vector<jsValue> args;
        if (ConvertArguments(argsValue, &args))
            view->OnNativeCall(name, std::move(args), &result);
        else
            Log("a page's call of a native passed more than %zu bytes: refused",
                kMaxNativeArgumentBytes);
        g_object_unref(argsValue);
    } else {
        Log("a page called a native function that is not bound");
    }
    g_free(name);
    JSCValue* answer = FromValue(jsc_value_get_context(message), result);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    FreeValuesSince(mark);
    return TRUE;
}

std::string QuotedJson(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The view's input-method context: the engine tells it where the caret is, which is what the
// host places its input method's windows by. Keys pass through unfiltered: the host's input
// method composes, and the page gets the characters.
struct CaretContext {
    WebKitInputMethodContext parent;
    WebView* view;
};
struct CaretContextClass {
    WebKitInputMethodContextClass parent;
};

G_DEFINE_TYPE(CaretContext, caret_context, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

void caret_context_init(CaretContext* context) {
    context->view = nullptr;
}

void caret_context_class_init(CaretContextClass* klass) {
    auto* base = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
    base->filter_key_event = [](WebKitInputMethodContext*, GdkEventKey*) -> gboolean {
        return FALSE;
    };
    base->notify_cursor_area = [](WebKitInputMethodContext* context, int x, int y, int width,
                                  int height) {
        if (WebView* view = reinterpret_cast<CaretContext*>(context)->view)
            view->OnCaret(x, y, width, height);
    };
}

// The channel lives in a script world of its own, which the page cannot see: a page could
// otherwise post anything to it, and the host would take in the whole message before any
// check (sixteen posts of 16 MiB each grew the host by hundreds of MiB). The page's functions
// hand their call as text to the channel's world through a DOM event; that side refuses a call
// longer than the cap in the web process, so only calls of a bounded size reach the host.
constexpr char kNativeWorld[] = "oxla-natives";
constexpr char kCallEvent[] = "oxla-native-call";
constexpr char kAnswerEvent[] = "oxla-native-answer";

// The page's world: one function per bound name; each call resolves with the native's result
// (undefined when refused).
std::string PageSideSource(const std::string& quotedNames) {
    return std::string("(function(){var pending={},next=0;"
                       "document.addEventListener('") + kAnswerEvent + "',function(e){"
           "var a;try{a=JSON.parse(e.detail);}catch(x){return;}"
           "var p=pending[a.id];if(!p)return;delete pending[a.id];p(a.value);});"
           "[" + quotedNames + "].forEach(function(n){window[n]=function(){"
           "var id=++next,args=Array.prototype.slice.call(arguments);"
           "return new Promise(function(resolve){pending[id]=resolve;"
           "document.dispatchEvent(new CustomEvent('" + kCallEvent + "',{detail:"
           "JSON.stringify({id:id,name:n,args:args})}));});};});})();";
}

// The channel's world: a call's text is measured before it is read.
std::string ChannelSideSource() {
    const std::string limit = std::to_string(kMaxNativeArgumentBytes + kMaxNativeNameBytes + 64);
    return std::string("(function(){var h=window.webkit.messageHandlers.") + kNativeChannel +
           ";function answer(id,v){document.dispatchEvent(new CustomEvent('" + kAnswerEvent +
           "',{detail:JSON.stringify({id:id,value:v})}));}"
           "document.addEventListener('" + kCallEvent + "',function(e){"
           "var d=e.detail;if(typeof d!=='string')return;"
           "var m=/^\\{\"id\":(\\d+),/.exec(d.slice(0,32));if(!m)return;var id=Number(m[1]);"
           "if(d.length>" + limit + "){answer(id,undefined);return;}"
           "var c;try{c=JSON.parse(d);}catch(x){answer(id,undefined);return;}"
           "h.postMessage({name:String(c.name),args:Array.isArray(c.args)?c.args:[]})"
           ".then(function(v){answer(id,v);},function(){answer(id,undefined);});});})();";
}

void AddUserScript(WebKitUserContentManager* content, const std::string& source,
                   const char* world) {
    WebKitUserScript* script =
        world != nullptr
            ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace

void* SharedWebContext() {
    static WebKitWebContext* context = [] {
        // Its helpers inherit no descriptor of the client's or the engine's.
        WebKitWebContext* made = descriptors::NewEphemeralWebContext();
        webkit_web_context_set_cache_model(made, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        return made;
    }();
    return context;
}

void ConnectViewSignals(WebView* view, WebKitWebView* web, GtkWidget* offscreen,
                        WebKitUserContentManager* content) {
    auto* caret = static_cast<CaretContext*>(g_object_new(caret_context_get_type(), nullptr));
    caret->view = view;
    webkit_web_view_set_input_method_context(web, WEBKIT_INPUT_METHOD_CONTEXT(caret));
    g_object_unref(caret);
    g_signal_connect(web, "load-changed", G_CALLBACK(OnLoadChanged), view);
    g_signal_connect(web, "load-failed", G_CALLBACK(OnLoadFailed), view);
    g_signal_connect(web, "notify::title", G_CALLBACK(OnTitle), view);
    g_signal_connect(web, "notify::uri", G_CALLBACK(OnUri), view);
    g_signal_connect(web, "decide-policy", G_CALLBACK(OnDecidePolicy), view);
    g_signal_connect(web, "create", G_CALLBACK(OnCreate), view);
    g_signal_connect(web, "mouse-target-changed", G_CALLBACK(OnMouseTarget), view);
    g_signal_connect(web, "notify::estimated-load-progress", G_CALLBACK(OnProgress), view);
    g_signal_connect(web, "script-dialog", G_CALLBACK(OnScriptDialog), view);
    g_signal_connect(web, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), view);
    g_signal_connect(web, "notify::is-web-process-responsive", G_CALLBACK(OnResponsive), view);
    g_signal_connect(offscreen, "damage-event", G_CALLBACK(OnDamage), view);
    const std::string signal = std::string("script-message-with-reply-received::") + kNativeChannel;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(OnNativeMessage), view);
}

void DisconnectViewSignals(WebView* view, WebKitWebView* web, GtkWidget* offscreen,
                           WebKitUserContentManager* content) {
    if (WebKitInputMethodContext* caret = webkit_web_view_get_input_method_context(web))
        reinterpret_cast<CaretContext*>(caret)->view = nullptr;
    g_signal_handlers_disconnect_by_data(web, view);
    g_signal_handlers_disconnect_by_data(offscreen, view);
    g_signal_handlers_disconnect_by_data(content, view);
}

void RefreshBoundFunctions(WebKitUserContentManager* content, size_t* count) {
    const std::vector<std::string> names = BoundFunctionNames();
    if (names.size() == *count)
        return;
    const bool registered = *count != 0 && *count != static_cast<size_t>(-1);
    *count = names.size();
    webkit_user_content_manager_remove_all_scripts(content);
    // Pages reach the channel only while there is a native to reach.
    if (names.empty()) {
        if (registered)
            webkit_user_content_manager_unregister_script_message_handler_in_world(
                content, kNativeChannel, kNativeWorld);
        return;
    }
    if (!registered)
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kNativeChannel, kNativeWorld);
    std::string list;
    // GCC 12's false -Wrestrict (its bug 105329) in std::string's inlined copy: an overlap
    // of over 2^63 bytes, which these distinct strings cannot have.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    for (const std::string& name : names)
        list += (list.empty() ? "" : ",") + QuotedJson(name);
#pragma GCC diagnostic pop
    AddUserScript(content, PageSideSource(list), nullptr);
    AddUserScript(content, ChannelSideSource(), kNativeWorld);
}

namespace {

// What a script run leaves: shared with the completion, which may come after the wait gave up.
struct ScriptWait {
    ~ScriptWait() {
        if (value != nullptr)
            g_object_unref(value);
    }
    bool done = false;
    bool timedOut = false;
    JSCValue* value = nullptr;
    std::string error;
};

}  // namespace

jsValue RunScriptAndWait(WebKitWebView* web, const std::string& script) {
    auto* wait = new std::shared_ptr<ScriptWait>(std::make_shared<ScriptWait>());
    std::shared_ptr<ScriptWait> state = *wait;
    webkit_web_view_evaluate_javascript(
        web, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* shared = static_cast<std::shared_ptr<ScriptWait>*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            (*shared)->done = true;
            (*shared)->value = value;
            if (error != nullptr) {
                (*shared)->error = Text(error->message);
                g_error_free(error);
            }
            delete shared;
        },
        wait);
    const guint timer = g_timeout_add(
        kScriptWaitMs,
        [](gpointer data) -> gboolean {
            static_cast<ScriptWait*>(data)->timedOut = true;
            return G_SOURCE_REMOVE;
        },
        state.get());
    while (!state->done && !state->timedOut)
        g_main_context_iteration(nullptr, TRUE);
    if (!state->timedOut)
        g_source_remove(timer);
    if (!state->done) {
        Log("wkeRunJS: the script gave no value within %u ms", kScriptWaitMs);
        return MakeUndefined();
    }
    if (!state->error.empty())
        Log("wkeRunJS: the script failed: %s", state->error.c_str());
    const jsValue result = ToValue(state->value);
    if (state->value != nullptr) {
        g_object_unref(state->value);
        state->value = nullptr;
    }
    return result;
}

}  // namespace oxla_wke
