// test_dmos.dll: the test DirectX Media Objects, one configurable object
// written on the published DMO interfaces, and the probe that records what
// they saw.
#define TEST_DMOS_DLL
#include "tests/plugins/test_dmos.h"

#include "plugins/kit/dmo.h"
#include "plugins/kit/plugin_kit.h"
#include "tests/support/float_unit.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

using namespace testdmos;

namespace {

// The one record the whole DLL shares: every object writes to it and tests read and set it through
// the pointer TestDmoState returns. The level lives here too, so all objects of the DLL see the
// same one.
TestDmoProbe seen;

// Clears the counts, the recorded blocks and the failure settings together. With failAt back at 0
// no call fails until a test names one. An object alive across a reset is still counted in
// destroyed, though its created count is gone.
void ResetState() {
    ZeroMemory(&seen, sizeof seen);
    // Zero would be a valid level, so the neutral 1.0 that GetParameterInfo reports has to be put
    // back by hand.
    seen.level = 1.0f;
}

// Runs ResetState when the DLL is loaded, so the level is 1.0 even if no test has called
// TestDmoReset.
struct ProbeInit {
    ProbeInit() { ResetState(); }
} probeInit;

// The hostile DMO's failure, when this is the call and the count it names.
void MaybeFail(bool hostile, TestDmoCall call) {
    // Counts for every variant, not just the hostile one, and before any failure, so the failing
    // call is included. The first call gives n = 1, which is why a failAt of 0 never matches.
    const LONG n = ++seen.calls[call];
    // With failCall = DmoCallProcess and failAt = 3, the first two Process calls pass and the
    // third fails; the fourth would pass again, since the count must match exactly.
    if (!hostile || seen.failCall != call || seen.failAt != n) return;
    // Has to come before the fault, because control does not return here afterwards.
    ++seen.failures;
    if (seen.failKind == 1) RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    *static_cast<volatile int*>(nullptr) = 1;
}

// What a block brought, and the float modes it was given in.
void Record(const BYTE* data, DWORD bytes, bool pcm16) {
    const DWORD sample = pcm16 ? 2 : 4;
    LONG n = 0;
    // Stops at 16 values or at the last whole sample, whichever comes first: 10 bytes of float
    // give 2 values, and the 2 bytes left over are not read.
    for (; n < 16 && static_cast<DWORD>(n + 1) * sample <= bytes; ++n) {
        if (pcm16) {
            int16_t v = 0;
            // Copied bytewise because the block need not be aligned for its sample type.
            std::memcpy(&v, data + n * sample, sample);
            seen.lastValues[n] = v;
        } else {
            std::memcpy(&seen.lastValues[n], data + n * sample, sample);
        }
    }
    // Entries from this count on still hold values of earlier blocks, so a reader must not look
    // past it.
    seen.lastValueCount = n;
    seen.lastMxcsr = floatunit::SseControl();
    seen.lastX87 = floatunit::X87Control();
}

// What sets one test object apart from another. The defaults describe an in-place object that
// takes every format the kit can read; each factory function below changes only the fields it
// needs.
struct Variant {
    bool inPlace = true;
    bool pcmOnly = false;
    bool monoInOnly = false;
    bool monoOnly = false;
    bool extensibleOnly = false;
    bool refuseAll = false;
    bool keepsBuffer = false;
    int latencyFrames = 0;
    bool hostile = false;  // also the one with a page and settings
    // Parameters: none, saved with its settings, not saved, or a fault in GetParamInfo.
    enum class Params { None, Saved, NotSaved, Fault } params = Params::None;
};

// The parameters of the variants that have them.
#define PARAM_TEXT(t) t, sizeof(t) / sizeof(wchar_t)
// The texts hold embedded nulls, so their length is passed along rather than measured:
// L"Gain\0times\0" counts 12 characters, its closing null included. The order is fixed, since
// ApplyParams reads the gain at index 0 and the inversion at index 3, and saved records store the
// values in this order.
const plugkit::MediaParamDef kParams[] = {
    {PARAM_TEXT(L"Gain\0times\0"), MPT_FLOAT, 0.0f, 4.0f, 1.0f},
    {PARAM_TEXT(L"Steps\0\0"), MPT_INT, 0.0f, 10.0f, 5.0f},
    {PARAM_TEXT(L"Mode\0\0Soft\0Hard\0Off\0"), MPT_ENUM, 0.0f, 2.0f, 0.0f},
    {PARAM_TEXT(L"Invert\0\0No\0Yes\0"), MPT_BOOL, 0.0f, 1.0f, 0.0f},
};
#undef PARAM_TEXT
constexpr DWORD kParamCount = sizeof kParams / sizeof kParams[0];

// The type's format, or false when it is none the variants take at all.
using Format = plugkit::DmoAudioFormat;

// One object plays all variants, and its Variant decides which interfaces it admits to and which
// types it takes. Audio goes either through Process, which works on the caller's block, or through
// ProcessInput, which queues output frames in held, and ProcessOutput, which hands them on. The
// input type must be set before the output type, and both before buffers are accepted.
class TestDmo final : public IMediaObject,
                      public IMediaObjectInPlace,
                      public ISpecifyPropertyPages,
                      public IPersistStream,
                      public plugkit::IPlugKitParameters,
                      public plugkit::MediaParamTable,
                      public IMediaParams {
public:
    explicit TestDmo(Variant v) : MediaParamTable(kParams, kParamCount), variant(v) {
        for (DWORD i = 0; i < kParamCount; ++i) values[i] = kParams[i].neutral;
        // Comes before both counts below: an object that fails here is never destroyed by the
        // destructor, so counting it as created would leave the totals unbalanced.
        MaybeFail(variant.hostile, DmoCallCreate);
        ++seen.created;
        plugkit::ObjectCreated();
        // Room for 65536 bytes, or 8192 stereo float frames, so that queues up to that size do not
        // allocate while audio is running. Clearing the vector later keeps this room.
        held.reserve(1 << 16);
    }
    ~TestDmo() {
        ReleaseHeld();
        // The reference taken in ProcessInput is given back here at the latest, which brings the
        // probe's liveBuffers down again.
        if (kept) {
            kept->Release();
            --seen.liveBuffers;
        }
        // Frees the format blocks that MoCopyMediaType allocated. A type that was never set is all
        // zero and has nothing to free.
        MoFreeMediaType(&inputType);
        MoFreeMediaType(&outputType);
        ++seen.destroyed;
        plugkit::ObjectDestroyed();
    }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only the question for the in-place interface is counted and can fail. It counts even
        // when the variant then answers E_NOINTERFACE.
        if (iid == IID_IMediaObjectInPlace) MaybeFail(variant.hostile, DmoCallQueryInterface);
        // IUnknown must give the same pointer however it is asked for, so it shares the
        // IMediaObject branch. The casts matter in each branch, as every base has its own address
        // within the object.
        if (iid == IID_IUnknown || iid == IID_IMediaObject)
            *out = static_cast<IMediaObject*>(this);
        else if (iid == IID_IMediaObjectInPlace && variant.inPlace)
            *out = static_cast<IMediaObjectInPlace*>(this);
        else if (iid == IID_ISpecifyPropertyPages && variant.hostile)
            *out = static_cast<ISpecifyPropertyPages*>(this);
        else if ((iid == IID_IPersistStream || iid == IID_IPersist) && (variant.hostile || HasParams()))
            *out = static_cast<IPersistStream*>(this);
        else if (iid == IID_IMediaParamInfo && HasParams())
            *out = static_cast<IMediaParamInfo*>(this);
        else if (iid == IID_IMediaParams && HasParams())
            *out = static_cast<IMediaParams*>(this);
        else if (iid == plugkit::IID_IPlugKitParameters && variant.hostile)
            *out = static_cast<plugkit::IPlugKitParameters*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refCount; }
    STDMETHODIMP_(ULONG) Release() override {
        // The new count is kept in a local because the object may be gone by the time it is
        // returned.
        const LONG left = --refCount;
        if (left == 0) {
            // Fails before the delete, so a failure here leaves the object undestroyed and
            // destroyed uncounted.
            MaybeFail(variant.hostile, DmoCallRelease);
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IMediaObject
    STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override {
        if (!inputs || !outputs) return E_POINTER;
        *inputs = *outputs = 1;
        return S_OK;
    }
    STDMETHODIMP GetInputStreamInfo(DWORD stream, DWORD* flags) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!flags) return E_POINTER;
        *flags = 0;  // no constraints of its own
        return S_OK;
    }
    STDMETHODIMP GetOutputStreamInfo(DWORD stream, DWORD* flags) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!flags) return E_POINTER;
        *flags = 0;
        return S_OK;
    }
    // Offers no preferred types: a caller has to propose its own through SetInputType or
    // SetOutputType.
    STDMETHODIMP GetInputType(DWORD stream, DWORD, DMO_MEDIA_TYPE*) override {
        return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;
    }
    STDMETHODIMP GetOutputType(DWORD stream, DWORD, DMO_MEDIA_TYPE*) override {
        return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : DMO_E_NO_MORE_ITEMS;
    }
    STDMETHODIMP SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        MaybeFail(variant.hostile, DmoCallSetInputType);
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        // Clearing is handled before the type is looked at, because the caller may pass none with
        // this flag.
        if (flags & DMO_SET_TYPEF_CLEAR) {
            MoFreeMediaType(&inputType);
            haveInput = false;
            return S_OK;
        }
        Format f;
        if (!plugkit::ReadDmoAudioFormat(type, &f) || !TakesInput(f)) return DMO_E_TYPE_NOT_ACCEPTED;
        // A test answers like a real set but changes neither the object nor the recorded types; it
        // still counts as a call.
        if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
        // The old format block is freed first, since the copy overwrites the pointer to it.
        MoFreeMediaType(&inputType);
        MoCopyMediaType(&inputType, type);
        in = f;
        haveInput = true;
        seen.inputSubtype = type->subtype;
        ZeroMemory(&seen.inputFormat, sizeof seen.inputFormat);
        // Takes no more than the probe can hold. A shorter format leaves the zeros from the line
        // above in the remaining fields, while inputFormatSize keeps the size the caller really
        // gave.
        CopyMemory(&seen.inputFormat, type->pbFormat, std::min<DWORD>(type->cbFormat, sizeof seen.inputFormat));
        seen.inputFormatSize = static_cast<LONG>(type->cbFormat);
        return S_OK;
    }
    STDMETHODIMP SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override {
        MaybeFail(variant.hostile, DmoCallSetOutputType);
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (flags & DMO_SET_TYPEF_CLEAR) {
            MoFreeMediaType(&outputType);
            haveOutput = false;
            return S_OK;
        }
        Format f;
        // TakesOutput compares the proposal with the input format, so there has to be one before
        // an output type can be judged.
        if (!haveInput) return DMO_E_TYPE_NOT_SET;
        if (!plugkit::ReadDmoAudioFormat(type, &f) || !TakesOutput(f)) return DMO_E_TYPE_NOT_ACCEPTED;
        if (flags & DMO_SET_TYPEF_TEST_ONLY) return S_OK;
        MoFreeMediaType(&outputType);
        MoCopyMediaType(&outputType, type);
        out = f;
        haveOutput = true;
        seen.outputSubtype = type->subtype;
        ZeroMemory(&seen.outputFormat, sizeof seen.outputFormat);
        CopyMemory(&seen.outputFormat, type->pbFormat, std::min<DWORD>(type->cbFormat, sizeof seen.outputFormat));
        return S_OK;
    }
    STDMETHODIMP GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!haveInput) return DMO_E_TYPE_NOT_SET;
        // Hands out a copy with its own format block, which the caller must free.
        return type ? MoCopyMediaType(type, &inputType) : E_POINTER;
    }
    STDMETHODIMP GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!haveOutput) return DMO_E_TYPE_NOT_SET;
        return type ? MoCopyMediaType(type, &outputType) : E_POINTER;
    }
    // Asks for buffers of at least one frame, such as 4 bytes for 16-bit stereo, with no lookahead
    // and no alignment demand.
    STDMETHODIMP GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!haveInput) return DMO_E_TYPE_NOT_SET;
        if (!size || !lookahead || !alignment) return E_POINTER;
        *size = InBytesPerFrame();
        *lookahead = 0;
        *alignment = 1;
        return S_OK;
    }
    STDMETHODIMP GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!haveOutput) return DMO_E_TYPE_NOT_SET;
        if (!size || !alignment) return E_POINTER;
        *size = OutBytesPerFrame();
        *alignment = 1;
        return S_OK;
    }
    STDMETHODIMP GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) override {
        MaybeFail(variant.hostile, DmoCallGetInputMaxLatency);
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!latency) return E_POINTER;
        // A variant without latency says that it does not implement the call rather than reporting
        // zero. Otherwise frames become units of 100 ns at 44100 Hz: 100 frames give 1000000000 /
        // 44100 = 22675, rounded down. The widening cast comes first so the product is formed in
        // 64 bits.
        if (!variant.latencyFrames) return E_NOTIMPL;
        *latency = static_cast<REFERENCE_TIME>(variant.latencyFrames) * 10000000 / 44100;
        return S_OK;
    }
    STDMETHODIMP SetInputMaxLatency(DWORD, REFERENCE_TIME) override { return E_NOTIMPL; }
    STDMETHODIMP Flush() override {
        ReleaseHeld();
        return S_OK;
    }
    STDMETHODIMP Discontinuity(DWORD stream) override {
        MaybeFail(variant.hostile, DmoCallDiscontinuity);
        return stream != 0 ? DMO_E_INVALIDSTREAMINDEX : S_OK;
    }
    STDMETHODIMP AllocateStreamingResources() override {
        MaybeFail(variant.hostile, DmoCallAllocateStreamingResources);
        return haveInput && haveOutput ? S_OK : DMO_E_TYPE_NOT_SET;
    }
    STDMETHODIMP FreeStreamingResources() override {
        MaybeFail(variant.hostile, DmoCallFreeStreamingResources);
        ReleaseHeld();
        return S_OK;
    }
    STDMETHODIMP GetInputStatus(DWORD stream, DWORD* flags) override {
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!flags) return E_POINTER;
        *flags = Accepting() ? DMO_INPUT_STATUSF_ACCEPT_DATA : 0;
        return S_OK;
    }
    STDMETHODIMP ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                              REFERENCE_TIME) override {
        MaybeFail(variant.hostile, DmoCallProcessInput);
        if (stream != 0) return DMO_E_INVALIDSTREAMINDEX;
        if (!buffer) return E_POINTER;
        if (!haveInput || !haveOutput) return DMO_E_TYPE_NOT_SET;
        // Refused input is counted and left unread, so the caller can offer the same buffer again
        // once it has drained the output.
        if (!Accepting()) {
            ++seen.notAccepted;
            return DMO_E_NOTACCEPTING;
        }
        BYTE* data = nullptr;
        DWORD length = 0;
        if (FAILED(buffer->GetBufferAndLength(&data, &length))) return E_FAIL;
        seen.lastInputBytes = static_cast<LONG>(length);
        Record(data, length, in.pcm16);
        seen.lastInputTime = time;
        seen.lastInputFlags = flags;
        // The frames as output frames (mono in, stereo out: the channel to both).
        const DWORD frames = length / InBytesPerFrame();
        // New frames go behind those not yet given, so order is kept. Only whole input frames are
        // taken; a partial one at the end is dropped.
        const size_t start = held.size();
        held.resize(start + frames * OutBytesPerFrame());
        const DWORD sample = in.pcm16 ? 2 : 4;
        // Sample by sample, because the channel counts may differ. For 16-bit mono to stereo,
        // frame 3 is read at byte 6 and written at bytes 12 and 14 after start.
        for (DWORD f = 0; f < frames; ++f)
            for (int c = 0; c < out.channels; ++c)
                std::memcpy(&held[start + (f * out.channels + c) * sample],
                            data + (f * in.channels + (in.channels == 2 ? c : 0)) * sample, sample);
        framesIn += frames;
        // The former buffer is released first, so an object never holds more than one. The
        // caller's own reference keeps the buffer alive even if the same one arrives twice.
        if (variant.keepsBuffer) {
            if (kept) {
                kept->Release();
                --seen.liveBuffers;
            }
            buffer->AddRef();
            ++seen.liveBuffers;
            kept = buffer;
        }
        return S_OK;
    }
    STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override {
        MaybeFail(variant.hostile, DmoCallProcessOutput);
        if (!buffers || !status || count != 1) return E_POINTER;
        *status = 0;
        buffers[0].dwStatus = 0;
        IMediaBuffer* const target = buffers[0].pBuffer;
        const DWORD frameBytes = OutBytesPerFrame();
        // Frames it may give: all held beyond the latency it keeps back.
        long long ready = static_cast<long long>(framesIn) - variant.latencyFrames - framesOut;
        const long long heldFrames = static_cast<long long>((held.size() - readAt) / frameBytes);
        // With a latency of 100, a first block of 256 frames makes 256 - 100 - 0 = 156 ready, and
        // a second one 512 - 100 - 156 = 256. The cap is needed because ReleaseHeld empties the
        // queue without touching the two counters, and the copy below must not read past what is
        // held.
        ready = std::min(ready, heldFrames);
        // Without a target nothing is consumed, and the frames wait for a later call.
        if (ready <= 0 || !target) return S_FALSE;
        BYTE* data = nullptr;
        DWORD length = 0;
        DWORD maxLength = 0;
        target->GetBufferAndLength(&data, &length);
        target->GetMaxLength(&maxLength);
        seen.lastMaxLength = static_cast<LONG>(maxLength);
        // Output is appended after what the buffer already contains, so only the space behind its
        // current length counts.
        const DWORD room = (maxLength - length) / frameBytes;
        const DWORD frames = static_cast<DWORD>(std::min<long long>(ready, room));
        std::memcpy(data + length, held.data() + readAt, frames * frameBytes);
        target->SetLength(length + frames * frameBytes);
        readAt += frames * frameBytes;
        framesOut += frames;
        // Tells the caller to call again: frames are ready that did not fit. Those held back for
        // latency do not set it.
        if (frames < ready) buffers[0].dwStatus |= DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE;
        // Bytes already read stay at the front of the queue until all of it has been given; the
        // two are then reset together.
        if (readAt == held.size()) {
            held.clear();
            readAt = 0;
        }
        return frames ? S_OK : S_FALSE;
    }
    STDMETHODIMP Lock(LONG) override { return S_OK; }

    // IMediaObjectInPlace
    STDMETHODIMP Process(ULONG size, BYTE* data, REFERENCE_TIME time, DWORD flags) override {
        MaybeFail(variant.hostile, DmoCallProcess);
        // MaybeFail has just counted this call, so n is 1 for the first one and n - 1 is its place
        // in the array. From the 65th call on only lastProcessTime is updated.
        const LONG n = seen.calls[DmoCallProcess];
        if (n >= 1 && n <= 64) seen.processTimes[n - 1] = time;
        seen.lastProcessBytes = static_cast<LONG>(size);
        seen.lastProcessTime = time;
        seen.lastProcessFlags = flags;
        // A null block is an error only if it claims to have bytes; an empty one succeeds and is
        // not recorded.
        if (!data && size) return E_POINTER;
        if (data) Record(data, size, in.pcm16);
        // Comes after Record, so the probe shows the samples as they arrived and not with the gain
        // applied.
        if (HasParams()) ApplyParams(data, size);
        return S_OK;
    }
    STDMETHODIMP Clone(IMediaObjectInPlace**) override { return E_NOTIMPL; }
    STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override {
        MaybeFail(variant.hostile, DmoCallGetLatency);
        if (!latency) return E_POINTER;
        if (variant.hostile) return E_NOTIMPL;
        *latency = 0;
        return S_OK;
    }

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override {
        MaybeFail(variant.hostile, DmoCallGetPages);
        if (!pages) return E_POINTER;
        pages->cElems = 1;
        // Allocated with CoTaskMemAlloc because by COM's rules the caller frees the array with
        // CoTaskMemFree.
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
        if (!pages->pElems) return E_OUTOFMEMORY;
        pages->pElems[0] = CLSID_DmoPage;
        return S_OK;
    }

    // IPersistStream: "TDMO" and the level; a variant with parameters "TPRM"
    // and them (or a version only).
    STDMETHODIMP GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = CLSID_Hostile;
        return S_OK;
    }
    // S_OK means changed since the last save, so a caller that asks is told each time that there
    // is something to save.
    STDMETHODIMP IsDirty() override { return S_OK; }
    STDMETHODIMP Load(IStream* stream) override {
        // Variants with parameters branch off before the count, so their loads do not show in the
        // probe's calls; Save does the same.
        if (HasParams()) return LoadParams(stream);
        MaybeFail(variant.hostile, DmoCallLoad);
        char record[8] = {};
        ULONG got = 0;
        // Only a full 8-byte record with the right tag is accepted. On any failure the level keeps
        // its former value.
        if (!stream || stream->Read(record, sizeof record, &got) != S_OK || got != sizeof record ||
            std::memcmp(record, "TDMO", 4) != 0)
            return E_FAIL;
        float value = 0;
        std::memcpy(&value, record + 4, sizeof value);
        seen.level = value;
        seen.loadedBytes = static_cast<LONG>(got);
        return S_OK;
    }
    STDMETHODIMP Save(IStream* stream, BOOL) override {
        if (HasParams()) return SaveParams(stream);
        MaybeFail(variant.hostile, DmoCallSave);
        if (!stream) return E_POINTER;
        char record[8] = {'T', 'D', 'M', 'O'};
        const float value = seen.level;
        std::memcpy(record + 4, &value, sizeof value);
        return stream->Write(record, sizeof record, nullptr);
    }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
        MaybeFail(variant.hostile, DmoCallGetSizeMax);
        if (!size) return E_POINTER;
        // An upper bound, as the interface asks: 20 bytes with parameters, although the variant
        // that does not save them writes only 8.
        size->QuadPart = HasParams() ? kParamRecord : 8;
        return S_OK;
    }

    // IMediaParamInfo: the kit's table of kParams; the faulting variant faults first.
    STDMETHODIMP GetParamInfo(DWORD index, MP_PARAMINFO* info) override {
        if (variant.params == Variant::Params::Fault) *static_cast<volatile int*>(nullptr) = 1;
        return MediaParamTable::GetParamInfo(index, info);
    }

    // IMediaParams: values jump; no envelopes.
    STDMETHODIMP GetParam(DWORD index, MP_DATA* value) override {
        if (!value) return E_POINTER;
        if (index >= kParamCount) return E_INVALIDARG;
        *value = values[index];
        return S_OK;
    }
    STDMETHODIMP SetParam(DWORD index, MP_DATA value) override {
        if (index >= kParamCount) return E_INVALIDARG;
        const plugkit::MediaParamDef& def = kParams[index];
        // A value out of range is refused, not clamped: a gain of 5 fails and the old one stays.
        // Written as a negated test so that NaN, which fails both comparisons, is refused as well.
        if (!(value >= def.minimum && value <= def.maximum)) return E_INVALIDARG;
        values[index] = InRange(index, value);
        return S_OK;
    }
    STDMETHODIMP AddEnvelope(DWORD, DWORD, MP_ENVELOPE_SEGMENT*) override { return E_NOTIMPL; }
    STDMETHODIMP FlushEnvelope(DWORD, REFERENCE_TIME, REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP SetTimeFormat(GUID format, MP_TIMEDATA) override {
        return format == GUID_TIME_REFERENCE ? S_OK : E_INVALIDARG;
    }

    // IPlugKitParameters: the level the page shows.
    LONG STDMETHODCALLTYPE ParameterCount() override { return 1; }
    STDMETHODIMP GetParameterInfo(LONG index, plugkit::ParameterInfo* info) override {
        if (index != 0 || !info) return E_INVALIDARG;
        *info = {L"Level", 0.0f, 2.0f, 1.0f};
        return S_OK;
    }
    STDMETHODIMP GetParameter(LONG index, float* value) override {
        if (index != 0 || !value) return E_INVALIDARG;
        *value = seen.level;
        return S_OK;
    }
    STDMETHODIMP SetParameter(LONG index, float value) override {
        if (index != 0) return E_INVALIDARG;
        seen.level = value;
        return S_OK;
    }

private:
    // The tag and one float for each parameter: 4 + 4 * 4 = 20 bytes. Adding to kParams changes
    // the record's size, and older records then fail to load.
    static constexpr ULONG kParamRecord = 4 + 4 * kParamCount;
    bool HasParams() const { return variant.params != Variant::Params::None; }

    // The gain, negated when inverted, on the samples in place.
    void ApplyParams(BYTE* data, ULONG size) const {
        // Only gain and inversion reach the audio; the other two values are merely stored.
        // Rounding comes before the clamp: 20000 at gain 2 becomes 40000 and is held at 32767, and
        // -32768 inverted becomes 32768 and is held there too.
        const float gain = values[0] * (values[3] >= 0.5f ? -1.0f : 1.0f);
        if (out.pcm16) {
            auto* samples = reinterpret_cast<short*>(data);
            for (ULONG i = 0; i < size / 2; ++i)
                samples[i] = static_cast<short>(std::clamp(std::lround(samples[i] * gain), -32768L, 32767L));
        } else {
            auto* samples = reinterpret_cast<float*>(data);
            for (ULONG i = 0; i < size / 4; ++i) samples[i] *= gain;
        }
    }
    HRESULT SaveParams(IStream* stream) const {
        if (!stream) return E_POINTER;
        BYTE record[kParamRecord] = {'T', 'P', 'R', 'M'};
        if (variant.params == Variant::Params::NotSaved) {
            // The record is then the tag and the bytes 1, 0, 0, 0, the rest of the array having
            // been zeroed.
            record[4] = 1;  // a version, and no values
            return stream->Write(record, 8, nullptr);
        }
        std::memcpy(record + 4, values, sizeof values);
        return stream->Write(record, kParamRecord, nullptr);
    }
    HRESULT LoadParams(IStream* stream) {
        BYTE record[kParamRecord] = {};
        ULONG got = 0;
        // The tag is read by itself because the two kinds of record differ in length: asking for
        // all 20 bytes at once would come up short on the 8-byte one.
        if (!stream || FAILED(stream->Read(record, 4, &got)) || got != 4 || std::memcmp(record, "TPRM", 4) != 0)
            return E_FAIL;
        if (variant.params == Variant::Params::NotSaved) return S_OK;
        // The values are replaced only after all 16 bytes have arrived, so a truncated record
        // changes none of them.
        if (FAILED(stream->Read(record + 4, kParamRecord - 4, &got)) || got != kParamRecord - 4) return E_FAIL;
        std::memcpy(values, record + 4, sizeof values);
        return S_OK;
    }

    // Each restriction can only narrow the choice, so they combine: the variant that is both
    // PCM-only and mono-only takes nothing but 16-bit mono.
    bool TakesInput(const Format& f) const {
        if (variant.refuseAll) return false;
        if (variant.pcmOnly && !f.pcm16) return false;
        if ((variant.monoInOnly || variant.monoOnly) && f.channels != 1) return false;
        if (variant.extensibleOnly && !f.extensible) return false;
        return true;
    }
    bool TakesOutput(const Format& f) const {
        if (variant.refuseAll) return false;
        // Sample type and form must equal the input's, as samples are copied without conversion.
        if (f.pcm16 != in.pcm16 || f.extensible != in.extensible) return false;
        // Only the mono-in variant changes the channel count.
        if (variant.monoOnly && f.channels != 1) return false;
        return variant.monoInOnly ? true : f.channels == in.channels;
    }
    DWORD InBytesPerFrame() const { return static_cast<DWORD>(in.channels * (in.pcm16 ? 2 : 4)); }
    DWORD OutBytesPerFrame() const { return static_cast<DWORD>(out.channels * (out.pcm16 ? 2 : 4)); }
    // Takes no input while it holds output of an earlier one beyond its latency.
    bool Accepting() const {
        // Without latency all earlier output has to be fetched before new input is taken. With 100
        // frames of latency, 256 in and 156 out leave 100 pending, which is just allowed;
        // otherwise the frames kept back would block input for good.
        const long long pending = static_cast<long long>(framesIn) - framesOut;
        return pending <= variant.latencyFrames;
    }
    void ReleaseHeld() {
        held.clear();
        readAt = 0;
    }

    Variant variant;
    std::atomic<LONG> refCount{1};
    DMO_MEDIA_TYPE inputType = {};
    DMO_MEDIA_TYPE outputType = {};
    bool haveInput = false;
    bool haveOutput = false;
    // These hold meaningful formats only while haveInput and haveOutput are set.
    Format in;
    Format out;
    std::vector<BYTE> held;  // output frames not given yet, from readAt
    size_t readAt = 0;
    // Totals over the object's life; their difference is what Accepting and ProcessOutput reckon
    // with.
    unsigned long long framesIn = 0;
    unsigned long long framesOut = 0;
    // An owned reference, or null; liveBuffers goes up and down with it.
    IMediaBuffer* kept = nullptr;
    float values[kParamCount] = {};
};

