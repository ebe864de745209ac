// The filter's pins, their connection protocol, and the enumerators.
#include "plugins/kit/enumerators.h"

namespace plugkit {

namespace {

// Connects the filter to its neighbours and passes the stream along. OutputPin::Connect collects
// candidate types and tries them through TryConnect, which asks the receiver and then settles a
// shared allocator in DecideAllocator; an InputPin plays the receiving side in ReceiveConnection.
// Connections change only while the filter is stopped and under the filter's lock, and a set peer
// is what marks a pin as connected. Samples reaching InputPin::Receive go to the filter, while
// flushes, segments and end of stream are forwarded to the output's peer. The enumerators walk
// lists of their own, so later changes to a connection don't affect them.
HRESULT CopyName(const std::wstring& name, LPWSTR* out) {
    if (!out) return E_POINTER;
    size_t bytes = (name.size() + 1) * sizeof(wchar_t);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*out) return E_OUTOFMEMORY;
    CopyMemory(*out, name.c_str(), bytes);
    return S_OK;
}

void FillPinInfo(PIN_INFO* info, IBaseFilter* filter, PIN_DIRECTION direction, const std::wstring& name) {
    info->pFilter = filter;
    // The caller gets a counted filter pointer and has to release it.
    filter->AddRef();
    info->dir = direction;
    lstrcpynW(info->achName, name.c_str(), MAX_PIN_NAME);
}

// The peer serves only as the sign of a connection, so callers hold the filter's lock to keep it
// and the type in step. Unconnected, the result is zeroed and has no format block to free.
HRESULT ConnectedTypeOf(const IPin* peer, const MediaTypeValue& type, AM_MEDIA_TYPE* out) {
    if (!out) return E_POINTER;
    if (!peer) {
        ZeroMemory(out, sizeof *out);
        return VFW_E_NOT_CONNECTED;
    }
    CopyMediaTypeContents(out, &type);
    return S_OK;
}

std::vector<MediaTypeValue> FloatTypes() {
    std::vector<MediaTypeValue> types;
    AM_MEDIA_TYPE mt;
    WAVEFORMATEX wf;
    // Stereo comes first because candidates are tried in order. The same two locals serve both
    // types, so each must be stored as a copy before the next fill.
    FillFloatType(&mt, &wf, 2);
    types.emplace_back(mt);
    FillFloatType(&mt, &wf, 1);
    types.emplace_back(mt);
    return types;
}

// A type kept with its own format block; false when the block could not be copied.
bool Keep(MediaTypeValue& kept, const AM_MEDIA_TYPE* type) {
    kept = *type;
    // The assignment itself reports nothing, so a lost block shows as a null pbFormat where the
    // source had one. A type without a format block passes.
    return !(type->cbFormat && type->pbFormat && !kept.pbFormat);
}

}  // namespace

// ---- Input pin ----------------------------------------------------------

InputPin::InputPin(AudioFilter& owner, int pinIndex, std::wstring pinName)
    : filter(owner), index(pinIndex), name(std::move(pinName)) {}

InputPin::~InputPin() {
    peer.Reset();
    allocator.Reset();
}

// IMemInputPin is offered only if the setup says so. Without it an upstream pin that works like
// OutputPin here gives up with VFW_E_NO_TRANSPORT.
STDMETHODIMP InputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin && filter.Setup().inputMemInput)
        *out = static_cast<IMemInputPin*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP InputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* offered) {
    if (!connector || !offered) return E_POINTER;
    ScopedLock hold(&filter.lock);
    // Called before the checks, so the filter hears of offers that are then refused too.
    filter.InputConnecting(index, offered);
    HRESULT hr = S_OK;
    // Preset to the wrong direction, so a connector that reports success without writing an answer
    // is refused.
    PIN_DIRECTION direction = PINDIR_INPUT;
    int channels = 0;
    if (peer)
        hr = VFW_E_ALREADY_CONNECTED;
    else if (filter.State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
        hr = VFW_E_INVALID_DIRECTION;
    else if (!filter.AcceptsInput(index, offered) || !IsFloatAudio(offered, &channels))
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    else if (!Keep(type, offered))
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        // Set only once all checks have passed, since a peer makes the pin count as connected.
        peer = ComPtr<IPin>::Share(connector);
        filter.InputConnected(channels);
    }
    return hr;
}

