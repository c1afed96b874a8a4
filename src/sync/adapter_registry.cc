#include "sync/adapter_registry.h"

#include <array>
#include <string>

#include "config/config_store.h"
#include "config/folders.h"
#include "fonts/fonts_adapter.h"

namespace zvn {
namespace {

// Kinds synced by an engine of their own, or not at all, have no items to scan, plan or apply
// one by one; `apply` answers why.
class EngineSyncedAdapter : public AdapterBackend {
public:
    bool is_path_in_use(std::filesystem::path const&) const override { return false; }
    std::expected<std::vector<LocalItem>, std::string> scan_local() const override { return {}; }
    AdapterPlan plan(std::set<std::string> const&, std::vector<RemoteFont> const&,
                     std::vector<ManagedFont> const&) const override {
        return {};
    }
    ApplyOutcome apply(AdapterChange const&) const override { return AppliedFailure{apply_refusal()}; }
    std::expected<void, std::string> complete_deferred(PendingWrite const&) const override { return {}; }

private:
    [[nodiscard]] virtual std::string apply_refusal() const = 0;
};

// The graphics folder has an engine of its own; through this interface it only tells the file
// watcher what to watch and which files matter.
class GraphicsAdapter final : public EngineSyncedAdapter {
public:
    std::string kind() const override { return "graphics"; }
    bool is_available() const override { return true; }
    std::vector<std::filesystem::path> watch_roots() const override;
    bool handles_path(std::filesystem::path const& path) const override;

private:
    std::string apply_refusal() const override;
};

// With graphics sync switched off the adapter stays available but watches nothing. The folder
// need not exist yet.
std::vector<std::filesystem::path> GraphicsAdapter::watch_roots() const {
    auto const config = read_config();
    if (!config || !config->syncGraphics) return {};
    auto folder = graphics_dir();
    if (!folder) return {};
    return {std::move(*folder)};
}

// Folders and extension-less names reach the graphics sync too: a folder rename changes the
// library's folder of every graphic inside it.
bool GraphicsAdapter::handles_path(std::filesystem::path const& path) const {
    auto const name = path.filename().string();
    auto const dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return true;
    auto const extension = name.substr(dot + 1);
    if (extension.size() != 3) return false;
    auto lower = extension;
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower == "svg";
}

std::string GraphicsAdapter::apply_refusal() const { return "Graphics are synced by the graphics folder engine."; }

// Saved projects are download-only: nothing in their folder is watched.
class ProjectsAdapter final : public EngineSyncedAdapter {
public:
    std::string kind() const override { return "projects"; }
    bool is_available() const override { return true; }
    std::vector<std::filesystem::path> watch_roots() const override { return {}; }
    bool handles_path(std::filesystem::path const&) const override { return false; }

private:
    std::string apply_refusal() const override { return "Saved projects are downloaded by the projects engine."; }
};

// A kind the service announces but this program cannot sync yet: registered, never available.
class PlaceholderAdapter final : public EngineSyncedAdapter {
public:
    explicit PlaceholderAdapter(char const* kind) : kind_(kind) {}
    std::string kind() const override { return kind_; }
    bool is_available() const override { return false; }
    std::vector<std::filesystem::path> watch_roots() const override { return {}; }
    bool handles_path(std::filesystem::path const&) const override { return false; }

private:
    std::string apply_refusal() const override { return kind_ + std::string(" sync is not available yet."); }

    char const* kind_;
};

GraphicsAdapter const graphics_adapter;
ProjectsAdapter const projects_adapter;
PlaceholderAdapter const lightburn_materials_adapter{"lightburn-materials"};
PlaceholderAdapter const lightburn_art_adapter{"lightburn-art"};

std::array<AdapterBackend const*, 5> const& registry() {
    static std::array<AdapterBackend const*, 5> const adapters{
        &fonts_adapter(), &graphics_adapter, &projects_adapter, &lightburn_materials_adapter, &lightburn_art_adapter};
    return adapters;
}

}  // namespace

AdapterBackend const* adapter_for_kind(std::string_view kind) {
    for (auto const* adapter : registry())
        if (adapter->kind() == kind) return adapter;
    return nullptr;
}

std::span<AdapterBackend const* const> all_adapters() { return registry(); }

}  // namespace zvn
