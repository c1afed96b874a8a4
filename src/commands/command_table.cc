#include "commands/command_table.h"

namespace zvn {

std::vector<Command> command_table(CommandContext& /*context*/) {
    // Each command's module adds its rows here: {"name", [&context](CommandArgs const& args) {...}}.
    return {};
}

}  // namespace zvn
