// The test plug-ins in test_plugins.dll: their class identifiers, the probe
// the DLL fills in, and helpers to register them in the test prefix.
#pragma once

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

// What the test plug-ins saw. One per process, in the DLL; read it with
// TestPluginState(), which also refreshes the two live counters.
struct TestPluginProbe {
    // Objects of the DLL alive now (filters, enumerators, factories, pages)
    // and the references held on them.
    LONG liveObjects;
    LONG outstandingReferences;

    LONG filtersCreated;
    LONG filtersDestroyed;
    LONG queryAcceptCalls;
    LONG receiveConnectionCalls;  // on the input pins
    LONG outputConnectCalls;
    LONG runCalls;
    LONG pauseCalls;
    LONG stopCalls;
    LONG joinGraphCalls;
    LONG lastJoinedWithGraph;     // 1 when the latest JoinFilterGraph passed a graph

    // The streaming path.
    LONG receiveCalls;            // samples that reached Process
    LONG deliveries;              // samples handed downstream
    LONG lastDeliverResult;
    LONG lastFrames;
    LONG lastChannels;
    LONG totalFrames;
    LONG lastSampleCount;         // values copied into lastSamples
    float lastSamples[4096];      // the latest block as it arrived, before processing
    LONG typedSamples;            // samples that carried a media type
    GUID lastMajorType;
    GUID lastSubtype;
    GUID lastFormatType;
    LONG lastFixedSize;
    LONG lastSampleSize;
    LONG lastFormatSize;
    WAVEFORMATEX lastFormat;

    // The direct float path.
    LONG directCalls;
    LONG directArgA;
    LONG directArgB;
    LONG directFrames;
    LONG directSampleCount;
    float directSamples[2048];    // stereo frames as they arrived

    // Set by tests: frames beyond the input that the "more than the room"
    // plug-in delivers (default 64).
    LONG extraFrames;

    // Pages and the parameter.
    LONG pagesCreated;
    LONG pagesDestroyed;
    LONG pageActivations;
    LONG pageDeactivations;
    HWND pageWindow;              // the latest activated page window
    HWND pageParent;
    LONG parameterChanges;
    float parameter;              // the persistence plug-in's level

    // Persistence. Set by tests: the state size and what GetSizeMax answers
    // (default 250 and 250); the state is at least 12 bytes.
    LONG stateSize;
    LONG sizeMax;
    LONG getSizeMaxCalls;
    LONG saveCalls;
    LONG lastSaveClearDirty;
    LONG loadCalls;
    LONG lastLoadResult;
    LONG loadPosition;            // stream position when Load began
    LONG loadStreamSize;          // stream size when Load began
    LONG loadedCount;             // bytes read from the position to the end
    unsigned char loadedBytes[4096];
};

typedef TestPluginProbe* (*TestPluginStateFn)(void);
typedef void (*TestPluginResetFn)(void);
typedef LONG (*OwnThreadFinishFn)(void);

#ifdef __cplusplus
}
#endif

// Class identifiers: {7E5A11C0-58D2-4B1D-9A6E-5C3D2F1E0Axx}.
#define TEST_PLUGIN_GUID(n) {0x7E5A11C0, 0x58D2, 0x4B1D, {0x9A, 0x6E, 0x5C, 0x3D, 0x2F, 0x1E, 0x0A, n}}

