/*
 * Runs audio blocks through a DirectX Media Object, either in place or through separate input and
 * output buffers. Create makes the buffers and the object, and Start settles the types; after that
 * each block takes one InputMemory, filled by the caller, and one Process. Calls into the object
 * go through the shared calls guard, and once that reports a failure Start, InputMemory and
 * Process refuse to go on. Teardown then gives up the object and the buffers without releasing
 * them.
 */
#include "module/dmo_road.h"

#include "module/dmo_buffer.h"
#include "platform/diagnostics.h"

#include <cstring>

namespace {

constexpr int kMaxChannels = 2;
// Sized for the largest block, stereo floats at 8 bytes a frame; mono and PCM blocks use only the
// front part.
constexpr DWORD kBufferBytes = DmoRoad::kMaxFrames * kMaxChannels * sizeof(float);
constexpr LONGLONG kUnitsPerSecond = 10000000;  // REFERENCE_TIME

// A type of the road: its format block (plain or extensible) and the media
// type that points at it.
struct RoadType {
    WAVEFORMATEXTENSIBLE format;
    DMO_MEDIA_TYPE type;

    RoadType(int channels, bool pcm16, bool extensible) {
        std::memset(&format, 0, sizeof format);
        std::memset(&type, 0, sizeof type);
        const WORD bits = pcm16 ? 16 : 32;
        const GUID& subtype = pcm16 ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
        WAVEFORMATEX& wave = format.Format;
        wave.wFormatTag = pcm16 ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
        wave.nChannels = static_cast<WORD>(channels);
        wave.nSamplesPerSec = DmoRoad::kRate;
        wave.wBitsPerSample = bits;
        // Bytes per frame: 2 * 16 / 8 = 4 for stereo PCM, 2 * 32 / 8 = 8 for stereo floats.
        wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
        wave.nAvgBytesPerSec = wave.nBlockAlign * DmoRoad::kRate;
        if (extensible) {
            wave.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
            // Counts only the bytes after the plain header; the plain form keeps the zero from the
            // memset.
            wave.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
            format.Samples.wValidBitsPerSample = bits;
            format.dwChannelMask = channels == 2 ? (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT) : SPEAKER_FRONT_CENTER;
            // The sub-format identifiers are the media subtypes.
            format.SubFormat = subtype;
        }
        type.majortype = MEDIATYPE_Audio;
        type.subtype = subtype;
        type.bFixedSizeSamples = TRUE;
        type.bTemporalCompression = FALSE;
        type.lSampleSize = wave.nBlockAlign;
        type.formattype = FORMAT_WaveFormatEx;
        type.cbFormat = extensible ? sizeof(WAVEFORMATEXTENSIBLE) : sizeof(WAVEFORMATEX);
        // Points into this same object, so a copy would still refer to the original's format.
        // TryTypes therefore builds each one in place and keeps it until the calls are over.
        type.pbFormat = reinterpret_cast<BYTE*>(&format);
    }
};

int Channels(bool stereo) { return stereo ? 2 : 1; }

}  // namespace

DmoRoad::DmoRoad(GuardedCalls& calls) : calls(calls) {}

// Teardown clears the buffers and flags it deals with, so after an earlier run none of them is
// released twice.
DmoRoad::~DmoRoad() { Teardown(); }

HRESULT DmoRoad::Create(const CLSID& id) {
    classId = id;
    for (DmoBuffer*& buffer : inputs) buffer = DmoBuffer::Create(kBufferBytes);
    output = DmoBuffer::Create(kBufferBytes);
    // Buffers already made stay in the members, where Teardown finds them.
    if (!inputs[0] || !inputs[1] || !output) return E_OUTOFMEMORY;
    HRESULT created = E_ABORT;
    IMediaObject** const out = dmo.Out();
    if (!calls.Call("CoCreateInstance", [&] {
            created = CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                                       reinterpret_cast<void**>(out));
        }))
        return E_ABORT;
    // Success without a pointer also counts as failure, so S_OK means there is an object.
    if (FAILED(created) || !dmo) {
        dmo.Abandon();  // a failed creation hands out no reference
        return FAILED(created) ? created : E_POINTER;
    }
    return S_OK;
}

// Overwritten by each refusal, so lastRefusal ends up holding the answer to the last refused
// attempt, while every one gets its own diagnostic line.
void DmoRoad::Refused(const Attempt& attempt, const char* link, HRESULT answer) {
    lastRefusal = answer;
    diag::Line(diag::event::kRefused)
        .ClassId(diag::key::kId, classId)
        .Text(diag::key::kLink, link)
        .Number(diag::key::kIn, Channels(attempt.inStereo))
        .Number(diag::key::kOut, Channels(attempt.outStereo))
        .Text(diag::key::kSubtype, attempt.pcm16 ? "pcm16" : "float")
        .Text(diag::key::kForm, attempt.extensible ? "extensible" : "plain")
        .DmoResult(answer)
        .Emit();
}

