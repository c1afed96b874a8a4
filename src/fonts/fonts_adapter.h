#pragma once

// The fonts adapter: the user font folder seen by the file watcher, the fonts on this computer,
// the plan that compares the online catalog with the managed fonts, and the installs and removals
// that carry the plan out. The font pass of a sync calls fonts_scan_local, plan_font_changes and
// fonts_apply directly; the watcher and the retry of waiting writes reach it through the registry.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "adapters/adapter_backend.h"
#include "adapters/adapter_records.h"
#include "base/clock.h"
#include "base/uuid.h"
#include "client/catalog_records.h"
#include "config/managed_manifest.h"
#include "fonts/managed_font_files.h"

namespace zvn {

// The adapter of the kind "fonts". Its complete_deferred finishes a waiting font write with
// fonts_complete_deferred on the real system's fonts, at the system clock's time.
[[nodiscard]] AdapterBackend const& fonts_adapter();
// The same adapter finishing waiting writes with `context` and `clock`, which must outlive it.
[[nodiscard]] std::unique_ptr<AdapterBackend> make_fonts_adapter(FontInstallContext const& context,
                                                                 Clock const& clock);

// Every font of the user font folder, managed ones included.
[[nodiscard]] std::expected<std::vector<LocalItem>, std::string> fonts_scan_local();

// Catalog fonts whose bytes are here are present, the rest are installed, except those whose
// managed file name a system font already uses (present too, after the others); managed fonts
// still in the catalog are kept, the others removed. Never fails and changes nothing.
[[nodiscard]] AdapterPlan plan_font_changes(std::set<std::string> const& local_hashes,
                                            std::vector<RemoteFont> const& catalog,
                                            std::vector<ManagedFont> const& managed,
                                            std::set<std::string> const& system_names);
[[nodiscard]] AdapterPlan plan_font_changes(std::set<std::string> const& local_hashes,
                                            std::vector<RemoteFont> const& catalog,
                                            std::vector<ManagedFont> const& managed);

// Installs or removes one font. A removal touches only files directly in the user font folder;
// the desktop's font list is rescanned after the file is gone.
[[nodiscard]] ApplyOutcome fonts_apply(AdapterChange const& change, FontInstallContext const& context);

// What an install of `font` that ended so comes to for the sync: an installed font, a write that
// waits for its file (with everything its completion records), or a failure.
[[nodiscard]] ApplyOutcome install_outcome(RemoteFont const& font, ManagedInstall result);

// Finishes a font write that had waited: a removal leaves managed-fonts.json; a replacement is
// registered and recorded there (a refused file is deleted again and nothing is recorded).
[[nodiscard]] std::expected<void, std::string> fonts_complete_deferred(FontWaitingWrite const& write,
                                                                       FontInstallContext const& context,
                                                                       UtcTime now);

// Tells the desktop of the registrations and removals made through `context` since the last
// announcement; a failure is logged (the files are in place, and fontconfig finds them at its own
// next look at the folder).
void announce_font_changes(FontInstallContext const& context);

// The context of the real system: the user font folder, the system font folders, fontconfig and
// POSIX files. Fails with the user font folder's error text.
struct SystemFontContext {
    std::unique_ptr<FontRegistry> registry;
    FontInstallContext context;
};
[[nodiscard]] std::expected<std::unique_ptr<SystemFontContext>, std::string> system_font_context();

}  // namespace zvn
