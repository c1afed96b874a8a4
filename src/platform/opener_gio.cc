#include "platform/opener.h"

#include <gio/gio.h>

#include <memory>

namespace zvn {
namespace {

std::string take_message(GError*& error, char const* fallback) {
    std::string message = error != nullptr ? error->message : fallback;
    g_clear_error(&error);
    return message;
}

// The file URI of an absolute path, escaped by GLib, so that no byte of a name changes its meaning.
std::expected<std::string, std::string> file_uri(std::filesystem::path const& path) {
    GError* error = nullptr;
    std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
    if (!uri) return std::unexpected(take_message(error, "the path cannot be written as a file address"));
    return std::string{uri.get()};
}

// Asks the session's file manager to select the item. A file manager that is not running is
// started by the bus; the call waits for its answer a few seconds at most, never for the window.
bool ask_file_manager(std::string const& uri) {
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error),
                                                                    &g_object_unref);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    char const* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

std::expected<void, std::string> open_with_default_handler(std::string const& uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    return std::unexpected(take_message(error, "the default application could not be started"));
}

std::expected<void, std::string> open_path_with_default_handler(std::filesystem::path const& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(std::move(uri.error()));
    return open_with_default_handler(*uri);
}

std::expected<void, std::string> show_in_file_manager(std::filesystem::path const& path) {
    auto uri = file_uri(path);
    if (!uri) return std::unexpected(std::move(uri.error()));
    if (ask_file_manager(*uri)) return {};
    return open_path_with_default_handler(path.parent_path());
}

}  // namespace zvn
