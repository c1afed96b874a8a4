/*
 * Turns catalog changes into font files and font registrations, and turns what the font layer
 * reports back into the outcome types the sync understands. A plan is worked out from content
 * hashes and system font names alone; fonts_apply then carries out one change and reports it as
 * done, waiting or failed. A waiting outcome carries enough data for fonts_complete_deferred to
 * finish the job later, after the retry has replaced or deleted the file. Files and registrations
 * are reached through a FontInstallContext, either handed in or opened from the real system for a
 * single call. The manifest is read and written here only when a waiting write completes, and
 * fonts_apply leaves the announcement to its caller.
 */
#include "fonts/fonts_adapter.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "base/path_compare.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "config/config_store.h"
#include "config/folders.h"
#include "deferred/pending_writes.h"
#include "fonts/font_scan.h"
#include "logging/logging.h"
#include "platform/file_ops.h"
#include "platform/font_registry.h"
#include "platform/os_error.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view AdapterTarget = "zvn_desktop_lib::fonts";

// Starts from a removal and switches to a replacement only when the operation holds a
// ReplaceOperation, so any other alternative is completed as a removal. The staged path stays
// empty for a removal because there are no bytes to move in.
FontWaitingWrite font_waiting_write(PendingWrite const& write) {
    FontWaitingWrite font{
        .kind = FontWaitingWrite::Kind::Remove,
        .staged = {},
        .destination = pending_write_target(write),
        .itemId = write.itemId,
        .sha256 = write.sha256,
        .fileName = write.fileName,
        .sizeBytes = write.sizeBytes,
        .message = write.message,
    };
    if (auto const* replace = std::get_if<ReplaceOperation>(&write.operation)) {
        font.kind = FontWaitingWrite::Kind::Replace;
        font.staged = replace->staged;
    }
    return font;
}

class FontsAdapter final : public AdapterBackend {
public:
    // Without a context, each completion opens the real system's (it is rare, and a user font
    // folder that appears later is then picked up).
    FontsAdapter(FontInstallContext const* context, Clock const& clock) : context_(context), clock_(clock) {}

    std::string kind() const override { return "fonts"; }
    bool is_available() const override { return true; }
    // A folder that cannot be determined gives an empty list rather than an error, so the caller
    // sees nothing to watch and no reason for it.
    std::vector<fs::path> watch_roots() const override {
        auto folder = user_font_dir();
        if (!folder) return {};
        return {std::move(*folder)};
    }
    bool handles_path(fs::path const& path) const override { return supported_font_extension(path).has_value(); }
    // Whether a font file is held open is decided later, by the FileOps of the context, when the
    // file is replaced or removed; that is where a waiting write comes from.
    bool is_path_in_use(fs::path const&) const override { return false; }
    std::expected<std::vector<LocalItem>, std::string> scan_local() const override { return fonts_scan_local(); }
    AdapterPlan plan(std::set<std::string> const& local_hashes, std::vector<RemoteFont> const& catalog,
                     std::vector<ManagedFont> const& managed) const override {
        return plan_font_changes(local_hashes, catalog, managed);
    }
    // The announcement follows every outcome, failed and waiting ones included. The outer expected
    // fails only when no context could be opened; a font that could not be installed or removed
    // arrives as an AppliedFailure inside it.
    ApplyOutcome apply(AdapterChange const& change) const override {
        auto applied = with_context([&](FontInstallContext const& context) {
            auto outcome = fonts_apply(change, context);
            announce_font_changes(context);
            return outcome;
        });
        if (!applied) return AppliedFailure{std::move(applied.error())};
        return std::move(*applied);
    }
    // Two results are nested here: the outer one says whether a context was available, the inner
    // one whether the completion worked. Both errors must be passed on, or a failed completion
    // would look finished.
    std::expected<void, std::string> complete_deferred(PendingWrite const& write) const override {
        auto done = with_context([&](FontInstallContext const& context) {
            return fonts_complete_deferred(font_waiting_write(write), context, clock_.now_utc());
        });
        if (!done) return std::unexpected(std::move(done.error()));
        return *done;
    }

private:
    // Runs `work` on the given context, or on the real system's, opened for this call.
    template <class Work>
    auto with_context(Work&& work) const
        -> std::expected<std::invoke_result_t<Work&, FontInstallContext const&>, std::string> {
        if (context_) return work(*context_);
        auto system = system_font_context();
        if (!system) return std::unexpected(std::move(system.error()));
        // `system` owns the registry that the context refers to and lives until `work` has
        // returned. Work must therefore return plain values and keep no reference to the context.
        return work((*system)->context);
    }

    FontInstallContext const* context_;
    Clock const& clock_;
};

ApplyOutcome apply_install(InstallChange const& change, FontInstallContext const& context) {
    return install_outcome(change.font, install_managed_font(change.font, change.bytes, context));
}

// Failing to look at the path is none of these three; what_is_at reports it as an error, so that
// an unreadable file is not mistaken for a missing or foreign one.
enum class AtManagedPath { TheFont, Nothing, AnotherFile };

