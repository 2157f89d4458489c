// GTK 3 / WebKitGTK 4.1 implementation of the shell.
#include "src/shell.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/logging.h"

namespace pos {

namespace {
constexpr const char* kLogTarget = "quillabrook_pos::shell";
constexpr const char* kHandlerName = "pos";

std::string page_uri(const std::string& route = {}) {
    return std::string(kAssetScheme) + "://localhost/index.html" + route;
}

bool is_own_uri(const char* uri) {
    const std::string prefix = std::string(kAssetScheme) + ":";
    const std::string_view u = uri ? uri : "";
    // Frames with inline documents stay inside the page.
    return u.starts_with(prefix) || u == "about:blank" || u == "about:srcdoc";
}

struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // Whether the page has its event entry; until then events wait here, the latest of each kind, since a page
    // still loading (a customer display just opened) would lose them.
    bool listening = false;
    bool probing = false;
    std::vector<std::pair<std::string, std::string>> held;  // event, payload
};

constexpr int kProbeIntervalMs = 100;
constexpr int kProbeTries = 300;

std::string emit_script(const std::string& event, const std::string& payload_json) {
    return "window.__quillabrookEmit && window.__quillabrookEmit(" + nlohmann::json(event).dump() + ", " +
           (payload_json.empty() ? "null" : payload_json) + ");";
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}
}  // namespace

namespace {
// Keeps the script's reply alive until the command answers, possibly from a later turn of the loop.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCValue* message)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

CommandReply::Sink reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
    auto pending = std::make_shared<PendingReply>(reply, message);
    return [pending](CommandReply::Kind kind, const std::string& text) {
        if (kind == CommandReply::Kind::Refusal) {
            webkit_script_message_reply_return_error_message(pending->reply, text.c_str());
            return;
        }
        const std::string wrapped = (kind == CommandReply::Kind::Result ? "{\"ok\":" : "{\"err\":") + text + "}";
        JSCValue* value = jsc_value_new_string(pending->context, wrapped.c_str());
        webkit_script_message_reply_return_value(pending->reply, value);
        g_object_unref(value);
    };
}
}  // namespace

struct Shell::Impl {
    AppConfig config;
    bool console_to_stdout = false;
    CommandHandler handler;
    SetupHook setup;
    std::map<std::string, Window> windows;
    Shell* owner = nullptr;
    std::optional<winsys::SingleInstance> instance;

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer);
    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data);
    static void on_destroy(GtkWidget* widget, gpointer data);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);

    Window& make_window(const std::string& label, const std::string& title);
    void handle_message(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply);
    // Asks the page, again and again for a while, whether it listens yet; then hands it the events held for it.
    void probe(const std::string& label, int tries_left);
};

void Shell::Impl::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_STARTED) return;
    for (auto& [label, w] : static_cast<Impl*>(data)->windows)
        if (w.view == view) w.listening = false;
}

void Shell::Impl::probe(const std::string& label, int tries_left) {
    auto it = windows.find(label);
    if (it == windows.end()) return;
    it->second.probing = true;
    struct Probe {
        Impl* self;
        std::string label;
        int tries_left;
    };
    webkit_web_view_evaluate_javascript(
        it->second.view, "typeof window.__quillabrookEmit === 'function'", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Probe> p(static_cast<Probe*>(data));
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            const bool ready = value && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            if (value) g_object_unref(value);
            auto found = p->self->windows.find(p->label);
            if (found == p->self->windows.end()) return;
            Window& w = found->second;
            if (ready) {
                w.listening = true;
                w.probing = false;
                for (const auto& [event, payload] : std::exchange(w.held, {}))
                    run_script(w.view, emit_script(event, payload));
                return;
            }
            if (p->tries_left <= 0) {
                w.probing = false;  // the next event starts asking again
                return;
            }
            g_timeout_add(
                kProbeIntervalMs,
                [](gpointer next) -> gboolean {
                    std::unique_ptr<Probe> q(static_cast<Probe*>(next));
                    q->self->probe(q->label, q->tries_left - 1);
                    return G_SOURCE_REMOVE;
                },
                p.release());
        },
        new Probe{this, label, tries_left});
}

