// The in-place float transform filter, its parameter block and persistence.
#include "plugins/kit/plugin_kit.h"
#include "plugins/kit/enumerators.h"

#include <algorithm>
#include <cstring>

namespace plugkit {

namespace {

// Carries samples through a chain of virtual steps: an input pin calls ReceiveOn, which lets
// Process change the block in place and hands it to DeliverProcessed, then Deliver, then the
// connected input downstream. State changes and graph data are guarded by lock, while receiveLock
// is held for a whole block, so Stop can wait for the streaming thread. Parameters live in an
// array of atomics that the audio path can read without a lock. SetParam clamps and stores each
// change, whether it comes from a page, a host or LoadState. A process-wide list of filters lets
// their reference counts be summed on demand.
const DWORD kStateMagic = 0x54494B50;  // "PKIT"

// A stream may report success and still give fewer bytes, so the count decides: 4 asked and 2 read
// gives E_FAIL.
HRESULT ReadExact(IStream* stream, void* data, ULONG size) {
    ULONG got = 0;
    HRESULT hr = stream->Read(data, size, &got);
    if (FAILED(hr)) return hr;
    return got == size ? S_OK : E_FAIL;
}

// As with reading, a short write that reports success is turned into a failure, so SaveState stops
// there.
HRESULT WriteExact(IStream* stream, const void* data, ULONG size) {
    ULONG put = 0;
    HRESULT hr = stream->Write(data, size, &put);
    if (FAILED(hr)) return hr;
    return put == size ? S_OK : STG_E_MEDIUMFULL;
}

float Clamp(const ParameterInfo& info, float v) {
    // The test is negated on purpose: with v < minimum, NaN would fail both comparisons and pass
    // through unchanged. For a range of 0 to 1, 1.5 becomes 1 and -3 becomes 0.
    if (!(v >= info.minimum)) v = info.minimum;  // NaN lands on the minimum
    if (v > info.maximum) v = info.maximum;
    return v;
}

// The live filters. OutstandingReferences sums their counts when it is asked,
// so that AddRef and Release touch only the filter's own count: filters on
// audio threads of their own then share no memory per block.
struct LiveFilters {
    // Held while filters is changed or walked.
    CriticalSection lock;
    // Plain pointers without references. The constructor adds an entry and the destructor removes
    // it, so a filter in its destructor waits here until a running sum is done with it.
    std::vector<const AudioFilter*> filters;
};

// Built on first use, so it exists however early in the process a filter is created.
LiveFilters& Live() {
    static LiveFilters live;
    return live;
}

}  // namespace

// The counts can move while they are summed, since AddRef and Release don't take this lock; the
// result is a snapshot.
LONG LiveFilterReferences() {
    LiveFilters& live = Live();
    ScopedLock hold(&live.lock);
    LONG sum = 0;
    for (const AudioFilter* f : live.filters) sum += f->References();
    return sum;
}

// Only turns options on: a setup that asks for persistence without having parameters keeps it.
FilterSetup Defaults(FilterSetup setup) {
    if (!setup.pages.empty()) setup.offerPages = true;
    if (!setup.parameters.empty()) setup.persistence = true;
    return setup;
}

AudioFilter::AudioFilter(FilterSetup given) : filterSetup(std::move(given)) {
    ObjectCreated();
    {
        // From here on another thread may call References() on this object, though the parameters
        // and pins below are not built yet.
        ScopedLock hold(&Live().lock);
        Live().filters.push_back(this);
    }
    size_t n = filterSetup.parameters.size();
    // At least one element is allocated, so the pointer is valid for a filter without parameters
    // too.
    params.reset(new std::atomic<float>[n ? n : 1]);
    // Stored directly and not through SetParam, so dirty stays untouched and OnParameterChanged
    // isn't called. No clamping happens here: initial must lie in the parameter's range already.
    for (size_t i = 0; i < n; ++i) params[i] = filterSetup.parameters[i].initial;
    for (int i = 0; i < filterSetup.inputPins; ++i) {
        // A single input is named "In"; two are named "In1" and "In2". FindPin compares against
        // these names, so they also serve as the pin ids.
        std::wstring name = filterSetup.inputPins == 1 ? L"In" : L"In" + std::to_wstring(i + 1);
        inputs.push_back(std::make_unique<InputPin>(*this, i, name));
    }
    if (filterSetup.outputPin) output = std::make_unique<OutputPin>(*this, L"Out");
}

AudioFilter::~AudioFilter() {
    // The pins go first because they hold a C++ reference to this filter and use it, and they let
    // go of their peers as they are destroyed.
    output.reset();
    inputs.clear();
    clock.Reset();
    {
        ScopedLock hold(&Live().lock);
        auto& filters = Live().filters;
        // The entry must be present, since erasing the end iterator is undefined; the constructor
        // has added it.
        filters.erase(std::find(filters.begin(), filters.end(), this));
    }
    ObjectDestroyed();
}

// Null past the last input is what ends the pins' loops of the form "in = filter.Input(i)".
InputPin* AudioFilter::Input(int index) const {
    return index >= 0 && index < static_cast<int>(inputs.size()) ? inputs[index].get() : nullptr;
}

// Optional interfaces are offered only if the setup enables them. The cast for IUnknown goes
// through IBaseFilter each time, because COM compares objects by that pointer. An identifier not
// listed goes to QueryExtra, which must take its own reference, as its return bypasses the AddRef
// below.
STDMETHODIMP AudioFilter::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter || iid == IID_IPersist)
        *out = static_cast<IBaseFilter*>(this);
    else if (iid == IID_IPlugKitParameters)
        *out = static_cast<IPlugKitParameters*>(this);
    else if (iid == IID_ISpecifyPropertyPages && filterSetup.offerPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == IID_IPersistStream && filterSetup.persistence)
        *out = static_cast<IPersistStream*>(this);
    else if (iid == IID_DirectProcessInterface && filterSetup.directProcess)
        *out = static_cast<DirectProcessInterface*>(&directFacet);
    else
        return QueryExtra(iid, out);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) AudioFilter::AddRef() { return ++refCount; }

