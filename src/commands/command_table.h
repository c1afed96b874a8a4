#pragma once

// The page's commands by name. A command joins the table once its module is in the program; a
// name not in the table is answered "Command {} not found".

#include <vector>

#include "commands/command_frame.h"

namespace zvn {

class AppHandle;
class DeviceCredentials;

// What the commands are handed when the application is built; nothing is read from the page.
struct CommandContext {
    AppHandle& app;
    DeviceCredentials& credentials;
};

[[nodiscard]] std::vector<Command> command_table(CommandContext& context);

}  // namespace zvn
