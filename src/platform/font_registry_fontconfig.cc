#include "platform/font_registry.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace zvn {
namespace {

bool freetype_loads(std::filesystem::path const& file) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return false;
    FT_Face face = nullptr;
    bool const loaded = FT_New_Face(library, file.c_str(), 0, &face) == 0;
    if (loaded) FT_Done_Face(face);
    FT_Done_FreeType(library);
    return loaded;
}

// Rebuilds fontconfig's cache of the folder, so that programs see the change at their next
// check (fontconfig looks again every 30 s by default) without a full fc-cache run.
bool rescan(std::filesystem::path const& dir) {
    // A configuration of our own, loaded without scanning every font of the system.
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr) return false;
    FcCache* cache = FcDirCacheRead(reinterpret_cast<FcChar8 const*>(dir.c_str()), FcTrue, config);
    if (cache != nullptr) FcDirCacheUnload(cache);
    FcConfigDestroy(config);
    return cache != nullptr;
}

class FontconfigRegistry final : public FontRegistry {
public:
    explicit FontconfigRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::expected<void, std::string> register_font(std::filesystem::path const& file) override {
        if (!freetype_loads(file)) return std::unexpected("Could not load " + file.string() + " as a font.");
        return rescan_folder();
    }
    std::expected<void, std::string> unregister_font(std::filesystem::path const&) override { return rescan_folder(); }

private:
    std::expected<void, std::string> rescan_folder() const {
        if (!rescan(dir_)) return std::unexpected("Could not update the font list of " + dir_.string() + ".");
        return {};
    }

    std::filesystem::path dir_;
};

}  // namespace

std::unique_ptr<FontRegistry> make_fontconfig_registry(std::filesystem::path user_font_dir) {
    return std::make_unique<FontconfigRegistry>(std::move(user_font_dir));
}

}  // namespace zvn
