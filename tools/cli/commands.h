// The commands of ostrane, one file each; their rows are in
// tools/cli/command_table.cpp. Each answers its exit code.
#pragma once

#include "tools/cli/args.h"

namespace cli {

int CommandList(const Args& args);     // tools/cli/list.cpp
int CommandInfo(const Args& args);     // tools/cli/info.cpp
int CommandProcess(const Args& args);  // tools/cli/process.cpp
int CommandEditor(const Args& args);   // tools/cli/editor.cpp
int CommandPreset(const Args& args);   // tools/cli/preset.cpp
int CommandIsolate(const Args& args);  // tools/cli/isolate.cpp

}  // namespace cli
