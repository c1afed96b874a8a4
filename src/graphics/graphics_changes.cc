#include "graphics/graphics_changes.h"

#include <algorithm>
#include <cerrno>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/sha256.h"
#include "base/utf8.h"
#include "client/api_client.h"
#include "deferred/pending_writes.h"
#include "deferred/replace.h"
#include "deferred/staged_download.h"
#include "graphics/graphic_lookups.h"
#include "graphics/graphics_archive.h"
#include "base/safe_names.h"
#include "platform/file_ops.h"
#include "platform/file_version.h"
#include "platform/os_error.h"
#include "platform/own_changes.h"
#include "platform/read_file.h"
#include "platform/walked_files.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MostNameCandidates = 9'999;

std::string graphic_path(Uuid const& id) { return "/api/sync/v1/graphics/" + to_string(id); }

// Folders the run creates would otherwise come back from the file watcher as the user's changes.
void mark_new_folders(GraphicsRun const& run, std::string const& relative) {
    for (auto folder = relative_folder(relative); folder; folder = relative_folder(*folder)) {
        auto const path = join_relative_path(run.folder, *folder);
        if (entry_exists(path)) return;
        mark_own_change(path);
    }
}

// The tracked file as the run last read it: what must still be there when it is replaced.
struct ReadVersion {
    std::string sha256;
    FileVersion version;
};

std::optional<FileVersion> version_in_run(GraphicsRun const& run, std::string const& relative) {
    auto const info = stat_graphic(run, relative);
    if (!info) return std::nullopt;
    return file_version(*info);
}

// Whether the file at `relative` is still the one read: the same version, or, when only its
// metadata moved (a touch, a copy back with the same bytes), the same content.
bool still_as_read(GraphicsRun const& run, std::string const& relative, ReadVersion const& read) {
    auto const now = version_in_run(run, relative);
    if (now && *now == read.version) return true;
    auto const bytes = read_graphic(run, relative);
    return bytes && sha256_hex(*bytes) == read.sha256;
}

// The version and content of the file now, only while it holds `sha256`.
std::optional<ReadVersion> read_version(GraphicsRun const& run, std::string const& relative,
                                        std::string const& sha256) {
    auto const version = version_in_run(run, relative);
    auto const bytes = read_graphic(run, relative);
    if (!version || !bytes || sha256_hex(*bytes) != sha256 || version_in_run(run, relative) != version)
        return std::nullopt;
    return ReadVersion{sha256, *version};
}

struct ChangedMeanwhile {};

// Moves a downloaded graphic from its staged file into place. With `replaced`, the tracked file
// is overwritten in place, but only while it is still the version read before the download,
// checked again right before the rename so that a save made while the new content was staged is
// never lost (nothing is written then; ChangedMeanwhile). Otherwise the file takes a free name
// in one step that never replaces: a file that appeared there since the name was picked is the
// user's and stays untouched. A graphic never becomes a waiting write: the next run tries again.
// The staged file never stays.
std::expected<void, std::variant<std::string, ChangedMeanwhile>> place_graphic_file(
    GraphicsRun& run, std::string const& relative, StagedFile& staged, ReadVersion const* replaced) {
    if (auto const flushed = flush_staged_files({&staged}, run.files).front(); flushed) {
        (void)run.files.remove_at(staged.folder.fd(), staged.name);
        return std::unexpected(*flushed);
    }
    std::string const name(relative_file_name(relative));
    bool changed = false;
    InUseCheck const in_use = [&](fs::path const&) {
        changed = !still_as_read(run, relative, *replaced);
        return changed;
    };
    auto outcome = replaced ? replace_staged_in(staged.folder, staged.name, name, in_use, run.files)
                            : place_staged_in(staged.folder, staged.name, name, run.files);
    if (auto* failed = std::get_if<WriteFailed>(&outcome)) return std::unexpected(std::move(failed->message));
    if (auto* waiting = std::get_if<WriteWaiting>(&outcome)) {
        if (changed) return std::unexpected(ChangedMeanwhile{});
        return std::unexpected(std::move(waiting->message));
    }
    run.names.add(relative);
    return {};
}

