#pragma once

// Installing a catalog font on this computer as a managed font: its file name in the user font
// folder, a refusal of names a system font uses, a check of the downloaded bytes, the staged
// write (which waits when the target is held open) and the registration with the desktop's font
// list. Recording the font in managed-fonts.json is the caller's work.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/catalog_records.h"
#include "deferred/replace.h"
#include "fonts/font_faces.h"

namespace zvn {

class FileOps;
class FontRegistry;
class SystemFonts;

// Where managed fonts go and what they must not clash with, and the layers they are written
// and registered through.
struct FontInstallContext {
    std::filesystem::path user_dir;
    std::vector<std::filesystem::path> system_dirs;
    FontRegistry& registry;
    FileOps& files;  // its in-use check decides when a write has to wait
    // The names below system_dirs, listed once for a whole run; without them each install lists
    // the folders itself.
    SystemFonts const* system_fonts = nullptr;
};

struct InstalledFont {
    std::filesystem::path path;
    bool written = false;  // this install put the file there (else it already held these bytes)
};
// The target was held open: the bytes wait in `staged` until the target can be replaced, and the
// font is registered only then.
struct WaitingFont {
    std::filesystem::path staged;
    std::filesystem::path target;
    std::string message;
};
struct FailedFont {
    std::string message;
};
using ManagedInstall = std::variant<InstalledFont, WaitingFont, FailedFont>;

// The file name for the catalog's name: its last component ("/" and "\" both separate), every
// character outside A-Z a-z 0-9 - . _ replaced by "-", a font extension added (".ttf") when it has
// none so that the scan finds the installed file, and cut to 255 bytes keeping the extension.
// "font.ttf" when no name is left.
[[nodiscard]] std::string managed_font_file_name(std::string_view catalog_name);

// Where a font of `name` with content `sha256` goes in `folder`: `name` when nothing is there or
// the file there has these bytes, else "{stem}.zvn-{first 8 of sha256}.{ext}".
struct FontTarget {
    std::filesystem::path path;
    bool holds_these_bytes = false;  // a file with exactly this content is already there
};
[[nodiscard]] std::expected<FontTarget, std::string> managed_font_target_path(std::filesystem::path const& folder,
                                                                              std::string const& name,
                                                                              std::string const& sha256);

// A checked catalog font written beside its target and flushed, not in place yet: a sync stages a
// batch of fonts, saves their records once, then places them (place_staged_font).
struct StagedFont {
    std::string name;  // managed_font_file_name of the catalog's name
    std::filesystem::path target;
    std::optional<FlushedStagedFile> staged;  // none: the target already holds these bytes
    // Something was at the target when it was chosen (a stale copy under the second name): the
    // move replaces it. Else the target was free, and a file that appears there meanwhile is
    // never replaced: the font goes under the name such a file leaves it.
    bool replaces = false;
    std::string sha256;
    std::uint64_t size = 0;
    std::vector<FaceNames> faces;  // read once, for the registration and the description
    std::string bytes;             // kept only when no face parsed, for the registry's own check
};
using StagedInstall = std::variant<StagedFont, FailedFont>;

// Verifies `bytes` against the catalog's size and hash before anything is touched, refuses a
// name a system font uses, picks the target and writes the staged file.
[[nodiscard]] StagedInstall stage_managed_font(RemoteFont const& font, std::string_view bytes,
                                               FontInstallContext const& context);

// Moves a staged font into place and registers it (the desktop learns of the font when the
// caller announces the changes). A move that fails deletes the staged file; a registration
// failure deletes the file only when this call placed it.
[[nodiscard]] ManagedInstall place_staged_font(StagedFont const& font, FontInstallContext const& context);

// Deletes the staged file of a font that will not be placed.
void discard_staged_font(StagedFont const& font, FontInstallContext const& context);

// stage_managed_font, then place_staged_font.
[[nodiscard]] ManagedInstall install_managed_font(RemoteFont const& font, std::string_view bytes,
                                                  FontInstallContext const& context);

// Takes back an install whose record could not be kept: a file the install wrote goes again and
// the desktop forgets it. A file that was there before belongs to whoever put it there and stays.
void take_back_font(InstalledFont const& font, FontInstallContext const& context);

// Deletes `path` unless it is held open. RemovedFile says whether a file was there; RemovalWaits
// carries the message shown while the holder keeps the file open.
struct RemovedFile {
    bool existed = false;
};
struct RemovalWaits {
    std::string message;
};
using FontFileRemoval = std::variant<RemovedFile, RemovalWaits, FailedFont>;
[[nodiscard]] FontFileRemoval remove_font_file(std::filesystem::path const& path, FileOps& files);

}  // namespace zvn
