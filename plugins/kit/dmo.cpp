// The kit's DirectX Media Object and its registration.
#include "plugins/kit/dmo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plugkit {

namespace {

// Save writes this value first and Load rejects a stream that starts with anything else, so
// changing it makes states already saved unreadable.
const DWORD kStateMagic = 0x54494B50;  // "PKIT", as the kit's filters

// Needs minimum <= maximum, as std::clamp does. Both SetValue and FollowEnvelopes store through
// it.
float Clamped(const ParameterInfo& info, float value) { return std::clamp(value, info.minimum, info.maximum); }

// "Name (unit)" as GetParamText's "Name", zero, "unit", zero, zero.
std::wstring ParamText(const wchar_t* kitName) {
    // A null name is treated as an empty one, so the result still has its three zeros.
    std::wstring name = kitName ? kitName : L"", unit;
    // The last " (" is taken, so a name may contain brackets earlier on and still end in a unit.
    const size_t open = name.rfind(L" (");
    // The size test asks for at least one character between the brackets: "Gain ()" has open = 4
    // and size 7, fails 7 > 7, and stays whole as the name.
    if (open != std::wstring::npos && name.size() > open + 3 && name.back() == L')') {
        // For "Gain (dB)", open is 4 and the size 9, so this takes 9 - 4 - 3 = 2 characters from
        // position 6, "dB", and the name is then cut to "Gain".
        unit = name.substr(open + 2, name.size() - open - 3);
        name.resize(open);
    }
    // The zeros are part of the string's length: "Gain (dB)" gives 4 + 1 + 2 + 1 + 1 = 9
    // characters. Without a unit, "Pan" gives "Pan" and three zeros, so a reader that steps over
    // the name always finds an empty unit.
    return name + L'\0' + unit + L'\0' + L'\0';
}

}  // namespace

// dmoSetup is declared before params and envelopes, so it is already filled when their sizes are
// taken from it. That order of the members must stay.
AudioDmo::AudioDmo(DmoSetup setup)
    : dmoSetup(std::move(setup)),
      params(new std::atomic<float>[dmoSetup.parameters.size()]),
      envelopes(dmoSetup.parameters.size()) {
    for (size_t i = 0; i < dmoSetup.parameters.size(); ++i) {
        const ParameterInfo& info = dmoSetup.parameters[i];
        params[i] = info.initial;
        paramTexts.push_back(ParamText(info.name));
    }
    // A second loop, because paramDefs keeps raw pointers into paramTexts. Growing that vector
    // moves its strings, and a short string holds its characters inside itself, so pointers taken
    // during the first loop could dangle. paramTexts must not change after this.
    for (size_t i = 0; i < paramTexts.size(); ++i) {
        const ParameterInfo& info = dmoSetup.parameters[i];
        paramDefs.push_back({paramTexts[i].c_str(), paramTexts[i].size(), MPT_FLOAT, info.minimum, info.maximum,
                             info.initial});
    }
    // Hands the base class a pointer, not a copy: paramDefs must keep its storage for as long as
    // the object lives.
    Describe(paramDefs.data(), static_cast<DWORD>(paramDefs.size()));
    ObjectCreated();
}

AudioDmo::~AudioDmo() {
    ReleaseHeld();
    MoFreeMediaType(&inputType);
    MoFreeMediaType(&outputType);
    ObjectDestroyed();
}

// ---- IUnknown -------------------------------------------------------------

