#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/font_registry.h"

namespace zvn::test {

// Records every call in order; refuses to register the files whose names are in `refused`.
class FakeFontRegistry final : public FontRegistry {
public:
    std::set<std::string> refused;  // file names, e.g. "Broken.ttf"
    std::vector<std::filesystem::path> registered;
    std::vector<std::filesystem::path> unregistered;
    std::size_t announcements = 0;      // announce_changes calls that had something to announce
    std::function<void()> on_register;  // runs at every registration, e.g. to make the next step fail

    std::expected<void, std::string> register_font(std::filesystem::path const& file, std::string_view) override {
        if (on_register) on_register();
        if (refused.contains(file.filename().string()))
            return std::unexpected("Could not load " + file.string() + " as a font.");
        registered.push_back(file);
        changed_ = true;
        return {};
    }
    std::expected<void, std::string> register_loaded_font(std::filesystem::path const& file) override {
        return register_font(file, {});
    }
    std::expected<void, std::string> unregister_font(std::filesystem::path const& file) override {
        unregistered.push_back(file);
        changed_ = true;
        return {};
    }
    std::expected<void, std::string> announce_changes() override {
        if (changed_) ++announcements;
        changed_ = false;
        return {};
    }

private:
    bool changed_ = false;
};

// Registers everything and tells no one: for runs whose desktop font list nobody looks at.
class SilentFontRegistry final : public FontRegistry {
public:
    std::expected<void, std::string> register_font(std::filesystem::path const&, std::string_view) override {
        return {};
    }
    std::expected<void, std::string> register_loaded_font(std::filesystem::path const&) override { return {}; }
    std::expected<void, std::string> unregister_font(std::filesystem::path const&) override { return {}; }
    std::expected<void, std::string> announce_changes() override { return {}; }
};

}  // namespace zvn::test