STDMETHODIMP_(ULONG) AudioFilter::Release() {
    // The count is kept in a local because the member is gone after the delete.
    LONG left = --refCount;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP AudioFilter::GetClassID(CLSID* id) {
    if (!id) return E_POINTER;
    *id = filterSetup.clsid;
    return S_OK;
}

STDMETHODIMP AudioFilter::Stop() {
    {
        // The state changes before receiveLock is taken: a block that gets that lock after Stop
        // then finds State_Stopped in ReceiveOn and is refused before it touches a buffer.
        ScopedLock hold(&lock);
        state = State_Stopped;
    }
    // Waits for a block in progress before the buffers go.
    ScopedLock streaming(&receiveLock);
    if (output) output->DecommitAllocator();
    return S_OK;
}

STDMETHODIMP AudioFilter::Pause() {
    ScopedLock hold(&lock);
    // Buffers are committed only on the way out of the stopped state. If that fails the filter
    // stays stopped; coming from running, only the state changes.
    if (state == State_Stopped && output && output->IsConnected()) {
        HRESULT hr = output->CommitAllocator();
        if (FAILED(hr)) return hr;
    }
    state = State_Paused;
    return S_OK;
}

STDMETHODIMP AudioFilter::Run(REFERENCE_TIME start) {
    ScopedLock hold(&lock);
    if (state == State_Stopped) {
        // Starting from stopped goes through Pause to commit the buffers. Pause takes lock again
        // on this thread, so the lock has to be re-entrant.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    startTime = start;
    state = State_Running;
    return S_OK;
}

STDMETHODIMP AudioFilter::GetState(DWORD, FILTER_STATE* out) {
    if (!out) return E_POINTER;
    *out = state;
    return S_OK;
}

STDMETHODIMP AudioFilter::SetSyncSource(IReferenceClock* newClock) {
    ScopedLock hold(&lock);
    clock = ComPtr<IReferenceClock>::Share(newClock);
    return S_OK;
}

STDMETHODIMP AudioFilter::GetSyncSource(IReferenceClock** out) {
    if (!out) return E_POINTER;
    // The reference is added under the lock, or SetSyncSource on another thread could release the
    // clock between the read and the AddRef. Without a clock the caller gets null and S_OK.
    ScopedLock hold(&lock);
    *out = clock.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

// Inputs come first, then the output. The list holds plain pointers to pins this filter owns; the
// enumerator's reference on the filter keeps them valid.
STDMETHODIMP AudioFilter::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    std::vector<IPin*> pins;
    for (auto& pin : inputs) pins.push_back(static_cast<IPin*>(pin.get()));
    if (output) pins.push_back(static_cast<IPin*>(output.get()));
    *out = new (std::nothrow) PinEnumerator(static_cast<IBaseFilter*>(this), std::move(pins), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP AudioFilter::FindPin(LPCWSTR id, IPin** out) {
    if (!id || !out) return E_POINTER;
    *out = nullptr;
    for (auto& pin : inputs)
        if (pin->Name() == id) *out = static_cast<IPin*>(pin.get());
    if (output && std::wstring(L"Out") == id) *out = static_cast<IPin*>(output.get());
    if (!*out) return VFW_E_NOT_FOUND;
    (*out)->AddRef();
    return S_OK;
}

STDMETHODIMP AudioFilter::QueryFilterInfo(FILTER_INFO* info) {
    if (!info) return E_POINTER;
    ScopedLock hold(&lock);
    ZeroMemory(info, sizeof *info);
    lstrcpynW(info->achName, filterName.c_str(), MAX_FILTER_NAME);
    info->pGraph = joinedGraph;
    // The caller receives a counted pointer and has to release it.
    if (joinedGraph) joinedGraph->AddRef();
    return S_OK;
}

STDMETHODIMP AudioFilter::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR name) {
    ScopedLock hold(&lock);
    // No reference is taken: the graph holds its filters, and a counted pointer back would keep
    // both alive for good.
    joinedGraph = newGraph;
    filterName = name ? name : L"";
    return S_OK;
}

STDMETHODIMP AudioFilter::QueryVendorInfo(LPWSTR* info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return E_NOTIMPL;
}

// ---- Parameters ---------------------------------------------------------

float AudioFilter::Param(int index) const {
    return index >= 0 && index < ParamCount() ? params[index].load() : 0.0f;
}

// Only a real change marks the state dirty, but OnParameterChanged runs each time. With a maximum
// of 1 and 1 stored, setting 1.5 stores 1 again, leaves dirty alone and still notifies with 1.
void AudioFilter::SetParam(int index, float value) {
    if (index < 0 || index >= ParamCount()) return;
    value = Clamp(filterSetup.parameters[index], value);
    if (params[index].exchange(value) != value) dirty = true;
    OnParameterChanged(index, value);
}

LONG STDMETHODCALLTYPE AudioFilter::ParameterCount() { return ParamCount(); }

STDMETHODIMP AudioFilter::GetParameterInfo(LONG index, ParameterInfo* info) {
    if (!info) return E_POINTER;
    if (index < 0 || index >= ParamCount()) return E_INVALIDARG;
    *info = filterSetup.parameters[index];
    return S_OK;
}

STDMETHODIMP AudioFilter::GetParameter(LONG index, float* value) {
    if (!value) return E_POINTER;
    if (index < 0 || index >= ParamCount()) return E_INVALIDARG;
    *value = Param(index);
    return S_OK;
}

STDMETHODIMP AudioFilter::SetParameter(LONG index, float value) {
    if (index < 0 || index >= ParamCount()) return E_INVALIDARG;
    SetParam(index, value);
    return S_OK;
}

STDMETHODIMP AudioFilter::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // Cleared before anything can fail, so the caller sees an empty list on each later return.
    pages->cElems = 0;
    pages->pElems = nullptr;
    if (filterSetup.pages.empty()) return S_OK;
    // Task memory, because the caller frees the array with CoTaskMemFree.
    auto ids = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * filterSetup.pages.size()));
    if (!ids) return E_OUTOFMEMORY;
    for (size_t i = 0; i < filterSetup.pages.size(); ++i) ids[i] = filterSetup.pages[i];
    pages->cElems = static_cast<ULONG>(filterSetup.pages.size());
    pages->pElems = ids;
    return S_OK;
}

