// The global usage and each command's own help, written from the table of
// commands and the rows of their options.
#pragma once

#include "tools/cli/command_table.h"

#include <string>
#include <vector>

namespace cli {

// Every command's usage lines and summary, and what goes for all of them.
std::string GlobalUsage(const std::vector<Command>& commands);
// One command: its summary, usage lines, options (ranges included) and exit codes.
std::string CommandHelp(const Command& command);

}  // namespace cli
