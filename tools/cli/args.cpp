/*
 * Turns the command line into an Args, and that into the list of plug-in links. ParseArgs sorts
 * words by their form and looks option names up with FindOption; OnlyOptions and CheckValues then
 * judge the result against one command and against the ranges, after which Number can convert
 * without checking again. Links depends on args.options keeping the order given, because a
 * --preset or --param belongs to the --plugin before it. On failure the output may be partly
 * filled, so callers should use only the error text.
 */
#include "tools/cli/args.h"

#include "tools/cli/options.h"

#include <algorithm>
#include <cstdlib>

namespace cli {

namespace {

// A decimal number, the whole text of it, in [low, high].
bool ParseNumber(const std::string& text, double low, double high, double& value) {
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // With "3x" strtod stops at the x, so *end is not zero and the text is refused; with no number
    // at all, end stays at the start. A NaN fails both comparisons.
    return end != text.c_str() && !*end && value >= low && value <= high;
}

bool ValueInRange(const OptionSpec& option, const std::string& text) {
    double number = 0.0;
    int count = 0;
    if (option.kind == OptionKind::Number) return ParseNumber(text, option.low, option.high, number);
    if (option.kind == OptionKind::Count)
        return ParseCount(text, static_cast<int>(option.low), static_cast<int>(option.high), count);
    // Options of other kinds take any text.
    return true;
}

// The option at argv[i], "--name", "--name=value" or "--name value" (then i
// moves past the value).
bool ReadOption(int argc, const char* const* argv, int& i, Args& args, std::string& error) {
    std::string name = argv[i];
    std::string value;
    // Only the first "=" splits, so "--param=Gain=3" gives the name "--param" and the value
    // "Gain=3".
    const size_t eq = name.find('=');
    const bool inlineValue = eq != std::string::npos;
    if (inlineValue) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
    }
    const OptionSpec* option = FindOption(name);
    if (!option || (option->kind == OptionKind::Flag && inlineValue)) {
        error = "unknown option " + name;
        return false;
    }
    if (option->kind == OptionKind::Flag) {
        args.flags.insert(name);
        return true;
    }
    // The next word is the value whatever it begins with, so a negative number needs no "=". At
    // the end of the line the value stays empty and is refused below, just as "--name=" is.
    if (!inlineValue && i + 1 < argc) value = argv[++i];
    if (value.empty()) {
        error = name + " needs a value";
        return false;
    }
    if (!option->repeatable && args.Count(name)) {
        error = name + " is given twice";
        return false;
    }
    args.options.emplace_back(name, value);
    return true;
}

}  // namespace

// Searches from the end, so the last of a repeated option wins. ReadOption stores no empty value,
// so an empty answer means the option was not given.
std::string Args::Option(const std::string& name) const {
    for (auto it = options.rbegin(); it != options.rend(); ++it)
        if (it->first == name) return it->second;
    return {};
}

double Args::Number(const std::string& name, double otherwise) const {
    // Text that is not a number would silently become 0 here, hence the need for CheckValues
    // first.
    return Count(name) ? std::strtod(Option(name).c_str(), nullptr) : otherwise;
}

bool Args::Has(const std::string& name) const { return flags.count(name) || Count(name) > 0; }

int Args::Count(const std::string& name) const {
    return static_cast<int>(std::count_if(options.begin(), options.end(), [&](const auto& o) { return o.first == name; }));
}

bool ParseArgs(int argc, const char* const* argv, Args& args, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // Tested before anything else, so a second "--" is itself a positional word.
        if (optionsEnded) {
            args.positional.push_back(word);
        } else if (word == "--") {
            optionsEnded = true;  // what follows are names, whatever they begin with
        } else if (word.size() > 2 && word.compare(0, 2, "--") == 0) {
            // ReadOption gets i by reference and may move it on to the value, which this loop then
            // does not read as a word.
            if (!ReadOption(argc, argv, i, args, error)) return false;
        } else if (word == "-h") {
            args.flags.insert("--help");
        } else if (word.size() > 1 && word[0] == '-') {
            // "-" alone is the standard input or output; a name that begins with one goes after "--".
            error = "unknown option " + word + " (options are written --name; a file named " + word + " goes after --)";
            return false;
        } else {
            args.positional.push_back(word);
        }
    }
    return true;
}

bool OnlyOptions(const Args& args, const std::set<std::string>& allowed, std::string& error) {
    auto applies = [&](const std::string& name) {
        const OptionSpec* option = FindOption(name);
        return allowed.count(name) || (option && option->everyCommand);
    };
    for (const auto& [name, value] : args.options)
        if (!applies(name)) {
            error = name + " does not apply to this command";
            return false;
        }
    for (const auto& name : args.flags)
        if (!applies(name)) {
            error = name + " does not apply to this command";
            return false;
        }
    return true;
}

bool CheckValues(const Args& args, std::string& error) {
    for (const auto& [name, value] : args.options) {
        const OptionSpec* option = FindOption(name);
        if (!option || ValueInRange(*option, value)) continue;
        // Only Number and Count options can fail ValueInRange, so what is not a Count here is a
        // Number.
        const char* what = option->kind == OptionKind::Count ? " needs a whole number of " : " needs a number of ";
        error = name + what + option->unit + " " + RangeText(*option);
        return false;
    }
    return true;
}

// One pass in the order given: "--plugin A --preset p --plugin B" gives A with p and B with none.
// What stands before the first --plugin waits in early and earlyParams until the number of
// plug-ins is known. With no --plugin at all the answer is true with links empty, so a caller that
// needs one has to check, as OneLink does.
bool Links(const Args& args, std::vector<Link>& links, std::string& error) {
    links.clear();
    const int plugins = args.Count("--plugin");
    std::string early;  // a --preset before the first --plugin
    std::vector<std::string> earlyParams;
    for (const auto& [name, value] : args.options) {
        if (name == "--plugin") {
            links.push_back({value, {}, {}});
        } else if (name == "--param") {
            (links.empty() ? earlyParams : links.back().params).push_back(value);
        } else if (name == "--preset") {
            std::string& slot = links.empty() ? early : links.back().preset;
            if (!slot.empty()) {
                error = links.empty() ? "--preset is given twice" : "--plugin " + links.back().plugin + " has two --preset";
                return false;
            }
            slot = value;
        }
    }
    if (!early.empty()) {
        if (plugins > 1) {
            error = "--preset before the first --plugin: with a chain, each --preset follows the --plugin it is for";
            return false;
        }
        if (plugins == 1) {
            if (!links.front().preset.empty()) {
                error = "--plugin " + links.front().plugin + " has two --preset";
                return false;
            }
            links.front().preset = early;
        }
    }
    if (!earlyParams.empty()) {
        if (plugins > 1) {
            error = "--param before the first --plugin: with a chain, each --param follows the --plugin it is for";
            return false;
        }
        if (plugins == 1) {
            std::vector<std::string>& params = links.front().params;
            // Put in front to keep the order given: "--param a=1 --plugin P --param b=2" gives
            // a=1, then b=2.
            params.insert(params.begin(), earlyParams.begin(), earlyParams.end());
        }
    }
    return true;
}

bool ParseCount(const std::string& text, int low, int high, int& value) {
    // Digits only, so signs and spaces are refused. Nine digits reach at most 999999999, which
    // fits a 32-bit long, so strtol cannot overflow. On failure value is left as it was.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
        return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace cli