// ---- Persistence --------------------------------------------------------

STDMETHODIMP AudioFilter::IsDirty() { return dirty ? S_OK : S_FALSE; }

STDMETHODIMP AudioFilter::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    HRESULT hr = LoadState(stream);
    // Cleared after LoadState, since its SetParam calls set the flag. A failed load leaves the
    // flag as it is.
    if (SUCCEEDED(hr)) dirty = false;
    return hr;
}

STDMETHODIMP AudioFilter::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    HRESULT hr = SaveState(stream);
    if (SUCCEEDED(hr) && clearDirty) dirty = false;
    return hr;
}

STDMETHODIMP AudioFilter::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    size->QuadPart = StateSizeMax();
    return S_OK;
}

// Must match what SaveState writes: 8 bytes of header and 4 per parameter, so 20 bytes for three
// parameters.
ULONG AudioFilter::StateSizeMax() { return 8 + 4 * ParamCount(); }

// Writes the mark, the parameter count and then the floats in index order. The first failed write
// ends the loop and becomes the result.
HRESULT AudioFilter::SaveState(IStream* stream) {
    DWORD header[2] = {kStateMagic, static_cast<DWORD>(ParamCount())};
    HRESULT hr = WriteExact(stream, header, sizeof header);
    for (int i = 0; SUCCEEDED(hr) && i < ParamCount(); ++i) {
        float v = Param(i);
        hr = WriteExact(stream, &v, sizeof v);
    }
    return hr;
}

