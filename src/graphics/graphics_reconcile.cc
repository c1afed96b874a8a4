#include "graphics/graphics_reconcile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/sha256.h"
#include "client/api_client.h"
#include "config/config_changes.h"
#include "graphics/graphics_changes.h"
#include "graphics/graphics_layout.h"
#include "graphics/graphics_sent.h"
#include "logging/logging.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* SvgType = "image/svg+xml";
constexpr char const* GraphicsPath = "/api/sync/v1/graphics";
constexpr std::string_view ReconcileTarget = "zvn_desktop_lib::graphics";
// How often a run that changes files or the library saves the state while it goes: an
// interruption then loses at most this much of its work, and the saves cost a run of thousands
// of graphics little.
constexpr auto CheckpointEvery = std::chrono::seconds{2};

struct UuidHash {
    std::size_t operator()(Uuid const& id) const noexcept {
        std::size_t hash = 0;
        for (auto byte : id.bytes) hash = hash * 131 + byte;
        return hash;
    }
};

// Positions in a list, by content key, in list order.
using KeyPositions = std::unordered_map<std::string_view, std::vector<std::size_t>>;

template <class Entry>
KeyPositions positions_by_key(std::vector<Entry> const& list) {
    KeyPositions by_key;
    by_key.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) by_key[list[i].sha256].push_back(i);
    return by_key;
}

using UuidSet = std::unordered_set<Uuid, UuidHash>;

UuidSet ids_of(std::vector<TrackedGraphic> const& items) {
    UuidSet ids;
    ids.reserve(items.size());
    for (auto const& item : items) ids.insert(item.id);
    return ids;
}

// The bytes of a file about to be uploaded, only while they are still what the scan hashed.
std::optional<std::string> unchanged_bytes(GraphicsRun const& run, ScannedGraphic const& file) {
    auto bytes = read_graphic(run, file.relativePath);
    if (!bytes || sha256_hex(*bytes) != file.sha256) return std::nullopt;
    return std::move(*bytes);
}

enum class ChangeUpload { Settled, Sent, Conflict };

class Reconciliation {
public:
    Reconciliation(GraphicsRun& run, GraphicsState& state, ReconcileInput const& input)
        : run_(run), state_(state), input_(input), old_(std::move(state.items)) {
        state.items.clear();
        library_by_id_.reserve(input.library.size());
        for (auto const& graphic : input.library) library_by_id_.insert_or_assign(graphic.id, &graphic);
        local_by_path_.reserve(input.scan.files.size());
        for (auto const& file : input.scan.files) local_by_path_.emplace(file.relativePath, &file);
        too_large_.insert(input.scan.tooLarge.begin(), input.scan.tooLarge.end());
        run.folderMap = library_folder_map(input.library);
    }

    std::expected<void, RunEnd> run() {
        if (auto end = present_pass()) return std::unexpected(std::move(*end));
        if (auto end = missing_pass()) return std::unexpected(std::move(*end));
        if (auto end = new_files_pass()) return std::unexpected(std::move(*end));
        if (auto end = download_pass()) return std::unexpected(std::move(*end));
        state_.items = std::move(run_.kept);
        return {};
    }

private:
    RemoteGraphic const* library_entry(Uuid const& id) const {
        auto const found = library_by_id_.find(id);
        return found == library_by_id_.end() ? nullptr : found->second;
    }

    enum class Presence { Gone, Unhashed, Unknown };
    struct Looked {
        Presence presence;
        int error = 0;  // why the file could not be looked at (Unknown)
    };

    // A tracked file the scan did not hash. Still there: too large, empty while being saved,
    // unreadable, or a file whose name the scan passes over. Only a path that names nothing (or
    // runs through something that is not a folder) is gone; any other failure to look says
    // nothing about the file, and a pulled cable or a refused folder must not read as a deletion.
    Looked presence_of(std::string const& path) const {
        if (too_large_.contains(path)) return {Presence::Unhashed};
        auto const info = stat_graphic(run_, path);
        if (info) return {S_ISREG(info->st_mode) ? Presence::Unhashed : Presence::Gone};
        return {is_not_found_error(info.error()) ? Presence::Gone : Presence::Unknown, info.error()};
    }