STDMETHODIMP AudioDmo::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The casts matter: each interface is a different base with its own address. IUnknown is
    // answered through IMediaObject every time, since COM compares IUnknown pointers to tell
    // whether two interfaces belong to one object.
    if (iid == IID_IUnknown || iid == IID_IMediaObject)
        *out = static_cast<IMediaObject*>(this);
    else if (iid == IID_IMediaObjectInPlace)
        *out = static_cast<IMediaObjectInPlace*>(this);
    else if (iid == IID_IMediaParams)
        *out = static_cast<IMediaParams*>(this);
    else if (iid == IID_IMediaParamInfo)
        *out = static_cast<IMediaParamInfo*>(this);
    else if (iid == IID_ISpecifyPropertyPages && !dmoSetup.pages.empty())
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == IID_IPersistStream || iid == IID_IPersist)
        *out = static_cast<IPersistStream*>(this);
    else if (iid == IID_IPlugKitParameters)
        *out = static_cast<IPlugKitParameters*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) AudioDmo::AddRef() {
    ReferenceAdded();
    return static_cast<ULONG>(++refCount);
}

STDMETHODIMP_(ULONG) AudioDmo::Release() {
    ReferenceDropped();
    // The count is kept in a local because the object, refCount included, is gone after the
    // delete. The count starts at 1, so the creator already owns a reference and doesn't need
    // AddRef.
    const LONG left = --refCount;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

// ---- Types ----------------------------------------------------------------

bool AudioDmo::Accepts(const DMO_MEDIA_TYPE* type, int* channelCount, DWORD* sampleRate) const {
    int n = 0;
    // DMO_MEDIA_TYPE and AM_MEDIA_TYPE have the same layout, which is what makes this cast and the
    // copy in GetInputType work. The outputs are written only when the type is accepted.
    if (!IsFloatAudio(reinterpret_cast<const AM_MEDIA_TYPE*>(type), &n)) return false;
    *channelCount = n;
    *sampleRate = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat)->nSamplesPerSec;
    return true;
}

STDMETHODIMP AudioDmo::GetStreamCount(DWORD* inputs, DWORD* outputs) {
    if (!inputs || !outputs) return E_POINTER;
    *inputs = *outputs = 1;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetInputStreamInfo(DWORD stream, DWORD* flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    *flags = 0;
    return S_OK;
}

// Input and output streams report the same, no flags, so the input's checks and answer serve for
// both.
STDMETHODIMP AudioDmo::GetOutputStreamInfo(DWORD stream, DWORD* flags) { return GetInputStreamInfo(stream, flags); }

// Its preferred types: 32-bit float at 44100 Hz, stereo then mono.
STDMETHODIMP AudioDmo::GetInputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (index > 1) return DMO_E_NO_MORE_ITEMS;
    // A null type only asks whether the index exists, so it succeeds without allocating.
    if (!type) return S_OK;
    if (FAILED(MoInitMediaType(type, sizeof(WAVEFORMATEX)))) return E_OUTOFMEMORY;
    WAVEFORMATEX* format = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat);
    AM_MEDIA_TYPE filled;
    FillFloatType(&filled, format, index == 0 ? 2 : 1);
    // The format block allocated by MoInitMediaType belongs to the caller's type. Its size and
    // pointer are saved here and put back after the memcpy, which overwrites the whole structure,
    // so that MoFreeMediaType later frees the right block.
    const ULONG size = type->cbFormat;
    BYTE* block = type->pbFormat;
    std::memcpy(type, &filled, sizeof filled);
    type->cbFormat = size;
    type->pbFormat = block;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    {
        ScopedLock guard(&lock);
        // Once the input is set, the output is the input's type.
        if (haveInput) {
            // With the input set there is exactly one choice, at index 0. Before that the input's
            // own list is offered, after the lock has been let go.
            if (index > 0) return DMO_E_NO_MORE_ITEMS;
            return type ? MoCopyMediaType(type, &inputType) : S_OK;
        }
    }
    return GetInputType(stream, index, type);
}

STDMETHODIMP AudioDmo::SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedLock guard(&lock);
    // Clearing comes before the type is looked at, so a caller may pass a null type with this
    // flag.
    if (flags & DMO_SET_TYPEF_CLEAR) {
        MoFreeMediaType(&inputType);
        haveInput = false;
        channels = 0;
        rate = 0;
        return S_OK;
    }
    int n = 0;
    DWORD r = 0;
    if (!Accepts(type, &n, &r)) return DMO_E_TYPE_NOT_ACCEPTED;
    // A test must leave the current type alone, so it returns before anything is freed or stored.
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
    MoFreeMediaType(&inputType);
    if (FAILED(MoCopyMediaType(&inputType, type))) return E_OUTOFMEMORY;
    haveInput = true;
    channels = n;
    rate = r;
    return S_OK;
}

