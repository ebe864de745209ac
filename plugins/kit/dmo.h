// The kit's DirectX Media Object: an in-place float audio effect with one
// input and one output stream (IMediaObject and IMediaObjectInPlace), its
// parameters as IMediaParams (with envelopes in reference time) and as the
// kit's parameter block for the kit's property page, IPersistStream of them,
// and registration with DMORegister in the DMO audio-effect category. Written
// on the platform's published DMO interfaces.
#pragma once

#include "platform/locks.h"
#include "plugins/kit/plugin_kit.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace plugkit {

// The audio types the DMOs here take: 32-bit float or 16-bit PCM at 44100 Hz,
// mono or stereo, plain or extensible. False for any other type.
struct DmoAudioFormat {
    int channels = 0;
    bool pcm16 = false;
    bool extensible = false;
};
bool ReadDmoAudioFormat(const DMO_MEDIA_TYPE* type, DmoAudioFormat* format);

// One parameter of a DMO as IMediaParamInfo describes it.
struct MediaParamDef {
    const wchar_t* text;  // GetParamText's: name, unit, an enumerated one's values; each ended by a zero
    size_t textChars;     // with the zeros
    MP_TYPE type;
    float minimum;
    float maximum;
    float neutral;
};

// IMediaParamInfo over a table of parameters whose values jump, in the time
// format GUID_TIME_REFERENCE. A DMO derives from it, describes its table and
// answers IUnknown.
class MediaParamTable : public IMediaParamInfo {
public:
    MediaParamTable() = default;
    MediaParamTable(const MediaParamDef* defs, DWORD count) : paramDefs(defs), paramCount(count) {}
    STDMETHODIMP GetParamCount(DWORD* count) override;
    STDMETHODIMP GetParamInfo(DWORD index, MP_PARAMINFO* info) override;
    STDMETHODIMP GetParamText(DWORD index, WCHAR** text) override;
    STDMETHODIMP GetNumTimeFormats(DWORD* count) override;
    STDMETHODIMP GetSupportedTimeFormat(DWORD index, GUID* format) override;
    STDMETHODIMP GetCurrentTimeFormat(GUID* format, MP_TIMEDATA* data) override;

protected:
    void Describe(const MediaParamDef* defs, DWORD count) {
        paramDefs = defs;
        paramCount = count;
    }
    // The value in the parameter's range; a whole number unless it is a float one.
    float InRange(DWORD index, float value) const;

private:
    const MediaParamDef* paramDefs = nullptr;
    DWORD paramCount = 0;
};

struct DmoSetup {
    CLSID clsid = GUID_NULL;
    std::wstring name = L"Audio effect";
    std::vector<ParameterInfo> parameters;
    // ISpecifyPropertyPages is offered when there are pages.
    std::vector<CLSID> pages;
};

