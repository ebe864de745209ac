// The road of a DirectX Media Object: the DMO created from its class under
// the guard, its types negotiated in a fixed order, one block at a time run
// in place or through its input and output buffers, and its teardown. It
// works on the link's memory (the taken type's samples, frame by frame); the
// caller converts the host's values into it and back.
//
// Types, in this order, each also as WAVE_FORMAT_EXTENSIBLE right after its
// plain form: 32-bit float at 44100 Hz with stereo in and out, then stereo in
// and mono out, mono in and stereo out, mono both ways; then 16-bit PCM in the
// same order. The first pair the DMO takes on both streams is kept.
//
// Every call into the DMO runs under the caller's guarded calls; after a
// landing nothing of it is called again, and what it holds is left.
#pragma once

#include "platform/guarded_calls.h"
#include "platform/platform.h"

class DmoBuffer;

class DmoRoad {
public:
    static constexpr int kMaxFrames = 256;
    static constexpr int kRate = 44100;

    explicit DmoRoad(GuardedCalls& calls);
    ~DmoRoad();
    DmoRoad(const DmoRoad&) = delete;
    DmoRoad& operator=(const DmoRoad&) = delete;

    // CoCreateInstance for IMediaObject; the buffers and their memory are made
    // here too. Answers the creation's result (E_ABORT after a fault,
    // E_OUTOFMEMORY without buffers).
    HRESULT Create(const CLSID& classId);
    // The types (a `refused` line for each refused one), the in-place
    // interface, the latency and the streaming resources. False when no type
    // pair was taken: the road is then unconnected and passes nothing.
    bool Start();
    // The memory to write the next block's input into (inChannels samples a
    // frame, 32-bit floats or 16-bit integers as taken), or null when the road
    // takes no block now (unconnected, failed, or every input buffer still held
    // by the DMO).
    void* InputMemory();
    // Runs frames (at most kMaxFrames) written into InputMemory() through the
    // DMO; answers its output (outChannels a frame; frames it did not give back
    // are silence), or null when nothing ran and the block goes back as it came.
    const void* Process(int frames);
    // Discontinuity and FreeStreamingResources (when connected), then every
    // reference given back: the in-place interface, the DMO, the buffers (a
    // buffer the DMO still holds is left to it).
    void Teardown();
    // Forgets everything uncalled, as after a landing.
    void Abandon();

    // The DMO's object, for its pages and settings; null when none.
    IUnknown* Object() const { return dmo.Get(); }

    bool connected = false;
    bool inPlace = false;     // IMediaObjectInPlace::Process with input and output alike
    bool pcm16 = false;       // 16-bit PCM rather than 32-bit float
    bool extensible = false;  // the WAVE_FORMAT_EXTENSIBLE form
    int inChannels = 0;
    int outChannels = 0;
    long long latencyFrames = 0;
    // The platform's answer of creation's last failure, for the diagnostics.
    HRESULT lastRefusal = S_OK;

    // Names the DMO in the diagnostic lines.
    CLSID classId = GUID_NULL;

private:
    struct Attempt {
        bool inStereo, outStereo, pcm16, extensible;
    };
    bool TryTypes(const Attempt& attempt);
    void Refused(const Attempt& attempt, const char* link, HRESULT answer);
    void ReadLatency();
    DmoBuffer* FreeInput();
    int BytesPerFrame(int channels) const { return channels * (pcm16 ? 2 : 4); }

    GuardedCalls& calls;
    GuardedRef<IMediaObject> dmo{calls};
    GuardedRef<IMediaObjectInPlace> inPlaceObject{calls};
    // Two input buffers: a DMO may keep the one it was given past ProcessInput.
    DmoBuffer* inputs[2] = {nullptr, nullptr};
    DmoBuffer* output = nullptr;
    DmoBuffer* fed = nullptr;  // the buffer InputMemory answered
    long long framesSoFar = 0;
    bool streaming = false;  // AllocateStreamingResources answered
};