// What the managed font's path holds now. The user may have put a font of their own there since
// the install (the name is an ordinary file name), and that one is theirs to keep.
std::expected<AtManagedPath, std::string> what_is_at(ManagedFont const& font) {
    std::error_code ec;
    // status follows symbolic links, so a link is judged by the file it leads to, and a dangling
    // link counts as nothing there.
    auto const status = fs::status(font.path, ec);
    // This test has to come before the one on `ec`, because a missing file can set `ec` as well.
    // In the other order, a font the user had already deleted would make its removal fail.
    if (status.type() == fs::file_type::not_found) return AtManagedPath::Nothing;
    if (ec) return std::unexpected(os_error_text(ec.value()));
    if (status.type() != fs::file_type::regular) return AtManagedPath::AnotherFile;
    auto const size = fs::file_size(font.path, ec);
    if (ec) return std::unexpected(os_error_text(ec.value()));
    // A different size settles the question without reading the file: with 52000 bytes recorded
    // and 40000 found, it is another file. Equal sizes prove nothing yet, so the hash decides
    // below.
    if (size != font.sizeBytes) return AtManagedPath::AnotherFile;
    auto bytes = read_whole_file(font.path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return sha256_hex(*bytes) == font.sha256 ? AtManagedPath::TheFont : AtManagedPath::AnotherFile;
}

// The checks run from the path to the content before anything is deleted. A path with nothing at
// it still goes on to the removal and the unregistering, so a font whose file is already gone is
// cleaned out of the registry too.
ApplyOutcome apply_removal(RemoveChange const& change, FontInstallContext const& context) {
    auto const& font = change.font;
    fs::path const path = font.path;
    if (!is_managed_font_path(path, context.user_dir))
        return AppliedFailure{"Zelvane refused to remove an unmanaged path: " + font.path};
    // A file that is not the installed font is never deleted: the entry goes, the file stays.
    auto const there = what_is_at(font);
    if (!there) return AppliedFailure{"Could not read " + font.path + ": " + there.error()};
    // The false says that no file was deleted. The registry is left alone as well, since the file
    // now at that path may be a font of the user's.
    if (*there == AtManagedPath::AnotherFile) return AppliedRemoval{false};
    auto result = remove_font_file(path, context.files);
    if (auto* failed = std::get_if<FailedFont>(&result)) return AppliedFailure{failed->message};
    // The font stays registered while its file is held open; fonts_complete_deferred unregisters
    // it once the file is gone.
    if (auto* waits = std::get_if<RemovalWaits>(&result)) {
        return AppliedWaiting{FontWaitingWrite{
            .kind = FontWaitingWrite::Kind::Remove,
            .staged = {},
            .destination = path,
            .itemId = font.fontId,
            .sha256 = font.sha256,
            .fileName = font.fileName,
            .sizeBytes = font.sizeBytes,
            .message = waits->message,
        }};
    }
    // fontconfig forgets a font when a rescan no longer finds its file; its failure leaves at
    // worst a stale entry that the next rescan drops.
    (void)context.registry.unregister_font(path);
    return AppliedRemoval{std::get<RemovedFile>(result).existed};
}

}  // namespace

ApplyOutcome install_outcome(RemoteFont const& font, ManagedInstall result) {
    if (auto* installed = std::get_if<InstalledFont>(&result)) return AppliedInstall{installed->path, installed->written};
    if (auto* failed = std::get_if<FailedFont>(&result)) return AppliedFailure{failed->message};
    // The target can differ from the catalog's name. If Sans.ttf already holds other bytes and the
    // hash starts with 01234567, the destination is Sans.zvn-01234567.ttf while fileName stays as
    // the catalog has it, so the completion must go by the destination.
    auto& waiting = std::get<WaitingFont>(result);
    return AppliedWaiting{FontWaitingWrite{
        .kind = FontWaitingWrite::Kind::Replace,
        .staged = waiting.staged,
        .destination = waiting.target,
        .itemId = font.id,
        .sha256 = font.sha256,
        .fileName = font.fileName,
        .sizeBytes = font.sizeBytes,
        .message = waiting.message,
    }};
}

AdapterBackend const& fonts_adapter() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The null context makes apply and complete_deferred open the system's fonts anew each
    // time.
    static FontsAdapter const adapter{nullptr, system_clock()};
    return adapter;
}

std::unique_ptr<AdapterBackend> make_fonts_adapter(FontInstallContext const& context, Clock const& clock) {
    return std::make_unique<FontsAdapter>(&context, clock);
}

std::expected<std::vector<LocalItem>, std::string> fonts_scan_local() {
    auto fonts = scan_local_fonts(true);
    if (!fonts) return std::unexpected(std::move(fonts.error()));
    std::vector<LocalItem> items;
    items.reserve(fonts->size());
    for (auto& font : *fonts) items.push_back({std::move(font.sha256), std::move(font.path)});
    return items;
}