    // Keeps a tracked graphic whose file could not be looked at; the run did not see the whole
    // folder, so it does not count as complete.
    void keep_unknown(TrackedGraphic item, int failure) {
        run_.outcome.complete = false;
        if (!in_unlisted_folder(item.path))  // else the folder's own error says it
            record_graphic_error(run_, FontOperation::Upload, item.path,
                                 fmt::format("Could not read the file: {}", os_error_text(failure)));
        run_.kept.push_back(std::move(item));
    }

    bool in_unlisted_folder(std::string const& path) const {
        return std::ranges::any_of(input_.scan.unlisted, [&](UnlistedFolder const& folder) {
            return folder.relativePath.empty() || path.starts_with(folder.relativePath + "/");
        });
    }

    std::optional<RunEnd> present_pass() {
        for (std::size_t i = 0; i < old_.size(); ++i) {
            input_.progress("graphics", i, old_.size());
            auto const& item = old_[i];  // stays whole: an early end keeps it in the state
            auto const local = local_by_path_.find(item.path);
            if (local == local_by_path_.end()) {
                run_.quiet = false;
                auto const looked = presence_of(item.path);
                switch (looked.presence) {
                    case Presence::Unhashed: run_.kept.push_back(item); break;
                    case Presence::Unknown: keep_unknown(item, looked.error); break;
                    case Presence::Gone: missing_.push_back(item); break;
                }
                continue;
            }
            if (auto end = settle_present(old_[i], *local->second)) {
                end_in_present_pass(i);
                return end;
            }
            record_sent([&] { return present_pass_state(i + 1); });
            checkpoint([&] { return present_pass_state(i + 1); });
        }
        return std::nullopt;
    }

    // What the state holds while pass 1 is at `next`: every graphic settled so far, every one
    // not yet looked at, and the missing ones, which only pass 2 settles.
    GraphicsState present_pass_state(std::size_t next) const {
        auto partial = state_so_far(state_.held);
        partial.items.insert(partial.items.end(), old_.begin() + static_cast<std::ptrdiff_t>(next), old_.end());
        partial.items.insert(partial.items.end(), missing_.begin(), missing_.end());
        return partial;
    }

    // The state with the graphics settled so far and `held`.
    GraphicsState state_so_far(std::vector<HeldGraphic> held) const {
        return GraphicsState{state_.deviceId, state_.folderIdentity, run_.kept, std::move(held), state_.skipped};
    }

    // Saves the state as the run has left it so far, after something changed in the folder or
    // the library, at most every CheckpointEvery: killed, the next run then starts from here
    // instead of from the last run's state. A failed save is only logged: the run's own save at
    // its end reports it.
    template <class Partial>
    void checkpoint(Partial const& partial) {
        auto const& report = run_.outcome.report;
        auto const changes = report.uploaded + report.downloaded + report.updated + report.moved + report.removed;
        if (changes == saved_changes_) return;
        auto const now = run_.clock.now_monotonic();
        if (now - saved_at_ < CheckpointEvery) return;
        saved_changes_ = changes;
        saved_at_ = now;
        save_now(partial);
    }

    template <class Partial>
    void save_now(Partial const& partial) {
        run_.checkpointed = true;
        if (auto saved = save_run_state(run_, partial()); !saved)
            log_warn(ReconcileTarget, "Could not save the graphics state: {}", saved.error());
    }

    // The service accepted a change of the graphic just settled: that the library's version is
    // this computer's own is recorded before the next request, not only at the next save of the
    // state. Where it cannot be, the whole state is saved instead.
    template <class Partial>
    void record_sent(Partial const& partial) {
        if (!sent_in_hand_) return;
        auto sent = std::move(*sent_in_hand_);
        sent_in_hand_.reset();
        if (!state_.deviceId) return;
        auto recorded = remember_sent_graphic(*state_.deviceId, std::move(sent));
        if (recorded) return;
        log_warn(ReconcileTarget, "Could not record the change sent to the library: {}", recorded.error());
        save_now(partial);
    }

