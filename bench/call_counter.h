// Counts the system calls a loaded module makes, by pointing entries of its
// import table at counting wrappers. Used to report kernel object calls and
// allocations per block; the wrappers forward every call unchanged.
#pragma once

#include "platform/platform.h"
#include <string>
#include <vector>

namespace bench {

enum class CallKind {
    KernelObject,   // event, wait, handle and thread calls: a wine server round trip each
    UserLock,       // critical sections: user space unless contended
    Allocation,     // heap, CRT and task-memory allocations
    Registry,       // registry reads: a wine server round trip each
    Other,
};

struct CallCount {
    const char* name;
    CallKind kind;
    long count;
};

// Hooks the counted functions in the import table of `module`; false if the
// table could not be walked. Safe to call once per module.
bool HookModuleImports(HMODULE module, std::string* error = nullptr);

// Counting starts at zero on Reset() and runs while enabled.
void ResetCounts();
void EnableCounting(bool on);
// Current counts of every hooked function, in a fixed order.
std::vector<CallCount> Counts();
long TotalOf(CallKind kind);

// Time spent inside the counted kernel object and registry calls while timing
// is on, in microseconds.
void EnableKernelTiming(bool on);
double KernelMicroseconds();
double RegistryMicroseconds();

}  // namespace bench