HRESULT AudioFilter::LoadState(IStream* stream) {
    DWORD header[2];
    HRESULT hr = ReadExact(stream, header, sizeof header);
    if (FAILED(hr)) return hr;
    // The count must match exactly: a filter with three parameters refuses a state saved with two.
    if (header[0] != kStateMagic || header[1] != static_cast<DWORD>(ParamCount())) return E_FAIL;
    // All values are read before one is applied, so a stream that ends early leaves the parameters
    // as they were.
    std::vector<float> values(ParamCount());
    for (auto& v : values) {
        hr = ReadExact(stream, &v, sizeof v);
        if (FAILED(hr)) return hr;
    }
    for (int i = 0; i < ParamCount(); ++i) SetParam(i, values[i]);
    return S_OK;
}

// ---- Formats and streaming ----------------------------------------------

bool AudioFilter::AcceptsInput(int, const AM_MEDIA_TYPE* type) { return IsFloatAudio(type); }

// The channel count must equal that of the first connected input, because blocks are processed in
// place: with stereo coming in, mono is refused. With no input connected, float audio of either
// count that IsFloatAudio takes will do.
bool AudioFilter::AcceptsOutput(const AM_MEDIA_TYPE* type) {
    int offered = 0;
    if (!IsFloatAudio(type, &offered)) return false;
    for (auto& pin : inputs) {
        int in = 0;
        if (pin->IsConnected() && IsFloatAudio(pin->ConnectedType(), &in)) return in == offered;
    }
    return true;
}

HRESULT AudioFilter::QueryAcceptAnswer(PIN_DIRECTION direction, int pin, const AM_MEDIA_TYPE* type) {
    bool ok = direction == PINDIR_INPUT ? AcceptsInput(pin, type) : AcceptsOutput(type);
    // A refusal is S_FALSE, which is a success code, so callers must compare with S_OK.
    return ok ? S_OK : S_FALSE;
}

