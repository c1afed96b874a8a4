// zvn-desktop-install register|unregister PROGRAM APPLICATIONS_DIR
//
// Run by `make install` and `make uninstall` (cmake/desktop_install.cmake) once the program's files
// are in place or gone. register: the desktop entry in APPLICATIONS_DIR starts PROGRAM and is the
// user's handler of zelvane: links, and an existing launch-at-login entry starts PROGRAM from now
// on (it may still name a copy in a build folder). unregister: the entry, the link handler and the
// launch-at-login entry go, where they start PROGRAM.
//
// Each of the user's files is done on its own: one that cannot be read or written (a damaged
// mimeapps.list) is left as it is and named on standard error, one line each, and the others are
// still done; the exit status is then 1.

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

std::string left_as_it_is(std::string error) {
    if (error.ends_with('.')) error.pop_back();
    return error + " (left as it is)";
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

    auto const links = registering ? zvn::register_link_handler(program, applications, mimeapps)
                                   : zvn::unregister_link_handler(program, applications, mimeapps);
    auto const login = registering ? zvn::move_autostart(autostart) : zvn::remove_autostart_of(autostart);
    int status = 0;
    for (auto const* done : {&links, &login}) {
        if (!*done) status = fail(left_as_it_is(done->error()));
    }
    return status;
}
