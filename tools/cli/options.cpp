/*
 * Builds the table of options once and answers lookups from it. FindOption returns a pointer to a
 * row of that table, while OptionWithValue and RangeText turn a row into wording for help and
 * errors. No value is parsed or checked here: a row only states the kind, the range and the unit.
 */
#include "tools/cli/options.h"

#include <cstdio>

namespace cli {

// The table is built on the first call and lives until the program ends, so a row's address can be
// kept.
const std::vector<OptionSpec>& AllOptions() {
    using K = OptionKind;
    // Rows are filled by position in the order of OptionSpec's fields, so a new field belongs at
    // the struct's end. A range comes after the two bools, which is why --tail spells out both as
    // false; a Count or Number row without one would keep 0 to 0.
    static const std::vector<OptionSpec> kOptions = {
        {"--plugin", K::Text, "NAME", "the plug-in: its name, a unique part of it, its index in 'list' or its identifier",
         true},
        {"--preset", K::Text, "FILE", "settings to load into the --plugin before it", true},
        {"--param", K::Text, "NAME=VALUE",
         "a parameter of the --plugin before it (a DMO's IMediaParams), set after its --preset; 'info' lists them",
         true},
        {"--tail", K::Number, "SECONDS", "silence added after the input, so that echoes can ring out", false, false,
         0.0, kMostTailSeconds, "seconds"},
        {"--block-frames", K::Count, "N", "the host's block size in frames, 256 when not given", false, false, 1.0,
         kMostBlockFrames, "frames"},
        {"--plot", K::Text, "FILE.png", "a picture of the input and the output: envelopes and spectra"},
        {"--allow-unconnected", K::Flag, "", "process even when a plug-in could not be connected: its audio passes through"},
        {"--isolate", K::Flag, "", "run every plug-in isolated, in a plug-in server of its own, for this run"},
        {"--quiet", K::Flag, "", "say nothing but errors and warnings"},
        {"--progress", K::Flag, "", "the progress bar even when the error output is no terminal"},
        {"--no-progress", K::Flag, "", "no progress bar"},
        {"--bits", K::Text, "16|20|24|32|float|double",
         "the output's sample format (20: 20 bits in 24); the input's when not given"},
        {"--dither", K::Flag, "", "triangular dither when reducing to 24 bits or fewer; off when not given"},
        {"--dither-seed", K::Count, "N", "the dither's seed, 1 when not given", false, false, 0.0, 999999.0,
         "seeds"},
        {"--preset-strict", K::Flag, "", "fail when a plug-in saves other settings back than its --preset holds"},
        {"--keep-rate", K::Flag, "", "process a file that is not at 44100 Hz as it is (the plug-ins run at 44100 Hz)"},
        {"--out-dir", K::Text, "DIR", "a batch: each output is DIR with its input's file name"},
        {"--overwrite", K::Flag, "", "a batch replaces outputs that exist"},
        {"--why", K::Flag, "", "add the filters the catalogue left out, and why"},
        {"--json", K::Flag, "", "write the same as JSON (process: one record per file, a line each)"},
        {"--save-preset", K::Text, "FILE", "when the editor closes, save what was set"},
        {"--screenshot", K::Text, "FILE.png", "save a picture of the editor and close it"},
        {"--adapter", K::Text, "PATH", "load another adapter DLL than the one next to this program", false, true},
        {"--help", K::Flag, "", "this help (also -h)", false, true},
        {"--version", K::Flag, "", "the version of ostrane", false, true},
    };
    return kOptions;
}

// The whole name must match, case included. "-h" has no row, so it gives null here.
const OptionSpec* FindOption(const std::string& name) {
    for (const OptionSpec& option : AllOptions())
        if (name == option.name) return &option;
    return nullptr;
}

std::string OptionWithValue(const OptionSpec& option) {
    // A flag's value is empty, and joining it would leave a trailing space.
    if (option.kind == OptionKind::Flag) return option.name;
    return std::string(option.name) + " " + option.value;
}

std::string RangeText(const OptionSpec& option) {
    if (option.kind != OptionKind::Count && option.kind != OptionKind::Number) return {};
    char text[80];
    // %g drops trailing zeros, so --block-frames reads "from 1 to 256". It keeps six digits:
    // 999999 prints whole, but 1000000 would become 1e+06.
    std::snprintf(text, sizeof text, "from %g to %g", option.low, option.high);
    return text;
}

}  // namespace cli