STDMETHODIMP AudioDmo::SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedLock guard(&lock);
    if (flags & DMO_SET_TYPEF_CLEAR) {
        MoFreeMediaType(&outputType);
        haveOutput = false;
        return S_OK;
    }
    // The output is compared with the input's format, so the input has to be set first.
    if (!haveInput) return DMO_E_TYPE_NOT_SET;
    int n = 0;
    DWORD r = 0;
    // An in-place effect: the output is the input's format, byte for byte.
    if (!Accepts(type, &n, &r) || type->cbFormat != inputType.cbFormat ||
        std::memcmp(type->pbFormat, inputType.pbFormat, type->cbFormat) != 0)
        return DMO_E_TYPE_NOT_ACCEPTED;
    if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
    MoFreeMediaType(&outputType);
    if (FAILED(MoCopyMediaType(&outputType, type))) return E_OUTOFMEMORY;
    haveOutput = true;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedLock guard(&lock);
    if (!haveInput) return DMO_E_TYPE_NOT_SET;
    return type ? MoCopyMediaType(type, &inputType) : E_POINTER;
}

STDMETHODIMP AudioDmo::GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ScopedLock guard(&lock);
    if (!haveOutput) return DMO_E_TYPE_NOT_SET;
    return type ? MoCopyMediaType(type, &outputType) : E_POINTER;
}

// The smallest useful buffer is one frame: 4 bytes per float sample times the channels, so 8 for
// stereo and 4 for mono. No lookahead or alignment is asked for.
STDMETHODIMP AudioDmo::GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !lookahead || !alignment) return E_POINTER;
    if (!haveInput) return DMO_E_TYPE_NOT_SET;
    *size = static_cast<DWORD>(4 * channels);
    *lookahead = 0;
    *alignment = 1;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!size || !alignment) return E_POINTER;
    if (!haveOutput) return DMO_E_TYPE_NOT_SET;
    *size = static_cast<DWORD>(4 * channels);
    *alignment = 1;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!latency) return E_POINTER;
    *latency = 0;
    return S_OK;
}

STDMETHODIMP AudioDmo::SetInputMaxLatency(DWORD, REFERENCE_TIME) { return E_NOTIMPL; }

// ---- Streaming ------------------------------------------------------------

void AudioDmo::ReleaseHeld() {
    IMediaBuffer* buffer = nullptr;
    {
        ScopedLock guard(&lock);
        // The pointer is taken and cleared under the lock, but released after it, so the buffer's
        // own Release code doesn't run while the lock is held. A second call finds null and does
        // nothing.
        buffer = std::exchange(held, nullptr);
        heldOffset = 0;
    }
    if (buffer) buffer->Release();
}

STDMETHODIMP AudioDmo::Flush() {
    ReleaseHeld();
    ResetState();
    return S_OK;
}

// Unlike Flush, this keeps the held input: data already taken is still given out by ProcessOutput,
// and only the effect's own state starts again.
STDMETHODIMP AudioDmo::Discontinuity(DWORD stream) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    ResetState();
    return S_OK;
}

// Nothing is allocated here; the call checks that both types are set and resets the effect's
// state.
STDMETHODIMP AudioDmo::AllocateStreamingResources() {
    if (!haveInput || !haveOutput) return DMO_E_TYPE_NOT_SET;
    ResetState();
    return S_OK;
}

STDMETHODIMP AudioDmo::FreeStreamingResources() {
    ReleaseHeld();
    return S_OK;
}