// The factory function is a template argument, so every variant gets a creation function of its
// own with the plain signature the class table stores.
template <Variant (*Make)()>
HRESULT CreateDmo(REFIID iid, void** out) {
    return plugkit::CreateObject<TestDmo>(iid, out, Make());
}

Variant InPlace() { return {}; }
Variant BuffersOnly() {
    Variant v;
    v.inPlace = false;
    return v;
}
Variant PcmOnly() {
    Variant v;
    v.pcmOnly = true;
    return v;
}
Variant MonoInOnly() {
    Variant v;
    v.monoInOnly = true;
    return v;
}
Variant MonoOnly() {
    Variant v;
    v.monoOnly = true;
    return v;
}
Variant PcmMonoOnly() {
    Variant v;
    v.monoOnly = true;
    v.pcmOnly = true;
    return v;
}
Variant ExtensibleOnly() {
    Variant v;
    v.extensibleOnly = true;
    return v;
}
Variant RefuseAll() {
    Variant v;
    v.refuseAll = true;
    return v;
}
Variant KeepsBuffer() {
    Variant v;
    v.inPlace = false;
    v.keepsBuffer = true;
    return v;
}
Variant Latency() {
    Variant v;
    v.inPlace = false;
    v.latencyFrames = kLatencyFrames;
    return v;
}
Variant Hostile() {
    Variant v;
    v.hostile = true;
    return v;
}
// Without the in-place interface a caller has to use buffers, which brings failures in
// ProcessInput and ProcessOutput within reach.
Variant HostileBuffers() {
    Variant v;
    v.hostile = true;
    v.inPlace = false;
    return v;
}