// Its parameters are float ones; IMediaParamInfo gives each name and unit
// from the kit's "Name (unit)".
class AudioDmo : public IMediaObject,
                 public IMediaObjectInPlace,
                 public MediaParamTable,
                 public IMediaParams,
                 public ISpecifyPropertyPages,
                 public IPersistStream,
                 public IPlugKitParameters {
public:
    explicit AudioDmo(DmoSetup setup);
    virtual ~AudioDmo();
    AudioDmo(const AudioDmo&) = delete;
    AudioDmo& operator=(const AudioDmo&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaObject
    STDMETHODIMP GetStreamCount(DWORD* inputs, DWORD* outputs) override;
    STDMETHODIMP GetInputStreamInfo(DWORD stream, DWORD* flags) override;
    STDMETHODIMP GetOutputStreamInfo(DWORD stream, DWORD* flags) override;
    STDMETHODIMP GetInputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) override;
    STDMETHODIMP GetOutputType(DWORD stream, DWORD index, DMO_MEDIA_TYPE* type) override;
    STDMETHODIMP SetInputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
    STDMETHODIMP SetOutputType(DWORD stream, const DMO_MEDIA_TYPE* type, DWORD flags) override;
    STDMETHODIMP GetInputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
    STDMETHODIMP GetOutputCurrentType(DWORD stream, DMO_MEDIA_TYPE* type) override;
    STDMETHODIMP GetInputSizeInfo(DWORD stream, DWORD* size, DWORD* lookahead, DWORD* alignment) override;
    STDMETHODIMP GetOutputSizeInfo(DWORD stream, DWORD* size, DWORD* alignment) override;
    STDMETHODIMP GetInputMaxLatency(DWORD stream, REFERENCE_TIME* latency) override;
    STDMETHODIMP SetInputMaxLatency(DWORD stream, REFERENCE_TIME latency) override;
    STDMETHODIMP Flush() override;
    STDMETHODIMP Discontinuity(DWORD stream) override;
    STDMETHODIMP AllocateStreamingResources() override;
    STDMETHODIMP FreeStreamingResources() override;
    STDMETHODIMP GetInputStatus(DWORD stream, DWORD* flags) override;
    STDMETHODIMP ProcessInput(DWORD stream, IMediaBuffer* buffer, DWORD flags, REFERENCE_TIME time,
                              REFERENCE_TIME length) override;
    STDMETHODIMP ProcessOutput(DWORD flags, DWORD count, DMO_OUTPUT_DATA_BUFFER* buffers, DWORD* status) override;
    STDMETHODIMP Lock(LONG lock) override;

    // IMediaObjectInPlace
    STDMETHODIMP Process(ULONG size, BYTE* data, REFERENCE_TIME time, DWORD flags) override;
    STDMETHODIMP Clone(IMediaObjectInPlace** out) override;
    STDMETHODIMP GetLatency(REFERENCE_TIME* latency) override;

    // IMediaParams: envelopes and values in reference time (GUID_TIME_REFERENCE).
    STDMETHODIMP AddEnvelope(DWORD index, DWORD count, MP_ENVELOPE_SEGMENT* segments) override;
    STDMETHODIMP FlushEnvelope(DWORD index, REFERENCE_TIME start, REFERENCE_TIME end) override;
    STDMETHODIMP GetParam(DWORD index, MP_DATA* value) override;
    STDMETHODIMP SetParam(DWORD index, MP_DATA value) override;
    STDMETHODIMP SetTimeFormat(GUID format, MP_TIMEDATA data) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IPersistStream: "PKIT", the count, the values (as the kit's filters).
    STDMETHODIMP GetClassID(CLSID* id) override;
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // IPlugKitParameters
    LONG STDMETHODCALLTYPE ParameterCount() override;
    STDMETHODIMP GetParameterInfo(LONG index, ParameterInfo* info) override;
    STDMETHODIMP GetParameter(LONG index, float* value) override;
    STDMETHODIMP SetParameter(LONG index, float value) override;

    // A parameter's value now, safe from any thread; set clamped to its range.
    float Value(int index) const;
    void SetValue(int index, float value);
    int ParamCount() const { return static_cast<int>(dmoSetup.parameters.size()); }
    // The input type's channels and rate (0 before a type is set).
    int Channels() const { return channels; }
    DWORD Rate() const { return rate; }

protected:
    // The per-block work: interleaved float frames, in place.
    virtual void ProcessFloats(float* data, LONG frames, int channels) = 0;
    // The stream starts again (Discontinuity, Flush, new streaming resources).
    virtual void ResetState() {}

private:
    bool Accepts(const DMO_MEDIA_TYPE* type, int* channelCount, DWORD* sampleRate) const;
    // Applies each parameter's envelope at the stream time.
    void FollowEnvelopes(REFERENCE_TIME time);
    void ReleaseHeld();

    DmoSetup dmoSetup;
    std::atomic<LONG> refCount{1};
    std::unique_ptr<std::atomic<float>[]> params;
    std::atomic<bool> dirty{false};
    // Types, the held input and the envelopes; never held across a call out.
    CriticalSection lock;
    DMO_MEDIA_TYPE inputType = {};
    DMO_MEDIA_TYPE outputType = {};
    bool haveInput = false;
    bool haveOutput = false;
    int channels = 0;
    DWORD rate = 0;
    IMediaBuffer* held = nullptr;  // the input not yet given out
    DWORD heldOffset = 0;
    REFERENCE_TIME heldTime = 0;
    bool heldTimed = false;
    std::vector<std::vector<MP_ENVELOPE_SEGMENT>> envelopes;  // per parameter
    std::vector<std::wstring> paramTexts;                      // IMediaParamInfo's, per parameter
    std::vector<MediaParamDef> paramDefs;
};

// What a DMO DLL serves and registers: its classes, the DMO and, when it has
// one, the DMO's page.
struct DmoServerDescription {
    const ClassEntry* classes;
    size_t classCount;
    const CLSID* dmo;
    const wchar_t* dmoName;
    const CLSID* page;  // null without a page
    const wchar_t* pageName;
};
// The class key (InprocServer32 = this module) and DMORegister in the audio
// effect category with 32-bit float audio in and out; the page's class key.
HRESULT RegisterDmoServer(const DmoServerDescription& server);
HRESULT UnregisterDmoServer(const DmoServerDescription& server);

}  // namespace plugkit

// The four exports of a DMO DLL described by a DmoServerDescription.
#define PLUGKIT_DMO_SERVER_EXPORTS(server) \
    PLUGKIT_EXPORTS(server, plugkit::RegisterDmoServer, plugkit::UnregisterDmoServer)