STDMETHODIMP AudioDmo::GetInputStatus(DWORD stream, DWORD* flags) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!flags) return E_POINTER;
    ScopedLock guard(&lock);
    *flags = held ? 0 : DMO_INPUT_STATUSF_ACCEPT_DATA;
    return S_OK;
}

STDMETHODIMP AudioDmo::ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                                    REFERENCE_TIME) {
    if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
    if (!buffer) return E_POINTER;
    if (!haveInput || !haveOutput) return DMO_E_TYPE_NOT_SET;
    ScopedLock guard(&lock);
    // One buffer is held at a time. Until ProcessOutput has used it up, or Flush or
    // FreeStreamingResources has dropped it, further input is turned away, as GetInputStatus
    // reports.
    if (held) return DMO_E_NOTACCEPTING;
    // The reference keeps the caller's buffer alive between this call and ProcessOutput;
    // ReleaseHeld gives it back.
    buffer->AddRef();
    held = buffer;
    heldOffset = 0;
    heldTime = time;
    // The time means something only when the caller flags it. Without the flag ProcessOutput
    // leaves the envelopes alone and the parameters keep their values.
    heldTimed = (flags & DMO_INPUT_DATA_BUFFERF_TIME) != 0;
    return S_OK;
}

STDMETHODIMP AudioDmo::ProcessOutput(DWORD, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) {
    if (!buffers || !status || count != 1) return E_POINTER;
    *status = 0;
    buffers[0].dwStatus = 0;
    IMediaBuffer* const target = buffers[0].pBuffer;
    BYTE* in = nullptr;
    DWORD inLength = 0;
    {
        ScopedLock guard(&lock);
        // No input waiting isn't an error: S_FALSE tells the caller that there is nothing to give
        // out.
        if (!held) return S_FALSE;
        held->GetBufferAndLength(&in, &inLength);
    }
    if (!target) return E_POINTER;
    BYTE* out = nullptr;
    DWORD outLength = 0;
    DWORD outMax = 0;
    target->GetBufferAndLength(&out, &outLength);
    target->GetMaxLength(&outMax);
    const DWORD frameBytes = static_cast<DWORD>(4 * channels);
    // Whole frames only, as many as the rest of the input and the free room in the output both
    // allow. With 4096 bytes of stereo input and 2048 bytes free, that is min(512, 256) = 256
    // frames, and the other 256 wait for the next call.
    const DWORD frames = std::min((inLength - heldOffset) / frameBytes, (outMax - outLength) / frameBytes);
    // Samples are added after whatever the target already holds, and the effect then works in
    // place on that copy, so the caller's input buffer isn't changed.
    std::memcpy(out + outLength, in + heldOffset, frames * frameBytes);
    // The time of the first frame in this piece, in units of 100 ns: the buffer's time plus the
    // frames already given out. At offset 3528 in stereo, 3528 / 8 = 441 frames, and 441 *
    // 10000000 / 44100 adds 100000, or 10 ms. The cast comes before the multiplication to keep it
    // in 64 bits.
    if (heldTimed) FollowEnvelopes(heldTime + static_cast<REFERENCE_TIME>(heldOffset / frameBytes) * 10000000 /
                                                  static_cast<REFERENCE_TIME>(rate ? rate : 44100));
    ProcessFloats(reinterpret_cast<float*>(out + outLength), static_cast<LONG>(frames), channels);
    target->SetLength(outLength + frames * frameBytes);
    heldOffset += frames * frameBytes;
    // A whole frame still left means the caller should call again for the rest. Otherwise the
    // input is finished, and a tail shorter than a frame goes with it.
    if (inLength - heldOffset >= frameBytes)
        buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
    else
        ReleaseHeld();
    return frames ? S_OK : S_FALSE;
}

STDMETHODIMP AudioDmo::Lock(LONG) { return S_OK; }

