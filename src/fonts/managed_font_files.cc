#include "fonts/managed_font_files.h"


#include <cerrno>
#include <optional>
#include <system_error>

#include "base/sha256.h"
#include "base/utf8.h"
#include "deferred/replace.h"
#include "fonts/font_description.h"
#include "fonts/font_scan.h"
#include "platform/file_ops.h"
#include "platform/file_version.h"
#include "platform/font_registry.h"
#include "platform/own_changes.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

namespace fs = std::filesystem;

// Linux refuses longer file names (NAME_MAX).
constexpr std::size_t MaxNameBytes = 255;

bool is_allowed(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The last component of a name that may use Windows or POSIX separators; empty when there is
// none, or when it is "..".
std::string last_component(std::string_view name) {
    if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
        name.remove_prefix(2);  // a drive prefix
    std::string last;
    std::size_t start = 0;
    while (start <= name.size()) {
        auto end = name.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = name.size();
        auto part = name.substr(start, end - start);
        if (!part.empty() && part != ".") last = std::string(part);
        start = end + 1;
    }
    return last == ".." ? std::string() : last;
}

// Each character (not byte) outside the allowed set becomes one "-".
std::string sanitize_font_file_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        auto const lead = static_cast<unsigned char>(name[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        out += lead < 0x80 && is_allowed(lead) ? static_cast<char>(lead) : '-';
        i += std::min(length, name.size() - i);
    }
    return out;
}

// The stem and the extension around the last dot; a dot at the very start does not count.
std::pair<std::string, std::string> split_extension(std::string const& name) {
    auto const dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// Cuts the stem so that stem + suffix fits the file system's limit (the names here are ASCII).
std::string fit(std::string stem, std::string const& suffix) {
    if (stem.size() + suffix.size() > MaxNameBytes) stem.resize(MaxNameBytes - suffix.size());
    return stem + suffix;
}

}  // namespace

std::string managed_font_file_name(std::string_view catalog_name) {
    auto last = last_component(catalog_name);
    if (last.empty()) return "font.ttf";
    auto name = sanitize_font_file_name(last);
    if (!supported_font_extension(name)) name += ".ttf";
    auto [stem, extension] = split_extension(name);
    return fit(stem, "." + extension);
}

std::expected<FontTarget, std::string> managed_font_target_path(fs::path const& folder, std::string const& name,
                                                                std::string const& sha256) {
    auto const candidate = folder / name;
    std::error_code ec;
    (void)fs::status(candidate, ec);
    if (ec) return FontTarget{candidate, false};
    auto existing = read_whole_file(candidate);
    if (!existing) return std::unexpected(existing.error());
    if (sha256_hex(*existing) == sha256) return FontTarget{candidate, true};

    auto [stem, extension] = split_extension(name);
    if (stem.empty() || !is_valid_utf8(stem)) stem = "font";
    if (extension.empty()) extension = "ttf";
    auto const second = folder / fit(stem, ".zvn-" + sha256.substr(0, 8) + "." + extension);
    // A file already under the second name is kept only when it holds these very bytes; anything
    // else there (a damaged or older copy) is replaced.
    bool holds = false;
    if (auto there = read_whole_file(second)) holds = sha256_hex(*there) == sha256;
    return FontTarget{second, holds};
}

StagedInstall stage_managed_font(RemoteFont const& font, std::string_view bytes, FontInstallContext const& context) {
    if (bytes.size() != font.sizeBytes || sha256_hex(bytes) != font.sha256)
        return FailedFont{font.fileName + " failed integrity verification."};
    auto const name = managed_font_file_name(font.fileName);
    auto const system = context.system_fonts ? context.system_fonts->find(name) : find_system_font(name, context.system_dirs);
    if (system) return FailedFont{name + " conflicts with system font " + system->string() + "."};
    if (auto made = context.files.create_directories(context.user_dir, 0755); !made) return FailedFont{made.error().text()};
    auto target = managed_font_target_path(context.user_dir, name, font.sha256);
    if (!target) return FailedFont{target.error()};

    StagedFont staged{
        .name = name,
        .target = target->path,
        .staged = std::nullopt,
        .replaces = entry_exists(target->path),
        .sha256 = font.sha256,
        .size = bytes.size(),
        .faces = written_font_faces(bytes),
        .bytes = {},
    };
    if (staged.faces.empty()) staged.bytes = bytes;
    if (!target->holds_these_bytes) {
        auto written = stage_file(target->path, bytes, context.files);
        if (!written) return FailedFont{std::move(written.error().message)};
        staged.staged = std::move(*written);
    }
    return staged;
}

namespace {

// Moves the staged file to `target`; nothing when it is in place.
std::optional<ManagedInstall> move_into_place(StagedFont const& font, fs::path const& target, bool replaces,
                                              FontInstallContext const& context) {
    auto const& staged = font.staged->path;
    // Only the file layer's own in-use check applies to fonts.
    auto moved = replaces ? replace_or_wait(staged, target, InUseCheck{}, context.files)
                          : place_or_wait(staged, target, InUseCheck{}, context.files);
    if (std::holds_alternative<WriteDone>(moved)) return std::nullopt;
    if (auto* waiting = std::get_if<WriteWaiting>(&moved))
        return WaitingFont{staged, target, std::move(waiting->message)};
    return FailedFont{std::move(std::get<WriteFailed>(moved).message)};
}

}  // namespace

ManagedInstall place_staged_font(StagedFont const& font, FontInstallContext const& context) {
    auto target = font.target;
    bool const wrote = font.staged.has_value();
    std::optional<FileVersion> placed;  // the version that holds exactly the checked bytes
    if (wrote) {
        auto failed = move_into_place(font, target, font.replaces, context);
        if (failed && std::holds_alternative<FailedFont>(*failed) && !font.replaces && entry_exists(target)) {
            // A file of that name appeared since the target was picked: it is someone else's, and
            // the font goes where it would have gone had that file been there from the start.
            auto again = managed_font_target_path(context.user_dir, font.name, font.sha256);
            if (again && again->holds_these_bytes) {
                discard_staged_font(font, context);
                auto there = font;
                there.target = again->path;
                there.staged.reset();
                return place_staged_font(there, context);
            }
            if (again) {
                target = again->path;
                failed = move_into_place(font, target, entry_exists(target), context);
            }
        }
        if (failed) {
            if (std::holds_alternative<FailedFont>(*failed)) discard_staged_font(font, context);
            return std::move(*failed);
        }
        if (auto now = file_version_of(target); font.staged->version && now && placed_as_written(*font.staged->version, *now))
            placed = now;
    }
    auto registered = font.faces.empty() ? context.registry.register_font(target, font.bytes)
                                         : context.registry.register_loaded_font(target);
    if (!registered) {
        // Only a file this install put there goes again: a file that was there before belongs to
        // whoever put it there.
        if (wrote) {
            mark_own_change(target);
            (void)context.files.remove(target);
        }
        return FailedFont{registered.error()};
    }
    // The walk that follows a sync's installs would otherwise read and hash every font again.
    if (placed) remember_written_font(target, *placed, font.faces, font.size, font.sha256);
    return InstalledFont{target, wrote};
}

void discard_staged_font(StagedFont const& font, FontInstallContext const& context) {
    if (font.staged) (void)context.files.remove(font.staged->path);
}

ManagedInstall install_managed_font(RemoteFont const& font, std::string_view bytes, FontInstallContext const& context) {
    auto staged = stage_managed_font(font, bytes, context);
    if (auto* failed = std::get_if<FailedFont>(&staged)) return std::move(*failed);
    return place_staged_font(std::get<StagedFont>(staged), context);
}

void take_back_font(InstalledFont const& font, FontInstallContext const& context) {
    if (!font.written) return;
    mark_own_change(font.path);
    (void)context.files.remove(font.path);
    (void)context.registry.unregister_font(font.path);
}

FontFileRemoval remove_font_file(fs::path const& path, FileOps& files) {
    auto removed = remove_or_wait(path, InUseCheck{}, files);
    if (auto* done = std::get_if<WriteDone>(&removed)) return RemovedFile{done->removed};
    if (auto* waiting = std::get_if<WriteWaiting>(&removed)) return RemovalWaits{std::move(waiting->message)};
    return FailedFont{std::move(std::get<WriteFailed>(removed).message)};
}

}  // namespace zvn
