// The table of ostrane's commands, one row each. Parsing checks a command's
// options against its row, the dispatch finds its function there, and the
// global usage and each command's help are written from the rows.
#pragma once

#include "tools/cli/args.h"

#include <string>
#include <vector>

namespace cli {

struct ExitCode {
    int code;
    const char* meaning;
};

struct Command {
    const char* name;
    const char* summary;               // one line, for the global usage
    std::vector<const char*> usage;    // its usage lines ("ostrane list [--why] [--json]"), continuations indented
    std::vector<const char*> options;  // the rows of tools/cli/options.h it takes, besides --adapter and --help
    std::vector<ExitCode> exits;
    int (*run)(const Args& args);      // the command; positional holds the words after its name
};

const std::vector<Command>& Commands();
// The row of the command, or null.
const Command* FindCommand(const std::string& name);

}  // namespace cli