// The reason a library move of `from` to `to` failed, or none when the file moved. Both folders
// are reached from the graphics folder without following a link.
std::optional<std::string> move_graphic_file(GraphicsRun& run, std::string const& from, std::string const& to) {
    auto const source = join_relative_path(run.folder, from);
    auto const target = join_relative_path(run.folder, to);
    auto from_folder = open_folder_below(run.root, relative_folder(from).value_or(""));
    if (!from_folder) return std::move(from_folder.error());
    mark_new_folders(run, to);
    auto to_folder = open_folder_below(run.root, relative_folder(to).value_or(""), &run.files);
    if (!to_folder) return std::move(to_folder.error());
    mark_own_change(source);
    mark_own_change(target);
    // Never over a file the user put there since the free name was picked.
    if (auto moved = move_without_replacing_at(run.files, from_folder->fd(), std::string(relative_file_name(from)),
                                               to_folder->fd(), std::string(relative_file_name(to)));
        !moved)
        return fmt::format("Could not move {} to {}: {}", from, to, moved.error().text());
    run.names.add(to);
    return std::nullopt;
}

// A file deeper than the folder walk goes would never be seen again once placed: every later run
// would report its folder instead of syncing it.
bool too_deep(std::string const& relative) {
    return static_cast<std::size_t>(std::ranges::count(relative, '/')) > MostFolderDepth;
}

}  // namespace

std::expected<StagedFile, GraphicDownloadFailure> download_graphic(GraphicsRun& run, RemoteGraphic const& graphic,
                                                                   std::string const& relative) {
    auto const open = [&] {
        mark_new_folders(run, relative);
        return open_folder_below(run.root, relative_folder(relative).value_or(""), &run.files);
    };
    StagedDownload staged{join_relative_path(run.folder, relative), std::string(relative_file_name(relative)), open,
                          run.files};
    auto reply = api_get_into(run.client, graphic_path(graphic.id), MostGraphicBytes,
                              [&staged](std::string_view piece) { return staged.take(piece); });
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->sink_stopped) return std::unexpected(staged.failure());
    if (graphic.sizeBytes && *graphic.sizeBytes != staged.received())
        return std::unexpected(local_error("The downloaded graphic did not match its checksum."));
    auto const digest = staged.hex_digest();
    if (digest.empty()) return std::unexpected(staged.failure());
    if (digest != graphic.sha256) return std::unexpected(local_error("The downloaded graphic did not match its checksum."));
    auto done = staged.finish_unflushed();
    if (!done) return std::unexpected(std::move(done.error()));
    run.transientFailures = 0;
    return std::move(*done);
}

std::string unique_graphic_name(std::string_view name, std::optional<std::string_view> folder, std::uint64_t n) {
    auto const suffix = n == 1 ? std::string(".svg") : fmt::format(" ({}).svg", n);
    auto file_name = std::string(cut_utf8(name, MostNameBytes - suffix.size())) + suffix;
    if (!folder) return file_name;
    return fmt::format("{}/{}", *folder, file_name);
}

std::string free_graphic_path(GraphicsRun& run, std::string const& wanted) {
    auto const folder = relative_folder(wanted);
    auto const name = graphic_name_from_path(wanted);
    for (std::uint64_t n = 1; n <= MostNameCandidates; ++n) {
        auto candidate = unique_graphic_name(name, folder, n);
        if (run.claimed.holds_ignoring_case(candidate) || run.names.taken(candidate)) continue;
        return candidate;
    }
    std::uint64_t random = 0;
    auto const uuid = new_uuid_v4();
    for (std::size_t i = 8; i < 16; ++i) random = (random << 8) | uuid.bytes[i];
    return unique_graphic_name(name, folder, random);
}

std::expected<std::optional<StagedGraphic>, RunEnd> stage_library_graphic(GraphicsRun& run,
                                                                        RemoteGraphic const& graphic) {
    auto const wanted = library_graphic_relative_path(graphic);
    if (too_deep(wanted)) {
        record_graphic_error(run, FontOperation::Install, wanted,
                             fmt::format("is more than {} folders deep; it is not synced.", MostFolderDepth));
        return std::nullopt;
    }
    auto path = free_graphic_path(run, wanted);
    auto staged = download_graphic(run, graphic, path);
    if (!staged) {
        if (auto* failed = std::get_if<std::string>(&staged.error())) {
            record_graphic_error(run, FontOperation::Install, path, std::move(*failed));
            return std::nullopt;
        }
        if (auto end = graphics_busy_error(run, std::get<ServiceError>(std::move(staged.error())),
                                           FontOperation::Install, path))
            return std::unexpected(std::move(*end));
        return std::nullopt;
    }
    // Claimed now, so that the next graphic of the batch under the same name takes the next one.
    run.claimed.add(path);
    return StagedGraphic{&graphic, std::move(path), std::move(*staged)};
}