namespace testplugins {

// Passes every block through unchanged.
inline constexpr GUID CLSID_PassThrough = TEST_PLUGIN_GUID(0x01);
// Pass-through that also answers IID_OptionalInterfaceA, IID_OptionalInterfaceB
// and IID_DirectProcessInterface (ProcessFloatBlock records what it saw).
inline constexpr GUID CLSID_Optional = TEST_PLUGIN_GUID(0x02);
// Refuses stereo: QueryAccept answers S_FALSE and ReceiveConnection refuses it.
inline constexpr GUID CLSID_RefuseStereo = TEST_PLUGIN_GUID(0x03);
// QueryAccept answers S_FALSE for stereo but connections in stereo still work.
inline constexpr GUID CLSID_QueryAcceptFalse = TEST_PLUGIN_GUID(0x04);
// An input pin and no output pin.
inline constexpr GUID CLSID_NoOutput = TEST_PLUGIN_GUID(0x05);
// Two input pins "In1" and "In2"; only the second accepts a connection.
inline constexpr GUID CLSID_TwoInputs = TEST_PLUGIN_GUID(0x06);
// The input pin does not answer IMemInputPin.
inline constexpr GUID CLSID_NoMemInput = TEST_PLUGIN_GUID(0x07);
// The output pin's Connect fails (VFW_E_NO_ACCEPTABLE_TYPES) without connecting.
inline constexpr GUID CLSID_RefuseSink = TEST_PLUGIN_GUID(0x08);
// Delivers each block as two samples: the first half of the frames, then the rest.
inline constexpr GUID CLSID_TwoPieces = TEST_PLUGIN_GUID(0x09);
// Delivers the block followed by probe->extraFrames frames of 0.25.
inline constexpr GUID CLSID_TooMuch = TEST_PLUGIN_GUID(0x0A);
// The output pin connects and answers VFW_S_PARTIAL_RENDER (a positive code).
inline constexpr GUID CLSID_PositiveConnect = TEST_PLUGIN_GUID(0x0B);
// A "Level" parameter (0..2, 1.0) that scales the audio; ISpecifyPropertyPages
// with two pages, {CLSID_MissingPage, CLSID_ParameterPage}; IPersistStream
// with a state of its own format (sizes from the probe).
inline constexpr GUID CLSID_Persist = TEST_PLUGIN_GUID(0x0C);
// ISpecifyPropertyPages listing no page.
inline constexpr GUID CLSID_NoPages = TEST_PLUGIN_GUID(0x0D);
// Delivers nothing while a block is pushed: it keeps the latest block and delivers
// it when it is stopped.
inline constexpr GUID CLSID_HoldsBack = TEST_PLUGIN_GUID(0x0E);
// Delivers from a thread of its own (own_thread_plugin.cpp): during the push it
// hands the block to its thread, whose copy into the sink is held at a page the
// plug-in opens only when OwnThreadFinish() is called; its Receive returns as
// soon as the copy is held. Then its thread delivers the block twice more.
inline constexpr GUID CLSID_OwnThread = TEST_PLUGIN_GUID(0x0F);

// Pass-through whose QueryInterface answers S_OK and no interface for
// IID_OptionalInterfaceA, IID_OptionalInterfaceB and IID_DirectProcessInterface
// (answer_plugins.cpp).
inline constexpr GUID CLSID_EmptyAnswers = TEST_PLUGIN_GUID(0x70);
// Direct road: writes the SSE control word (low 16 bits) and the x87 control
// word it runs under into the first two values of the block, as floats, and
// leaves the rest (mode_plugins.cpp). A process that cannot reach the probe
// sees the modes in its audio.
inline constexpr GUID CLSID_ReportsModes = TEST_PLUGIN_GUID(0x71);

// Format-restricted plug-ins (connection_plugins.cpp). Each scales every value
// it passes by its own gain, so processed audio is recognisable; where the two
// links run different channel counts, mono becomes both channels and stereo
// becomes the mean of the two. QueryAccept answers as ReceiveConnection decides.
// Accepts only the MEDIASUBTYPE_IEEE_FLOAT subtype (mono or stereo); gain 0.5.
inline constexpr GUID CLSID_FloatSubtypeOnly = TEST_PLUGIN_GUID(0x40);
// Input only mono, output mono or stereo; gain 0.25.
inline constexpr GUID CLSID_MonoInOnly = TEST_PLUGIN_GUID(0x41);
// Input mono or stereo, output only mono; gain 2.
inline constexpr GUID CLSID_MonoOutOnly = TEST_PLUGIN_GUID(0x42);
// Only mono, in and out; gain 4.
inline constexpr GUID CLSID_MonoOnly = TEST_PLUGIN_GUID(0x43);
// Refuses every format on both pins; gain 8 (never heard).
inline constexpr GUID CLSID_RefuseAll = TEST_PLUGIN_GUID(0x44);
// Only mono and only the float subtype, in and out; gain 0.125.
inline constexpr GUID CLSID_FloatSubtypeMonoOnly = TEST_PLUGIN_GUID(0x45);

// The real page: a slider and an edit field per parameter.
inline constexpr GUID CLSID_ParameterPage = TEST_PLUGIN_GUID(0x81);
// A page identifier that is never registered.
inline constexpr GUID CLSID_MissingPage = TEST_PLUGIN_GUID(0x82);

}  // namespace testplugins

#if defined(__cplusplus) && !defined(TEST_PLUGINS_DLL)

#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"

#include <string>
#include <vector>

namespace testplugins {

// test_plugins.dll in the bin folder.
inline std::string DllPath() { return vhost::ProgramFolder() + "test_plugins.dll"; }

// The DLL, loaded once by its full path: the same module COM loads.
inline HMODULE Module() {
    static HMODULE module = LoadLibraryA(DllPath().c_str());
    return module;
}

// A function the DLL exports; null when the DLL or the export is missing.
template <class Fn>
Fn Export(const char* name) {
    HMODULE m = Module();
    return m ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name))) : nullptr;
}

// The probe, with its live counters refreshed; null when the DLL is missing.
inline TestPluginProbe* Probe() {
    auto fn = Export<TestPluginStateFn>("TestPluginState");
    return fn ? fn() : nullptr;
}

// Clears every counter and record; sizes and extra frames back to their defaults.
inline void ResetProbe() {
    if (auto fn = Export<TestPluginResetFn>("TestPluginReset")) fn();
}

// Lets the CLSID_OwnThread plug-in's held copy go on and waits for its thread
// to end its deliveries; answers the deliveries its thread made, -1 if none ran.
inline LONG OwnThreadFinish() {
    auto fn = Export<OwnThreadFinishFn>("OwnThreadFinish");
    return fn ? fn() : -1;
}

// Registers one variant as a plug-in does: the class with InprocServer32 =
// test_plugins.dll, the legacy filter category entry, and the Pins keys.
inline void Register(testreg::Registration& reg, const GUID& clsid, const std::string& name,
                     std::vector<std::string> pins = {"In", "Out"}) {
    testreg::FilterRecord filter;
    filter.clsid = clsid;
    filter.friendlyName = name;
    filter.pins = std::move(pins);
    filter.server = DllPath();
    reg.AddFilter(filter);
}

// Registers the real page's class (never CLSID_MissingPage).
inline void RegisterPage(testreg::Registration& reg, const GUID& page = CLSID_ParameterPage) {
    reg.AddClass(page, "Test parameter page", DllPath());
}

}  // namespace testplugins

#endif
