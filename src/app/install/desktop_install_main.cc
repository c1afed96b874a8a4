// zvn-desktop-install register|unregister PROGRAM APPLICATIONS_DIR
//
// Run by `make install` and `make uninstall` (cmake/desktop_install.cmake) once the program's files
// are in place or gone. register: the desktop entry in APPLICATIONS_DIR starts PROGRAM and is the
// user's handler of zelvane: links, and an existing launch-at-login entry starts PROGRAM from now
// on (it may still name a copy in a build folder). unregister: the entry, the link handler and the
// launch-at-login entry go, where they start PROGRAM.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/folders.h"
#include "platform/autostart.h"
#include "platform/desktop_entry.h"

namespace {

int fail(std::string_view error) {
    std::fputs(fmt::format("zvn-desktop-install: {}\n", error).c_str(), stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::string_view{argv[1]} != "register" && std::string_view{argv[1]} != "unregister")) {
        std::fputs("usage: zvn-desktop-install register|unregister PROGRAM APPLICATIONS_DIR\n", stderr);
        return 2;
    }
    bool const registering = std::string_view{argv[1]} == "register";
    std::filesystem::path const program{argv[2]};
    std::filesystem::path const applications{argv[3]};
    auto config_home = zvn::config_home_dir();
    if (!config_home) return fail(config_home.error());
    auto const mimeapps = *config_home / "mimeapps.list";
    zvn::AutostartEntry const autostart{*config_home / "autostart" / zvn::DesktopEntryId, program};

    if (registering) {
        if (auto done = zvn::register_link_handler(program, applications, mimeapps); !done) return fail(done.error());
        if (auto done = zvn::move_autostart(autostart); !done) return fail(done.error());
    } else {
        if (auto done = zvn::unregister_link_handler(program, applications, mimeapps); !done) return fail(done.error());
        if (auto done = zvn::remove_autostart_of(autostart); !done) return fail(done.error());
    }
    return 0;
}
