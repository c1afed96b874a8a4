#include "main_window.h"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "bridge_script.h"
#include "embedded_files.h"
#include "shell/page_bridge.h"

namespace zvn {

struct MainWindow::Impl {
    AppContext const& context;
    PageAssets const& assets;
    CallHandler on_call;
    std::function<void()> on_focus;
    std::function<void()> on_close;
    std::string csp;
    std::string page_prefix;  // "zelvane-app://main/"
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool page_ready = false;                // the page's document exists; events before it are dropped
    bool minimise_when_drawn = false;       // Wayland: minimise once the window's first frame is up
    bool drawn = false;                     // the window was drawn in the frame being painted
    gulong after_paint_handler = 0;

    [[nodiscard]] bool is_own_page(char const* uri) const {
        return uri != nullptr && std::string_view{uri}.starts_with(page_prefix);
    }
};

namespace {

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    auto key = page_key_for_uri(webkit_uri_scheme_request_get_uri(request), impl->context.page_scheme,
                                impl->context.page_host);
    if (key && *key == "/") key = "/" + impl->context.window.url;
    auto content = key ? impl->assets.find(*key) : std::nullopt;
    if (!content) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // The decompressed file lives as long as the stream that WebKit reads it from.
    auto const size = content->size();
    auto* owned = new std::string(std::move(*content));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size,
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string const type{content_type_for(*key)};
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", impl->csp.c_str());
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Only our own page is ever shown: a link or script that navigates elsewhere, or asks for a new
// window, is refused (the page opens outside addresses through its open_url command instead).
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (!impl->is_own_page(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    // Messages count only while our own page is loaded.
    if (!impl->is_own_page(webkit_web_view_get_uri(impl->view))) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    auto call = parse_page_call(text);
    g_free(text);
    if (!call) return;
    impl->on_call(call->id, std::move(call->command), std::move(call->args_json));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) impl->page_ready = false;
    if (event == WEBKIT_LOAD_COMMITTED) impl->page_ready = true;
}

// The view's own menu offers Back, Forward and Reload, which only break a page that is the whole
// program; in a text field its Cut, Copy and Paste are what the user reaches for.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;  // TRUE: no menu
}

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    if (impl->on_close) {
        impl->on_close();
    } else {
        gtk_widget_hide(widget);
    }
    return TRUE;  // veto the destruction: the window and its page live as long as the program
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
    static_cast<MainWindow::Impl*>(data)->on_focus();
    return FALSE;
}

gboolean on_draw(GtkWidget*, cairo_t*, gpointer data) {
    static_cast<MainWindow::Impl*>(data)->drawn = true;
    return FALSE;
}

// GDK commits the frame's buffer in its own after-paint handler, connected before this one: the
// compositor has the window on screen before it reads the request to minimise it.
void on_after_paint(GdkFrameClock*, gpointer data) {
    auto* impl = static_cast<MainWindow::Impl*>(data);
    if (impl->minimise_when_drawn && impl->drawn) {
        impl->minimise_when_drawn = false;
        gtk_window_iconify(GTK_WINDOW(impl->window));
    }
    impl->drawn = false;
}

bool on_wayland(GtkWidget* widget) { return GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(widget)); }

GdkPixbuf* window_icon(std::string const& key) {
    auto const bytes = embedded_file("app-config/" + key);
    if (bytes.empty()) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    }
    g_object_unref(loader);
    return pixbuf;
}

WebKitWebView* make_view(MainWindow::Impl* impl) {
    WebKitWebContext* web_context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(web_context, impl->context.page_scheme.c_str(), serve_page_file, impl, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                          impl->context.page_scheme.c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::zelvane", G_CALLBACK(on_script_message), impl);
    webkit_user_content_manager_register_script_message_handler(content, "zelvane");
    WebKitUserScript* script = webkit_user_script_new(BridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_javascript(settings, TRUE);
#ifdef NDEBUG
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#endif
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A settings page needs no GPU, and accelerated compositing without one (virtual machines,
    // remote desktops, software GL) stops repainting after the first frames while the page lives on.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(web_context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), impl);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    return view;
}

}  // namespace

MainWindow::MainWindow(AppContext const& context, PageAssets const& assets, CallHandler on_call,
                       std::function<void()> on_focus)
    : impl_(std::make_unique<Impl>(Impl{context, assets, std::move(on_call), std::move(on_focus), {}, {}, {}})) {
    impl_->csp = content_security_policy(context.csp, assets.script_hashes());
    impl_->page_prefix = context.page_scheme + "://" + context.page_host + "/";

    auto const& w = context.window;
    impl_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(impl_->window);
    gtk_window_set_title(window, w.title.c_str());
    gtk_window_set_default_size(window, w.width, w.height);
    GdkGeometry limits{};
    limits.min_width = w.min_width;
    limits.min_height = w.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, w.resizable ? TRUE : FALSE);
    if (w.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (GdkPixbuf* icon = window_icon(context.window_icon)) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    g_signal_connect(impl_->window, "delete-event", G_CALLBACK(on_delete), impl_.get());
    g_signal_connect(impl_->window, "focus-in-event", G_CALLBACK(on_focus_in), impl_.get());
    g_signal_connect(impl_->window, "draw", G_CALLBACK(on_draw), impl_.get());

    impl_->view = make_view(impl_.get());
    gtk_container_add(GTK_CONTAINER(impl_->window), GTK_WIDGET(impl_->view));
    gtk_widget_show(GTK_WIDGET(impl_->view));
    webkit_web_view_load_uri(impl_->view, page_url(context).c_str());
}

MainWindow::~MainWindow() {
    if (!impl_->window) return;
    if (impl_->after_paint_handler != 0)
        g_signal_handler_disconnect(gtk_widget_get_frame_clock(impl_->window), impl_->after_paint_handler);
    gtk_widget_destroy(impl_->window);
}

void MainWindow::show() {
    GtkWindow* window = GTK_WINDOW(impl_->window);
    impl_->minimise_when_drawn = false;
    gtk_widget_show(impl_->window);
    gtk_window_deiconify(window);
    gtk_window_present(window);
}

void MainWindow::show_minimised() {
    // Asked before the window is mapped, an X11 window manager maps it minimised.
    gtk_window_iconify(GTK_WINDOW(impl_->window));
    gtk_widget_show(impl_->window);
    // A Wayland compositor drops that request: there the window can only be minimised once it is
    // on screen, after its first frame. (On X11 waiting would minimise it again when the user
    // first restores it.)
    if (!on_wayland(impl_->window)) return;
    impl_->minimise_when_drawn = true;
    if (impl_->after_paint_handler == 0) {
        impl_->after_paint_handler = g_signal_connect_after(gtk_widget_get_frame_clock(impl_->window), "after-paint",
                                                            G_CALLBACK(on_after_paint), impl_.get());
    }
}

void MainWindow::hide() {
    impl_->minimise_when_drawn = false;
    gtk_widget_hide(impl_->window);
}

void MainWindow::set_close_handler(std::function<void()> on_close) { impl_->on_close = std::move(on_close); }

bool MainWindow::visible() const { return gtk_widget_get_visible(impl_->window) == TRUE; }

void MainWindow::deliver(std::vector<std::string> const& items) {
    if (items.empty() || !impl_->page_ready) return;
    std::string const script = delivery_script(items);
    webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zvn