HRESULT AudioFilter::ReceiveOn(IMediaSample* sample) {
    ScopedLock streaming(&receiveLock);
    if (state == State_Stopped) return VFW_E_WRONG_STATE;
    // The sample's own properties, its attached type among them, without a
    // copy: nothing is allocated per sample. A sample without IMediaSample2
    // hands out a copy of its type instead.
    AM_SAMPLE2_PROPERTIES props = {};
    bool propsRead = false;
    ComPtr<IMediaSample2> sample2;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, sample2.OutVoid())) && sample2)
        propsRead = SUCCEEDED(sample2->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props)));
    // Can be released already: the caller holds the sample, and the type in props belongs to the
    // sample.
    sample2.Reset();
    const AM_MEDIA_TYPE* attached = nullptr;
    MediaTypeCopy copy;
    if (propsRead) {
        if (props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) attached = props.pMediaType;
    } else {
        AM_MEDIA_TYPE* handedOut = nullptr;
        if (sample->GetMediaType(&handedOut) == S_OK) attached = handedOut;
        // Adopted whatever GetMediaType returned, so that copy frees a type that was handed out.
        copy.Adopt(handedOut);
    }
    if (attached) {
        int ch = 0;
        // The new count applies from this very block, as the sample that carries a type is the
        // first in that format.
        if (IsFloatAudio(attached, &ch)) inputChannels = ch;
        OnSampleType(attached);
    }
    // Only now, after OnSampleType has seen it, may the handed out type be freed; attached must
    // not be used below.
    copy.Reset();
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    int blockChannels = inputChannels;
    LONG length = sample->GetActualDataLength();
    // Whole frames only: 4100 bytes of stereo floats are 4100 / 8 = 512 frames, and the 4 bytes
    // left over are not processed. An empty block skips Process but is still delivered.
    LONG frames = length > 0 && data ? length / static_cast<LONG>(sizeof(float) * blockChannels) : 0;
    auto values = reinterpret_cast<float*>(data);
    if (frames > 0) Process(values, frames, blockChannels);
    return DeliverProcessed(sample, values, frames, blockChannels);
}

HRESULT AudioFilter::DeliverProcessed(IMediaSample* sample, float*, LONG, int) { return Deliver(sample); }

HRESULT AudioFilter::Deliver(IMediaSample* sample) {
    IMemInputPin* downstream = output ? output->PeerInput() : nullptr;
    // With nothing connected downstream the block simply ends here, and upstream sees success.
    if (!downstream) return S_OK;
    return downstream->Receive(sample);
}

// Sends data in a buffer of the output's own allocator, for blocks that can't go out in the
// incoming sample. The timing sample is optional and lends only its time stamps.
HRESULT AudioFilter::DeliverCopy(const float* data, LONG frames, int channelCount, IMediaSample* timing) {
    if (!output || !output->PeerInput() || !output->Allocator()) return S_OK;
    // Returns at once when Pause has committed the allocator already.
    HRESULT hr = output->CommitAllocator();
    if (FAILED(hr)) return hr;
    IMediaSample* out = nullptr;
    hr = output->Allocator()->GetBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* target = nullptr;
    out->GetPointer(&target);
    LONG bytes = frames * channelCount * static_cast<LONG>(sizeof(float));
    // Cut down to whole frames that fit: a 1000-byte buffer with three channels takes 1000 / 12 =
    // 83 frames, or 996 bytes. Frames beyond that are not sent.
    if (bytes > out->GetSize()) bytes = out->GetSize() / (channelCount * sizeof(float)) * channelCount * sizeof(float);
    if (bytes > 0) CopyMemory(target, data, bytes);
    out->SetActualDataLength(bytes);
    out->SetSyncPoint(TRUE);
    if (timing) {
        REFERENCE_TIME a, b;
        if (SUCCEEDED(timing->GetTime(&a, &b))) out->SetTime(&a, &b);
    }
    hr = output->PeerInput()->Receive(out);
    // Drops this method's reference, so the buffer can return to the allocator once the receiver
    // is done with it too.
    out->Release();
    return hr;
}

// Runs Process straight on the caller's buffer, read as interleaved stereo, without a sample or
// the pins. A null or empty buffer counts as success.
HRESULT AudioFilter::DirectProcess(LONG, LONG, float* buffer, LONG frames) {
    if (!buffer || frames <= 0) return S_OK;
    Process(buffer, frames, 2);
    return S_OK;
}

}  // namespace plugkit