STDMETHODIMP InputPin::Disconnect() {
    ScopedLock hold(&filter.lock);
    if (filter.State() != State_Stopped) return VFW_E_NOT_STOPPED;
    // Not being connected is no error, but S_FALSE tells the caller that nothing was done.
    if (!peer) return S_FALSE;
    peer.Reset();
    type = MediaTypeValue();
    allocator.Reset();
    return S_OK;
}

STDMETHODIMP InputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    // The reference is added under the lock, so that a Disconnect on another thread can't release
    // the peer first.
    ScopedLock hold(&filter.lock);
    *pin = peer.Get();
    if (*pin) (*pin)->AddRef();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP InputPin::ConnectionMediaType(AM_MEDIA_TYPE* out) {
    ScopedLock hold(&filter.lock);
    return ConnectedTypeOf(peer.Get(), type, out);
}

STDMETHODIMP InputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    FillPinInfo(info, static_cast<IBaseFilter*>(&filter), PINDIR_INPUT, name);
    return S_OK;
}

STDMETHODIMP InputPin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP InputPin::QueryId(LPWSTR* id) { return CopyName(name, id); }

STDMETHODIMP InputPin::QueryAccept(const AM_MEDIA_TYPE* offered) {
    if (!offered) return E_POINTER;
    return filter.QueryAcceptAnswer(PINDIR_INPUT, index, offered);
}

STDMETHODIMP InputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) TypeEnumerator(FloatTypes(), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP InputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// Passed straight on. A filter without a connected output ends the stream here and reports
// success.
STDMETHODIMP InputPin::EndOfStream() {
    OutputPin* out = filter.Output();
    IPin* downstream = out ? out->Peer() : nullptr;
    return downstream ? downstream->EndOfStream() : S_OK;
}

STDMETHODIMP InputPin::BeginFlush() {
    // Set before the call goes downstream, so that Receive turns new samples away while the flush
    // spreads.
    flushing = true;
    OutputPin* out = filter.Output();
    IPin* downstream = out ? out->Peer() : nullptr;
    return downstream ? downstream->BeginFlush() : S_OK;
}

STDMETHODIMP InputPin::EndFlush() {
    // From here on Receive takes samples again.
    flushing = false;
    OutputPin* out = filter.Output();
    IPin* downstream = out ? out->Peer() : nullptr;
    return downstream ? downstream->EndFlush() : S_OK;
}

STDMETHODIMP InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    OutputPin* out = filter.Output();
    IPin* downstream = out ? out->Peer() : nullptr;
    return downstream ? downstream->NewSegment(start, stop, rate) : S_OK;
}

STDMETHODIMP InputPin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    ScopedLock hold(&filter.lock);
    HRESULT hr = S_OK;
    // Created on the first request and then kept, so repeated calls offer the same allocator until
    // NotifyAllocator replaces it.
    if (!allocator)
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              allocator.OutVoid());
    *out = SUCCEEDED(hr) ? allocator.Get() : nullptr;
    if (*out) (*out)->AddRef();
    return hr;
}

STDMETHODIMP InputPin::NotifyAllocator(IMemAllocator* given, BOOL) {
    if (!given) return E_POINTER;
    ScopedLock hold(&filter.lock);
    // The connecting pin has the last word: this may be another allocator than the one
    // GetAllocator offered.
    allocator = ComPtr<IMemAllocator>::Share(given);
    return S_OK;
}

STDMETHODIMP InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP InputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (!peer) return VFW_E_NOT_CONNECTED;
    // S_FALSE asks the sender to stop sending, without counting as an error.
    if (flushing) return S_FALSE;
    return filter.ReceiveOn(sample);
}