// The in-place path: it uses no held buffer and works straight on the caller's data. The size is
// in bytes and is rounded down to whole frames, so 20 bytes of stereo are 2 frames and the last 4
// bytes stay as they were.
STDMETHODIMP AudioDmo::Process(ULONG size, BYTE* data, REFERENCE_TIME time, DWORD) {
    if (!data && size) return E_POINTER;
    // The channel test also keeps the division below from dividing by zero.
    if (!haveInput || !haveOutput || channels < 1) return DMO_E_TYPE_NOT_SET;
    FollowEnvelopes(time);
    ProcessFloats(reinterpret_cast<float*>(data), static_cast<LONG>(size / (4 * channels)), channels);
    return S_OK;
}

STDMETHODIMP AudioDmo::Clone(IMediaObjectInPlace** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP AudioDmo::GetLatency(REFERENCE_TIME* latency) { return GetInputMaxLatency(0, latency); }

// ---- Parameters -----------------------------------------------------------

float AudioDmo::Value(int index) const { return index >= 0 && index < ParamCount() ? params[index].load() : 0.0f; }

void AudioDmo::SetValue(int index, float value) {
    if (index < 0 || index >= ParamCount()) return;
    // Clamping comes before the comparison, so a value beyond the limit counts as no change when
    // the parameter already sits at that limit.
    value = Clamped(dmoSetup.parameters[index], value);
    // exchange returns the old value in the same atomic step, so dirty is raised only by a real
    // change.
    if (params[index].exchange(value) != value) dirty = true;
}

// Runs once per block, before the samples are processed, so a parameter is constant within a
// block. Once a segment has begun, its envelope sets the parameter again on each call and
// overrides a value set by hand in between.
void AudioDmo::FollowEnvelopes(REFERENCE_TIME time) {
    ScopedLock guard(&lock);
    for (int i = 0; i < ParamCount(); ++i) {
        // The latest segment begun by then decides: its end value once it is
        // over, between its two values while it runs (a jump holds the start).
        const MP_ENVELOPE_SEGMENT* at = nullptr;
        // The list is sorted by start, so the last match is the latest segment. Among equal starts
        // the one added last wins.
        for (const MP_ENVELOPE_SEGMENT& segment : envelopes[i])
            if (segment.rtStart <= time) at = &segment;
        // No segment has begun yet, so the parameter keeps the value it has.
        if (!at) continue;
        float value = at->valEnd;
        if (time < at->rtEnd) {
            if (at->iCurve == MP_CURVE_JUMP) {
                value = at->valStart;
            } else {
                // The divisor can't be zero: rtStart <= time < rtEnd holds here. For a segment
                // from 0 to 10000000 going from -6 to 0, time 5000000 gives t = 0.5 and the value
                // -3.
                const double t = static_cast<double>(time - at->rtStart) / static_cast<double>(at->rtEnd - at->rtStart);
                value = static_cast<float>(at->valStart + (at->valEnd - at->valStart) * t);
            }
        }
        // Stored directly rather than through SetValue, so moves made by an envelope don't mark
        // the object as dirty.
        params[i] = Clamped(dmoSetup.parameters[i], value);
    }
}

STDMETHODIMP AudioDmo::AddEnvelope(DWORD index, DWORD count, MP_ENVELOPE_SEGMENT* segments) {
    if (index >= static_cast<DWORD>(ParamCount())) return E_INVALIDARG;
    if (count && !segments) return E_POINTER;
    // Every segment is checked before the first is added, so a bad one leaves the envelope as it
    // was. Equal start and end are allowed.
    for (DWORD i = 0; i < count; ++i)
        if (segments[i].rtEnd < segments[i].rtStart) return E_INVALIDARG;
    ScopedLock guard(&lock);
    auto& list = envelopes[index];
    list.insert(list.end(), segments, segments + count);
    // FollowEnvelopes relies on this order. The sort has to be stable so that segments with the
    // same start stay in the order they were added.
    std::stable_sort(list.begin(), list.end(), [](const MP_ENVELOPE_SEGMENT& a, const MP_ENVELOPE_SEGMENT& b) {
        return a.rtStart < b.rtStart;
    });
    return S_OK;
}

STDMETHODIMP AudioDmo::FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) {
    ScopedLock guard(&lock);
    auto flush = [&](std::vector<MP_ENVELOPE_SEGMENT>& list) {
        // Removes whole each segment that overlaps the span; none is trimmed. Merely touching
        // isn't overlap: flushing 100 to 200 keeps a segment from 0 to 100, because its end isn't
        // greater than 100.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const MP_ENVELOPE_SEGMENT& s) { return s.rtStart < end && s.rtEnd > start; }),
                   list.end());
    };
    if (index == 0xFFFFFFFF) {  // every parameter
        for (auto& list : envelopes) flush(list);
        return S_OK;
    }
    if (index >= static_cast<DWORD>(ParamCount())) return E_INVALIDARG;
    flush(envelopes[index]);
    return S_OK;
}

