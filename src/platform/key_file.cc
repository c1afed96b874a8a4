/*
 * Reads and edits key files in memory through GLib, and puts bytes on disk by renaming a finished
 * file into place. load_key_file reads a path and hands the text to parse_key_file; the setters
 * then change only the GKeyFile, and nothing reaches the disk until a caller passes text() to
 * write_file_if_changed. That function settles the real target, the mode and whether a write is
 * needed at all, then leaves the writing to replace_file.
 */
#include "platform/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/os_error.h"
#include "platform/read_file.h"

namespace zvn {

struct KeyFile::Impl {
    GKeyFile* file = g_key_file_new();
    ~Impl() { g_key_file_free(file); }
};

namespace {

// GLib wants terminated strings, which a string_view does not promise. The temporary copy lives
// until the end of the full call it is passed to.
std::string z(std::string_view text) { return std::string{text}; }

// Takes over the error: the message is copied before GLib frees it.
std::string take_error(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return message;
}

}  // namespace

KeyFile::KeyFile() : impl_(std::make_unique<Impl>()) {}
KeyFile::~KeyFile() = default;
// A moved-from KeyFile has no Impl, so it may only be destroyed or assigned to.
KeyFile::KeyFile(KeyFile&&) noexcept = default;
KeyFile& KeyFile::operator=(KeyFile&&) noexcept = default;

std::optional<std::string> KeyFile::value(std::string_view group, std::string_view key) const {
    gchar* raw = g_key_file_get_value(impl_->file, z(group).c_str(), z(key).c_str(), nullptr);
    if (raw == nullptr) return std::nullopt;
    std::string out{raw};
    g_free(raw);
    return out;
}

void KeyFile::set_value(std::string_view group, std::string_view key, std::string_view raw) {
    g_key_file_set_value(impl_->file, z(group).c_str(), z(key).c_str(), z(raw).c_str());
}

void KeyFile::set_string(std::string_view group, std::string_view key, std::string_view text) {
    g_key_file_set_string(impl_->file, z(group).c_str(), z(key).c_str(), z(text).c_str());
}

std::optional<bool> KeyFile::boolean(std::string_view group, std::string_view key) const {
    GError* error = nullptr;
    gboolean const value = g_key_file_get_boolean(impl_->file, z(group).c_str(), z(key).c_str(), &error);
    // GLib returns FALSE both for a stored "false" and for a failure; only the error tells them
    // apart.
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return value == TRUE;
}

std::vector<std::string> KeyFile::string_list(std::string_view group, std::string_view key) const {
    std::vector<std::string> items;
    gchar** list = g_key_file_get_string_list(impl_->file, z(group).c_str(), z(key).c_str(), nullptr, nullptr);
    for (gchar** item = list; item != nullptr && *item != nullptr; ++item) items.emplace_back(*item);
    g_strfreev(list);
    return items;
}

void KeyFile::set_string_list(std::string_view group, std::string_view key, std::vector<std::string> const& items) {
    // These pointers borrow from `items`, which GLib copies during the call. The count is passed
    // along, so no closing null is needed.
    std::vector<gchar const*> pointers;
    for (auto const& item : items) pointers.push_back(item.c_str());
    g_key_file_set_string_list(impl_->file, z(group).c_str(), z(key).c_str(), pointers.data(), pointers.size());
}

void KeyFile::remove_key(std::string_view group, std::string_view key) {
    g_key_file_remove_key(impl_->file, z(group).c_str(), z(key).c_str(), nullptr);
}

std::string KeyFile::text() const {
    gsize length = 0;
    gchar* data = g_key_file_to_data(impl_->file, &length, nullptr);
    std::string out{data, length};
    g_free(data);
    return out;
}

std::expected<KeyFile, std::string> parse_key_file(std::string_view text) {
    KeyFile file;
    GError* error = nullptr;
    auto const flags = static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
    // Empty text skips GLib and gives an empty key file.
    if (!text.empty() && !g_key_file_load_from_data(file.impl_->file, text.data(), text.size(), flags, &error)) {
        return std::unexpected(take_error(error));
    }
    return file;
}

std::expected<KeyFile, std::string> load_key_file(std::filesystem::path const& path) {
    std::error_code ec;
    // Looks at the link itself, not its target, so a dangling link goes on to the read instead of
    // passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return KeyFile{};
    auto text = read_whole_file(path);
    if (!text) return std::unexpected(fmt::format("Could not read {}: {}", path.string(), text.error()));
    auto file = parse_key_file(*text);
    if (!file) return std::unexpected(fmt::format("Could not read {}: {}", path.string(), file.error()));
    return file;
}

namespace {

// Written beside the target and renamed over it, so a reader (the session starting programs at
// login, a file manager reading mimeapps.list) never finds half a file.
std::expected<void, std::string> replace_file(std::filesystem::path const& file, std::string_view bytes, mode_t mode) {
    auto const failed = [&](int code) {
        return std::unexpected(fmt::format("Could not write {}: {}", file.string(), os_error_text(code)));
    };
    // The same folder means the same file system, which rename requires. mkstemp fills in the X's
    // in place, so `temp` then holds the real name.
    std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
    int const fd = ::mkstemp(temp.data());
    if (fd < 0) return failed(errno);
    // The code is passed by value, so errno is read before close and unlink can change it.
    auto const abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return failed(code);
    };
    // A write may take only part: if 6 of 10 bytes went out, the next round starts at offset 6
    // with 4 left.
    for (std::size_t written = 0; written < bytes.size();) {
        auto const n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return abandon(errno);
        written += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file for its owner only, so the mode is set explicitly. Syncing before
    // the rename keeps a crash from leaving the final name on data that never reached the disk.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return abandon(errno);
    // The descriptor is gone after close, even a failed one, so this path must not use `abandon`,
    // which would close it again.
    if (::close(fd) != 0 || ::rename(temp.c_str(), file.c_str()) != 0) {
        int const code = errno;
        ::unlink(temp.c_str());
        return failed(code);
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_file_if_changed(std::filesystem::path const& path, std::string_view bytes) {
    std::error_code ec;
    auto target = path;
    if (std::filesystem::is_symlink(path, ec)) {
        // Replacing the link by a plain file would cut the user's own arrangement (dotfiles kept
        // in a repository and linked in); a link that leads nowhere is left alone.
        target = std::filesystem::canonical(path, ec);
        if (ec) return std::unexpected(fmt::format("Could not follow {}: {}", path.string(), os_error_text(ec.value())));
    }
    mode_t mode = 0644;
    if (struct stat info{}; ::stat(target.c_str(), &info) == 0) {
        auto current = read_whole_file(target);
        // Equal bytes end here, leaving the file's time and inode untouched.
        if (current && *current == bytes) return {};
        // Drops the file type and keeps the permission bits: 0100600 becomes 0600.
        mode = info.st_mode & 07777;
    }
    // An existing folder is not an error here, so `ec` decides and not the returned bool.
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) {
        return std::unexpected(
            fmt::format("Could not create {}: {}", target.parent_path().string(), os_error_text(ec.value())));
    }
    return replace_file(target, bytes, mode);
}

}  // namespace zvn
