// A test host for the program's window: the same MainWindow, scheme handler, content security
// policy, injected bridge, command frame and page queue as the program, showing a check page
// (window_check/) instead of the program's own. The page probes what the window must guarantee and
// reports through the "report" command; the host then right-clicks plain text and a text field
// the way a pointer does, prints the findings and exits 0 when every guarantee holds, 1 when one
// does not, 2 on a set-up failure and 3 when the page never reported.
//
// Usage: zvn-window-check APP_CONFIG_JSON CHECK_PAGE_DIR

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/command_frame.h"
#include "embedded_files.h"
#include "main_thread.h"
#include "main_window.h"
#include "shell/app_context.h"
#include "shell/page_assets.h"
#include "shell/page_bridge.h"

namespace zvn {

// The window takes its icon from the program's embedded files; the host has none.
std::span<EmbeddedFile const> embedded_files() { return {}; }

namespace {

using Json = nlohmann::json;

constexpr char const* ErrorSentence = R"(Zelvane said "no" to <b>this</b> & that.)";

struct Host {
    AppContext context;
    PageAssets assets;
    std::vector<std::vector<unsigned char>> files;  // the bytes the assets point into
    PageQueue queue;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<CommandFrame> frame;
};

[[noreturn]] void finish(int code) {
    std::fflush(nullptr);
    std::_Exit(code);  // the frame's pool threads end with the process, as in the program
}

void push(Host& host, std::string item) {
    if (host.queue.push(std::move(item))) {
        post_to_main([&host] { host.window->deliver(host.queue.take()); });
    }
}

std::vector<unsigned char> read_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each context menu that the window let through, by whether it was asked for over a text field.
// The host's handler runs after the window's and only records: a menu the window refused never
// reaches it.
std::vector<bool> menus_let_through;

gboolean record_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
    menus_let_through.push_back(webkit_hit_test_result_context_is_editable(hit) != FALSE);  // a flag, not TRUE
    return TRUE;  // nothing pops up over the rest of the run
}

WebKitWebView* find_view() {
    GList* windows = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* w = windows; w != nullptr && view == nullptr; w = w->next) {
        GtkWidget* child = GTK_IS_BIN(w->data) ? gtk_bin_get_child(GTK_BIN(w->data)) : nullptr;
        if (child != nullptr && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return view;
}

// A press and release of the right button at (x, y) of the view, as the display server sends them.
void right_click(WebKitWebView* view, Json const& point) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(window));
        event->button.send_event = FALSE;
        event->button.time = GDK_CURRENT_TIME;
        event->button.x = point.value("x", 0.0);
        event->button.y = point.value("y", 0.0);
        event->button.button = 3;
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

int verdict(Json const& results) {
    bool ok = true;
    auto expect = [&](bool holds, char const* what) {
        if (!holds) std::fprintf(stderr, "window check failed: %s\n", what);
        ok = ok && holds;
    };
    for (char const* key : {"bridgePresent", "bridgeFrozen", "bridgeKept", "argumentsRoundTrip",
                            "eventsBeforeReplyInOrder", "connectionRefused", "inlineScriptBlocked", "evalBlocked",
                            "navigationRefused", "newWindowRefused", "bridgeStillAnswers"}) {
        expect(results.value(key, false) == true, key);
    }
    expect(results.value("unknownName", Json::object()) == Json{{"error", "Command Echo not found"}},
           "an unknown name is refused with the not-found sentence, as a string");
    expect(results.value("errorSentence", Json::object()) == Json{{"error", ErrorSentence}},
           "a command's error sentence reaches the page unchanged");
    expect(results.value("pageAddress", "").starts_with("zelvane-app://main/"), "the page comes from its own scheme");
    auto const violations = results.value("violations", Json::array());
    auto reported = [&](std::string_view prefix) {
        for (auto const& v : violations)
            if (v.is_string() && v.get<std::string>().starts_with(prefix)) return true;
        return false;
    };
    expect(reported("connect-src"), "the policy reported the refused connection");
    expect(reported("script-src"), "the policy reported the refused script");
    expect(!menus_let_through.empty() && menus_let_through.back(), "the context menu opens in a text field");
    expect(std::ranges::count(menus_let_through, false) == 0, "no context menu outside text fields");
    return ok ? 0 : 1;
}

std::vector<Command> check_commands(Host& host) {
    return {
        {"echo",
         [](CommandArgs const& args) -> CommandAnswer {
             auto text = args.text("text");
             if (!text) return std::unexpected(text.error());
             return Json(*text).dump();
         }},
        {"fail", [](CommandArgs const&) -> CommandAnswer { return std::unexpected(std::string{ErrorSentence}); }},
        {"emit_events",
         [&host](CommandArgs const&) -> CommandAnswer {
             for (int i = 1; i <= 50; ++i) push(host, event_item("check-tick", std::to_string(i)).value());
             return std::string{"50"};
         }},
    };
}

Json findings;

// The page's findings arrive as the arguments of "report", read whole on the main thread. Then the
// plain text is right-clicked, and after a pause that lets its menu (if any) come first, the field;
// the verdict waits for the field's menu, for at most 20 s.
void report(std::string const& args_json) {
    findings = Json::parse(args_json, nullptr, false);
    std::printf("window check findings: %s\n", findings.dump().c_str());
    WebKitWebView* view = find_view();
    if (!findings.is_object() || view == nullptr) finish(1);
    g_signal_connect(view, "context-menu", G_CALLBACK(record_menu), nullptr);
    auto const points = findings.value("menuPoints", Json::object());
    right_click(view, points.value("text", Json::object()));
    g_timeout_add(1500, [](gpointer data) -> gboolean {
        right_click(static_cast<WebKitWebView*>(data), findings["menuPoints"].value("field", Json::object()));
        return G_SOURCE_REMOVE;
    }, view);
    g_timeout_add(100, [](gpointer) -> gboolean {
        static int waited = 0;
        if (menus_let_through.empty() || !menus_let_through.back()) {
            if (++waited < 200) return G_SOURCE_CONTINUE;
        }
        std::printf("context menus let through (over a text field?): %s\n", Json(menus_let_through).dump().c_str());
        finish(verdict(findings));
    }, nullptr);
}

}  // namespace
}  // namespace zvn

