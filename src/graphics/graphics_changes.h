#pragma once

// The steps of a graphics run that change the folder or tell the library about a move: bringing a
// library graphic in under a free name, overwriting a tracked file with the library's newer
// content, following a rename or move made in the library, reporting one made here, archiving the
// file of a graphic deleted in the library, and keeping both versions of a graphic changed on both
// sides. A file the user changed is never replaced, and a name already taken is never reused.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "deferred/staged_download.h"
#include "graphics/graphics_run.h"
#include "graphics/graphics_scan.h"

namespace zvn {

// The service's answer, or why the staged file could not be written ("Could not write <path>: <OS
// error>", or why its folder could not be had).
using GraphicDownloadFailure = std::variant<ServiceError, std::string>;

// The graphic's content, at most 10,000,000 bytes, streamed into a staged file in the folder of
// `relative` (made when missing, reached without following a link; deferred/staged_download.h),
// kept only when its size and key are those the listing declared ("The downloaded graphic did not
// match its checksum.", origin local). The caller moves it into place or removes it; it is not
// flushed yet (StagedFile::flushed), which the move sees to.
[[nodiscard]] std::expected<StagedFile, GraphicDownloadFailure> download_graphic(GraphicsRun& run,
                                                                               RemoteGraphic const& graphic,
                                                                               std::string const& relative);

// "{name}.svg" for n = 1, else "{name} ({n}).svg", inside `folder` when given; the name is
// shortened so that the file name stays within 255 bytes.
[[nodiscard]] std::string unique_graphic_name(std::string_view name, std::optional<std::string_view> folder,
                                              std::uint64_t n);

// The first candidate for `wanted` that no tracked graphic claims and no entry of its folder
// bears, letter case ignored both ways.
[[nodiscard]] std::string free_graphic_path(GraphicsRun& run, std::string const& wanted);

// A library graphic that nothing here stands for, written under a free name: its new tracked item,
// none when the failure was recorded, or the end of the run.
[[nodiscard]] std::expected<std::optional<TrackedGraphic>, RunEnd> download_library_graphic(GraphicsRun& run,
                                                                                         RemoteGraphic const& graphic);

// A library graphic downloaded and staged under the free path it claims, waiting for its batch.
struct StagedGraphic {
    RemoteGraphic const* graphic;
    std::string path;
    StagedFile staged;
};

// The first half of download_library_graphic: the staged graphic, none when the failure was
// recorded, or the end of the run.
[[nodiscard]] std::expected<std::optional<StagedGraphic>, RunEnd> stage_library_graphic(GraphicsRun& run,
                                                                                     RemoteGraphic const& graphic);

// The second half, for a batch: flushes the staged graphics together, then moves each into place,
// so that no graphic is in place without its bytes on disk; their folders are left for
// flush_graphic_folders. Answers the new tracked items; a failure of one is recorded and releases
// its path. The batch is left empty.
[[nodiscard]] std::vector<TrackedGraphic> place_staged_graphics(GraphicsRun& run, std::vector<StagedGraphic>& batch);

// Overwrites the tracked file with the library's content, unless the file changed since the scan.
[[nodiscard]] std::optional<RunEnd> update_graphic_from_library(GraphicsRun& run, TrackedGraphic& item,
                                                                RemoteGraphic const& graphic,
                                                                ScannedGraphic const& file);

// Moves the tracked file where the library's name and collection place it.
void follow_library_move(GraphicsRun& run, TrackedGraphic& item, RemoteGraphic const& graphic);

enum class Archived { Moved, ChangedHere, Failed };

// Moves the file of a graphic deleted in the library into the archive, unless it no longer holds
// the content the scan saw (then it was edited here, and nothing moves). A failure is recorded,
// also a file that cannot be read again right before the move: nothing moves then either.
[[nodiscard]] Archived archive_removed_graphic(GraphicsRun& run, TrackedGraphic const& item,
                                               ScannedGraphic const& file);

// Changed on both sides: the library's version comes in under a free name (or is `copy`, an
// untracked file here that already holds it), and the edited file is left untracked so that the
// same run uploads it as a graphic of its own. The recent problems name both files.
[[nodiscard]] std::optional<RunEnd> resolve_graphic_conflict(GraphicsRun& run, TrackedGraphic const& item,
                                                             RemoteGraphic const& graphic,
                                                             ScannedGraphic const* copy = nullptr);

// The tracked file now stands at `moved`: tells the library its new name and collection.
[[nodiscard]] std::optional<RunEnd> report_local_move(GraphicsRun& run, TrackedGraphic item,
                                                      ScannedGraphic const& moved);

}  // namespace zvn