// With catalog fonts A, B and C, A's hash found locally and B's file name used by a system font,
// present becomes A, B and install becomes C. If A and D are managed, A is kept and D removed.
// Keeping goes by hash alone, so a managed font whose file has vanished can be in both keep and
// install, which brings the file back.
AdapterPlan plan_font_changes(std::set<std::string> const& local_hashes, std::vector<RemoteFont> const& catalog,
                              std::vector<ManagedFont> const& managed, std::set<std::string> const& system_names) {
    AdapterPlan plan;
    std::set<std::string> catalog_hashes;
    for (auto const& font : catalog) catalog_hashes.insert(font.sha256);
    std::vector<RemoteFont> clashing;
    for (auto const& font : catalog) {
        if (local_hashes.contains(font.sha256)) {
            plan.present.push_back(font);
        } else if (system_names.contains(lower_case(managed_font_file_name(font.fileName)))) {
            // The name compared is the one the file would get, in lower case: "My Font.ttf" is
            // looked up as "my-font.ttf", so system_names must hold lower-case names. Planning an
            // install would be pointless, as stage_managed_font refuses a name that a system font
            // uses.
            clashing.push_back(font);
        } else {
            plan.install.push_back(font);
        }
    }
    plan.present.insert(plan.present.end(), clashing.begin(), clashing.end());
    for (auto const& font : managed) (catalog_hashes.contains(font.sha256) ? plan.keep : plan.remove).push_back(font);
    return plan;
}

AdapterPlan plan_font_changes(std::set<std::string> const& local_hashes, std::vector<RemoteFont> const& catalog,
                              std::vector<ManagedFont> const& managed) {
    return plan_font_changes(local_hashes, catalog, managed, system_font_names());
}

// Neither the manifest nor the announcement is handled here. A caller with several changes can
// apply them all and then call announce_font_changes once.
ApplyOutcome fonts_apply(AdapterChange const& change, FontInstallContext const& context) {
    if (auto const* install = std::get_if<InstallChange>(&change)) return apply_install(*install, context);
    return apply_removal(std::get<RemoveChange>(change), context);
}

std::expected<void, std::string> fonts_complete_deferred(FontWaitingWrite const& write,
                                                         FontInstallContext const& context, UtcTime now) {
    // Loaded before the registry is touched, so a manifest that cannot be read ends the completion
    // with no registration changed.
    auto manifest = load_managed_fonts();
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto& installed = manifest->installed;
    if (write.kind == FontWaitingWrite::Kind::Remove) {
        (void)context.registry.unregister_font(write.destination);
        announce_font_changes(context);
        auto const removed = comparable_path(write.destination);
        // Matched by path, because the removal concerned one file; a replacement is matched by
        // hash further down. If no entry matches, the manifest is saved with the same entries.
        std::erase_if(installed, [&](ManagedFont const& font) { return comparable_path(font.path) == removed; });
        return save_managed_fonts(*manifest);
    }
    // The bytes were written long ago, by the retry; a file that cannot be read registers as no font.
    auto const bytes = read_whole_file(write.destination);
    if (auto registered = context.registry.register_font(write.destination, bytes.value_or(std::string()));
        !registered) {
        (void)context.files.remove(write.destination);
        return std::unexpected(std::move(registered.error()));
    }
    announce_font_changes(context);
    // Without an item id there is nothing to record the font under: it stays registered, and the
    // manifest on disk is not rewritten.
    if (!write.itemId) return {};
    // Dropping entries with the same hash first keeps a single record per content, even when this
    // completion runs twice or the font was recorded earlier under another path.
    std::erase_if(installed, [&](ManagedFont const& font) { return font.sha256 == write.sha256; });
    installed.push_back(ManagedFont{
        .fontId = *write.itemId,
        .sha256 = write.sha256,
        .fileName = write.fileName,
        .path = write.destination.string(),
        .sizeBytes = write.sizeBytes,
        .installedAt = now,
    });
    // A font without its record could never be removed by a later catalog change.
    auto saved = save_managed_fonts(*manifest);
    if (!saved) {
        // The true marks the file as written by the install; with false, take_back_font would
        // return without doing anything. The second announcement is needed because the desktop has
        // already been told of the font. The save error is still returned below.
        take_back_font(InstalledFont{write.destination, true}, context);
        announce_font_changes(context);
    }
    return saved;
}

void announce_font_changes(FontInstallContext const& context) {
    // The fonts are in place either way; fontconfig finds them at its own next check of the folder.
    if (auto announced = context.registry.announce_changes(); !announced)
        log_warn(AdapterTarget, "{}", announced.error());
}

std::expected<std::unique_ptr<SystemFontContext>, std::string> system_font_context() {
    auto folder = user_font_dir();
    if (!folder) return std::unexpected(std::move(folder.error()));
    auto registry = make_fontconfig_registry(*folder);
    // Taken before the move on purpose: the members are initialised in order, so `registry` is
    // already empty when the context is built. Moving a unique_ptr does not move the object it
    // owns, so the reference stays good for as long as the SystemFontContext keeps the registry.
    auto& registry_ref = *registry;
    return std::make_unique<SystemFontContext>(SystemFontContext{
        std::move(registry), FontInstallContext{*folder, system_font_dirs(), registry_ref, posix_file_ops()}});
}

}  // namespace zvn
