/*
 * Holds the static data that ties a command's name to its help, its accepted options and its
 * function. Commands() builds the list once and hands out a reference to it; FindCommand()
 * searches that same list and answers a pointer into it. A row is filled by position, so its
 * values must keep the order of Command's fields. No row lists exit code 2, because the help
 * writer adds that one itself.
 */
#include "tools/cli/command_table.h"

#include "tools/cli/commands.h"

namespace cli {

// The order of the rows is the order in which the global usage prints them, both in its usage
// lines and in its list of commands. An option name given here must match a row of the options
// table: the command's help leaves out a name it cannot find there, without a word.
const std::vector<Command>& Commands() {
    // Built at the first call and kept until the program ends, so references and pointers to the
    // rows stay valid between calls.
    static const std::vector<Command> kCommands = {
        {"list",
         "the installed effect plug-ins; with --why the filters left out, and why",
         {"ostrane list [--why] [--json]"},
         {"--why", "--json"},
         {{0, "listed"}, {1, "the adapter could not be loaded"}},
         CommandList},
        {"info",
         "what one plug-in is to the adapter and to the registry",
         {"ostrane info --plugin NAME [--json]"},
         {"--plugin", "--json"},
         {{0, "shown"}, {1, "no such plug-in, no module for it, or it faulted while it was examined"}},
         CommandInfo},
        {"process",
         "audio files through a chain of plug-ins, block by block as a host runs them",
         {"ostrane process --plugin NAME [--preset FILE] [--param NAME=VALUE ...] [--plugin NAME ...]",
          "                [--tail SECONDS] [--block-frames N] [--plot FILE.png] [--allow-unconnected] [--isolate]",
          "                [--bits 16|20|24|32|float|double] [--dither [--dither-seed N]] [--json]",
          "                [--quiet] [--progress|--no-progress] [--preset-strict] [--keep-rate]",
          "                [--] IN.wav OUT.wav",
          "ostrane process ... IN.wav [IN.wav ...] --out-dir DIR [--overwrite]",
          "  (- as IN.wav reads the standard input, as OUT.wav writes the standard output)"},
         {"--plugin", "--preset", "--param", "--tail", "--block-frames", "--plot", "--allow-unconnected", "--isolate", "--quiet",
          "--out-dir", "--overwrite", "--progress", "--no-progress", "--json", "--bits", "--dither", "--dither-seed",
          "--preset-strict", "--keep-rate"},
         {{0, "every file was written"},
          {1, "a file failed (nothing was written for it; a batch goes on: a file not at 44100 Hz without "
              "--keep-rate, say), or the plug-ins could not run (a preset they did not take, or a --param, say)"}},
         CommandProcess},
        {"editor",
         "a plug-in's editor page in a window, or a picture of it",
         {"ostrane editor --plugin NAME [--preset FILE] [--save-preset FILE] [--screenshot FILE.png] [--isolate]"},
         {"--plugin", "--preset", "--save-preset", "--screenshot", "--isolate"},
         {{0, "the editor was shown, and what was asked for written"},
          {1, "no editor, a fault, or a file that could not be read or written (then none is)"}},
         CommandEditor},
        {"preset",
         "a plug-in's settings record saved to a file, or loaded from one",
         {"ostrane preset save --plugin NAME FILE", "ostrane preset load --plugin NAME [--preset-strict] FILE"},
         {"--plugin", "--preset-strict"},
         {{0, "saved, or loaded"}, {1, "the plug-in saves no settings, faulted, or the file could not be read or written"}},
         CommandPreset},
        {"isolate",
         "whether a plug-in runs in process, isolated in a plug-in server of its own, or auto (isolated once it "
         "failed), and why; shown, or set",
         {"ostrane isolate --plugin NAME [in-process|isolated|auto|default]",
          "ostrane isolate [in-process|isolated|auto]"},
         {"--plugin"},
         {{0, "shown, or set and shown"}, {1, "no such plug-in, or the registry refused"}},
         CommandIsolate},
    };
    return kCommands;
}

// The match is exact and minds case: "info" finds its row, while "Info" and "inf" find none and
// give null, which the caller has to check for.
const Command* FindCommand(const std::string& name) {
    // Commands() answers a reference, so the address returned is that of the lasting row and not
    // of a copy.
    for (const Command& command : Commands())
        if (name == command.name) return &command;
    return nullptr;
}

}  // namespace cli