STDMETHODIMP AudioDmo::GetParam(DWORD index, MP_DATA* value) {
    if (!value) return E_POINTER;
    if (index >= static_cast<DWORD>(ParamCount())) return E_INVALIDARG;
    *value = Value(static_cast<int>(index));
    return S_OK;
}

STDMETHODIMP AudioDmo::SetParam(DWORD index, MP_DATA value) {
    if (index >= static_cast<DWORD>(ParamCount())) return E_INVALIDARG;
    SetValue(static_cast<int>(index), value);
    return S_OK;
}

// Reference time is the only format, matching what MediaParamTable reports, and the time data is
// ignored.
STDMETHODIMP AudioDmo::SetTimeFormat(GUID format, MP_TIMEDATA) {
    return format == GUID_TIME_REFERENCE ? S_OK : E_INVALIDARG;
}

LONG STDMETHODCALLTYPE AudioDmo::ParameterCount() { return ParamCount(); }

STDMETHODIMP AudioDmo::GetParameterInfo(LONG index, ParameterInfo* info) {
    if (!info) return E_POINTER;
    if (index < 0 || index >= ParamCount()) return E_INVALIDARG;
    *info = dmoSetup.parameters[index];
    return S_OK;
}

STDMETHODIMP AudioDmo::GetParameter(LONG index, float* value) {
    if (!value) return E_POINTER;
    if (index < 0 || index >= ParamCount()) return E_INVALIDARG;
    *value = Value(index);
    return S_OK;
}

STDMETHODIMP AudioDmo::SetParameter(LONG index, float value) {
    if (index < 0 || index >= ParamCount()) return E_INVALIDARG;
    SetValue(index, value);
    return S_OK;
}

// ---- Pages and persistence ------------------------------------------------

STDMETHODIMP AudioDmo::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = 0;
    // The caller owns this array and frees it with CoTaskMemFree. QueryInterface offers the
    // interface only when there are pages.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * dmoSetup.pages.size()));
    if (!pages->pElems) return E_OUTOFMEMORY;
    // cElems rises with each copy, so it ends as the number of pages written.
    for (const CLSID& page : dmoSetup.pages) pages->pElems[pages->cElems++] = page;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetClassID(CLSID* id) {
    if (!id) return E_POINTER;
    *id = dmoSetup.clsid;
    return S_OK;
}

STDMETHODIMP AudioDmo::IsDirty() { return dirty ? S_OK : S_FALSE; }

STDMETHODIMP AudioDmo::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    DWORD header[2] = {};
    ULONG got = 0;
    HRESULT hr = stream->Read(header, sizeof header, &got);
    if (FAILED(hr) || got != sizeof header) return E_FAIL;
    // The count must match exactly; a state with more or fewer parameters is refused rather than
    // loaded in part.
    if (header[0] != kStateMagic || header[1] != static_cast<DWORD>(ParamCount())) return E_FAIL;
    // The values are read in full before any is applied, so a short or failing stream leaves the
    // parameters untouched.
    std::vector<float> values(ParamCount());
    const ULONG bytes = static_cast<ULONG>(values.size() * sizeof(float));
    if (bytes && (FAILED(stream->Read(values.data(), bytes, &got)) || got != bytes)) return E_FAIL;
    // SetValue clamps what was stored to the present ranges. It may also raise dirty, which is why
    // that is cleared afterwards: a freshly loaded object matches its stream.
    for (int i = 0; i < ParamCount(); ++i) SetValue(i, values[i]);
    dirty = false;
    return S_OK;
}

