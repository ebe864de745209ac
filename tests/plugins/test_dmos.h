// The test DirectX Media Objects in test_dmos.dll: their class identifiers,
// the probe the DLL fills in, and helpers to register them in the test prefix.
#pragma once

#include "platform/platform.h"

#ifdef __cplusplus
extern "C" {
#endif

// The calls a module makes into a DMO, in the order it makes them; the
// hostile DMO fails in the one it is told.
enum TestDmoCall {
    DmoCallNone = 0,
    DmoCallCreate,                  // the object's construction
    DmoCallSetInputType,
    DmoCallSetOutputType,
    DmoCallQueryInterface,          // for IMediaObjectInPlace
    DmoCallGetLatency,
    DmoCallGetInputMaxLatency,
    DmoCallAllocateStreamingResources,
    DmoCallProcess,                 // IMediaObjectInPlace::Process
    DmoCallProcessInput,
    DmoCallProcessOutput,
    DmoCallGetPages,
    DmoCallGetSizeMax,
    DmoCallSave,
    DmoCallLoad,
    DmoCallDiscontinuity,
    DmoCallFreeStreamingResources,
    DmoCallRelease,                 // the last Release, which destroys it
    DmoCallCount
};

struct TestDmoProbe {
    LONG created;
    LONG destroyed;
    LONG liveBuffers;                 // media buffers the DMOs still hold
    LONG calls[DmoCallCount];         // calls made, a failing one included

    // Set by tests: the hostile DMO's call to fail and on which of its calls
    // (1-based; 0 never), and how: 0 a null write, 1 a C++ throw of
    // Microsoft's compiler (RaiseException 0xE06D7363).
    LONG failCall;
    LONG failAt;
    LONG failKind;
    LONG failures;

    // The types taken.
    GUID inputSubtype;
    GUID outputSubtype;
    WAVEFORMATEXTENSIBLE inputFormat;
    WAVEFORMATEXTENSIBLE outputFormat;
    LONG inputFormatSize;

    // The streaming path.
    LONG lastProcessBytes;            // in place
    LONGLONG lastProcessTime;
    LONGLONG processTimes[64];        // the first 64 in-place calls' stream times
    DWORD lastProcessFlags;
    LONG lastInputBytes;
    LONGLONG lastInputTime;
    DWORD lastInputFlags;
    LONG notAccepted;                 // ProcessInput answered DMO_E_NOTACCEPTING
    LONG lastMaxLength;               // the output buffer's GetMaxLength

    // Settings and the page parameter.
    float level;
    LONG loadedBytes;

    // The latest block as it arrived (in place or by ProcessInput), its first
    // values as floats (16-bit samples as their integers), and the thread's
    // float control words inside that call.
    float lastValues[16];
    LONG lastValueCount;
    unsigned lastMxcsr;
    unsigned short lastX87;
};

typedef TestDmoProbe* (*TestDmoStateFn)(void);
typedef void (*TestDmoResetFn)(void);

#ifdef __cplusplus
}
#endif

// Class identifiers: {7E5A11C0-58D2-4B1D-9A6E-5C3D2F1E0Dxx}.
#define TEST_DMO_GUID(n) {0x7E5A11C0, 0x58D2, 0x4B1D, {0x9A, 0x6E, 0x5C, 0x3D, 0x2F, 0x1E, 0x0D, n}}