// False means either a refused type or a failed guard; Start tells them apart with calls.Failed().
// The format members change only once both types are accepted.
bool DmoRoad::TryTypes(const Attempt& attempt) {
    IMediaObject* const object = dmo.Get();
    RoadType in(Channels(attempt.inStereo), attempt.pcm16, attempt.extensible);
    RoadType out(Channels(attempt.outStereo), attempt.pcm16, attempt.extensible);
    HRESULT answer = E_ABORT;
    if (!calls.Call("SetInputType", [&] { answer = object->SetInputType(0, &in.type, 0); })) return false;
    if (FAILED(answer)) {
        Refused(attempt, "input", answer);
        return false;
    }
    if (!calls.Call("SetOutputType", [&] { answer = object->SetOutputType(0, &out.type, 0); })) return false;
    if (FAILED(answer)) {
        Refused(attempt, "output", answer);
        // The next attempt starts from no input type.
        calls.Call("SetInputType", [&] { object->SetInputType(0, nullptr, DMO_SET_TYPEF_CLEAR); });
        return false;
    }
    pcm16 = attempt.pcm16;
    extensible = attempt.extensible;
    inChannels = Channels(attempt.inStereo);
    outChannels = Channels(attempt.outStereo);
    return true;
}

// Asks the in-place interface first and the plain object if that is absent or fails. Without a
// usable answer, or with a negative one, the latency is zero.
void DmoRoad::ReadLatency() {
    REFERENCE_TIME latency = 0;
    HRESULT answer = E_NOTIMPL;
    IMediaObjectInPlace* const inPlaceFacet = inPlaceObject.Get();
    IMediaObject* const object = dmo.Get();
    if (inPlaceFacet) calls.Call("GetLatency", [&] { answer = inPlaceFacet->GetLatency(&latency); });
    if (FAILED(answer) && !calls.Failed()) {
        latency = 0;
        calls.Call("GetInputMaxLatency", [&] { answer = object->GetInputMaxLatency(0, &latency); });
    }
    if (FAILED(answer) || latency < 0) latency = 0;
    // Adding half a second's units rounds to the nearest frame: a product of 14999999 gives 1, and
    // 15000000 gives 2.
    latencyFrames = (latency * kRate + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

bool DmoRoad::Start() {
    if (!dmo || calls.Failed()) return false;
    // Input and output stereo flags in order of preference. Floats are tried in all four layouts
    // before PCM, and the plain format before the extensible one, up to 16 attempts; the first
    // accepted wins.
    static constexpr bool kLayouts[4][2] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (int pcm = 0; pcm < 2 && !connected; ++pcm) {
        for (const auto& layout : kLayouts) {
            for (int form = 0; form < 2 && !connected; ++form) {
                connected = TryTypes({layout[0], layout[1], pcm == 1, form == 1});
                if (calls.Failed()) return false;
            }
            if (connected) break;
        }
    }
    if (!connected) return false;

    IMediaObject* const object = dmo.Get();
    HRESULT found = E_NOINTERFACE;
    IMediaObjectInPlace** const facet = inPlaceObject.Out();
    if (!calls.Call("QueryInterface", [&] {
            found = object->QueryInterface(IID_IMediaObjectInPlace, reinterpret_cast<void**>(facet));
        }))
        return false;
    if (FAILED(found)) inPlaceObject.Abandon();  // whatever a refusal stored
    // In-place processing has one block of memory for both directions, so it needs equal channel
    // counts.
    inPlace = inPlaceObject && inChannels == outChannels;
    ReadLatency();
    if (calls.Failed()) return false;
    if (!calls.Call("AllocateStreamingResources", [&] { object->AllocateStreamingResources(); })) return false;
    // Set whatever the object answered, so that Teardown always pairs the allocation with a
    // FreeStreamingResources.
    streaming = true;
    // Until Process sets a block's size, the output buffer offers no room.
    output->Limit(0);
    return true;
}

// The object may keep an input buffer after taking it. Having two lets the road fill one
// meanwhile; null means both are still held.
DmoBuffer* DmoRoad::FreeInput() {
    for (DmoBuffer* buffer : inputs)
        if (buffer->References() == 1) return buffer;
    return nullptr;
}

void* DmoRoad::InputMemory() {
    fed = nullptr;
    if (!connected || calls.Failed()) return nullptr;
    // In place the object sees only the raw memory, never the buffer object, so the first buffer
    // is always free.
    fed = inPlace ? inputs[0] : FreeInput();
    return fed ? fed->Data() : nullptr;
}

// Uses up the buffer InputMemory chose, so each block needs a new InputMemory first. The result
// points into the road's own buffers and is overwritten by later blocks; null means nothing was
// processed to the end.
const void* DmoRoad::Process(int frames) {
    DmoBuffer* const in = fed;
    fed = nullptr;
    if (!connected || !in || calls.Failed() || frames < 0 || frames > kMaxFrames) return nullptr;
    const DWORD inBytes = static_cast<DWORD>(frames * BytesPerFrame(inChannels));
    // Derived from the total frame count rather than summed block by block, so rounding errors do
    // not add up.
    const REFERENCE_TIME start = framesSoFar * kUnitsPerSecond / kRate;

    if (inPlace) {
        IMediaObjectInPlace* const facet = inPlaceObject.Get();
        if (!calls.Call("Process", [&] { facet->Process(inBytes, in->Data(), start, DMO_INPLACE_NORMAL); }))
            return nullptr;
        framesSoFar += frames;
        return in->Data();
    }

    IMediaObject* const object = dmo.Get();
    const DWORD outBytes = static_cast<DWORD>(frames * BytesPerFrame(outChannels));
    in->SetLength(inBytes);
    output->Limit(outBytes);
    // Limit leaves the length alone, so without this the previous block's bytes would count as
    // output of this one.
    output->SetLength(0);
    DMO_OUTPUT_DATA_BUFFER out = {output, 0, 0, 0};
    DWORD status = 0;
    DmoBuffer* const written = output;
    // Names the call under way; volatile keeps each store, made just before the call it announces.
    const char* volatile step = "ProcessOutput";
    const bool completed = calls.CallSequence(step, [&] {
        // What the DMO still holds from the blocks before, then this block,
        // then its output until the block is full or nothing is pending.
        object->ProcessOutput(0, 1, &out, &status);
        step = "ProcessInput";
        object->ProcessInput(0, in, DMO_INPUT_DATA_BUFFERF_TIME, start, 0);
        step = "ProcessOutput";
        for (;;) {
            const DWORD before = written->Length();
            // With 960 bytes wanted and 480 given by each call, the loop stops here after the
            // second, even if the object reports more pending.
            if (before >= outBytes) break;
            // A flag left from the previous call would otherwise keep the loop going.
            out.dwStatus = 0;
            const HRESULT answer = object->ProcessOutput(0, 1, &out, &status);
            // The check for growth ends the loop for an object that keeps reporting more output
            // but writes none.
            if (answer != S_OK || written->Length() == before ||
                !(out.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE))
                break;
        }
    });
    if (!completed) return nullptr;
    framesSoFar += frames;
    // What the DMO did not give back is silence.
    const DWORD given = output->Length() < outBytes ? output->Length() : outBytes;
    // If 700 of 960 bytes came, the last 260 are cleared; zero bytes are silence in floats and
    // 16-bit PCM alike.
    std::memset(output->Data() + given, 0, outBytes - given);
    return output->Data();
}

// Works in stages and looks at the guard after each, since any call into the object can fail it;
// from then on only Abandon is left.
void DmoRoad::Teardown() {
    if (calls.Failed()) {
        Abandon();
        return;
    }
    IMediaObject* const object = dmo.Get();
    if (object && streaming) {
        calls.Call("Discontinuity", [&] { object->Discontinuity(0); });
        calls.Call("FreeStreamingResources", [&] { object->FreeStreamingResources(); });
        streaming = false;
    }
    if (calls.Failed()) {
        Abandon();
        return;
    }
    // A DMO that still holds one of the buffers is let go as after a landing:
    // it may still use them, so neither it nor they are given back.
    bool held = false;
    for (DmoBuffer* buffer : {inputs[0], inputs[1], output})
        if (buffer && buffer->References() > 1) held = true;
    if (held) {
        Abandon();
        return;
    }
    // The object goes before the buffers, as its last release may still run code of its own.
    inPlaceObject.Reset();
    dmo.Reset();
    if (calls.Failed()) {
        Abandon();
        return;
    }
    connected = false;
    for (DmoBuffer*& buffer : inputs) {
        if (buffer) buffer->Release();
        buffer = nullptr;
    }
    if (output) output->Release();
    output = nullptr;
}

// Makes no call to the object and releases no buffer, so the memory stays valid for an object that
// may still use it. Buffers that were never made are null, which LeaveHeld accepts.
void DmoRoad::Abandon() {
    connected = false;
    streaming = false;
    inPlaceObject.Abandon();
    dmo.Abandon();
    for (DmoBuffer*& buffer : inputs) {
        DmoBuffer::LeaveHeld(buffer);
        buffer = nullptr;
    }
    DmoBuffer::LeaveHeld(output);
    output = nullptr;
}
