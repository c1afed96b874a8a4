/*
 * Edits the stored configuration through small functions, each of which passes a lambda to
 * update_config and returns the lambda's result or an error text. Functions that carry news about
 * a particular device also take its id and change nothing when the record names another device or
 * none. The recent-problem lists go through merge_recent_errors, which works on the list it is
 * given and touches no stored record itself.
 */
#include "config/config_changes.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "config/config_store.h"

namespace zvn {
namespace {

// A problem older than a week no longer helps the user; 25 is what the page lists.
constexpr auto RecentErrorMaxAge = std::chrono::seconds{604'800};
constexpr std::size_t RecentErrorLimit = 25;

// Time and other details are not compared, so a new failure of the same operation on the same file
// replaces the older entry.
bool same_subject(FontError const& error, FontOperation operation, std::string const& file_name) {
    return error.operation == operation && error.fileName == file_name;
}

// Compares before adding, because an unsigned sum would wrap. With a = 10 and b = max - 9, b
// exceeds max - 10 and the result is max, where a plain sum would give 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::expected<FontSelectionResult, std::string> select_font(AppConfig& config, std::string const& sha256,
                                                            bool selected) {
    // Captures the record by reference, so the size is taken when the lambda is called, after the
    // edit.
    auto const counts = [&config] {
        return FontSelectionResult{config.selectedLocalFontHashes.size(), config.entitlements.maxFonts};
    };
    // A font already in the online catalog is left alone whether it is ticked or unticked; only
    // the current counts are returned.
    if (config.remoteFontHashes.contains(sha256)) {
        return counts();
    }
    if (!selected) {
        config.selectedLocalFontHashes.erase(sha256);
        // With syncAllFonts on, a font counts as wanted without being in the selection, so
        // unticking it must be recorded as an exclusion as well.
        if (config.syncAllFonts) {
            config.excludedLocalFontHashes.insert(sha256);
        }
        return counts();
    }
    // Kept even when the limit refuses below: the user asked for this font to be included.
    config.excludedLocalFontHashes.erase(sha256);
    // Neither case takes a new place, so the limit is not checked. Under syncAllFonts the hash is
    // not added to the selection either.
    if (config.selectedLocalFontHashes.contains(sha256) || config.syncAllFonts) {
        return counts();
    }
    // Selected fonts that are already online are left out, since remoteFontCount covers them and
    // counting them twice would refuse too early.
    auto const pending = static_cast<std::uint64_t>(std::ranges::count_if(
        config.selectedLocalFontHashes, [&config](auto const& hash) { return !config.remoteFontHashes.contains(hash); }));
    // The new font needs a place of its own, hence >= and not >. With maxFonts 10 and 7 fonts
    // online, 2 pending make 9 and one more fits; 3 pending make 10 and the request is refused.
    if (saturating_add(pending, config.remoteFontCount) >= config.entitlements.maxFonts) {
        return std::unexpected(fmt::format(
            "Your {} plan can keep up to {} fonts in Zelvane. Uncheck another pending font or remove one from "
            "your online catalog first.",
            config.entitlements.tier, config.entitlements.maxFonts));
    }
    config.selectedLocalFontHashes.insert(sha256);
    return counts();
}

void keep_only(std::set<std::string>& set, std::set<std::string> const& allowed) {
    std::erase_if(set, [&allowed](auto const& hash) { return !allowed.contains(hash); });
}

// An empty optional equals no id, so a record without a device matches none.
bool names_device(AppConfig const& config, Uuid const& device_id) {
    return config.deviceId == device_id;
}

// The member is chosen at compile time and the value captured by copy; the edit assigns that one
// field and leaves the others as they are.
template <auto Member, class T>
std::expected<void, std::string> save_value(T value) {
    return update_config([value](AppConfig& config) { config.*Member = value; });
}

}  // namespace

void merge_recent_errors(std::vector<FontError>& list, std::vector<ClearedError> const& cleared,
                         std::vector<FontError> const& added, UtcTime now) {
    // The comparison below is strict, so an entry exactly 604,800 seconds old is still kept.
    auto const cutoff = now - RecentErrorMaxAge;
    std::erase_if(list, [&](FontError const& entry) {
        return entry.occurredAt < cutoff ||
               std::ranges::any_of(cleared, [&](auto const& pair) {
                   return same_subject(entry, pair.operation, pair.fileName);
               }) ||
               std::ranges::any_of(added, [&](auto const& fresh) {
                   return same_subject(entry, fresh.operation, fresh.fileName);
               });
    });
    // New entries go in unfiltered: neither their age nor repeats among themselves are checked.
    list.insert(list.end(), added.begin(), added.end());
    // Stable, so that among equal times the kept entries stay ahead of the new ones.
    std::ranges::stable_sort(list, [](auto const& a, auto const& b) { return a.occurredAt > b.occurredAt; });
    // The list is newest first by now, so cutting the tail drops the oldest: of 28 entries the
    // last three go. Cutting before the sort could lose new ones.
    if (list.size() > RecentErrorLimit) {
        list.resize(RecentErrorLimit);
    }
}

std::expected<FontSelectionResult, std::string> save_font_selection(std::string const& sha256, bool selected) {
    auto outcome = update_config([&](AppConfig& config) { return select_font(config, sha256, selected); });
    if (!outcome) {
        return std::unexpected(std::move(outcome.error()));
    }
    return std::move(*outcome);
}

std::expected<PrunedConfig, std::string> prune_font_hash_sets(UtcTime now,
                                                              std::optional<std::set<std::string>> const& local_hashes) {
    return update_config([&](AppConfig& config) {
        bool const expired = config.pendingPairing && is_pairing_expired(*config.pendingPairing, now);
        if (expired) {
            config.pendingPairing.reset();
        }
        // None means that the local fonts are not known, and the sets stay as they are. An empty
        // set is different: it clears all three.
        if (local_hashes) {
            keep_only(config.selectedLocalFontHashes, *local_hashes);
            keep_only(config.favoriteLocalFontHashes, *local_hashes);
            keep_only(config.excludedLocalFontHashes, *local_hashes);
        }
        // Copied after the edits, so the caller sees the pruned state, along with whether a
        // pairing was dropped.
        return PrunedConfig{clone_config(config), expired};
    });
}

std::expected<FavoriteResult, std::string> toggle_font_favorite(std::string const& sha256, bool favorite) {
    return update_config([&](AppConfig& config) {
        if (favorite) {
            config.favoriteLocalFontHashes.insert(sha256);
        } else {
            config.favoriteLocalFontHashes.erase(sha256);
        }
        return FavoriteResult{favorite, config.favoriteLocalFontHashes.size()};
    });
}

std::expected<std::uint64_t, std::string> clear_skipped_graphics() {
    return update_config([](AppConfig& config) {
        // Taken before the clear, after which it would be 0.
        auto const count = static_cast<std::uint64_t>(config.skippedGraphicIds.size());
        config.skippedGraphicIds.clear();
        return count;
    });
}

std::expected<std::uint64_t, std::string> release_skipped_graphic(Uuid const& id) {
    // The count is 1 if the id was skipped and 0 if it was not; an unknown id is no error.
    return update_config([&](AppConfig& config) { return static_cast<std::uint64_t>(config.skippedGraphicIds.erase(id)); });
}

std::expected<void, std::string> save_graphics_sync(bool value) {
    return save_value<&AppConfig::syncGraphics>(value);
}

std::expected<void, std::string> save_projects_sync(bool value) {
    return save_value<&AppConfig::syncProjects>(value);
}

std::expected<void, std::string> save_sync_all_fonts(bool value) {
    return save_value<&AppConfig::syncAllFonts>(value);
}

std::expected<void, std::string> save_auto_sync(bool value) {
    return save_value<&AppConfig::autoSync>(value);
}

std::expected<void, std::string> save_launch_at_login(bool value) {
    return save_value<&AppConfig::launchAtLogin>(std::optional<bool>{value});
}

std::expected<void, std::string> apply_device_patch(Uuid const& device_id, std::string const& name,
                                                    std::optional<bool> sync_enabled) {
    return update_config([&](AppConfig& config) {
        if (!names_device(config, device_id)) {
            return;
        }
        config.deviceName = name;
        // Without a value the pause state stays as it is. Switching sync on also drops the pending
        // retry time, while switching it off keeps it.
        if (sync_enabled) {
            config.syncPaused = !*sync_enabled;
            if (*sync_enabled) {
                config.nextRetryAt.reset();
            }
        }
    });
}

std::expected<void, std::string> forget_catalog_font(Uuid const& device_id, std::string const& sha256) {
    return update_config([&](AppConfig& config) {
        if (!names_device(config, device_id)) {
            return;
        }
        config.remoteFontIds.erase(sha256);
        config.selectedLocalFontHashes.erase(sha256);
        config.excludedLocalFontHashes.insert(sha256);
        // The count falls only if the hash was listed, so a repeated call does not lower it twice.
        // The second test keeps the unsigned count from wrapping below 0.
        if (config.remoteFontHashes.erase(sha256) > 0 && config.remoteFontCount > 0) {
            --config.remoteFontCount;
        }
    });
}

std::expected<void, std::string> skip_deleted_graphics(Uuid const& device_id, std::vector<Uuid> const& ids) {
    return update_config([&](AppConfig& config) {
        if (names_device(config, device_id)) config.skippedGraphicIds.insert(ids.begin(), ids.end());
    });
}

std::expected<void, std::string> record_recent_problems(Uuid const& device_id, ProblemList list,
                                                       std::vector<FontError> const& notices, UtcTime now) {
    // Returns before update_config is called, so an empty list does not age out old entries
    // either.
    if (notices.empty()) return {};
    return update_config([&](AppConfig& config) {
        if (!names_device(config, device_id)) return;
        // A reference, so the merge changes the record itself and not a copy.
        auto& stored = list == ProblemList::Fonts      ? config.recentFontErrors
                       : list == ProblemList::Graphics ? config.recentGraphicErrors
                                                       : config.recentProjectErrors;
        merge_recent_errors(stored, {}, notices, now);
    });
}

std::expected<void, std::string> store_pairing_result(Uuid const& device_id,
                                                      std::optional<FontEntitlements> const& entitlements) {
    // There is no device check here, because this edit is what sets the device id.
    return update_config([&](AppConfig& config) {
        config.deviceId = device_id;
        // When no plan came with the result, the one already stored stays.
        if (entitlements) {
            config.entitlements = *entitlements;
        }
        config.pendingPairing.reset();
        config.lastError.reset();
        config.nextRetryAt.reset();
        config.connectionNotice.reset();
        config.syncFailures = 0;
        config.syncPaused = false;
        config.recentFontErrors.clear();
    });
}

}  // namespace zvn