int main(int argc, char** argv) {
    using namespace zvn;
    if (argc != 3 || !gtk_init_check(&argc, &argv)) {
        std::fputs("usage: zvn-window-check APP_CONFIG_JSON CHECK_PAGE_DIR (with a display)\n", stderr);
        return 2;
    }
    mark_main_thread();
    auto* host = new Host{};  // lives until the process ends
    auto config = read_file(argv[1]);
    auto context = parse_app_context(std::string_view{reinterpret_cast<char const*>(config.data()), config.size()});
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().c_str());
        return 2;
    }
    host->context = std::move(*context);
    for (auto const* name : {"index.html", "check.js"}) {
        host->files.push_back(read_file(std::filesystem::path(argv[2]) / name));
        if (host->files.back().empty()) {
            std::fprintf(stderr, "cannot read %s\n", name);
            return 2;
        }
        host->assets.add(std::string{"/"} + name, host->files.back());
    }
    host->frame = std::make_unique<CommandFrame>(check_commands(*host), [host](std::uint64_t id, CommandAnswer answer) {
        push(*host, reply_item(id, answer));
    });
    host->window = std::make_unique<MainWindow>(
        host->context, host->assets,
        [host](std::uint64_t id, std::string command, std::string args_json) {
            if (command == "report") report(args_json);
            host->frame->dispatch(id, command, std::move(args_json));
        },
        [] {});
    host->window->show();
    // A loaded 2-core machine can take long to start WebKit; a page that never reports is stuck.
    g_timeout_add_seconds(120, [](gpointer) -> gboolean {
        std::fputs("window check: the page never reported\n", stderr);
        finish(3);
    }, nullptr);
    gtk_main();
    return 3;
}
