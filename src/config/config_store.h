#pragma once

// config.json is the one shared copy of the configuration. Every reader loads its own copy and
// every change is one locked cycle of load, change, save, so a change always applies to the
// file's current content and the file is written only when something really changed.
//
// managed-fonts.json has no lock: its writers run only while the sync-running flag is held.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "config/app_config.h"
#include "config/managed_manifest.h"

namespace zvn {

// Around every load and save of config.json. Not re-entrant: a holder calls load_config and
// save_config, never read_config or update_config.
[[nodiscard]] std::mutex& config_lock();

// The caller holds config_lock. A missing config.json is created with the defaults at once;
// an existing one is never rewritten by a load, not even when keys were missing.
[[nodiscard]] std::expected<AppConfig, std::string> load_config();
// The caller holds config_lock. The old file stays whole when the write fails.
[[nodiscard]] std::expected<void, std::string> save_config(AppConfig const& config);
// A snapshot under the lock; nobody writes such a copy back.
[[nodiscard]] std::expected<AppConfig, std::string> read_config();

namespace detail {
[[nodiscard]] std::expected<void, std::string> save_if_changed(AppConfig const& loaded, AppConfig const& changed);
}

// Loads, applies `change` (a pure edit of the working copy that may return a result) and saves
// only when the copy differs from what was loaded. A load error stops before the change runs; a
// save error replaces the change's result.
template <class Change>
[[nodiscard]] auto update_config(Change&& change)
    -> std::expected<std::invoke_result_t<Change&, AppConfig&>, std::string> {
    using Result = std::invoke_result_t<Change&, AppConfig&>;
    std::lock_guard lock(config_lock());
    auto working = load_config();
    if (!working) {
        return std::unexpected(std::move(working.error()));
    }
    AppConfig const loaded = clone_config(*working);
    if constexpr (std::is_void_v<Result>) {
        change(*working);
        return detail::save_if_changed(loaded, *working);
    } else {
        Result result = change(*working);
        if (auto saved = detail::save_if_changed(loaded, *working); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        return result;
    }
}

// A missing file is an empty manifest and writes nothing. Errors name the file ("Could not read
// {path}: ...", "Could not parse {path}: ..."): a damaged manifest stops every sync, and the user
// must learn which file to repair.
[[nodiscard]] std::expected<ManagedManifest, std::string> load_managed_fonts();
[[nodiscard]] std::expected<void, std::string> save_managed_fonts(ManagedManifest const& manifest);
// The same, reusing the text of the entries `text` made for an earlier save of the list.
[[nodiscard]] std::expected<void, std::string> save_managed_fonts(std::vector<ManagedFont> const& installed,
                                                                ManifestText& text);

// The target becomes an equal copy of the source, reusing the target's storage when it can.
void clone_optional_text(std::optional<std::string>& target, std::optional<std::string> const& source);

}  // namespace zvn
