// The command line of ostrane: options in the order given, their values,
// flags and the other words; and the chain of plug-ins it names.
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
    bool Has(const std::string& name) const;
    int Count(const std::string& name) const;
};

// Options with a value, and flags. --plugin and --preset may be repeated.
extern const std::set<std::string> kValueOptions;
extern const std::set<std::string> kFlagOptions;

// False with the reason for a usage error.
bool ParseArgs(int argc, const char* const* argv, Args& args, std::string& error);

// Options a command does not take are refused rather than ignored (--adapter
// goes with every command).
bool OnlyOptions(const Args& args, const std::set<std::string>& allowed, std::string& error);

// One plug-in of a chain and the preset given for it.
struct Link {
    std::string plugin;
    std::string preset;  // empty when none
};

// The chain the --plugin options name, in order. Each --preset follows its
// --plugin; with one --plugin a --preset may stand anywhere.
bool Links(const Args& args, std::vector<Link>& links, std::string& error);

// A whole decimal number in [low, high].
bool ParseCount(const std::string& text, int low, int high, int& value);

}  // namespace cli