void Shell::Impl::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto asset = lookup_asset(self->config.assets, path && *path ? path : "/");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const bool text = asset->content_type.starts_with("text/");
    const std::string content_type = text ? asset->content_type + "; charset=utf-8" : asset->content_type;
    auto* bytes = new std::string(std::move(asset->body));
    GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (asset->path == "/index.html")
        soup_message_headers_append(headers, "Content-Security-Policy", self->config.content_security_policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(gbytes);
}

gboolean Shell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                       gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_own_uri(uri)) {
        log_warn(kLogTarget, "navigation refusée : {}", uri ? uri : "");
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean Shell::Impl::on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                                 gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(manager), "pos-window-label"));
    self->handle_message(label ? label : "", message, reply);
    return TRUE;
}

void Shell::Impl::handle_message(const std::string& label, JSCValue* message, WebKitScriptMessageReply* reply) {
    CommandReply answer(reply_sink(reply, message));

    CommandCall call;
    call.window_label = label;
    JSCValue* cmd = jsc_value_is_object(message) ? jsc_value_object_get_property(message, "cmd") : nullptr;
    if (!cmd || !jsc_value_is_string(cmd)) {
        if (cmd) g_object_unref(cmd);
        answer.reject_text("invalid command call");
        return;
    }
    char* name = jsc_value_to_string(cmd);
    call.name = name;
    g_free(name);
    g_object_unref(cmd);

    JSCValue* args = jsc_value_object_get_property(message, "args");
    if (args && jsc_value_is_object(args) && !jsc_value_is_array(args)) {
        char* json = jsc_value_to_json(args, 0);
        call.args_json = json ? json : "{}";
        g_free(json);
    } else if (!args || jsc_value_is_undefined(args) || jsc_value_is_null(args)) {
        call.args_json = "{}";
    } else {
        g_object_unref(args);
        answer.reject_text("invalid args for command `" + call.name + "`: arguments must be an object");
        return;
    }
    if (args) g_object_unref(args);

    if (!handler || !handler(call, answer)) answer.reject_text("Command " + call.name + " not found");
}

void Shell::Impl::on_destroy(GtkWidget* widget, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (auto it = self->windows.begin(); it != self->windows.end(); ++it) {
        if (it->second.window == widget) {
            self->windows.erase(it);
            break;
        }
    }
    // The process ends with its last window.
    if (self->windows.empty()) gtk_main_quit();
}

Window& Shell::Impl::make_window(const std::string& label, const std::string& title) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_object_set_data_full(G_OBJECT(manager), "pos-window-label", g_strdup(label.c_str()), g_free);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::pos", G_CALLBACK(on_message), this);

    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(manager));
    g_object_unref(manager);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, console_to_stdout);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    Window& w = windows[label];
    w.window = window;
    w.view = view;
    return w;
}

Shell::Shell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->owner = this; }
Shell::~Shell() = default;

std::unique_ptr<Shell> Shell::create(const AppConfig& config, std::string& error) {
    if (!gtk_init_check(nullptr, nullptr)) {
        error = "impossible d'ouvrir l'affichage graphique";
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->config = config;
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, std::string(kAssetScheme).c_str(), Impl::on_scheme_request,
                                           impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAssetScheme).c_str());
    return std::unique_ptr<Shell>(new Shell(std::move(impl)));
}

void Shell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

int Shell::run(SetupHook setup) {
    const WindowConfig& wc = impl_->config.main_window;
    Window& main = impl_->make_window(wc.label, wc.title);
    gtk_window_set_default_size(GTK_WINDOW(main.window), wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(main.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (wc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(main.window));
    gtk_widget_show_all(main.window);

    impl_->setup = std::move(setup);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            if (self->setup) self->setup(*self->owner);
            // The page, and with it every command, comes only after set-up.
            auto it = self->windows.find(self->config.main_window.label);
            if (it != self->windows.end()) webkit_web_view_load_uri(it->second.view, page_uri().c_str());
            return G_SOURCE_REMOVE;
        },
        impl_.get(), nullptr);
    gtk_main();
    return 0;
}

