/*
 * Vets fonts by loading a face from their bytes with FreeType, and turns a run of registrations
 * and removals into one request for a rebuild of the folder's fontconfig cache. Registering and
 * unregistering only set a shared flag; announce_changes clears it and passes the folder on.
 * Nothing here locks, so calls on one registry must not overlap.
 */
#include "platform/font_registry.h"

#include <memory>
#include <type_traits>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/font_dirs.h"

namespace zvn {
namespace {

struct LibraryDone {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};

class FontconfigRegistry final : public FontRegistry {
public:
    explicit FontconfigRegistry(std::filesystem::path dir) : dir_(std::move(dir)) {}

    std::expected<void, std::string> register_font(std::filesystem::path const& file, std::string_view bytes) override {
        if (!loads_a_face(bytes)) return std::unexpected("Could not load " + file.string() + " as a font.");
        changed_ = true;
        return {};
    }
    std::expected<void, std::string> register_loaded_font(std::filesystem::path const&) override {
        changed_ = true;
        return {};
    }
    std::expected<void, std::string> unregister_font(std::filesystem::path const&) override {
        changed_ = true;
        return {};
    }
    std::expected<void, std::string> announce_changes() override {
        if (!changed_) return {};
        changed_ = false;
        // The rebuild runs later on another thread, so an error returned here can belong to an
        // earlier rebuild.
        return refresh_fontconfig_cache(dir_);
    }

private:
    // One FreeType library for all the checks of this registry, made at the first.
    bool loads_a_face(std::string_view bytes) {
        if (!library_) {
            // A failed start leaves library_ empty: this font is refused, and the next check tries
            // again.
            FT_Library library = nullptr;
            if (FT_Init_FreeType(&library) != 0) return false;
            library_.reset(library);
        }
        FT_Face face = nullptr;
        // FreeType reads from the caller's bytes without copying them, so the face must be done
        // with before this returns. Index 0 means that only the first face of a collection is
        // tried.
        bool const loaded = FT_New_Memory_Face(library_.get(), reinterpret_cast<FT_Byte const*>(bytes.data()),
                                               static_cast<FT_Long>(bytes.size()), 0, &face) == 0;
        if (loaded) FT_Done_Face(face);
        return loaded;
    }

    std::filesystem::path dir_;
    std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDone> library_;
    bool changed_ = false;
};

}  // namespace

std::unique_ptr<FontRegistry> make_fontconfig_registry(std::filesystem::path user_font_dir) {
    return std::make_unique<FontconfigRegistry>(std::move(user_font_dir));
}

}  // namespace zvn
