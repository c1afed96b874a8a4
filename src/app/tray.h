#pragma once

// The tray icon (an Ayatana indicator: the StatusNotifier item of the desktop) and its menu:
// "show", "sync", "pause", "update" (only when updates are enabled) and "quit". Main thread only;
// the application handle carries requests from other threads here.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "shell/tray_refresh.h"

namespace zvn {

struct UpdateStatus;

class Tray {
public:
    // `on_item` receives the id of a clicked item. `icon_dir` is a private folder the icon file is
    // written to, since indicators take icons by file.
    Tray(std::string const& id, std::filesystem::path const& icon_dir, std::span<unsigned char const> icon_png,
         UpdateStatus const& update, std::function<void(std::string_view)> on_item);
    ~Tray();
    Tray(Tray const&) = delete;
    Tray& operator=(Tray const&) = delete;

    // Shows what a refresh computed; the update item, when the menu has one, takes its part.
    void apply(TrayShown const& shown);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zvn
