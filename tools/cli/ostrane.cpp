// ostrane: runs DirectX effect plug-ins on audio files through the adapter,
// loaded the way a host loads it. main reads the command line, finds the
// command's row in the table and runs it; the commands are in files of their
// own and call nothing here.
#include "platform/platform.h"
#include "tools/cli/command_support.h"
#include "tools/cli/command_table.h"
#include "tools/cli/help_text.h"
#include "tools/cli/wide_text.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace cli {

namespace {

// The error, then the usage, on the error output.
int ShowUsageError(const std::string& message) {
    UsageError(message);
    std::fprintf(stderr, "\n%s", GlobalUsage(Commands()).c_str());
    return kExitUsage;
}

int PrintHelp(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    return 0;
}

// ostrane help [COMMAND]
int Help(const Args& args) {
    std::string error;
    if (!OnlyOptions(args, {}, error)) return ShowUsageError(error);
    if (args.positional.empty()) return PrintHelp(GlobalUsage(Commands()));
    if (args.positional.size() > 1) return ShowUsageError("help takes one COMMAND");
    const Command* command = FindCommand(args.positional.front());
    if (!command) return ShowUsageError("unknown command \"" + args.positional.front() + "\"");
    return PrintHelp(CommandHelp(*command));
}

// The command under the component runtime, with what it throws said.
int RunCommand(const Command& command, const Args& args) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = kExitFailure;
    try {
        result = command.run(args);
    } catch (const std::bad_alloc&) {
        Error("out of memory");
    } catch (const std::exception& e) {
        Error(std::string("failed: ") + e.what());
    }
    std::fflush(stdout);
    std::fflush(stderr);
    CoUninitialize();
    return result;
}

int Dispatch(Args& args) {
    if (args.Has("--version")) return PrintHelp("ostrane " OSTRANE_VERSION "\n");
    if (args.positional.empty())
        return args.Has("--help") ? PrintHelp(GlobalUsage(Commands())) : ShowUsageError("no command given");
    const std::string name = args.positional.front();
    args.positional.erase(args.positional.begin());
    if (name == "help") return Help(args);
    const Command* command = FindCommand(name);
    if (!command) return ShowUsageError("unknown command \"" + name + "\"");
    if (args.Has("--help")) return PrintHelp(CommandHelp(*command));

    std::string error;
    if (!OnlyOptions(args, {command->options.begin(), command->options.end()}, error) || !CheckValues(args, error))
        return ShowUsageError(error);
    const int result = RunCommand(*command, args);
    if (result == kExitUsage) std::fprintf(stderr, "\n%s", GlobalUsage(Commands()).c_str());
    return result;
}

}  // namespace

}  // namespace cli

// The wide command line (-municode): names outside the ANSI code page arrive
// as they were typed, and are UTF-8 from here on, on the output too.
extern "C" int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> texts;
    for (int i = 0; i < argc; ++i) texts.push_back(cli::Utf8(argv[i]));
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    cli::Args args;
    std::string error;
    if (!cli::ParseArgs(argc, pointers.data(), args, error)) return cli::ShowUsageError(error);
    return cli::Dispatch(args);
}
