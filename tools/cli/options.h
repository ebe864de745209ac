// Every option of ostrane, one row each: whether it takes a value, the range
// of a number, and what it is for. The command line is read against these
// rows; a command names the rows it takes (tools/cli/command_table.cpp), and
// its help lists them from here.
#pragma once

#include <string>
#include <vector>

namespace cli {

// The host's largest block (the process command's buffers hold one), and the
// longest tail.
constexpr int kMostBlockFrames = 256;
constexpr double kMostTailSeconds = 3600.0;

enum class OptionKind {
    Flag,    // no value
    Text,    // a word or a path
    Count,   // a whole number in [low, high]
    Number,  // a decimal number in [low, high]
};

struct OptionSpec {
    const char* name;   // "--tail"
    OptionKind kind;
    const char* value;  // what help calls the value ("SECONDS"); empty for a flag
    const char* help;   // one line
    bool repeatable = false;
    bool everyCommand = false;  // goes with every command (--adapter, --help)
    double low = 0.0;
    double high = 0.0;
    const char* unit = "";  // what a number counts, for its error ("seconds")
};

const std::vector<OptionSpec>& AllOptions();
// The row of the option, or null when ostrane has no such option.
const OptionSpec* FindOption(const std::string& name);

// "NAME VALUE" as help shows it ("--tail SECONDS", "--quiet").
std::string OptionWithValue(const OptionSpec& option);
// The range of a number as help and errors say it ("from 0 to 3600"); empty
// for an option that is no number.
std::string RangeText(const OptionSpec& option);

}  // namespace cli
