/*
 * Adds or removes the program's link handling and icon in the user's desktop folders. Registration
 * and removal each load a key file, change a few keys and write the text back, so other keys
 * survive. Both handle the desktop entry first and the scheme's handler list second, and a failure
 * in between leaves the first step done. The icon path is separate: it reads the image size from
 * the PNG header and uses it to choose the theme folder.
 */
#include "platform/desktop_entry.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "platform/autostart.h"
#include "platform/key_file.h"
#include "platform/os_error.h"

namespace zvn {
namespace {

constexpr std::string_view EntryGroup = "Desktop Entry";
constexpr std::string_view DefaultsGroup = "Default Applications";

// Needs at least four bytes, as nothing here checks the length. Each byte is widened before its
// shift, because a plain int would overflow for a first byte of 0x80 or more. The bytes 00 00 01
// 00 give 256.
std::uint32_t big_endian_u32(std::span<unsigned char const> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

}  // namespace

// The entry is written before the handler list, so the list does not name an entry whose writing
// failed.
std::expected<void, std::string> register_link_handler(std::filesystem::path const& program,
                                                       std::filesystem::path const& applications_dir,
                                                       std::filesystem::path const& mimeapps_list) {
    auto const entry_path = applications_dir / DesktopEntryId;
    // The entry is ours: one that is not a key file any more is rewritten; the user's own keys
    // and translations in a readable one are kept.
    auto entry = load_key_file(entry_path);
    if (!entry) entry = KeyFile{};
    entry->set_string(EntryGroup, "Type", "Application");
    entry->set_string(EntryGroup, "Name", "Zelvane");
    entry->set_string(EntryGroup, "Comment", "Keeps fonts, graphics and saved projects in step with Zelvane");
    // The %u stays outside the quoted program path: launchers replace the field code with the link
    // only when it is an argument of its own.
    entry->set_value(EntryGroup, "Exec", quote_exec_argument(program.string()) + " %u");
    entry->set_string(EntryGroup, "Icon", AppId);
    entry->set_string(EntryGroup, "StartupWMClass", AppId);
    entry->set_string(EntryGroup, "Terminal", "false");
    entry->set_string_list(EntryGroup, "Categories", {"Utility"});
    entry->set_string_list(EntryGroup, "MimeType", {std::string{LinkSchemeMime}});
    if (auto written = write_file_if_changed(entry_path, entry->text()); !written) return written;

    auto mimeapps = load_key_file(mimeapps_list);
    if (!mimeapps) return std::unexpected(mimeapps.error());
    // The first installed entry of the list is the default; the others stay as fallbacks.
    auto handlers = mimeapps->string_list(DefaultsGroup, LinkSchemeMime);
    // Erasing every copy before inserting keeps repeated registration from piling up duplicates: a
    // list of other, ours, third becomes ours, other, third.
    std::erase(handlers, std::string{DesktopEntryId});
    handlers.insert(handlers.begin(), std::string{DesktopEntryId});
    mimeapps->set_string_list(DefaultsGroup, LinkSchemeMime, handlers);
    return write_file_if_changed(mimeapps_list, mimeapps->text());
}

std::expected<void, std::string> unregister_link_handler(std::filesystem::path const& program,
                                                         std::filesystem::path const& applications_dir,
                                                         std::filesystem::path const& mimeapps_list) {
    auto const entry_path = applications_dir / DesktopEntryId;
    auto entry = load_key_file(entry_path);
    if (!entry) return std::unexpected(entry.error());
    // An entry without an Exec value is not deleted, but the claim on the scheme is still
    // withdrawn below.
    if (auto const exec = entry->value(EntryGroup, "Exec")) {
        // Another copy's entry ends the work as a success, with the handler list untouched too,
        // since that claim now serves the other copy.
        if (!exec_starts_program(exec, program)) return {};
        // An entry that vanished since it was loaded counts as removed.
        if (::unlink(entry_path.c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(fmt::format("Could not remove {}: {}", entry_path.string(), os_error_text(errno)));
        }
    }
    auto mimeapps = load_key_file(mimeapps_list);
    if (!mimeapps) return std::unexpected(mimeapps.error());
    auto handlers = mimeapps->string_list(DefaultsGroup, LinkSchemeMime);
    if (std::erase(handlers, std::string{DesktopEntryId}) == 0) return {};
    // With no handler left the key goes altogether instead of staying behind with an empty list.
    if (handlers.empty()) {
        mimeapps->remove_key(DefaultsGroup, LinkSchemeMime);
    } else {
        mimeapps->set_string_list(DefaultsGroup, LinkSchemeMime, handlers);
    }
    return write_file_if_changed(mimeapps_list, mimeapps->text());
}

std::expected<void, std::string> install_app_icon(std::span<unsigned char const> png,
                                                   std::filesystem::path const& icons_dir) {
    // The signature, then the IHDR chunk: length, type, width and height, big-endian.
    constexpr std::array<unsigned char, 8> Signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes reach just to the end of the height: 8 of signature, then 4 each for length, type,
    // width and height. The size test comes first because the comparisons and subspans after it
    // rely on those bytes being there.
    if (png.size() < 24 || !std::equal(Signature.begin(), Signature.end(), png.begin()) ||
        !std::equal(png.begin() + 12, png.begin() + 16, std::string_view{"IHDR"}.begin())) {
        return std::unexpected(std::string{"The application icon is not a PNG image."});
    }
    auto const width = big_endian_u32(png.subspan(16, 4));
    auto const height = big_endian_u32(png.subspan(20, 4));
    auto const file = icons_dir / "hicolor" / fmt::format("{}x{}", width, height) / "apps" /
                      fmt::format("{}.png", AppId);
    return write_file_if_changed(file, std::string_view{reinterpret_cast<char const*>(png.data()), png.size()});
}

}  // namespace zvn
