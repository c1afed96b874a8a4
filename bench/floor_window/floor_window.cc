// The floor of the desktop stack for the memory benchmark: a bare GTK 3 window holding one
// WebKitGTK view that shows the page folder, served from disk through a custom scheme, with
// nothing else in this process (no tray, no bridge, no logging, no sync).
// Usage: zvn_floor_window PAGE_DIR STAND_IN_SCRIPT
//
// STAND_IN_SCRIPT (stand_in_bridge.js) runs inside the page and answers its start-up calls, so
// the page renders the program's view rather than its "not available" error. The window has the
// program's default size, since the painting buffers grow with the window; the scheme and host
// are the program's, so the page resolves the same URLs.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string page_dir;

char const* content_type(std::string const& path) {
    auto ends = [&](char const* tail) { return path.ends_with(tail); };
    if (ends(".html")) return "text/html";
    if (ends(".js")) return "text/javascript";
    if (ends(".css")) return "text/css";
    if (ends(".png")) return "image/png";
    if (ends(".svg")) return "image/svg+xml";
    return "application/octet-stream";
}

void serve_file(WebKitURISchemeRequest* request, gpointer) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    GFile* file = g_file_new_for_path((page_dir + path).c_str());
    GError* error = nullptr;
    GFileInputStream* stream = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    if (stream == nullptr) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), -1, content_type(path));
    g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 3) {
        std::fputs("usage: zvn_floor_window PAGE_DIR STAND_IN_SCRIPT\n", stderr);
        return 2;
    }
    page_dir = argv[1];
    gchar* stand_in = nullptr;
    if (!g_file_get_contents(argv[2], &stand_in, nullptr, nullptr)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "zelvane-app", serve_file, nullptr, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zelvane floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 760);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(stand_in, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(stand_in);

    // Drawn as the program draws its window: without GPU acceleration.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zelvane-app://main/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
