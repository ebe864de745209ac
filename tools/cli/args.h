// The command line of ostrane: options in the order given, their values,
// flags and the other words, read against the rows of tools/cli/options.h;
// and the chain of plug-ins it names.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cli {

struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::string>> options;  // in the order given
    std::set<std::string> flags;

    // The option's value (each option but --plugin and --preset comes once), or empty.
    std::string Option(const std::string& name) const;
    // The value of a number option CheckValues passed, or otherwise when not given.
    double Number(const std::string& name, double otherwise) const;
    bool Has(const std::string& name) const;
    int Count(const std::string& name) const;
};

// False with the reason for a usage error: an option ostrane does not have,
// a value missing or given to a flag, an option given twice that comes once.
bool ParseArgs(int argc, const char* const* argv, Args& args, std::string& error);

// Options a command does not take are refused rather than ignored (--adapter
// and --help go with every command).
bool OnlyOptions(const Args& args, const std::set<std::string>& allowed, std::string& error);

// Every number given is one in its option's range; false with the reason.
bool CheckValues(const Args& args, std::string& error);

// One plug-in of a chain, the preset given for it and its parameters.
struct Link {
    std::string plugin;
    std::string preset;               // empty when none
    std::vector<std::string> params;  // each NAME=VALUE of its --param, in order
};

// The chain the --plugin options name, in order. Each --preset and --param
// follows its --plugin; with one --plugin they may stand anywhere.
bool Links(const Args& args, std::vector<Link>& links, std::string& error);

// A whole decimal number in [low, high].
bool ParseCount(const std::string& text, int low, int high, int& value);

}  // namespace cli