Variant Params() {
    Variant v;
    v.params = Variant::Params::Saved;
    return v;
}
Variant ParamsNotSaved() {
    Variant v;
    v.params = Variant::Params::NotSaved;
    return v;
}
// Counts as having parameters, so it hands out the parameter interfaces and saves its values in
// full; only GetParamInfo differs.
Variant ParamsFault() {
    Variant v;
    v.params = Variant::Params::Fault;
    return v;
}

class DmoPage final : public plugkit::ParameterPage {
public:
    DmoPage() : ParameterPage(L"Test DMO") {}
};

// Ties each class identifier to its creation function. A new variant needs an entry here, or
// DllGetClassObject has no way to make it.
const plugkit::ClassEntry kClasses[] = {
    {&CLSID_InPlace, &CreateDmo<InPlace>},
    {&CLSID_BuffersOnly, &CreateDmo<BuffersOnly>},
    {&CLSID_PcmOnly, &CreateDmo<PcmOnly>},
    {&CLSID_MonoInOnly, &CreateDmo<MonoInOnly>},
    {&CLSID_ExtensibleOnly, &CreateDmo<ExtensibleOnly>},
    {&CLSID_RefuseAll, &CreateDmo<RefuseAll>},
    {&CLSID_KeepsBuffer, &CreateDmo<KeepsBuffer>},
    {&CLSID_Latency, &CreateDmo<Latency>},
    {&CLSID_Hostile, &CreateDmo<Hostile>},
    {&CLSID_HostileBuffers, &CreateDmo<HostileBuffers>},
    {&CLSID_MonoOnly, &CreateDmo<MonoOnly>},
    {&CLSID_PcmMonoOnly, &CreateDmo<PcmMonoOnly>},
    {&CLSID_Params, &CreateDmo<Params>},
    {&CLSID_ParamsNotSaved, &CreateDmo<ParamsNotSaved>},
    {&CLSID_ParamsFault, &CreateDmo<ParamsFault>},
    {&CLSID_DmoPage, &plugkit::Create<DmoPage>},
};

}  // namespace

// Exported with C linkage so that GetProcAddress finds the plain name. The pointer is to the live
// record, not a copy, and is valid only while the DLL stays loaded.
extern "C" __declspec(dllexport) TestDmoProbe* TestDmoState() { return &seen; }
extern "C" __declspec(dllexport) void TestDmoReset() { ResetState(); }

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return plugkit::GetClassObject(kClasses, sizeof kClasses / sizeof kClasses[0], clsid, iid, out);
}
// The answer is the kit's, which is why the constructor and destructor of TestDmo report to
// ObjectCreated and ObjectDestroyed in pairs.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return plugkit::CanUnloadNow(); }
