// Test plug-ins of test_plugins.dll that misbehave: one fails (a fault or a
// raised exception) in a chosen call, others keep the samples they are given
// or end the stream in the middle. Their probe is apart from the others'.
#pragma once

#include "tests/plugins/test_plugins.h"

#ifdef __cplusplus
extern "C" {
#endif

// The calls a hostile plug-in (or its page) can be made to fail in.
enum HostileCall {
    HostileNone = 0,
    HostileCreate,             // the filter's construction
    HostileEnumPins,
    HostileJoinGraph,          // JoinFilterGraph with a graph (AddFilter)
    HostileQueryAccept,
    HostileReceiveConnection,  // on the input pin
    HostileConnect,            // the output pin's Connect
    HostileRun,
    HostileQueryInterface,     // for OptionalInterfaceA
    HostileReceive,
    HostileProcessFloatBlock,
    HostileGetPages,
    HostilePageCreate,         // the page's construction
    HostileSetPageSite,
    HostileSetObjects,
    HostileGetPageInfo,
    HostileActivate,
    HostileShow,
    HostileDeactivate,
    HostileGetSizeMax,
    HostileSave,
    HostileLoad,
    HostileStop,
    HostileLeaveGraph,         // JoinFilterGraph with none (RemoveFilter)
    HostileDestroy,            // the filter's destructor, at its last Release
    HostileCallCount
};

// How it fails.
enum HostileKind {
    HostileNullWrite = 0,
    HostileCppThrow,       // a C++ throw of Microsoft's compiler: RaiseException 0xE06D7363
    HostileFloatUnit,      // two values left on the x87 stack, both control words changed, then a null write
    HostileIllegalInstruction,
    HostileDivideByZero,
    HostileStackOverflow,
    // What no guard contains in process; run isolated only.
    HostileHeapDamage,     // writes over the next heap block's header, then frees both
    HostileEndlessLoop,
    HostileSleep,          // sleeps ten seconds
    HostileExitProcess,    // ExitProcess(kHostileExitCode)
    HostileGccThrow,       // a C++ throw of the plug-in's own GCC runtime, caught nowhere: it ends the process
    HostileAnswersFailure,  // no fault: Save writes its record, then it and Load answer E_FAIL
};

// The exit code of HostileExitProcess.
#define kHostileExitCode 71

struct HostileProbe {
    // Set by tests: the call, how, and on which of its calls (1-based; 0 never).
    // A process without access to the probe sets them through its environment:
    // TEST_PLUGINS_HOSTILE="call,kind,at[,trace]" (the enumerators' values).
    LONG failCall;
    LONG failKind;
    LONG failAt;
    // Set by tests: each block processed writes "Test Hostile block N" to the
    // debug output, without a line end, before it is processed.
    LONG traceBlocks;
    LONG failures;                   // failures carried out
    LONG calls[HostileCallCount];    // calls made, the failing one included
    LONG filtersDestroyed;
    IPropertyPageSite* lastSite;     // what the page was given by SetPageSite

    // The keeping plug-ins.
    LONG samplesKept;                // samples taken with a reference of their own
    LONG keptReleased;               // kept samples given back alive
    LONG keptFreedEarly;             // kept samples found freed before they were given back
    LONG keepersAlive;               // keepers holding themselves past their module (CLSID_Outlives)
    LONG keptPointerAnswer;          // GetPointer's answer at the latest HostileWriteKept()
    LONG keptWritesThroughNull;      // writes that GetPointer's success would have sent through null
    LONG keptBytesWritten;           // bytes written into a kept sample's data by HostileWriteKept()

    // The end-of-stream plug-in. Set by tests: the block after which it ends the stream.
    LONG endOfStreamAfter;
    LONG endOfStreamsSent;
    LONG lastEndOfStreamResult;
};

typedef HostileProbe* (*HostileStateFn)(void);
typedef LONG (*HostileReleaseKeptFn)(void);
typedef IMediaSample* (*HostileKeptSampleFn)(void);
typedef void (*HostileWriteKeptFn)(void);

#ifdef __cplusplus
}
#endif

namespace testplugins {

// The graph road: scales by its "Level" (0.5 at creation); ISpecifyPropertyPages
// with {CLSID_HostilePage}; IPersistStream; OptionalInterfaceA. Fails as the probe says.
inline constexpr GUID CLSID_Hostile = TEST_PLUGIN_GUID(0x20);
// The same with DirectProcessInterface: audio goes to ProcessFloatBlock.
inline constexpr GUID CLSID_HostileDirect = TEST_PLUGIN_GUID(0x21);
// The hostile plug-ins' page (the kit's parameter page); fails as the probe says.
inline constexpr GUID CLSID_HostilePage = TEST_PLUGIN_GUID(0x22);
// Scales by 0.5 and keeps the latest input sample (one reference of its own)
// until its own destruction; fails, as the probe says, in Receive after keeping it.
inline constexpr GUID CLSID_KeepsSample = TEST_PLUGIN_GUID(0x23);
// The same, and it holds itself from its first Run until HostileReleaseKept():
// it outlives its module, and gives the sample back after the module is gone.
inline constexpr GUID CLSID_Outlives = TEST_PLUGIN_GUID(0x24);
// Scales by 0.5; after block probe->endOfStreamAfter it sends end of stream
// downstream, and goes on processing.
inline constexpr GUID CLSID_EndsStream = TEST_PLUGIN_GUID(0x25);

// The two audio roads of the hostile plug-ins: the plug-in, the call its
// audio fails in, and the name the adapter gives that call.
struct HostileRoad {
    GUID clsid;
    HostileCall call;
    const char* named;
};
inline constexpr HostileRoad kHostileRoads[] = {
    {CLSID_Hostile, HostileReceive, "Receive"},
    {CLSID_HostileDirect, HostileProcessFloatBlock, "ProcessFloatBlock"},
};

}  // namespace testplugins

#ifndef TEST_PLUGINS_DLL
namespace testplugins {

// The hostile probe, null when the DLL is missing.
inline HostileProbe* Hostile() {
    auto fn = Export<HostileStateFn>("HostileState");
    return fn ? fn() : nullptr;
}

inline void ResetHostile() {
    if (HostileProbe* probe = Hostile()) ZeroMemory(probe, sizeof *probe);
}

// The sample a keeping plug-in holds now (no reference added), or null.
inline IMediaSample* KeptSample() {
    auto fn = Export<HostileKeptSampleFn>("HostileKeptSample");
    return fn ? fn() : nullptr;
}

// What a plug-in does that writes into the sample it kept, later, outside
// every push: asks GetPointer and, on success, writes the sample's size in
// bytes there (a null pointer is counted instead of written through).
inline void WriteKept() {
    if (auto fn = Export<HostileWriteKeptFn>("HostileWriteKept")) fn();
}

// Gives back what the CLSID_Outlives plug-ins still hold (their kept sample,
// then themselves); answers how many let go.
inline LONG ReleaseKept() {
    auto fn = Export<HostileReleaseKeptFn>("HostileReleaseKept");
    return fn ? fn() : 0;
}

}  // namespace testplugins
#endif
