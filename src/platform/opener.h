#pragma once

// Opening a URL, file or folder with the desktop's default handler for it (the browser, the file
// manager). Launched through GIO, never through a shell command line, so no character of the
// address can become a command.

#include <expected>
#include <filesystem>
#include <string>

namespace zvn {

// `uri` is an absolute URI ("https://...", "file:///..."). Fails with GIO's own description.
[[nodiscard]] std::expected<void, std::string> open_with_default_handler(std::string const& uri);

// A local file or folder, by its absolute path, with the application the desktop associates with
// its type. Fails with GLib's own description.
[[nodiscard]] std::expected<void, std::string> open_path_with_default_handler(std::filesystem::path const& path);

// Shows a file selected in the file manager (org.freedesktop.FileManager1.ShowItems on the session
// bus); where no file manager offers that, opens the file's folder instead. Fails with GLib's
// description of the fallback's failure.
[[nodiscard]] std::expected<void, std::string> show_in_file_manager(std::filesystem::path const& path);

}  // namespace zvn