namespace {

std::optional<TrackedGraphic> place_staged_graphic(GraphicsRun& run, StagedGraphic& entry) {
    if (auto written = place_graphic_file(run, entry.path, entry.staged, nullptr); !written) {
        run.claimed.remove(entry.path);
        record_graphic_error(run, FontOperation::Install, entry.path,
                             std::get<std::string>(std::move(written.error())));
        return std::nullopt;
    }
    ++run.outcome.report.downloaded;
    auto const& graphic = *entry.graphic;
    return TrackedGraphic{graphic.id, entry.path, graphic.sha256, graphic.name, graphic.collection};
}

}  // namespace

std::vector<TrackedGraphic> place_staged_graphics(GraphicsRun& run, std::vector<StagedGraphic>& batch) {
    std::vector<StagedFile*> staged;
    for (auto& entry : batch) staged.push_back(&entry.staged);
    auto const failures = flush_staged_files(staged, run.files);
    std::vector<TrackedGraphic> placed;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        auto& entry = batch[i];
        if (failures[i]) {
            (void)run.files.remove_at(entry.staged.folder.fd(), entry.staged.name);
            run.claimed.remove(entry.path);
            record_graphic_error(run, FontOperation::Install, entry.path, *failures[i]);
        } else if (auto item = place_staged_graphic(run, entry)) {
            placed.push_back(std::move(*item));
            run.unflushedFolders.insert(entry.staged.folder.path());
        }
    }
    batch.clear();
    return placed;
}

std::expected<std::optional<TrackedGraphic>, RunEnd> download_library_graphic(GraphicsRun& run,
                                                                           RemoteGraphic const& graphic) {
    auto staged = stage_library_graphic(run, graphic);
    if (!staged) return std::unexpected(std::move(staged.error()));
    if (!*staged) return std::nullopt;
    return place_staged_graphic(run, **staged);
}

std::optional<RunEnd> update_graphic_from_library(GraphicsRun& run, TrackedGraphic& item,
                                                  RemoteGraphic const& graphic, ScannedGraphic const& file) {
    auto staged = download_graphic(run, graphic, item.path);
    if (!staged) {
        if (auto* failed = std::get_if<std::string>(&staged.error())) {
            record_graphic_error(run, FontOperation::Install, item.path, std::move(*failed));
            return std::nullopt;
        }
        return graphics_busy_error(run, std::get<ServiceError>(std::move(staged.error())), FontOperation::Install,
                                   item.path);
    }
    // Saved again since the scan, or while the library's content was staged: the user's edit
    // wins, and the next run sees both sides changed.
    auto const current = read_version(run, file.relativePath, file.sha256);
    if (!current) {
        (void)run.files.remove_at(staged->folder.fd(), staged->name);
        return std::nullopt;
    }
    if (auto written = place_graphic_file(run, item.path, *staged, &*current); !written) {
        if (auto* message = std::get_if<std::string>(&written.error()))
            record_graphic_error(run, FontOperation::Install, item.path, std::move(*message));
        return std::nullopt;
    }
    item.sha256 = graphic.sha256;
    ++run.outcome.report.updated;
    return std::nullopt;
}

void follow_library_move(GraphicsRun& run, TrackedGraphic& item, RemoteGraphic const& graphic) {
    if (graphic.name == item.name && graphic.collection == item.collection) return;
    auto const wanted = library_graphic_relative_path(graphic);
    if (lower_case(wanted) != lower_case(item.path)) {
        run.claimed.remove(item.path);
        auto path = wanted;
        std::optional<std::string> failed;
        if (too_deep(wanted)) {
            failed = fmt::format("Could not move {} to {}: it would be more than {} folders deep.", item.path, wanted,
                                 MostFolderDepth);
        } else {
            path = free_graphic_path(run, wanted);
            failed = move_graphic_file(run, item.path, path);
        }
        if (!failed) {
            run.accounted.insert(path);
            item.path = path;
            ++run.outcome.report.moved;
        }
        run.claimed.add(item.path);
        if (failed) {
            // Name and collection stay as they were, so the next run tries the move again.
            record_graphic_error(run, FontOperation::Install, item.path, *failed);
            return;
        }
    }
    item.name = graphic.name;
    item.collection = graphic.collection;
}