STDMETHODIMP AudioDmo::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    // The whole record is built first and goes out in a single Write: the magic, the count, then
    // each float's bits as a DWORD, in the layout Load reads.
    std::vector<DWORD> record = {kStateMagic, static_cast<DWORD>(ParamCount())};
    for (int i = 0; i < ParamCount(); ++i) {
        const float value = Value(i);
        DWORD bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        record.push_back(bits);
    }
    const ULONG bytes = static_cast<ULONG>(record.size() * sizeof(DWORD));
    ULONG put = 0;
    const HRESULT hr = stream->Write(record.data(), bytes, &put);
    if (FAILED(hr)) return hr;
    if (put != bytes) return STG_E_MEDIUMFULL;
    // Reached only after all bytes were written, so a failed save leaves the object dirty.
    if (clearDirty) dirty = false;
    return S_OK;
}

STDMETHODIMP AudioDmo::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // The exact size of what Save writes: 8 bytes of header and 4 for each parameter, so 16 for
    // two.
    size->QuadPart = 8 + 4 * static_cast<ULONGLONG>(ParamCount());
    return S_OK;
}

// ---- Registration ---------------------------------------------------------

HRESULT RegisterDmoServer(const DmoServerDescription& server) {
    HRESULT hr = RegisterServerClass(*server.dmo, server.dmoName);
    if (FAILED(hr)) return hr;
    // One entry serves as both the input and the output type, since the effect takes and gives the
    // same format.
    DMO_PARTIAL_MEDIATYPE types[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT}};
    hr = DMORegister(server.dmoName, *server.dmo, DMOCATEGORY_AUDIO_EFFECT, 0, 1, types, 1, types);
    if (SUCCEEDED(hr) && server.page) hr = RegisterServerClass(*server.page, server.pageName);
    if (FAILED(hr)) UnregisterDmoServer(server);
    return hr;
}

HRESULT UnregisterDmoServer(const DmoServerDescription& server) {
    DMOUnregister(*server.dmo, DMOCATEGORY_AUDIO_EFFECT);
    // The platform's DMO registry may keep the DMO's own key (named without braces).
    const std::wstring id = GuidText(*server.dmo);
    // substr leaves out the first and last characters, the braces. The results of both deletions
    // are ignored, so a key that doesn't exist isn't an error.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"DirectShow\\MediaObjects\\" + id.substr(1, id.size() - 2)).c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"DirectShow\\MediaObjects\\" + id.substr(1, id.size() - 2)).c_str());
    const HRESULT dmo = UnregisterServerClass(*server.dmo);
    // The page is unregistered even when the DMO's class failed; the DMO's error is the one
    // returned first.
    const HRESULT page = server.page ? UnregisterServerClass(*server.page) : S_OK;
    return FAILED(dmo) ? dmo : page;
}

// ---- Audio types and parameter tables ------------------------------------