void Shell::post(std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Shell::every(int interval_ms, std::function<void()> task) {
    auto* heap = new std::function<void()>(std::move(task));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(interval_ms),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Shell::emit_to(const std::string& label, const std::string& event, const std::string& payload_json) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    Window& w = it->second;
    if (w.listening) return run_script(w.view, emit_script(event, payload_json));
    auto same = std::find_if(w.held.begin(), w.held.end(), [&](const auto& h) { return h.first == event; });
    if (same != w.held.end()) w.held.erase(same);
    w.held.emplace_back(event, payload_json);
    if (!w.probing) impl_->probe(label, kProbeTries);
}

void Shell::emit(const std::string& event, const std::string& payload_json) {
    std::vector<std::string> labels;
    for (const auto& [label, w] : impl_->windows) labels.push_back(label);
    for (const auto& label : labels) emit_to(label, event, payload_json);
}

bool Shell::has_window(const std::string& label) const { return impl_->windows.contains(label); }

void Shell::focus_window(const std::string& label) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    // Asks for the keyboard focus only: the window is neither shown, restored nor moved.
    if (GdkWindow* gdk = gtk_widget_get_window(it->second.window)) gdk_window_focus(gdk, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(it->second.view));
}

void Shell::hide_window(const std::string& label) {
    auto it = impl_->windows.find(label);
    if (it != impl_->windows.end()) gtk_widget_hide(it->second.window);
}

void Shell::show_window(const std::string& label) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return;
    gtk_widget_show_all(it->second.window);
    gtk_window_present(GTK_WINDOW(it->second.window));
}

std::expected<void, std::string> Shell::open_window(const std::string& label, const std::string& title,
                                                    int monitor_index, const std::string& route) {
    if (has_window(label)) return std::unexpected("la fenêtre « " + label + " » existe déjà");
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display ? gdk_display_get_monitor(display, monitor_index) : nullptr;
    if (!monitor) return std::unexpected("écran " + std::to_string(monitor_index) + " introuvable");
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    Window& w = impl_->make_window(label, title);
    // GTK places windows in logical pixels: the monitor's origin as GDK reports it.
    gtk_window_move(GTK_WINDOW(w.window), area.x, area.y);
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(w.window), gtk_window_get_screen(GTK_WINDOW(w.window)), monitor_index);
    gtk_widget_show_all(w.window);
    webkit_web_view_load_uri(w.view, page_uri(route).c_str());
    return {};
}

void Shell::watch_fd(int fd, std::function<void()> on_readable) {
    auto* heap = new std::function<void()>(std::move(on_readable));
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_CONTINUE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void Shell::keep_single_instance(winsys::SingleInstance instance) {
    const winsys::SingleInstance& kept = impl_->instance.emplace(std::move(instance));
    watch_fd(kept.listen_fd(), [this, &kept] {
        if (kept.accept_hand_over()) focus_window("main");
    });
}

void Shell::restart(const std::filesystem::path& program) {
    post([this, program] {
        if (impl_->instance) impl_->instance->release();
        const CoreError failed = winsys::replace_process(program);
        // The hand-over is gone and the new version is installed: the next start runs it.
        // The version folder and the name only: the installation may lie in the user's home.
        const std::string named = (program.parent_path().filename() / program.filename()).string();
        log_error("quillabrook_pos", "redémarrage impossible ({}) : {}", named, failed.message());
        std::exit(1);
    });
}

void Shell::write_console_to_stdout() {
    impl_->console_to_stdout = true;
    for (const auto& [label, w] : impl_->windows)
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(w.view), TRUE);
}

void Shell::evaluate(const std::string& label, const std::string& function_body,
                     std::function<void(bool ok, const std::string& text)> done) {
    auto it = impl_->windows.find(label);
    if (it == impl_->windows.end()) return done(false, "no window " + label);
    auto* heap = new std::function<void(bool, const std::string&)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        it->second.view, function_body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool, const std::string&)>> callback(
                static_cast<std::function<void(bool, const std::string&)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (!value) {
                const std::string text = error ? error->message : "evaluation failed";
                if (error) g_error_free(error);
                return (*callback)(false, text);
            }
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            const std::string text = json ? json : "null";
            g_free(json);
            g_object_unref(value);
            (*callback)(true, text);
        },
        heap);
}

void Shell::show_fatal_report(const FatalReport& report) {
    // A text that is not valid UTF-8 is shown empty rather than garbled.
    const char* text = g_utf8_validate(report.text.c_str(), -1, nullptr) ? report.text.c_str() : "";
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), impl_->config.main_window.title.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

std::vector<std::string> Shell::monitors() const {
    std::vector<std::string> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        out.push_back(std::to_string(i) + ": " + std::to_string(geometry.width * scale) + "\u00d7" +
                      std::to_string(geometry.height * scale));
    }
    return out;
}

}  // namespace pos
