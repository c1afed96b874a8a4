#include "graphics/graphics_reconcile.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/sha256.h"
#include "client/api_client.h"
#include "graphics/graphics_changes.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* SvgType = "image/svg+xml";
constexpr char const* GraphicsPath = "/api/sync/v1/graphics";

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
std::optional<std::string> unchanged_bytes(ScannedGraphic const& file) {
    auto bytes = read_whole_file(file.path);
    if (!bytes || sha256_hex(*bytes) != file.sha256) return std::nullopt;
    return std::move(*bytes);
}

enum class ChangeUpload { Settled, Conflict };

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

    // A file at the tracked path that the scan did not hash: too large, empty while being saved,
    // or unreadable. It has not gone anywhere.
    bool still_there_unhashed(std::string const& path) const {
        if (too_large_.contains(path)) return true;
        struct stat info {};
        return ::lstat(join_relative_path(run_.folder, path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
    }

    std::optional<RunEnd> present_pass() {
        for (std::size_t i = 0; i < old_.size(); ++i) {
            input_.progress("graphics", i, old_.size());
            auto item = old_[i];  // old_[i] stays whole: an early end keeps it in the state
            auto const local = local_by_path_.find(item.path);
            if (local == local_by_path_.end()) {
                run_.quiet = false;
                if (still_there_unhashed(item.path)) {
                    run_.kept.push_back(std::move(item));
                } else {
                    missing_.push_back(std::move(item));
                }
                continue;
            }
            if (auto end = settle_present(std::move(item), *local->second)) {
                end_in_present_pass(i);
                return end;
            }
        }
        return std::nullopt;
    }

    std::optional<RunEnd> settle_present(TrackedGraphic item, ScannedGraphic const& file) {
        run_.accounted.insert(item.path);
        auto const* graphic = library_entry(item.id);
        if (!graphic || file.sha256 != item.sha256 || graphic->sha256 != item.sha256 ||
            graphic->name != item.name || graphic->collection != item.collection) {
            run_.quiet = false;
        }
        if (!graphic) {
            run_.claimed.remove(item.path);
            if (file.sha256 != item.sha256) {
                run_.accounted.erase(item.path);  // edited here: uploaded as a new graphic by pass 3
            } else {
                archive_removed_graphic(run_, item, file);
            }
            return std::nullopt;
        }
        bool const changed_here = file.sha256 != item.sha256;
        bool const changed_there = graphic->sha256 != item.sha256;
        if (changed_here && changed_there) return resolve_graphic_conflict(run_, item, *graphic);
        if (changed_here) {
            auto uploaded = upload_change(item, file);
            if (!uploaded) return std::move(uploaded.error());
            if (*uploaded == ChangeUpload::Conflict) return resolve_graphic_conflict(run_, item, *graphic);
        } else if (changed_there) {
            if (auto end = update_graphic_from_library(run_, item, *graphic, file)) return end;
        }
        follow_library_move(run_, item, *graphic);
        run_.kept.push_back(std::move(item));
        return std::nullopt;
    }

    std::expected<ChangeUpload, RunEnd> upload_change(TrackedGraphic& item, ScannedGraphic const& file) {
        auto bytes = unchanged_bytes(file);
        if (!bytes) return ChangeUpload::Settled;  // changed again since the scan: the next run
        auto const size = std::to_string(bytes->size());
        auto reply = api_send_graphic(run_.client, "PUT", std::string(GraphicsPath) + "/" + to_string(item.id),
                                      {{"baseSha256", item.sha256}, {"sha256", file.sha256}, {"sizeBytes", size}},
                                      SvgType, std::move(*bytes));
        if (reply) {
            run_.transientFailures = 0;
            ++run_.outcome.report.uploaded;
            item.sha256 = reply->graphic.sha256;
            return ChangeUpload::Settled;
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
                run_.outcome.deletedHere.push_back(item.id);
                continue;
            }
            if (auto end = report_local_move(run_, item, *moved)) {
                state_.items = std::move(run_.kept);
                state_.items.insert(state_.items.end(), missing_.begin() + static_cast<std::ptrdiff_t>(i),
                                    missing_.end());
                return end;
            }
        }
        tracked_ids_ = ids_of(run_.kept);
        excluded_ids_.insert(input_.skipped.begin(), input_.skipped.end());
        excluded_ids_.insert(run_.outcome.deletedHere.begin(), run_.outcome.deletedHere.end());
        return std::nullopt;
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
                for (auto& held : old_held_)
                    if (std::ranges::find(state_.held, held) == state_.held.end()) state_.held.push_back(held);
                return end;
            }
        }
        return std::nullopt;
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
        auto bytes = unchanged_bytes(file);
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
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            input_.progress("graphics", i, candidates.size());
            auto downloaded = download_library_graphic(run_, *candidates[i]);
            if (!downloaded) {
                state_.items = std::move(run_.kept);
                return std::move(downloaded.error());
            }
            if (*downloaded) run_.kept.push_back(std::move(**downloaded));
        }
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
    bool uploads_stopped_ = false;
};

}  // namespace

std::expected<void, RunEnd> reconcile_graphics_folder(GraphicsRun& run, GraphicsState& state,
                                                      ReconcileInput const& input) {
    return Reconciliation(run, state, input).run();
}

}  // namespace zvn