bool ReadDmoAudioFormat(const DMO_MEDIA_TYPE* type, DmoAudioFormat* format) {
    // The size test has to come before the block is read as a WAVEFORMATEX. The format's fields
    // are filled in along the way, so they are complete only when the result is true.
    if (!type || !format || type->majortype != MEDIATYPE_Audio || type->formattype != FORMAT_WaveFormatEx ||
        !type->pbFormat || type->cbFormat < sizeof(WAVEFORMATEX))
        return false;
    const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    WORD tag = wave->wFormatTag;
    format->extensible = tag == WAVE_FORMAT_EXTENSIBLE;
    if (format->extensible) {
        // The extensible structure is larger, so its SubFormat may be read only after this second
        // size test.
        if (type->cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) return false;
        const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(type->pbFormat)->SubFormat;
        // An extensible type is reduced to the plain tag of its subformat, so the checks below
        // serve both kinds. Any other subformat becomes 0 and is refused on the next line.
        tag = sub == MEDIASUBTYPE_PCM ? WAVE_FORMAT_PCM : sub == MEDIASUBTYPE_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT : 0;
    }
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) return false;
    format->pcm16 = tag == WAVE_FORMAT_PCM;
    // The media type's subtype and the tag in its format block must tell the same story.
    if (type->subtype != (format->pcm16 ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT)) return false;
    if (wave->wBitsPerSample != (format->pcm16 ? 16 : 32) || wave->nSamplesPerSec != 44100) return false;
    if (wave->nChannels != 1 && wave->nChannels != 2) return false;
    // Frames must be packed without padding: 16-bit stereo needs 2 * 16 / 8 = 4 bytes, float
    // stereo 8.
    if (wave->nBlockAlign != wave->nChannels * wave->wBitsPerSample / 8) return false;
    format->channels = wave->nChannels;
    return true;
}

STDMETHODIMP MediaParamTable::GetParamCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = paramCount;
    return S_OK;
}

STDMETHODIMP MediaParamTable::GetParamInfo(DWORD index, MP_PARAMINFO* info) {
    if (!info) return E_POINTER;
    if (index >= paramCount) return E_INVALIDARG;
    const MediaParamDef& def = paramDefs[index];
    *info = {};
    info->mpType = def.type;
    info->mopCaps = MP_CAPS_CURVE_JUMP;
    info->mpdMinValue = def.minimum;
    info->mpdMaxValue = def.maximum;
    info->mpdNeutralValue = def.neutral;
    // lstrcpynW copies at most 31 characters and always adds the zero, so a longer label is cut to
    // fit. The unit begins just past the name's own zero: for "Gain", 4 + 1 characters in.
    lstrcpynW(info->szLabel, def.text, 32);
    lstrcpynW(info->szUnitText, def.text + lstrlenW(def.text) + 1, 32);
    return S_OK;
}

STDMETHODIMP MediaParamTable::GetParamText(DWORD index, WCHAR** text) {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (index >= paramCount) return E_INVALIDARG;
    const MediaParamDef& def = paramDefs[index];
    *text = static_cast<WCHAR*>(CoTaskMemAlloc(def.textChars * sizeof(WCHAR)));
    if (!*text) return E_OUTOFMEMORY;
    // Copied by length, since a string copy would stop at the zero after the name. The caller
    // frees the block with CoTaskMemFree.
    std::memcpy(*text, def.text, def.textChars * sizeof(WCHAR));
    return S_OK;
}

STDMETHODIMP MediaParamTable::GetNumTimeFormats(DWORD* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

STDMETHODIMP MediaParamTable::GetSupportedTimeFormat(DWORD index, GUID* format) {
    if (!format) return E_POINTER;
    if (index != 0) return E_INVALIDARG;
    *format = GUID_TIME_REFERENCE;
    return S_OK;
}

STDMETHODIMP MediaParamTable::GetCurrentTimeFormat(GUID* format, MP_TIMEDATA* data) {
    if (!format || !data) return E_POINTER;
    *format = GUID_TIME_REFERENCE;
    *data = 0;
    return S_OK;
}

float MediaParamTable::InRange(DWORD index, float value) const {
    const MediaParamDef& def = paramDefs[index];
    // Written as a negation because every comparison with NaN is false: NaN lands on the minimum,
    // where value < minimum would let it through.
    if (!(value >= def.minimum)) value = def.minimum;  // NaN too
    if (value > def.maximum) value = def.maximum;
    // std::round takes halves away from zero, so 2.5 becomes 3 for a parameter that isn't a float
    // one.
    return def.type == MPT_FLOAT ? value : std::round(value);
}

}  // namespace plugkit