// Counts only samples that were taken with S_OK and stops at the first other answer. If the third
// of four returns S_FALSE, processed is 2 and the result is S_FALSE.
STDMETHODIMP InputPin::ReceiveMultiple(IMediaSample** samples, long count, long* processed) {
    if (!samples || !processed) return E_POINTER;
    *processed = 0;
    HRESULT hr = S_OK;
    while (*processed < count) {
        hr = Receive(samples[*processed]);
        if (hr != S_OK) break;
        ++*processed;
    }
    return hr;
}

// Receive delivers downstream within the same call, so it may block if the next input may.
STDMETHODIMP InputPin::ReceiveCanBlock() {
    OutputPin* out = filter.Output();
    IMemInputPin* downstream = out ? out->PeerInput() : nullptr;
    return downstream ? downstream->ReceiveCanBlock() : S_FALSE;
}

// ---- Output pin ---------------------------------------------------------

OutputPin::OutputPin(AudioFilter& owner, std::wstring pinName) : filter(owner), name(std::move(pinName)) {}

OutputPin::~OutputPin() { DropConnection(); }

STDMETHODIMP OutputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPin) return E_NOINTERFACE;
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
}

// The filter's lock is held for the whole negotiation, including the calls into the receiver. The
// filter's own check, BeforeOutputConnect, runs only after the basic tests have passed.
STDMETHODIMP OutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* asked) {
    if (!receiver) return E_POINTER;
    ScopedLock hold(&filter.lock);
    HRESULT hr = S_OK;
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    if (peer)
        hr = VFW_E_ALREADY_CONNECTED;
    else if (filter.State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT)
        hr = VFW_E_INVALID_DIRECTION;
    else
        hr = filter.BeforeOutputConnect(receiver, asked);
    if (SUCCEEDED(hr)) {
        // A full type with its format block is an order: it is tried alone, with no fallback to
        // other types. Anything less only narrows the search below.
        bool complete = asked && asked->majortype != GUID_NULL && asked->formattype != GUID_NULL && asked->pbFormat;
        if (complete) {
            hr = TryConnect(receiver, asked);
        } else {
            // Our own types first (the input's, when it is connected), then the receiver's.
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
            std::vector<MediaTypeValue> candidates;
            // Ends at the first index for which Input returns null.
            for (int i = 0; InputPin* in = filter.Input(i); ++i)
                if (in->IsConnected()) candidates.emplace_back(*in->ConnectedType());
            for (auto& t : FloatTypes()) candidates.push_back(t);
            ComPtr<IEnumMediaTypes> theirs;
            if (SUCCEEDED(receiver->EnumMediaTypes(theirs.Out())) && theirs) {
                AM_MEDIA_TYPE* t = nullptr;
                ULONG got = 0;
                while (theirs->Next(1, &t, &got) == S_OK && got == 1) {
                    candidates.emplace_back(*t);
                    // Each type handed out belongs to this loop; the candidate list keeps its own
                    // copy.
                    DeleteMediaTypeCopy(t);
                }
                theirs.Reset();
            }
            for (auto& t : candidates) {
                // GUID_NULL in the request works as a wildcard. A request for audio without a
                // subtype drops candidates of other major types and keeps every audio one.
                if (asked && asked->majortype != GUID_NULL && t.majortype != asked->majortype) continue;
                if (asked && asked->subtype != GUID_NULL && t.subtype != asked->subtype) continue;
                // A failure may also come from the allocator step. TryConnect has undone
                // everything by then, so the next candidate starts from an unconnected pin.
                if (SUCCEEDED(TryConnect(receiver, &t))) {
                    hr = S_OK;
                    break;
                }
            }
        }
    }
    if (SUCCEEDED(hr)) hr = filter.OutputConnectSuccess();
    return hr;
}

// Tries one type from start to finish and leaves either a complete connection or none.
HRESULT OutputPin::TryConnect(IPin* receiver, const AM_MEDIA_TYPE* offered) {
    if (!filter.AcceptsOutput(offered)) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = receiver->ReceiveConnection(static_cast<IPin*>(this), offered);
    if (FAILED(hr)) return hr;
    // Peer and type are stored before DecideAllocator, which needs the peer to ask for its
    // transport interface.
    peer = ComPtr<IPin>::Share(receiver);
    type = *offered;
    hr = DecideAllocator();
    if (FAILED(hr)) {
        // The receiver has already recorded this pin as its peer, so both sides must be undone.
        receiver->Disconnect();
        DropConnection();
    }
    return hr;
}