Archived archive_removed_graphic(GraphicsRun& run, TrackedGraphic const& item, ScannedGraphic const& file) {
    auto const archive = removed_graphics_dir();
    if (!archive) {
        record_graphic_error(run, FontOperation::Remove, item.path, archive.error());
        return Archived::Failed;
    }
    // The scan's key may be older than the file (a kept scan, a save since): an edit made here
    // must be uploaded, never tucked away in an archive that is emptied after 30 days. A file
    // that cannot be read now (grown past the limit, a failing disk) may hold such an edit too.
    auto const bytes = read_graphic(run, file.relativePath);
    if (!bytes) {
        record_graphic_error(run, FontOperation::Remove, item.path, "Could not read the file: " + bytes.error());
        return Archived::Failed;
    }
    if (sha256_hex(*bytes) != file.sha256) return Archived::ChangedHere;
    auto folder = open_folder_below(run.root, relative_folder(file.relativePath).value_or(""));
    if (!folder) {
        record_graphic_error(run, FontOperation::Remove, item.path, std::move(folder.error()));
        return Archived::Failed;
    }
    auto archived = archive_graphic_file(*folder, std::string(relative_file_name(file.relativePath)), *bytes,
                                         *archive, run.clock.now_utc(), run.files);
    if (!archived) {
        record_graphic_error(run, FontOperation::Remove, item.path, std::move(archived.error()));
        return Archived::Failed;
    }
    ++run.outcome.report.removed;
    return Archived::Moved;
}

std::optional<RunEnd> resolve_graphic_conflict(GraphicsRun& run, TrackedGraphic const& item,
                                               RemoteGraphic const& graphic, ScannedGraphic const* copy) {
    run.accounted.erase(item.path);
    run.claimed.remove(item.path);
    std::optional<TrackedGraphic> theirs;
    if (copy) {
        run.accounted.insert(copy->relativePath);
        run.claimed.add(copy->relativePath);
        theirs = TrackedGraphic{graphic.id, copy->relativePath, graphic.sha256, graphic.name, graphic.collection};
    } else {
        auto downloaded = download_library_graphic(run, graphic);
        if (!downloaded) return std::move(downloaded.error());
        theirs = std::move(*downloaded);
    }
    if (!theirs) return std::nullopt;
    // Not a failure, but the user finds a second file beside the edited one and should know why.
    run.outcome.errors.push_back(FontError{
        .operation = FontOperation::Install,
        .fileName = std::string(relative_file_name(theirs->path)),
        .message = fmt::format("{} was changed here and in the library: the library's version is {} beside it.",
                               item.path, theirs->path),
        .occurredAt = run.clock.now_utc(),
    });
    run.notices.push_back(run.outcome.errors.back());
    run.kept.push_back(std::move(*theirs));
    return std::nullopt;
}

std::optional<RunEnd> report_local_move(GraphicsRun& run, TrackedGraphic item, ScannedGraphic const& moved) {
    run.accounted.insert(moved.relativePath);
    nlohmann::ordered_json body;
    body["collection"] = collection_for_folder(relative_folder(moved.relativePath), run.folderMap);
    body["name"] = graphic_name_from_path(moved.relativePath);
    auto reply = api_patch_graphic(run.client, graphic_path(item.id), body);
    if (reply) {
        item.path = moved.relativePath;
        item.name = reply->graphic.name;
        item.collection = reply->graphic.collection;
        run.claimed.add(item.path);
        ++run.outcome.report.moved;
        run.kept.push_back(std::move(item));
        return std::nullopt;
    }
    if (reply.error().httpStatus == 404) return std::nullopt;  // gone from the library meanwhile
    if (auto end = graphics_busy_error(run, std::move(reply.error()), FontOperation::Upload, moved.relativePath))
        return end;
    run.claimed.add(item.path);
    run.kept.push_back(std::move(item));
    return std::nullopt;
}

}  // namespace zvn
