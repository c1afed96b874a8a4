#include <gtk/gtk.h>

#include <cstdint>

#include "adapters/sync_flags.h"
#include "base/clock.h"
#include "config/config_store.h"
#include "main_thread.h"
#include "shell.h"
#include "shell/tray_refresh.h"
#include "shell/tray_text.h"
#include "test_traffic.h"
#include "updater/updater.h"

namespace zvn {
namespace {

class GtkAppHandle final : public AppHandle {
public:
    explicit GtkAppHandle(Shell& shell) : shell_(shell) {}

    std::expected<void, std::string> emit_event(std::string_view event, std::string_view payload_json) override {
        auto item = event_item(event, payload_json);
        if (!item) return std::unexpected(item.error());
        record_page_item(*item);
        if (shell_.page_queue.push(std::move(*item), superseding_key(event, payload_json))) {
            post_to_main([&shell = shell_] {
                if (shell.window) shell.window->deliver(shell.page_queue.take());
            });
        }
        return {};
    }

    void refresh_tray() override {
        if (!shell_.tray_built.load()) return;
        // Everything that may block (the configuration file, the credential store) is read here,
        // on the calling thread; the main thread only applies the result, and only when the tray
        // would show something new. It is posted, not waited for: nothing a caller does next
        // depends on the tray, and the newest reading is what gets applied.
        std::uint64_t const ticket = tray_gate_.draw_ticket();
        auto config = read_config();
        if (!config) return;
        TrayFacts facts;
        facts.connected = config->deviceId.has_value() && shell_.credentials->load_device_token().has_value();
        facts.sync_running = is_sync_running();
        facts.sync_paused = config->syncPaused;
        facts.sync_failures = config->syncFailures;
        facts.auto_sync = config->autoSync;
        facts.last_sync_at = config->lastSyncAt;
        facts.now = system_clock().now_utc();
        UpdateStatus const update = current_update_status();
        if (update.available) facts.offered_update = update.available->version;
        TrayShown shown{tray_view(facts), update_menu_text(update), !update.checking && !update.installing};
        if (!tray_gate_.offer(ticket, std::move(shown))) return;
        post_to_main([this] { shell_.tray->apply(tray_gate_.take()); });
    }

    void show_main_window() override {
        run_on_main_and_wait([this] {
            if (shell_.window) shell_.window->show();
        });
    }

    void quit(int exit_code) override {
        post_to_main([this, exit_code] {
            shell_.exit_code = exit_code;
            gtk_main_quit();
        });
    }

private:
    Shell& shell_;
    TrayRefreshGate tray_gate_;
};

}  // namespace

std::shared_ptr<AppHandle> make_gtk_app_handle(Shell& shell) { return std::make_shared<GtkAppHandle>(shell); }

}  // namespace zvn