// A failure here may leave peerInput set; TryConnect clears it through DropConnection.
HRESULT OutputPin::DecideAllocator() {
    HRESULT hr = peer->QueryInterface(IID_IMemInputPin, peerInput.OutVoid());
    if (FAILED(hr)) {
        peerInput.Abandon();  // a refused query hands out no reference
        return VFW_E_NO_TRANSPORT;
    }
    ALLOCATOR_PROPERTIES wanted = {};
    // The result is ignored because the call is optional and InputPin above answers E_NOTIMPL. The
    // zeros then rise to the minimums: two buffers of 65536 bytes, each good for 8192 stereo float
    // frames. Larger wishes are kept.
    peerInput->GetAllocatorRequirements(&wanted);
    // Room for a generous block of stereo floats, and two buffers so that a
    // block can go out in pieces.
    if (wanted.cBuffers < 2) wanted.cBuffers = 2;
    if (wanted.cbBuffer < 65536) wanted.cbBuffer = 65536;
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    ComPtr<IMemAllocator> chosen;
    // The receiver's own allocator is preferred; the system's memory allocator is the fallback.
    hr = peerInput->GetAllocator(chosen.Out());
    if (FAILED(hr) || !chosen) {
        chosen.Abandon();
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              chosen.OutVoid());
        if (FAILED(hr)) {
            chosen.Abandon();  // a failed creation hands out no reference
            return hr;
        }
    }
    ALLOCATOR_PROPERTIES actual = {};
    hr = chosen->SetProperties(&wanted, &actual);
    // Told only after the properties are set, so the receiver gets an allocator that is ready to
    // commit.
    if (SUCCEEDED(hr)) hr = peerInput->NotifyAllocator(chosen.Get(), FALSE);
    if (FAILED(hr)) return hr;
    // Kept only when all steps have worked; on an earlier return chosen releases it.
    allocator = std::move(chosen);
    return S_OK;
}

void OutputPin::DropConnection() {
    // Comes first because it needs the allocator that the next line lets go. The method takes no
    // lock itself; Disconnect and Connect hold the filter's.
    DecommitAllocator();
    allocator.Reset();
    peerInput.Reset();
    peer.Reset();
    type = MediaTypeValue();
}

// May be called repeatedly: Pause and each DeliverCopy do so, and committed limits it to one real
// Commit until the next decommit. Without an allocator there is nothing to do, which counts as
// success.
HRESULT OutputPin::CommitAllocator() {
    if (committed || !allocator) return S_OK;
    HRESULT hr = allocator->Commit();
    if (SUCCEEDED(hr)) committed = true;
    return hr;
}

void OutputPin::DecommitAllocator() {
    if (committed && allocator) allocator->Decommit();
    committed = false;
}

STDMETHODIMP OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP OutputPin::Disconnect() {
    ScopedLock hold(&filter.lock);
    if (filter.State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!peer) return S_FALSE;
    DropConnection();
    return S_OK;
}

STDMETHODIMP OutputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    ScopedLock hold(&filter.lock);
    *pin = peer.Get();
    if (*pin) (*pin)->AddRef();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP OutputPin::ConnectionMediaType(AM_MEDIA_TYPE* out) {
    ScopedLock hold(&filter.lock);
    return ConnectedTypeOf(peer.Get(), type, out);
}

STDMETHODIMP OutputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    FillPinInfo(info, static_cast<IBaseFilter*>(&filter), PINDIR_OUTPUT, name);
    return S_OK;
}

STDMETHODIMP OutputPin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
}

STDMETHODIMP OutputPin::QueryId(LPWSTR* id) { return CopyName(name, id); }

STDMETHODIMP OutputPin::QueryAccept(const AM_MEDIA_TYPE* offered) {
    if (!offered) return E_POINTER;
    return filter.QueryAcceptAnswer(PINDIR_OUTPUT, 0, offered);
}