namespace testdmos {

// Every variant passes its audio through unchanged unless it says otherwise.
// Types: 32-bit float or 16-bit PCM at 44100 Hz, mono or stereo, plain or
// extensible, the output alike to the input.
// In place (IMediaObjectInPlace) and through buffers; records stream times.
inline constexpr GUID CLSID_InPlace = TEST_DMO_GUID(0x01);
// Through buffers only: no IMediaObjectInPlace.
inline constexpr GUID CLSID_BuffersOnly = TEST_DMO_GUID(0x02);
// Only 16-bit PCM.
inline constexpr GUID CLSID_PcmOnly = TEST_DMO_GUID(0x03);
// Input only mono; the output mono or stereo (the one channel to both).
inline constexpr GUID CLSID_MonoInOnly = TEST_DMO_GUID(0x04);
// Only the extensible form.
inline constexpr GUID CLSID_ExtensibleOnly = TEST_DMO_GUID(0x05);
// Refuses every type (DMO_E_TYPE_NOT_ACCEPTED).
inline constexpr GUID CLSID_RefuseAll = TEST_DMO_GUID(0x06);
// Buffers only; keeps its reference to the last input buffer until it ends.
inline constexpr GUID CLSID_KeepsBuffer = TEST_DMO_GUID(0x07);
// Buffers only; reports kLatencyFrames through GetInputMaxLatency and gives
// no output until it has that many frames more in than out.
inline constexpr GUID CLSID_Latency = TEST_DMO_GUID(0x08);
// In place, with a property page (CLSID_DmoPage) for its "Level" (0..2, 1.0,
// not applied to the audio) and IPersistStream of it; fails in the call the
// probe names. Its GetLatency answers E_NOTIMPL, so GetInputMaxLatency is
// asked too (E_NOTIMPL as well).
inline constexpr GUID CLSID_Hostile = TEST_DMO_GUID(0x09);
// The same through buffers only (no IMediaObjectInPlace).
inline constexpr GUID CLSID_HostileBuffers = TEST_DMO_GUID(0x0A);
// Only mono, in and out.
inline constexpr GUID CLSID_MonoOnly = TEST_DMO_GUID(0x0B);
// Only 16-bit PCM in mono, in and out.
inline constexpr GUID CLSID_PcmMonoOnly = TEST_DMO_GUID(0x0C);

// In place, with parameters (IMediaParamInfo, IMediaParams): 0 "Gain"
// (float, 0..4, 1, "times"), 1 "Steps" (int, 0..10, 5), 2 "Mode" (enumerated,
// 0..2: "Soft", "Hard", "Off"), 3 "Invert" (boolean, texts "No", "Yes").
// Its audio is multiplied by the gain, and negated when Invert is set;
// 16-bit PCM rounded and saturated. Its settings (IPersistStream) carry the
// four values: "TPRM" and four floats.
inline constexpr GUID CLSID_Params = TEST_DMO_GUID(0x11);
// The same, but the settings it saves do not carry the parameters ("TPRM"
// and a version), and loading them changes none.
inline constexpr GUID CLSID_ParamsNotSaved = TEST_DMO_GUID(0x12);
// The same, faulting (a null write) in GetParamInfo.
inline constexpr GUID CLSID_ParamsFault = TEST_DMO_GUID(0x13);

// The page of CLSID_Hostile: the kit's parameter page.
inline constexpr GUID CLSID_DmoPage = TEST_DMO_GUID(0x81);

inline constexpr int kLatencyFrames = 100;

}  // namespace testdmos

#if defined(__cplusplus) && !defined(TEST_DMOS_DLL)

#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"

#include <string>

namespace testdmos {

inline std::string DllPath() { return vhost::ProgramFolder() + "test_dmos.dll"; }

inline HMODULE Module() {
    static HMODULE module = LoadLibraryA(DllPath().c_str());
    return module;
}

inline TestDmoProbe* Probe() {
    HMODULE m = Module();
    auto fn = m ? reinterpret_cast<TestDmoStateFn>(reinterpret_cast<void*>(GetProcAddress(m, "TestDmoState")))
                : nullptr;
    return fn ? fn() : nullptr;
}

inline void ResetProbe() {
    HMODULE m = Module();
    if (auto fn = m ? reinterpret_cast<TestDmoResetFn>(reinterpret_cast<void*>(GetProcAddress(m, "TestDmoReset")))
                    : nullptr)
        fn();
}

// Registers one variant as a DMO registers itself: its class with
// InprocServer32 = test_dmos.dll, and DMORegister in the audio-effect category.
inline void Register(testreg::Registration& reg, const GUID& clsid, const std::string& name) {
    reg.AddDmo(clsid, name, DllPath());
}

}  // namespace testdmos

#endif
