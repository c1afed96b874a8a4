/*
 * Keeps two JSON files in the app data folder, and turns failures on the way into error texts. A
 * load finds the path, tells an absent file from an unreachable one, reads with a size limit and
 * parses; a save builds the whole content first and then hands it to an atomic write. The
 * configuration functions share one mutex: load_config and save_config rely on the caller holding
 * it, while read_config takes it itself. The managed font functions take no lock and leave the
 * ordering to their callers.
 */
#include "config/config_store.h"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "config/atomic_write.h"
#include "config/folders.h"
#include "platform/os_error.h"
#include "platform/private_folder.h"
#include "platform/read_file.h"

namespace zvn {
namespace {

constexpr char const* ConfigFileName = "config.json";
constexpr char const* ManagedFontsFileName = "managed-fonts.json";

// Whether the file is there, asked through its metadata. A failure for another reason than
// absence (a data folder that is a file, a folder without permission) is an OS error, so an
// existing configuration is never mistaken for a missing one and replaced by defaults.
std::expected<bool, std::string> file_exists(std::filesystem::path const& path) {
    std::error_code error;
    auto const status = std::filesystem::status(path, error);
    // Absence is let through because status may report it as an error as well; exists then turns
    // the same status into false.
    if (error && error != std::errc::no_such_file_or_directory) {
        return std::unexpected(os_error_text(error.value()));
    }
    return std::filesystem::exists(status);
}

std::expected<std::filesystem::path, std::string> data_file(char const* name) {
    auto dir = app_data_dir();
    if (!dir) {
        return std::unexpected(std::move(dir.error()));
    }
    return *dir / name;
}

}  // namespace

std::mutex& config_lock() {
    // Built on the first call, which the language makes thread-safe, so the mutex is ready however
    // early a caller needs it.
    static std::mutex lock;
    return lock;
}

std::expected<AppConfig, std::string> load_config() {
    auto path = data_file(ConfigFileName);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    // A data folder made by an older version, or by hand, may be open to other accounts.
    tighten_private_folder(path->parent_path());
    auto exists = file_exists(*path);
    if (!exists) {
        return std::unexpected(fmt::format("Could not read {}: {}", path->string(), exists.error()));
    }
    // The defaults are written under the lock the caller already holds. If that write fails, the
    // load fails too, so no caller goes on with a configuration that is not on disk.
    if (!*exists) {
        AppConfig config = default_config();
        if (auto saved = save_config(config); !saved) {
            return std::unexpected(std::move(saved.error()));
        }
        return config;
    }
    auto bytes = read_whole_file(*path, StateFileMaxBytes);
    if (!bytes) {
        return std::unexpected(fmt::format("Could not read {}: {}", path->string(), bytes.error()));
    }
    auto config = parse_app_config(*bytes);
    if (!config) {
        return std::unexpected(fmt::format("Could not parse {}: {}", path->string(), config.error()));
    }
    return std::move(*config);
}

std::expected<void, std::string> save_config(AppConfig const& config) {
    auto path = data_file(ConfigFileName);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    return write_json_atomic(*path, to_json(config));
}

std::expected<AppConfig, std::string> read_config() {
    // Held until the loaded copy is complete. A std::mutex cannot be locked twice by one thread,
    // so a caller inside update_config must not come here.
    std::lock_guard lock(config_lock());
    return load_config();
}

namespace detail {
std::expected<void, std::string> save_if_changed(AppConfig const& loaded, AppConfig const& changed) {
    // Compares content, not whether the change ran: setting a flag to the value it already has
    // leaves both copies equal, and the call succeeds without touching the disk.
    if (config_equals(loaded, changed)) {
        return {};
    }
    return save_config(changed);
}
}  // namespace detail

std::expected<ManagedManifest, std::string> load_managed_fonts() {
    auto path = data_file(ManagedFontsFileName);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    auto exists = file_exists(*path);
    if (!exists) {
        return std::unexpected(fmt::format("Could not read {}: {}", path->string(), exists.error()));
    }
    // Unlike load_config, this leaves the folder as it was; the file first appears with a save.
    if (!*exists) {
        return ManagedManifest{};
    }
    auto bytes = read_whole_file(*path, StateFileMaxBytes);
    if (!bytes) {
        return std::unexpected(fmt::format("Could not read {}: {}", path->string(), bytes.error()));
    }
    auto manifest = parse_managed_manifest(*bytes);
    if (!manifest) {
        return std::unexpected(fmt::format("Could not parse {}: {}", path->string(), manifest.error()));
    }
    return manifest;
}

std::expected<void, std::string> save_managed_fonts(ManagedManifest const& manifest) {
    auto path = data_file(ManagedFontsFileName);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    // Serializing can fail, for example on a path that is not valid UTF-8. It comes before the
    // write, so such a failure leaves the existing file as it was.
    auto value = to_json(manifest);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return write_json_atomic(*path, *value);
}

std::expected<void, std::string> save_managed_fonts(std::vector<ManagedFont> const& installed, ManifestText& text) {
    auto path = data_file(ManagedFontsFileName);
    if (!path) {
        return std::unexpected(std::move(path.error()));
    }
    auto written = text.text(installed);
    if (!written) {
        // An entry that cannot be represented is reported with its bare text, as in the overload
        // above. A writer error gets the file path added here, because ManifestText does not know
        // where its text goes.
        if (!written.error().writer) {
            return std::unexpected(std::move(written.error().message));
        }
        return std::unexpected(fmt::format("Could not write {}: {}", path->string(), written.error().message));
    }
    return write_text_atomic(*path, *written);
}

// Assigning into an existing string can keep its buffer: a target holding 40 characters that
// receives "abc" need not allocate. An empty source empties the target, and an empty target gets a
// new string.
void clone_optional_text(std::optional<std::string>& target, std::optional<std::string> const& source) {
    if (!source) {
        target.reset();
    } else if (target) {
        target->assign(*source);
    } else {
        target.emplace(*source);
    }
}

}  // namespace zvn
