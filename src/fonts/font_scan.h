#pragma once

// The fonts installed for the current user: a walk of the user font folder, each font file
// described (and cached), in display order. The system font folders are never scanned for fonts;
// their file names only tell which managed names would clash with a system font.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/managed_manifest.h"
#include "fonts/font_description.h"

namespace zvn {

using ManifestLoader = std::function<std::expected<ManagedManifest, std::string>()>;

// The user font folder's fonts, sorted by lower-cased family name (else file name) and without
// neighbouring copies of one file. With `include_managed` false the files listed in
// managed-fonts.json are left out. A missing folder is an empty list (the manifest is then not
// read); the error is the folder's or the manifest's text.
[[nodiscard]] std::expected<std::vector<LocalFont>, std::string> scan_local_fonts(bool include_managed);

// The list of scan_local_fonts(false), from the sync's kept walk of the folder while the watcher
// proves it unchanged; else from a new walk, which is kept in turn. The page asks for it after
// every sync: walking thousands of fonts again cost more than the sync itself.
[[nodiscard]] std::expected<std::vector<LocalFont>, std::string> kept_local_fonts();

// The same scan of `folder`, reading the manifest through `load_manifest` only when needed.
[[nodiscard]] std::expected<std::vector<LocalFont>, std::string> scan_font_folder(
    std::filesystem::path const& folder, bool include_managed, ManifestLoader const& load_manifest);

// One font file found by a walk of a font folder.
struct ScannedFont {
    std::shared_ptr<DescribedFont const> described;
    bool managed = false;  // listed in managed-fonts.json
};

// Whether a walk may stand for a new one. The last walk of a folder can be kept with the folder
// journal's mark (platform/folder_journal.h) and serve again while the file watcher proves nothing
// changed under the folder; what the watcher does not see is looked at again: the managed flags
// come from the manifest read now, and every font file the walk met is stated again (a link's
// target, a write through another name of a file or through a shared mapping: a change of any of
// them, or a file that could not be described and now can, walks the folder again).
enum class WalkReuse {
    Never,           // walk, keep nothing (the page's scans)
    Keep,            // walk, and keep the walk for later (a Sync now, a folder the run changed)
    WhileUnchanged,  // the kept walk while the folder is unchanged, else walk and keep
};

// The walk behind scan_font_folder: every font file of `folder` (managed ones only with
// `include_managed`) in display order, neighbouring copies kept, so that one walk serves both
// lists. One metadata read per file; files new to the description cache are described on a small
// pool of threads. Walks are kept and reused only with `include_managed`.
[[nodiscard]] std::expected<std::vector<ScannedFont>, std::string> walk_font_folder(
    std::filesystem::path const& folder, bool include_managed, ManifestLoader const& load_manifest,
    WalkReuse reuse = WalkReuse::Never);

// A walk's list as scan_font_folder gives it: managed fonts left out unless `include_managed`,
// and a font dropped when its sha256 equals the one kept just before it.
[[nodiscard]] std::vector<LocalFont> font_list(std::vector<ScannedFont> const& walk, bool include_managed);
// The same list without copies of the descriptions; the walk must outlive it.
using LocalFontRefs = std::vector<std::reference_wrapper<LocalFont const>>;
[[nodiscard]] LocalFontRefs font_refs(std::vector<ScannedFont> const& walk, bool include_managed);
// The sha256 of every font of font_list(walk, true), in its order; the walk must outlive them.
[[nodiscard]] std::vector<std::string_view> font_hashes(std::vector<ScannedFont> const& walk);

// How many walks of a font folder have run since the process started: a sync run walks the user
// font folder once, and again only after it installed or removed a font; a kept walk that serves
// again is not a walk.
[[nodiscard]] std::uint64_t font_folder_walks();

// The unmanaged local font whose sha256 is exactly `sha256`, or "That local font is no longer
// available. Scan again and retry." (or the scan's error).
[[nodiscard]] std::expected<LocalFont, std::string> find_local_font(std::string const& sha256);

// Whether the font is to be uploaded: chosen explicitly (this wins over everything), or, with
// syncAllFonts on, neither excluded nor already in the catalog.
[[nodiscard]] bool font_selected_for_sync(AppConfig const& config, std::string const& sha256);

// The largest font file the plan lets one sync upload or download: maxFontFileBytes when it is
// 1 to 52,428,799, else 52,428,800 (50 MB, the most the service takes, and what 0 stands for).
[[nodiscard]] std::uint64_t font_file_limit(std::uint64_t max_font_file_bytes);
// A byte limit in whole MB for messages, rounded up.
[[nodiscard]] std::uint64_t limit_in_megabytes(std::uint64_t bytes);

// Whether `path` lies directly in the user font folder, the only place a managed font may be
// (a file in a subfolder is not one). False when the folder cannot be determined.
[[nodiscard]] bool is_managed_font_path(std::filesystem::path const& path);
[[nodiscard]] bool is_managed_font_path(std::filesystem::path const& path, std::filesystem::path const& folder);

// Every entry (files and folders) below the system font folders, searched recursively: the names
// a managed font must not take. Listed once per sync run, for its plan and all its installs.
class SystemFonts {
public:
    explicit SystemFonts(std::vector<std::filesystem::path> const& dirs);

    // Every name, lower-cased.
    [[nodiscard]] std::set<std::string> const& lowered_names() const { return lowered_; }
    // The first entry whose name equals `name` ignoring ASCII letter case.
    [[nodiscard]] std::optional<std::filesystem::path> find(std::string const& name) const;

private:
    std::set<std::string> lowered_;
    std::map<std::string, std::filesystem::path> by_ascii_lowered_;
};

[[nodiscard]] std::set<std::string> system_font_names();
[[nodiscard]] std::set<std::string> system_font_names(std::vector<std::filesystem::path> const& dirs);
[[nodiscard]] std::optional<std::filesystem::path> find_system_font(std::string const& name,
                                                                    std::vector<std::filesystem::path> const& dirs);

}  // namespace zvn
