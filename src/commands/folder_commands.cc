/*
 * Makes sure a folder exists before handing it to the opener, and stops at the first step that
 * fails.
 */
#include "commands/folder_commands.h"

#include <fmt/format.h>

#include "platform/file_ops.h"

namespace zvn {

CommandAnswer create_and_open_folder(std::filesystem::path const& folder, mode_t mode, std::string_view create_failure,
                                     std::string_view open_failure, PathOpener const& open) {
    // The failure texts are formats known only at run time, so fmt checks them when a failure is
    // written.
    if (auto made = posix_file_ops().create_directories(folder, mode); !made)
        return std::unexpected(fmt::format(fmt::runtime(create_failure), made.error().text()));
    if (auto opened = open(folder); !opened)
        return std::unexpected(fmt::format(fmt::runtime(open_failure), opened.error()));
    return std::string{"null"};
}

}  // namespace zvn