STDMETHODIMP OutputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    std::vector<MediaTypeValue> types;
    {
        // The lock covers only the reading of the inputs' types; the enumerator is built from the
        // copies.
        ScopedLock hold(&filter.lock);
        for (int i = 0; InputPin* in = filter.Input(i); ++i)
            if (in->IsConnected()) types.emplace_back(*in->ConnectedType());
    }
    // A connected input limits the offer to its own type, as blocks pass through in place; the
    // general list is for when no input is connected.
    if (types.empty()) types = FloatTypes();
    *out = new (std::nothrow) TypeEnumerator(types, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// ---- Enumerators --------------------------------------------------------

PinEnumerator::PinEnumerator(IBaseFilter* owner, std::vector<IPin*> walked, size_t start)
    : pins(std::move(walked)), position(start) {
    ObjectCreated();
    // Accounts for the reference the count starts with, which doesn't pass through AddRef; the
    // last Release drops it.
    ReferenceAdded();
    filter = ComPtr<IBaseFilter>::Share(owner);
}

PinEnumerator::~PinEnumerator() {
    // May be the filter's last reference and destroy it. Done before ObjectDestroyed, so this
    // object is still counted while that runs.
    filter.Reset();
    ObjectDestroyed();
}

STDMETHODIMP PinEnumerator::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IEnumPins) return E_NOINTERFACE;
    *out = static_cast<IEnumPins*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) PinEnumerator::AddRef() {
    ReferenceAdded();
    return ++refCount;
}

STDMETHODIMP_(ULONG) PinEnumerator::Release() {
    ReferenceDropped();
    LONG left = --refCount;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP PinEnumerator::Next(ULONG count, IPin** out, ULONG* fetched) {
    if (!out) return E_POINTER;
    // Only a caller asking for a single pin can do without the count, as the result alone tells it
    // whether it got one.
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    // Each pin goes out with a reference for the caller. With three pins and position 2, asking
    // for two yields one pin, a count of 1 and S_FALSE.
    while (n < count && position < pins.size()) {
        out[n] = pins[position++];
        out[n]->AddRef();
        ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

// Landing exactly on the end is a full success: with three pins and position 1, skipping two
// returns S_OK, while skipping three stops at the end with S_FALSE.
STDMETHODIMP PinEnumerator::Skip(ULONG count) {
    if (position + count > pins.size()) {
        position = pins.size();
        return S_FALSE;
    }
    position += count;
    return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
    position = 0;
    return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PinEnumerator(filter.Get(), pins, position);
    return *out ? S_OK : E_OUTOFMEMORY;
}

TypeEnumerator::TypeEnumerator(const std::vector<MediaTypeValue>& listed, size_t start)
    : types(listed), position(start) {
    ObjectCreated();
    ReferenceAdded();
}

TypeEnumerator::~TypeEnumerator() { ObjectDestroyed(); }

STDMETHODIMP TypeEnumerator::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IEnumMediaTypes) return E_NOINTERFACE;
    *out = static_cast<IEnumMediaTypes*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) TypeEnumerator::AddRef() {
    ReferenceAdded();
    return ++refCount;
}

STDMETHODIMP_(ULONG) TypeEnumerator::Release() {
    ReferenceDropped();
    LONG left = --refCount;
    if (left == 0) delete this;
    return left;
}

// Each type is a fresh copy in task memory that the caller must free, format block included.
STDMETHODIMP TypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) {
    if (!out) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && position < types.size()) {
        AM_MEDIA_TYPE* t = CreateMediaTypeCopy(&types[position]);
        // Out of memory ends the walk early. The position stays on this type, so a later call can
        // try it again, and the caller sees a short count with S_FALSE.
        if (!t) break;
        out[n++] = t;
        ++position;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP TypeEnumerator::Skip(ULONG count) {
    if (position + count > types.size()) {
        position = types.size();
        return S_FALSE;
    }
    position += count;
    return S_OK;
}

STDMETHODIMP TypeEnumerator::Reset() {
    position = 0;
    return S_OK;
}

STDMETHODIMP TypeEnumerator::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) TypeEnumerator(types, position);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace plugkit