    std::optional<RunEnd> settle_present(TrackedGraphic const& original, ScannedGraphic const& file) {
        auto item = original;
        run_.accounted.insert(item.path);
        auto const* graphic = library_entry(item.id);
        if (!graphic || file.sha256 != item.sha256 || graphic->sha256 != item.sha256 ||
            graphic->name != item.name || graphic->collection != item.collection) {
            run_.quiet = false;
        }
        if (!graphic) {
            settle_removed_there(std::move(item), file);
            return std::nullopt;
        }
        bool const changed_here = file.sha256 != item.sha256;
        bool const changed_there = graphic->sha256 != item.sha256;
        bool sent = false;
        if (changed_here && file.sha256 == graphic->sha256) {
            // Both sides hold the same content: the library's update was written here by a run
            // that ended before it saved the state. Nothing is left to send or fetch.
            item.sha256 = graphic->sha256;
        } else if (changed_here && changed_there) {
            return resolve_conflict(item, *graphic);
        } else if (changed_here) {
            auto uploaded = upload_change(item, file);
            if (!uploaded) return std::move(uploaded.error());
            if (*uploaded == ChangeUpload::Conflict) return resolve_conflict(item, *graphic);
            sent = *uploaded == ChangeUpload::Sent;
        } else if (changed_there) {
            if (auto end = update_graphic_from_library(run_, item, *graphic, file)) return end;
        }
        follow_library_move(run_, item, *graphic);
        if (sent) sent_in_hand_ = SentGraphic{original, item};
        run_.kept.push_back(std::move(item));
        return std::nullopt;
    }

    std::expected<ChangeUpload, RunEnd> upload_change(TrackedGraphic& item, ScannedGraphic const& file) {
        auto bytes = unchanged_bytes(run_, file);
        if (!bytes) return ChangeUpload::Settled;  // changed again since the scan: the next run
        auto const size = std::to_string(bytes->size());
        auto reply = api_send_graphic(run_.client, "PUT", std::string(GraphicsPath) + "/" + to_string(item.id),
                                      {{"baseSha256", item.sha256}, {"sha256", file.sha256}, {"sizeBytes", size}},
                                      SvgType, std::move(*bytes));
        if (reply) {
            run_.transientFailures = 0;
            ++run_.outcome.report.uploaded;
            item.sha256 = reply->graphic.sha256;
            return ChangeUpload::Sent;
        }
        auto& error = reply.error();
        if (error.code == "graphic_conflict" || error.httpStatus == 404) return ChangeUpload::Conflict;
        if (error.code == "verification_failed" || is_plan_limit_error(error)) {
            record_graphic_error(run_, FontOperation::Upload, item.path, std::move(error.message));
            return ChangeUpload::Settled;
        }
        if (auto end = graphics_busy_error(run_, std::move(error), FontOperation::Upload, item.path))
            return std::unexpected(std::move(*end));
        return ChangeUpload::Settled;
    }

    // The graphic is gone from the library. Its file goes to the archive while it still holds the
    // content both sides agreed on; an edit made here since (seen by the scan, or saved since)
    // makes it a new graphic, uploaded by pass 3. A file the archive could not take stays
    // tracked, so that the next run tries again instead of uploading it as new.
    void settle_removed_there(TrackedGraphic item, ScannedGraphic const& file) {
        run_.claimed.remove(item.path);
        if (file.sha256 != item.sha256) {
            run_.accounted.erase(item.path);
            return;
        }
        switch (archive_removed_graphic(run_, item, file)) {
            case Archived::Moved: return;
            case Archived::ChangedHere: run_.accounted.erase(item.path); return;
            case Archived::Failed:
                run_.claimed.add(item.path);
                run_.kept.push_back(std::move(item));
                return;
        }
    }

    // Changed on both sides. When an untracked file here already holds the library's version
    // where the library places it (a run that wrote it was interrupted before it saved the
    // state), that file stands for the graphic; otherwise the library's version is downloaded.
    std::optional<RunEnd> resolve_conflict(TrackedGraphic const& item, RemoteGraphic const& graphic) {
        return resolve_graphic_conflict(run_, item, graphic, untracked_copy(graphic));
    }

    ScannedGraphic const* untracked_copy(RemoteGraphic const& graphic) {
        if (!files_by_key_) files_by_key_ = positions_by_key(input_.scan.files);
        auto const found = files_by_key_->find(graphic.sha256);
        if (found == files_by_key_->end()) return nullptr;
        for (auto index : found->second) {
            auto const& file = input_.scan.files[index];
            if (run_.accounted.contains(file.relativePath) || run_.claimed.holds(file.relativePath)) continue;
            if (collection_for_folder(relative_folder(file.relativePath), run_.folderMap) == graphic.collection)
                return &file;
        }
        return nullptr;
    }

    void end_in_present_pass(std::size_t in_hand) {
        state_.items = std::move(run_.kept);
        state_.items.insert(state_.items.end(), old_.begin() + static_cast<std::ptrdiff_t>(in_hand), old_.end());
        state_.items.insert(state_.items.end(), missing_.begin(), missing_.end());
    }

