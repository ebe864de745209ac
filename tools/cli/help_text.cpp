/*
 * Turns the rows of the command table into help text; it returns strings and prints nothing.
 * GlobalUsage walks the list twice, first for the usage lines and the widest name, then for the
 * aligned summaries. CommandHelp takes one row, looks its option names up in the options table,
 * and joins usage, options and exit codes under their headings.
 */
#include "tools/cli/help_text.h"

#include "tools/cli/options.h"

#include <algorithm>

namespace cli {

namespace {

const char kNotes[] =
    "NAME is a plug-in's name, a unique part of it, its index in 'list' or its identifier.\n"
    "Several --plugin options make a chain, applied in order; each --preset and --param follows its --plugin.\n"
    "--adapter PATH loads another adapter DLL than the one next to this program.\n"
    "'ostrane help COMMAND' or 'ostrane COMMAND --help' tells one command's options and exit codes.\n";

// Every command answers this when its command line is wrong.
const ExitCode kUsageExit = {2, "wrong usage: the error, then the usage"};

// Text already as wide as the column comes back unchanged. The comparison is needed because the
// sizes are unsigned: 4 - 7 would wrap to a huge count of spaces.
std::string Padded(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The two spaces come on top of a continuation line's own indent, so continuations stay aligned
// under the first line.
std::string UsageLines(const Command& command) {
    std::string text;
    for (const char* line : command.usage) text += std::string("  ") + line + "\n";
    return text;
}

// The command's options and then those of every command, each row once.
std::vector<const OptionSpec*> OptionsOf(const Command& command) {
    std::vector<const OptionSpec*> options;
    for (const char* name : command.options)
        if (const OptionSpec* option = FindOption(name)) options.push_back(option);
    // Nothing here looks for duplicates, so a command's row must not name an option that is marked
    // everyCommand, or it would show twice.
    for (const OptionSpec& option : AllOptions())
        if (option.everyCommand) options.push_back(&option);
    return options;
}

std::string OptionLines(const std::vector<const OptionSpec*>& options) {
    // The widest option, its value included, is measured first; the help texts then start two
    // columns after it.
    size_t width = 0;
    for (const OptionSpec* option : options) width = std::max(width, OptionWithValue(*option).size());
    std::string text;
    for (const OptionSpec* option : options) {
        const std::string range = RangeText(*option);
        text += "  " + Padded(OptionWithValue(*option), width + 2) + option->help;
        text += (range.empty() ? "" : " (" + range + ")") + "\n";
    }
    return text;
}

std::string ExitLines(const Command& command) {
    std::string text;
    for (const ExitCode& exit : command.exits)
        text += "  " + std::to_string(exit.code) + "  " + exit.meaning + "\n";
    // The usage exit code goes last, after the command's own codes, so the rows need not repeat
    // it.
    return text + "  " + std::to_string(kUsageExit.code) + "  " + kUsageExit.meaning + "\n";
}

}  // namespace

std::string GlobalUsage(const std::vector<Command>& commands) {
    std::string text = "usage:\n";
    // "help" has no row in the table, so its length is the starting width. With "process" as the
    // longest name the width is 7, and "list" is padded to 9 with five spaces.
    size_t width = 4;  // "help"
    for (const Command& command : commands) {
        text += UsageLines(command);
        width = std::max(width, std::string(command.name).size());
    }
    text += "  ostrane help [COMMAND]\n\ncommands:\n";
    for (const Command& command : commands) text += "  " + Padded(command.name, width + 2) + command.summary + "\n";
    text += "  " + Padded("help", width + 2) + "this usage, or one command's help\n";
    return text + "\n" + kNotes;
}

std::string CommandHelp(const Command& command) {
    return std::string("ostrane ") + command.name + ": " + command.summary + "\n\nusage:\n" + UsageLines(command) +
           "\noptions:\n" + OptionLines(OptionsOf(command)) + "\nexit codes:\n" + ExitLines(command);
}

}  // namespace cli
