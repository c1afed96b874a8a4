/*
 * Gathers the program's state into one AppSnapshot and writes it as JSON for the page. Building
 * runs in a fixed order: scan the local fonts, prune the stored hash sets against that scan, mark
 * the fonts from the pruned config, then load the managed fonts and fill the fields. A failed
 * scan, prune or manifest load ends the build with its message, while unreadable waiting writes or
 * folders only leave their field empty. A token hashed from the finished font list lets the JSON
 * step omit that list when the caller already holds it.
 */
#include "commands/app_snapshot.h"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "adapters/sync_flags.h"
#include "base/build_info.h"
#include "base/json_io.h"
#include "base/rfc3339.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "config/config_changes.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "config/unsaved_error.h"
#include "fonts/font_scan.h"
#include "platform/device_credentials.h"
#include "platform/file_version.h"
#include "platform/host.h"

namespace zvn {
namespace {

using OrderedJson = nlohmann::ordered_json;

// Overwrites the three flags of each scanned font from the config, matching by content hash, so a
// renamed file keeps its marks and two copies of one font get the same ones.
void mark_local_fonts(std::vector<LocalFont>& fonts, AppConfig const& config) {
    for (auto& font : fonts) {
        font.inZvn = config.remoteFontHashes.contains(font.sha256);
        // A catalog font counts as chosen whatever the sets say.
        font.selectedForSync = font.inZvn || font_selected_for_sync(config, font.sha256);
        font.favorite = config.favoriteLocalFontHashes.contains(font.sha256);
    }
}

// Joins the three error lists, newest first. The order of the inserts matters, since the stable
// sort falls back on it for equal times.
std::vector<FontError> merged_recent_errors(AppConfig const& config) {
    std::vector<FontError> all = config.recentFontErrors;
    all.insert(all.end(), config.recentGraphicErrors.begin(), config.recentGraphicErrors.end());
    all.insert(all.end(), config.recentProjectErrors.begin(), config.recentProjectErrors.end());
    // Stable: with equal times fonts come before graphics and graphics before projects.
    std::ranges::stable_sort(all, [](auto const& a, auto const& b) { return a.occurredAt > b.occurredAt; });
    return all;
}

ManagedFontInfo describe_managed_font(ManagedFont const& entry, AppConfig const& config) {
    ManagedFontInfo info;
    info.fontId = entry.fontId;
    info.sha256 = entry.sha256;
    info.fileName = entry.fileName;
    info.sizeBytes = entry.sizeBytes;
    info.installedAt = entry.installedAt;
    // Starts as missing and is cleared only once the file has been found and read as a font. Both
    // early returns thus still give a usable entry: id, hash, file name, size and catalog state
    // come from the manifest and config, while the names stay empty.
    info.missing = true;
    info.inCatalog = config.remoteFontHashes.contains(entry.sha256);
    std::filesystem::path const path(entry.path);
    auto const version = file_version_of(path);
    if (!version) return info;
    auto described = describe_font_file(path, version);
    if (!described) return info;
    info.familyName = std::move(described->familyName);
    info.styleName = std::move(described->styleName);
    info.familyNames = std::move(described->familyNames);
    info.missing = false;
    return info;
}

// Sorts by lower-cased family name, or by file name where no family is known. A font "Arial" has
// the key "arial" and comes before a missing file "Bolt.ttf" with the key "bolt.ttf", so missing
// fonts mix with the others instead of gathering at one end.
std::vector<ManagedFontInfo> managed_font_list(ManagedManifest const& manifest, AppConfig const& config) {
    std::vector<std::pair<std::string, ManagedFontInfo>> keyed;
    keyed.reserve(manifest.installed.size());
    for (auto const& entry : manifest.installed) {
        auto info = describe_managed_font(entry, config);
        // Has to be built before `info` is moved into the pair on the next line.
        auto key = lower_case(info.familyName.value_or(info.fileName));
        keyed.emplace_back(std::move(key), std::move(info));
    }
    // std::string compares as unsigned bytes, which orders UTF-8 by code point.
    std::ranges::stable_sort(keyed, [](auto const& a, auto const& b) { return a.first < b.first; });
    std::vector<ManagedFontInfo> list;
    list.reserve(keyed.size());
    for (auto& [key, info] : keyed) list.push_back(std::move(info));
    return list;
}

// A waiting-writes file that cannot be read is reported by its loader; the page still shows the
// rest of the state, and the file itself stays untouched for the retry to use.
std::vector<PendingWriteInfo> pending_write_list() {
    auto writes = load_pending_writes();
    if (!writes) return {};
    std::vector<PendingWriteInfo> list;
    list.reserve(writes->size());
    for (auto const& write : *writes) list.push_back(to_pending_write_info(write));
    return list;
}

// A folder that cannot be determined gives none, which the JSON shows as null; it does not fail
// the snapshot.
std::optional<std::string> folder_text(FolderResult const& folder) {
    if (!folder) return std::nullopt;
    return path_display_text(*folder);
}

// Every value of the list as the page receives it, fields and entries kept apart, hashed: equal
// tokens mean equal lists.
std::string local_fonts_token(std::vector<LocalFont> const& fonts) {
    std::string digest;
    // The separator after each value keeps neighbours apart: "ab" then "c" would otherwise hash
    // the same as "a" then "bc".
    auto add = [&](std::string_view text) {
        digest += text;
        digest += '\x1f';
    };
    // The prefix tells an absent text from a present one: absent gives "-", an empty text "+", and
    // a text that is itself "-" gives "+-".
    auto add_optional = [&](std::optional<std::string> const& text) { add(text ? "+" + *text : std::string{"-"}); };
    for (auto const& font : fonts) {
        add(font.fileName);
        add_optional(font.familyName);
        add_optional(font.styleName);
        add_optional(font.fullName);
        add_optional(font.postscriptName);
        // The count goes first because the number of names varies; it fixes where the names end
        // and the face count begins.
        add(std::to_string(font.familyNames.size()));
        for (auto const& name : font.familyNames) add(name);
        add(std::to_string(font.faceCount));
        add(font.format);
        add(std::to_string(font.sizeBytes));
        add(font.sha256);
        // One character per flag in a fixed place, so a chosen catalog font that is no favourite
        // gives "sz-". Toggling a favourite therefore changes the token although no file changed.
        add(std::string{font.selectedForSync ? "s" : "-"} + (font.inZvn ? "z" : "-") + (font.favorite ? "f" : "-"));
        digest += '\x1e';
    }
    return sha256_hex(digest);
}

// An absent value is written as an explicit null, so its key stays in the object.
OrderedJson optional_text(std::optional<std::string> const& text) { return text ? OrderedJson(*text) : OrderedJson(nullptr); }
OrderedJson optional_time(std::optional<UtcTime> const& time) {
    return time ? OrderedJson(format_rfc3339(*time)) : OrderedJson(nullptr);
}

OrderedJson to_json(ManagedFontInfo const& info) {
    OrderedJson out = OrderedJson::object();
    out["fontId"] = to_string(info.fontId);
    out["sha256"] = info.sha256;
    out["fileName"] = info.fileName;
    out["familyName"] = optional_text(info.familyName);
    out["styleName"] = optional_text(info.styleName);
    out["familyNames"] = info.familyNames;
    out["sizeBytes"] = info.sizeBytes;
    out["installedAt"] = format_rfc3339(info.installedAt);
    out["missing"] = info.missing;
    out["inCatalog"] = info.inCatalog;
    return out;
}

// Keeps the order of the items and gives an empty array for an empty list, never null. Each T
// needs a to_json overload declared above or in the type's own namespace.
template <class T>
OrderedJson json_list(std::vector<T> const& items) {
    OrderedJson out = OrderedJson::array();
    for (auto const& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace

// Besides reading, this changes stored state: it prunes the font hash sets and may delete an
// expired pairing secret. The scan has to come first because the prune needs its hashes.
std::expected<AppSnapshot, std::string> build_app_snapshot(SnapshotSources const& sources) {
    auto scan = sources.scan_local_fonts();
    if (!scan) return std::unexpected(std::move(scan.error()));

    // Only a folder that was read tells which fonts are gone. A missing folder (an unmounted home,
    // a renamed folder) must not wipe the user's selections, exclusions and favourites.
    std::optional<std::set<std::string>> present;
    // A folder that was read but holds no fonts gives an empty set, meaning that every font is
    // gone; an unread folder leaves the optional empty, meaning that nothing is known.
    if (scan->folderRead) {
        present.emplace();
        for (auto const& font : scan->fonts) present->insert(font.sha256);
    }
    auto pruned = prune_font_hash_sets(sources.clock.now_utc(), present);
    if (!pruned) return std::unexpected(std::move(pruned.error()));
    // The secret is kept apart from the config, so it needs its own removal once the prune reports
    // the pairing as expired.
    if (pruned->pairingExpired) sources.credentials.delete_pairing_secret();
    // Points into `pruned`, which lives until the function returns. Everything below reads this
    // pruned config, so flags, counts and settings come from the same state.
    auto const config = &pruned->config;

    // Must follow the prune, whose sets it reads, and precede the token, which includes the flags.
    mark_local_fonts(scan->fonts, *config);
    auto manifest = load_managed_fonts();
    if (!manifest) return std::unexpected(std::move(manifest.error()));

    AppSnapshot snapshot;
    // Both halves are needed: a device id whose token is gone from the credential store counts as
    // not connected, and so does a token without an id.
    snapshot.connected = config->deviceId.has_value() && sources.credentials.load_device_token().has_value();
    snapshot.deviceName = config->deviceName;
    snapshot.platform = std::string(PlatformName);
    snapshot.appVersion = std::string{program_version()};
    snapshot.serverUrl = config->serverUrl;
    snapshot.autoSync = config->autoSync;
    snapshot.syncAllFonts = config->syncAllFonts;
    snapshot.syncing = is_sync_running();
    snapshot.syncPaused = config->syncPaused;
    snapshot.connectionNotice = config->connectionNotice;
    snapshot.lastSyncAt = config->lastSyncAt;
    // An error held by unsaved_error() takes precedence; the one stored in the config shows only
    // when there is none.
    snapshot.lastError = unsaved_error();
    if (!snapshot.lastError) snapshot.lastError = config->lastError;
    snapshot.syncFailures = config->syncFailures;
    snapshot.retryAt = config->nextRetryAt;
    snapshot.recentErrors = merged_recent_errors(*config);
    snapshot.pendingWrites = pending_write_list();
    snapshot.changeFeedAvailable = change_feed_available();
    snapshot.remoteFontCount = config->remoteFontCount;
    // Read before the font list is moved into the snapshot further down; after that move the
    // scan's vector no longer holds the fonts.
    snapshot.localFontCount = scan->fonts.size();
    snapshot.managedFonts = managed_font_list(*manifest, *config);
    // Taken from the finished list, so it includes fonts whose file is missing and agrees with the
    // entries the page shows.
    snapshot.managedFontCount = snapshot.managedFonts.size();
    snapshot.entitlements = config->entitlements;
    snapshot.adapters = config->adapters;
    snapshot.localFonts = std::move(scan->fonts);
    snapshot.pendingPairing = config->pendingPairing;
    snapshot.syncGraphics = config->syncGraphics;
    snapshot.graphicsFolder = folder_text(graphics_dir());
    snapshot.remoteGraphicCount = config->remoteGraphicCount;
    snapshot.skippedGraphicCount = config->skippedGraphicIds.size();
    snapshot.removedGraphicCount = sources.removed_graphic_count();
    snapshot.syncProjects = config->syncProjects;
    snapshot.projectsFolder = folder_text(projects_dir());
    snapshot.savedProjectCount = config->savedProjectCount;
    // Hashes the snapshot's own list, since the scan's was moved away above, and so covers exactly
    // what app_snapshot_json would write.
    snapshot.localFontsToken = local_fonts_token(snapshot.localFonts);
    return snapshot;
}

// `held_token` is the localFontsToken of the list the caller already has, or empty when it has
// none.
std::string app_snapshot_json(AppSnapshot const& s, std::string_view held_token) {
    OrderedJson out = OrderedJson::object();
    out["connected"] = s.connected;
    out["deviceName"] = s.deviceName;
    out["platform"] = s.platform;
    out["appVersion"] = s.appVersion;
    out["serverUrl"] = s.serverUrl;
    out["autoSync"] = s.autoSync;
    out["syncAllFonts"] = s.syncAllFonts;
    out["launchAtLogin"] = s.launchAtLogin;
    out["syncing"] = s.syncing;
    out["syncPaused"] = s.syncPaused;
    out["connectionNotice"] = optional_text(s.connectionNotice);
    out["lastSyncAt"] = optional_time(s.lastSyncAt);
    out["lastError"] = optional_text(s.lastError);
    out["syncFailures"] = s.syncFailures;
    out["retryAt"] = optional_time(s.retryAt);
    out["recentErrors"] = zvn::to_json(s.recentErrors);
    out["pendingWrites"] = json_list(s.pendingWrites);
    out["changeFeedAvailable"] = s.changeFeedAvailable;
    out["remoteFontCount"] = s.remoteFontCount;
    out["localFontCount"] = s.localFontCount;
    out["managedFontCount"] = s.managedFontCount;
    out["managedFonts"] = json_list(s.managedFonts);
    out["entitlements"] = zvn::to_json(s.entitlements);
    out["adapters"] = json_list(s.adapters);
    // An empty token never counts as held, so a caller without a list gets the full one. On a
    // match "localFonts" is null, which differs from the empty array of a computer without fonts.
    bool const held = !held_token.empty() && held_token == s.localFontsToken;
    out["localFonts"] = held ? OrderedJson(nullptr) : json_list(s.localFonts);
    // Never the secret: it lives in the credential store and only the claim request carries it.
    out["pendingPairing"] = s.pendingPairing ? zvn::to_json(*s.pendingPairing) : OrderedJson(nullptr);
    out["syncGraphics"] = s.syncGraphics;
    out["graphicsFolder"] = optional_text(s.graphicsFolder);
    out["remoteGraphicCount"] = s.remoteGraphicCount;
    out["skippedGraphicCount"] = s.skippedGraphicCount;
    out["removedGraphicCount"] = s.removedGraphicCount;
    out["syncProjects"] = s.syncProjects;
    out["projectsFolder"] = optional_text(s.projectsFolder);
    out["savedProjectCount"] = s.savedProjectCount;
    // Sent even when the list was left out, so the caller can pass it back as `held_token` next
    // time.
    out["localFontsToken"] = s.localFontsToken;
    return json::write_compact(out);
}

}  // namespace zvn
