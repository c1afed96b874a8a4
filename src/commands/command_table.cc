#include "commands/command_table.h"

#include <system_error>

#include "commands/sync_now_command.h"
#include "config/folders.h"
#include "fonts/font_scan.h"
#include "platform/host.h"
#include "platform/opener.h"
#include "scheduler/sync_scheduler.h"

namespace zvn {
namespace {

// Whether the next login starts the program; false when that cannot be told.
bool autostart_on(std::expected<AutostartEntry, std::string> const& entry) {
    return entry && autostart_enabled(*entry).value_or(false);
}

CommandAnswer app_snapshot_command(CommandContext& context) {
    SnapshotSources const sources{context.credentials, context.clock, context.scan_local_fonts};
    auto snapshot = build_app_snapshot(sources);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    snapshot->launchAtLogin = autostart_on(context.launch_at_login);
    return app_snapshot_json(*snapshot);
}

}  // namespace

std::expected<AutostartEntry, std::string> CommandContext::this_programs_autostart_entry() {
    auto home = home_dir();
    if (!home) return std::unexpected(std::string{"The home folder is unavailable."});
    return autostart_entry_for_this_program(*home);
}

UrlOpener CommandContext::default_url_opener() { return open_with_default_handler; }

std::function<std::expected<LocalFontScan, std::string>()> CommandContext::default_font_scan() {
    return []() -> std::expected<LocalFontScan, std::string> {
        auto fonts = zvn::scan_local_fonts(false);
        if (!fonts) return std::unexpected(std::move(fonts.error()));
        // The scan answers an empty list for a missing folder; only a folder that is there tells
        // which fonts have gone.
        auto folder = user_font_dir();
        std::error_code error;
        bool const read = folder && std::filesystem::is_directory(*folder, error);
        return LocalFontScan{std::move(*fonts), read};
    };
}

std::function<std::optional<SyncOutcome>(SyncTrigger)> CommandContext::default_wait_for_sync() {
    return [](SyncTrigger kind) { return zvn::request_sync_with_reply(kind).receive(); };
}

std::vector<Command> command_table(CommandContext& context) {
    auto& c = context;
    return {
        {"app_snapshot", [&c](CommandArgs const&) { return app_snapshot_command(c); }},
        {"open_url",
         [&c](CommandArgs const& args) -> CommandAnswer {
             auto url = args.text("url");
             if (!url) return std::unexpected(std::move(url.error()));
             return open_url_command(*url, c.open_url);
         }},
        {"sync_now",
         [&c](CommandArgs const&) {
             return sync_now_command([&c] { return c.wait_for_sync(SyncTrigger::Manual); });
         }},
    };
}

}  // namespace zvn
