// Test plug-ins of test_plugins.dll that connect in either channel layout on
// each link, for the graph road's layouts; their probe is apart from the
// other plug-ins' one.
#pragma once

#include "tests/plugins/test_plugins.h"

#ifdef __cplusplus
extern "C" {
#endif

struct TestLayoutProbe {
    LONG receiveCalls;
    LONG lastFrames;
    LONG lastInChannels;
    LONG lastOutChannels;
    LONG lastSampleCount;
    float lastSamples[1024];  // the latest block as it arrived
    unsigned lastMxcsr;       // the SSE control word inside the latest Receive
    unsigned lastX87;         // the x87 control word inside the latest Receive
    // Set by tests: frames of each block delivered, all of them when negative
    // (the default).
    LONG deliverFrames;
};

typedef TestLayoutProbe* (*TestLayoutStateFn)(void);

#ifdef __cplusplus
}
#endif

namespace testplugins {

// Input and output each take 1 or 2 float channels, whatever the other link
// runs. Output channel c of a frame is input channel c modulo the input's
// channels; on a stereo output the right channel is halved.
inline constexpr GUID CLSID_AnyLayout = TEST_PLUGIN_GUID(0x60);
// Passes every block through in place and records nothing.
inline constexpr GUID CLSID_QuietPassThrough = TEST_PLUGIN_GUID(0x61);

}  // namespace testplugins

#ifndef TEST_PLUGINS_DLL
namespace testplugins {

// The layout probe, null when the DLL is missing; ResetLayoutProbe clears it.
inline TestLayoutProbe* LayoutProbe() {
    auto fn = Export<TestLayoutStateFn>("TestLayoutState");
    return fn ? fn() : nullptr;
}

inline void ResetLayoutProbe() {
    if (TestLayoutProbe* probe = LayoutProbe()) {
        ZeroMemory(probe, sizeof *probe);
        probe->deliverFrames = -1;
    }
}

}  // namespace testplugins
#endif