    std::optional<RunEnd> missing_pass() {
        auto const by_key = missing_.empty() ? KeyPositions{} : positions_by_key(input_.scan.files);
        for (std::size_t i = 0; i < missing_.size(); ++i) {
            auto const& item = missing_[i];
            run_.claimed.remove(item.path);
            if (!library_entry(item.id)) continue;  // gone on both sides
            auto const* moved = moved_copy(by_key, item.sha256);
            if (!moved) {
                // A folder taken as the synced one never held this file: no longer tracked, it
                // comes down again in the download pass.
                if (!run_.takenIdentity) run_.outcome.deletedHere.push_back(item.id);
                continue;
            }
            auto const kept_before = run_.kept.size();
            if (auto end = report_local_move(run_, item, *moved)) {
                if (check_folder_still_there()) return end_with_missing_kept(std::move(*end));
                remember_deleted_here();
                state_.items = std::move(run_.kept);
                state_.items.insert(state_.items.end(), missing_.begin() + static_cast<std::ptrdiff_t>(i),
                                    missing_.end());
                return end;
            }
            // The library took the move: the graphic stands at its new place.
            if (run_.kept.size() > kept_before && run_.kept.back() != item)
                sent_in_hand_ = SentGraphic{item, run_.kept.back()};
            record_sent([&] { return missing_pass_state(); });
        }
        if (auto end = check_folder_still_there()) return end_with_missing_kept(std::move(*end));
        remember_deleted_here();
        // No tracked file is missing any more: the state now describes this folder.
        if (run_.takenIdentity) state_.folderIdentity = run_.takenIdentity;
        tracked_ids_ = ids_of(run_.kept);
        excluded_ids_.insert(input_.skipped.begin(), input_.skipped.end());
        excluded_ids_.insert(deleted_here_.begin(), deleted_here_.end());
        return std::nullopt;
    }

    // The run ends with nothing taken as deleted here: every missing graphic stays tracked, one
    // moved here in this run at its new place only (tracked at both, the next run would find it
    // missing at the old one).
    std::optional<RunEnd> end_with_missing_kept(RunEnd end) {
        run_.outcome.deletedHere.clear();
        auto const settled = ids_of(run_.kept);
        state_.items = std::move(run_.kept);
        for (auto const& item : missing_)
            if (!settled.contains(item.id)) state_.items.push_back(item);
        return end;
    }

    // Files missing from the folder the run opened are deleted here only while its path still
    // leads to it: a drive pulled or a folder replaced during the run is never read as the user
    // deleting them.
    std::optional<RunEnd> check_folder_still_there() const {
        if (run_.outcome.deletedHere.empty()) return std::nullopt;
        auto const opened = run_.root.identity();
        auto const now = folder_identity_of(run_.folder);
        if (opened && now && same_folder(*opened, *now)) return std::nullopt;
        return RunEnd{local_error(fmt::format(
            "{} changed while it was synced (a drive removed, or the folder moved or replaced): nothing in it was "
            "taken as deleted. The next sync looks again.",
            run_.folder.string()))};
    }

    // What the state holds during pass 2: the graphics settled so far and every missing one not
    // settled by a move, also those found deleted here, which config.json does not skip yet.
    GraphicsState missing_pass_state() const {
        auto partial = state_so_far(state_.held);
        auto const settled = ids_of(run_.kept);
        for (auto const& item : missing_)
            if (!settled.contains(item.id)) partial.items.push_back(item);
        return partial;
    }

    // The state forgets a graphic deleted here only once config.json skips it: otherwise a run
    // that fails after this step (a refused check-in, the user quitting) would bring it back.
    // When that cannot be written, the graphics stay tracked and the next run finds them deleted
    // again; this run still brings none of them back.
    void remember_deleted_here() {
        deleted_here_ = run_.outcome.deletedHere;
        if (deleted_here_.empty() || !state_.deviceId) return;
        auto const recorded = skip_deleted_graphics(*state_.deviceId, deleted_here_);
        if (recorded) {
            // Saved with the state as the run goes, so that the Graphics view lists them (and
            // offers them back) however the run ends.
            state_.skipped = skipped_graphics(input_.library, input_.skipped, deleted_here_);
            return;
        }
        log_warn(ReconcileTarget, "Could not remember the graphics deleted here: {}", recorded.error());
        for (auto const& item : missing_) {
            if (std::ranges::find(deleted_here_, item.id) == deleted_here_.end()) continue;
            run_.claimed.add(item.path);
            run_.kept.push_back(item);
        }
        run_.outcome.deletedHere.clear();
    }

