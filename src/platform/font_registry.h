#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace zvn {

// Linux has no font registry: a font counts as registered once FreeType loads a face from it and
// fontconfig has rescanned the folder, so an unloadable file is refused here, not found later by
// the user. A rescan reads every font of the folder, so a run's changes are announced once, after
// all of them, never once per font.
class FontRegistry {
public:
    virtual ~FontRegistry() = default;
    // Checks `bytes`, the content just written to `file`, without reading the file again. The
    // desktop learns of the font at the next announce_changes.
    [[nodiscard]] virtual std::expected<void, std::string> register_font(std::filesystem::path const& file,
                                                                         std::string_view bytes) = 0;
    // The same for a file whose bytes the caller has already loaded a face from with FreeType
    // (reading its names): nothing is parsed again.
    [[nodiscard]] virtual std::expected<void, std::string> register_loaded_font(std::filesystem::path const& file) = 0;
    // Called after the file is gone; the desktop forgets it at the next announce_changes.
    [[nodiscard]] virtual std::expected<void, std::string> unregister_font(std::filesystem::path const& file) = 0;
    // Tells the desktop of every registration and removal since the last call, at once; does
    // nothing when there was none. The desktop may learn of them a moment later: the caller does
    // not wait for the desktop's font list to be rebuilt.
    [[nodiscard]] virtual std::expected<void, std::string> announce_changes() = 0;
};

// The only file that includes FreeType and fontconfig for this: font_registry_fontconfig.cc.
[[nodiscard]] std::unique_ptr<FontRegistry> make_fontconfig_registry(std::filesystem::path user_font_dir);

}  // namespace zvn
