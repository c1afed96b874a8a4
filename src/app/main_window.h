#pragma once

// The one window, "main": a GTK window holding the web view that shows the embedded page. It is
// created hidden; closing it never destroys it: the close handler decides between hiding it (the
// program stays in the tray) and ending the program. All of it lives on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/page_assets.h"

namespace zvn {

class MainWindow {
public:
    // `on_call` receives each command call of our own page (main thread); `on_focus` runs when the
    // window gains the keyboard focus.
    using CallHandler = std::function<void(std::uint64_t id, std::string command, std::string args_json)>;
    MainWindow(AppContext const& context, PageAssets const& assets, CallHandler on_call, std::function<void()> on_focus);
    ~MainWindow();
    MainWindow(MainWindow const&) = delete;
    MainWindow& operator=(MainWindow const&) = delete;

    // Visible, restored when minimised, focused and raised; each step is tried even when one fails.
    void show();
    // Shown without taking the screen: minimised, in the task bar.
    void show_minimised();
    void hide();
    // Runs when the user closes the window, instead of hiding it.
    void set_close_handler(std::function<void()> on_close);
    [[nodiscard]] bool visible() const;
    // Hands replies and events to the page, in order.
    void deliver(std::vector<std::string> const& items);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zvn
