#include "fonts/fonts_adapter.h"

#include <string>

#include "config/folders.h"

namespace zvn {
namespace {

bool is_font_file_extension(std::filesystem::path const& path) {
    auto extension = path.extension().string();
    if (extension.empty()) return false;
    extension.erase(0, 1);
    for (auto& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension == "ttf" || extension == "otf" || extension == "ttc" || extension == "otc";
}

class FontsAdapter final : public AdapterBackend {
public:
    std::string kind() const override { return "fonts"; }
    bool is_available() const override { return true; }
    std::vector<std::filesystem::path> watch_roots() const override {
        auto folder = user_font_dir();
        if (!folder) return {};
        return {std::move(*folder)};
    }
    bool handles_path(std::filesystem::path const& path) const override { return is_font_file_extension(path); }
    bool is_path_in_use(std::filesystem::path const&) const override { return false; }
    // Managed-font installation is not built yet, so no waiting font write exists to finish; an
    // error keeps any such write queued rather than dropping what it would have recorded.
    std::expected<void, std::string> complete_deferred(PendingWrite const&) const override {
        return std::unexpected("Font sync is not available yet.");
    }
};

}  // namespace

AdapterBackend const& fonts_adapter() {
    static FontsAdapter const adapter;
    return adapter;
}

}  // namespace zvn