    // The first scanned file with the tracked content that no tracked graphic stands for.
    ScannedGraphic const* moved_copy(KeyPositions const& by_key, std::string const& sha256) const {
        auto const found = by_key.find(sha256);
        if (found == by_key.end()) return nullptr;
        for (auto index : found->second) {
            auto const& file = input_.scan.files[index];
            if (!run_.accounted.contains(file.relativePath) && !run_.claimed.holds(file.relativePath)) return &file;
        }
        return nullptr;
    }

    std::optional<RunEnd> new_files_pass() {
        old_held_ = std::move(state_.held);
        state_.held.clear();
        std::vector<ScannedGraphic const*> fresh;
        for (auto const& file : input_.scan.files)
            if (!run_.accounted.contains(file.relativePath)) fresh.push_back(&file);
        if (!fresh.empty()) library_by_key_ = positions_by_key(input_.library);
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            input_.progress("graphics", i, fresh.size());
            if (auto end = settle_new_file(*fresh[i])) {
                state_.items = std::move(run_.kept);
                state_.held = held_so_far();
                return end;
            }
            record_sent([&] { return state_so_far(held_so_far()); });
            checkpoint([&] { return state_so_far(held_so_far()); });
        }
        return std::nullopt;
    }

    // The held entries carried or added so far, then every old one not carried yet.
    std::vector<HeldGraphic> held_so_far() const {
        auto held = state_.held;
        for (auto const& entry : old_held_)
            if (std::ranges::find(held, entry) == held.end()) held.push_back(entry);
        return held;
    }

    std::optional<RunEnd> settle_new_file(ScannedGraphic const& file) {
        auto const held = std::ranges::find_if(old_held_, [&](HeldGraphic const& entry) {
            return entry.path == file.relativePath && entry.sha256 == file.sha256;
        });
        if (held != old_held_.end()) {
            state_.held.push_back(*held);
            return std::nullopt;
        }
        run_.quiet = false;
        auto const collection = collection_for_folder(relative_folder(file.relativePath), run_.folderMap);
        if (auto const* graphic = adoptable(file.sha256, collection)) {
            adopted_ids_.insert(graphic->id);
            track(file.relativePath, *graphic);
            return std::nullopt;
        }
        if (uploads_stopped_) return std::nullopt;
        return upload_new(file, collection);
    }

    // An untracked library graphic with the same content in the same collection.
    RemoteGraphic const* adoptable(std::string const& sha256, std::string const& collection) const {
        auto const found = library_by_key_.find(sha256);
        if (found == library_by_key_.end()) return nullptr;
        for (auto index : found->second) {
            auto const& graphic = input_.library[index];
            if (graphic.collection == collection && !tracked_ids_.contains(graphic.id) &&
                !adopted_ids_.contains(graphic.id))
                return &graphic;
        }
        return nullptr;
    }

    void track(std::string const& path, RemoteGraphic const& graphic) {
        run_.claimed.add(path);
        run_.kept.push_back(TrackedGraphic{graphic.id, path, graphic.sha256, graphic.name, graphic.collection});
    }

    std::optional<RunEnd> upload_new(ScannedGraphic const& file, std::string const& collection) {
        auto bytes = unchanged_bytes(run_, file);
        if (!bytes) return std::nullopt;
        auto const size = std::to_string(bytes->size());
        // The service names the root collection by the empty text.
        auto const sent_collection = collection == RootCollection ? std::string() : collection;
        auto reply = api_send_graphic(run_.client, "POST", GraphicsPath,
                                      {{"fileName", std::string(relative_file_name(file.relativePath))},
                                       {"collection", sent_collection},
                                       {"sha256", file.sha256},
                                       {"sizeBytes", size}},
                                      SvgType, std::move(*bytes));
        if (reply) {
            ++run_.outcome.report.uploaded;
            run_.transientFailures = 0;
            auto const& graphic = reply->graphic;
            bool const duplicate = std::ranges::any_of(run_.kept, [&](auto const& item) { return item.id == graphic.id; });
            if (duplicate) {
                state_.held.push_back(HeldGraphic{file.relativePath, file.sha256, "duplicate"});
            } else {
                adopted_ids_.insert(graphic.id);
                track(file.relativePath, graphic);
                sent_in_hand_ = SentGraphic{std::nullopt, run_.kept.back()};
            }
            return std::nullopt;
        }
        auto& error = reply.error();
        if (is_plan_limit_error(error)) {
            run_.outcome.summary = std::move(error.message);
            uploads_stopped_ = true;
            return std::nullopt;
        }
        if (error.code == "verification_failed") {
            record_graphic_error(run_, FontOperation::Upload, file.relativePath, error.message);
            state_.held.push_back(HeldGraphic{file.relativePath, file.sha256, std::move(error.message)});
            return std::nullopt;
        }
        return graphics_busy_error(run_, std::move(error), FontOperation::Upload, file.relativePath);
    }

    std::optional<RunEnd> download_pass() {
        tracked_ids_ = ids_of(run_.kept);
        // A listing that names one graphic twice brings it here once, as its later entry says.
        std::vector<RemoteGraphic const*> candidates;
        std::unordered_set<Uuid, UuidHash> seen;
        for (auto const& graphic : input_.library) {
            if (!seen.insert(graphic.id).second) continue;
            if (tracked_ids_.contains(graphic.id) || excluded_ids_.contains(graphic.id)) continue;
            candidates.push_back(library_entry(graphic.id));
        }
        if (!candidates.empty()) run_.quiet = false;
        // Downloaded in batches: each graphic is staged as it arrives, and a batch is flushed
        // together, moved into place, and only then saved in the state.
        std::vector<StagedGraphic> batch;
        std::uint64_t batch_bytes = 0;
        MonoTime batch_started{};
        auto const place_batch = [&] {
            for (auto& item : place_staged_graphics(run_, batch)) run_.kept.push_back(std::move(item));
            batch_bytes = 0;
            checkpoint([&] { return state_so_far(state_.held); });
        };
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            input_.progress("graphics", i, candidates.size());
            auto staged = stage_library_graphic(run_, *candidates[i]);
            if (!staged) {
                place_batch();
                state_.items = std::move(run_.kept);
                return std::move(staged.error());
            }
            if (*staged) {
                if (batch.empty()) batch_started = run_.clock.now_monotonic();
                batch_bytes += candidates[i]->sizeBytes.value_or(0);
                batch.push_back(std::move(**staged));
            }
            if (!batch.empty() &&
                staged_batch_is_due(batch.size(), batch_bytes, batch_started, run_.clock.now_monotonic()))
                place_batch();
        }
        place_batch();
        return std::nullopt;
    }

    GraphicsRun& run_;
    GraphicsState& state_;
    ReconcileInput const& input_;
    std::vector<TrackedGraphic> old_;
    std::vector<TrackedGraphic> missing_;
    std::vector<HeldGraphic> old_held_;
    std::unordered_map<Uuid, RemoteGraphic const*, UuidHash> library_by_id_;
    std::unordered_map<std::string_view, ScannedGraphic const*> local_by_path_;
    KeyPositions library_by_key_;
    std::unordered_set<std::string> too_large_;
    UuidSet tracked_ids_;
    UuidSet excluded_ids_;
    UuidSet adopted_ids_;
    std::vector<Uuid> deleted_here_;
    std::optional<KeyPositions> files_by_key_;
    bool uploads_stopped_ = false;
    std::optional<SentGraphic> sent_in_hand_;  // accepted by the service, not recorded yet
    std::uint64_t saved_changes_ = 0;
    MonoTime saved_at_ = run_.clock.now_monotonic();
};

}  // namespace

std::vector<SkippedGraphic> skipped_graphics(std::vector<RemoteGraphic> const& library, std::set<Uuid> const& skipped,
                                             std::vector<Uuid> const& deleted_here) {
    std::vector<SkippedGraphic> list;
    for (auto const& graphic : library) {
        if (!skipped.contains(graphic.id) && std::ranges::find(deleted_here, graphic.id) == deleted_here.end()) continue;
        list.push_back({graphic.id, library_graphic_relative_path(graphic), graphic.name, graphic.collection});
    }
    return list;
}

std::expected<void, RunEnd> reconcile_graphics_folder(GraphicsRun& run, GraphicsState& state,
                                                      ReconcileInput const& input) {
    return Reconciliation(run, state, input).run();
}

}  // namespace zvn
