/*
 * Binds each command name of the page to a lambda that reads its arguments by key, then calls the
 * function doing the work with what it needs from one CommandContext. An argument of the wrong
 * type ends the call with its error text before that function is reached. The lambdas hold the
 * context by reference, so it must outlive the table and every running call, and calls on
 * different pool threads share its members. The rest supplies the context's default services, such
 * as the scheduler, the updater and the font scan.
 */
#include "commands/command_table.h"

#include <system_error>

#include "commands/device_commands.h"
#include "commands/diagnostics_commands.h"
#include "commands/font_commands.h"
#include "commands/preference_commands.h"
#include "commands/project_commands.h"
#include "commands/sync_now_command.h"
#include "commands/update_commands.h"
#include "config/folders.h"
#include "fonts/font_scan.h"
#include "pairing/pairing_steps.h"
#include "platform/autostart.h"
#include "platform/host.h"
#include "platform/opener.h"
#include "sync/sync_scheduler.h"
#include "updater/updater.h"

namespace zvn {
namespace {

PairingStepsContext pairing_steps(CommandContext& context) {
    return PairingStepsContext{context.credentials, context.clock, context.app, context.launch_at_login,
                               context.poll_changes_now};
}

CommandAnswer app_snapshot_command(CommandContext& context, CommandArgs const& args) {
    // A page that holds no list may leave the key out. A value that is neither text nor null fails
    // the call before the scan starts.
    auto held = args.optional_text("localFontsToken");
    if (!held) return std::unexpected(std::move(held.error()));
    SnapshotSources const sources{context.credentials, context.clock, context.scan_local_fonts};
    auto snapshot = build_app_snapshot(sources);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // build_app_snapshot leaves this false, so it must be set before the JSON is written.
    snapshot->launchAtLogin = launch_at_login_enabled(context.launch_at_login);
    return app_snapshot_json(*snapshot, held->value_or(""));
}

// Reads one text argument, then runs the command with it.
template <class Run>
CommandAnswer with_text(CommandArgs const& args, std::string_view key, Run run) {
    auto value = args.text(key);
    if (!value) return std::unexpected(std::move(value.error()));
    return run(*value);
}

// Accepts JSON true or false only: 1 and "true" are both refused with an invalid-type error, and
// run is not called.
template <class Run>
CommandAnswer with_boolean(CommandArgs const& args, std::string_view key, Run run) {
    auto value = args.boolean(key);
    if (!value) return std::unexpected(std::move(value.error()));
    return run(*value);
}

// Whether the user font folder can be listed. A folder that is missing or refuses to be read
// scans as empty, which must not count as "every font is gone".
bool font_folder_readable() {
    auto folder = user_font_dir();
    if (!folder) return false;
    std::error_code error;
    // The overload with an error code reports a missing or unreadable folder instead of throwing.
    // Opening the listing is enough: an existing but empty folder sets no error and counts as
    // readable.
    std::filesystem::directory_iterator const listing(*folder, error);
    return !error;
}

std::vector<Command> device_sync_and_graphics_commands(CommandContext& context) {
    // A lambda that captures this reference refers to the context itself, so the commands stay
    // valid after this function returns.
    auto& c = context;
    return {
        {"app_snapshot", [&c](CommandArgs const& args) { return app_snapshot_command(c, args); }},
        {"start_pairing", [&c](CommandArgs const&) -> CommandAnswer { return start_pairing_blocking(pairing_steps(c)); }},
        {"poll_pairing", [&c](CommandArgs const&) -> CommandAnswer { return poll_pairing_blocking(pairing_steps(c)); }},
        {"open_url",
         [&c](CommandArgs const& args) {
             return with_text(args, "url", [&c](std::string const& url) { return open_url_command(url, c.open_url); });
         }},
        {"sync_now",
         [&c](CommandArgs const&) {
             // Holds its pool thread until the sync has an outcome, or until the request is
             // dropped and nothing comes back.
             return sync_now_command([&c] { return c.wait_for_sync(SyncTrigger::Manual); });
         }},
        {"disconnect", [&c](CommandArgs const&) { return disconnect_command(c.credentials, c.app); }},
        {"rename_device",
         [&c](CommandArgs const& args) {
             return with_text(args, "name", [&c](std::string const& name) {
                 return rename_device_command(c.credentials, c.app, name);
             });
         }},
        {"resume_sync",
         [&c](CommandArgs const&) {
             // The callback leaves it to the command when to ask for the sync. The trigger is
             // fixed here, unlike for the font commands that receive request_sync itself and pass
             // the kind.
             return resume_sync_command(c.credentials, c.app, [&c] { c.request_sync(SyncTrigger::Manual); });
         }},
        {"list_graphics", [](CommandArgs const&) { return list_graphics_command(); }},
        {"graphic_preview",
         [](CommandArgs const& args) { return with_text(args, "path", graphic_preview_command); }},
        {"open_graphic",
         [&c](CommandArgs const& args) {
             return with_text(args, "path", [&c](std::string const& path) {
                 return open_graphic_command(path, c.open_path);
             });
         }},
        {"reveal_graphic",
         [&c](CommandArgs const& args) {
             return with_text(args, "path", [&c](std::string const& path) {
                 return reveal_graphic_command(path, c.reveal_path);
             });
         }},
        {"open_graphics_folder", [&c](CommandArgs const&) { return open_graphics_folder_command(c.open_path); }},
        {"open_removed_graphics", [&c](CommandArgs const&) { return open_removed_graphics_command(c.open_path); }},
        {"restore_skipped_graphics",
         [&c](CommandArgs const& args) -> CommandAnswer {
             // An absent or null id is passed on as no id, which is a valid call; text that is not
             // a UUID ends it here, before the command runs.
             auto id = args.optional_uuid("id");
             if (!id) return std::unexpected(std::move(id.error()));
             return restore_skipped_graphics_command(*id, c.app, [&c] { c.request_sync(SyncTrigger::Manual); });
         }},
        {"set_graphics_sync",
         [&c](CommandArgs const& args) {
             return with_boolean(args, "enabled", [&c](bool enabled) {
                 return set_graphics_sync_command(enabled, c.app, [&c] { c.request_sync(SyncTrigger::Manual); });
             });
         }},
        {"list_projects", [](CommandArgs const&) { return list_projects_command(); }},
        {"open_projects_folder",
         [&c](CommandArgs const& args) -> CommandAnswer {
             auto id = args.optional_uuid("id");
             if (!id) return std::unexpected(std::move(id.error()));
             return open_projects_folder_command(*id, c.open_path);
         }},
        {"open_removed_projects", [&c](CommandArgs const&) { return open_removed_projects_command(c.open_path); }},
        {"set_projects_sync",
         [&c](CommandArgs const& args) {
             return with_boolean(args, "enabled", [&c](bool enabled) {
                 return set_projects_sync_command(enabled, c.app, [&c] { c.request_sync(SyncTrigger::Manual); });
             });
         }},
    };
}

// The font commands' arguments: the font's content key, then a boolean.
template <class Run>
CommandAnswer with_hash_and_boolean(CommandArgs const& args, std::string_view key, Run run) {
    // The hash is read first, so a call that lacks both keys hears only about sha256. With a hash
    // and "favorite": 1 the second read fails, and run sees neither value.
    auto sha256 = args.text("sha256");
    if (!sha256) return std::unexpected(std::move(sha256.error()));
    // with_boolean calls this lambda before it returns, so the references it captures are still
    // alive.
    return with_boolean(args, key, [&](bool value) { return run(*sha256, value); });
}

std::vector<Command> settings_commands(CommandContext& c) {
    return {
        {"diagnostics_text",
         [&c](CommandArgs const&) {
             // The folder and the autostart state are looked up on every call, so the report shows
             // them as they are now, not as they were when the table was built.
             return diagnostics_text_command(c.log_folder(), launch_at_login_enabled(c.launch_at_login), c.credentials);
         }},
        {"open_logs_folder", [&c](CommandArgs const&) { return open_logs_folder_command(c.log_folder(), c.open_path); }},
        {"update_preferences",
         [&c](CommandArgs const& args) {
             // The key is autoSync here, not enabled as in the other commands that take a single
             // switch.
             return with_boolean(args, "autoSync", [&c](bool value) {
                 return update_preferences_command(value, c.app, c.poll_changes_now);
             });
         }},
        {"set_launch_at_login",
         [&c](CommandArgs const& args) {
             return with_boolean(args, "enabled", [&c](bool value) {
                 // launch_at_login may hold the reason why there is no entry instead of an entry;
                 // the command gets it either way.
                 return set_launch_at_login_command(value, c.launch_at_login, c.app);
             });
         }},
    };
}

std::vector<Command> font_commands(CommandContext& c) {
    return {
        {"remove_font_from_catalog",
         [&c](CommandArgs const& args) {
             return with_text(args, "sha256", [&c](std::string const& sha256) {
                 return remove_font_from_catalog_command(sha256, c.credentials, c.app, c.request_sync);
             });
         }},
        {"set_font_favorite",
         [](CommandArgs const& args) {
             return with_hash_and_boolean(args, "favorite", [](std::string const& sha256, bool value) {
                 return set_font_favorite_command(sha256, value);
             });
         }},
        {"set_sync_all_fonts",
         [&c](CommandArgs const& args) {
             return with_boolean(args, "enabled",
                                 [&c](bool value) { return set_sync_all_fonts_command(value, c.app, c.request_sync); });
         }},
        {"set_font_sync_selection",
         [&c](CommandArgs const& args) {
             return with_hash_and_boolean(args, "selected", [&c](std::string const& sha256, bool value) {
                 return set_font_sync_selection_command(sha256, value, c.request_sync);
             });
         }},
    };
}

// The update commands wait for the network or the sync flag in the updater's own way.
std::vector<Command> update_commands(CommandContext& c) {
    return {
        {"check_for_updates", [&c](CommandArgs const&) { return check_for_updates_command(c.updater); }},
        {"update_status", [&c](CommandArgs const&) { return update_status_command(c.updater); }},
        {"install_update", [&c](CommandArgs const&) { return install_update_command(c.updater); }},
    };
}

}  // namespace

LaunchAtLoginFacility CommandContext::this_programs_launch_at_login() {
    // Runs as the context is built, unless a caller supplies its own entry. Without a home folder
    // the context still comes up, holding this sentence in place of an entry.
    auto home = home_dir();
    if (!home) return std::unexpected(std::string{"The home folder is unavailable."});
    return autostart_entry_for_this_program(*home);
}

UrlOpener CommandContext::default_url_opener() { return open_with_default_handler; }

std::function<std::expected<LocalFontScan, std::string>()> CommandContext::default_font_scan() {
    return []() -> std::expected<LocalFontScan, std::string> {
        // Asked before and after the scan, so that a folder that appears or vanishes meanwhile
        // never passes as read.
        bool const readable_before = font_folder_readable();
        auto fonts = zvn::kept_local_fonts();
        if (!fonts) return std::unexpected(std::move(fonts.error()));
        // Both checks must pass: a folder that appears during the scan fails the first, one that
        // vanishes fails the second. Either way folderRead is false, and the list says nothing
        // about fonts that left.
        return LocalFontScan{std::move(*fonts), readable_before && font_folder_readable()};
    };
}

std::function<void(SyncTrigger)> CommandContext::default_request_sync() {
    // Qualified with zvn:: because inside CommandContext the plain name would find the data
    // member.
    return [](SyncTrigger kind) { zvn::request_sync(kind); };
}

std::function<std::optional<SyncOutcome>(SyncTrigger)> CommandContext::default_wait_for_sync() {
    // receive() blocks the calling thread, so this belongs on a pool thread, not on the one that
    // serves the window.
    return [](SyncTrigger kind) { return zvn::request_sync_with_reply(kind).receive(); };
}

std::function<void()> CommandContext::default_poll_changes_now() {
    return [] { zvn::poll_changes_now(false); };
}

PathOpener CommandContext::default_path_opener() { return open_path_with_default_handler; }

PathOpener CommandContext::default_path_revealer() { return show_in_file_manager; }

std::function<std::optional<std::filesystem::path>()> CommandContext::default_log_folder() {
    return []() -> std::optional<std::filesystem::path> {
        auto folder = log_dir();
        // The reason for the failure is dropped; callers learn only that there is no folder.
        if (!folder) return std::nullopt;
        return *folder;
    };
}

Updater& CommandContext::default_updater() { return process_updater(); }

// Each view's commands come as a group of their own, so the table reads like the page.
std::vector<Command> command_table(CommandContext& context) {
    // The other groups are appended by moving their elements. Order has one effect: dispatch takes
    // the first match, so a name used twice would hide the later entry.
    auto table = device_sync_and_graphics_commands(context);
    std::ranges::move(settings_commands(context), std::back_inserter(table));
    std::ranges::move(font_commands(context), std::back_inserter(table));
    std::ranges::move(update_commands(context), std::back_inserter(table));
    return table;
}

}  // namespace zvn
