#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace zvn {

// Linux has no font registry: a font counts as registered once FreeType loads a face from it and
// fontconfig has rescanned, so an unloadable file is refused here, not found later by the user.
class FontRegistry {
public:
    virtual ~FontRegistry() = default;
    [[nodiscard]] virtual std::expected<void, std::string> register_font(std::filesystem::path const& file) = 0;
    // Called after the file is gone, so that the rescan drops it from the font list.
    [[nodiscard]] virtual std::expected<void, std::string> unregister_font(std::filesystem::path const& file) = 0;
};

// The only file that includes FreeType and fontconfig for this: font_registry_fontconfig.cc.
[[nodiscard]] std::unique_ptr<FontRegistry> make_fontconfig_registry(std::filesystem::path user_font_dir);

}  // namespace zvn
