#pragma once

// The desktop's key files (desktop entries, autostart entries, mimeapps.list) read and written
// through GLib's GKeyFile, which follows the XDG rules for groups, escapes, lists and comments,
// so that whatever else the user or another program keeps in them survives our changes.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvn {

class KeyFile {
public:
    KeyFile();
    ~KeyFile();
    KeyFile(KeyFile&&) noexcept;
    KeyFile& operator=(KeyFile&&) noexcept;

    // A value as written in the file, escapes included; nullopt when the key is not there.
    [[nodiscard]] std::optional<std::string> value(std::string_view group, std::string_view key) const;
    void set_value(std::string_view group, std::string_view key, std::string_view raw);
    // A string value with the key file's escapes (`\s`, `\n`, `\\`, ...) applied.
    void set_string(std::string_view group, std::string_view key, std::string_view text);
    // A boolean the way GLib reads it ("true"/"false", also "1"/"0"); nullopt when absent or not one.
    [[nodiscard]] std::optional<bool> boolean(std::string_view group, std::string_view key) const;
    // The items of a ";"-separated list; empty when the key is not there.
    [[nodiscard]] std::vector<std::string> string_list(std::string_view group, std::string_view key) const;
    void set_string_list(std::string_view group, std::string_view key, std::vector<std::string> const& items);
    void remove_key(std::string_view group, std::string_view key);

    [[nodiscard]] std::string text() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;

    friend std::expected<KeyFile, std::string> parse_key_file(std::string_view text);
};

// The key file in `text`, comments and translations kept; an error for text that is not one.
[[nodiscard]] std::expected<KeyFile, std::string> parse_key_file(std::string_view text);

// The key file at `path`: empty when there is no file; an error when the file exists but cannot
// be read or is not a key file, so that a caller never replaces what it could not read.
[[nodiscard]] std::expected<KeyFile, std::string> load_key_file(std::filesystem::path const& path);

// Writes `bytes` to `path` in one rename (missing folders are created), unless the file already
// holds exactly them. A symbolic link is followed, so the file it points at is replaced and the
// link stays; an existing file keeps its mode, a new one gets 0644 (desktop files are public).
[[nodiscard]] std::expected<void, std::string> write_file_if_changed(std::filesystem::path const& path,
                                                                     std::string_view bytes);

}  // namespace zvn
