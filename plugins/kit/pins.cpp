// The filter's pins, their connection protocol, and the enumerators.
#include "plugins/kit/enumerators.h"

namespace plugkit {

namespace {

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
    filter->AddRef();
    info->dir = direction;
    lstrcpynW(info->achName, name.c_str(), MAX_PIN_NAME);
}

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
    FillFloatType(&mt, &wf, 2);
    types.emplace_back(mt);
    FillFloatType(&mt, &wf, 1);
    types.emplace_back(mt);
    return types;
}

// A type kept with its own format block; false when the block could not be copied.
bool Keep(MediaTypeValue& kept, const AM_MEDIA_TYPE* type) {
    kept = *type;
    return !(type->cbFormat && type->pbFormat && !kept.pbFormat);
}

}  // namespace

// ---- Input pin ----------------------------------------------------------

InputPin::InputPin(AudioFilter& filter, int index, std::wstring name)
    : filter_(filter), index_(index), name_(std::move(name)) {}

InputPin::~InputPin() {
    peer_.Reset();
    allocator_.Reset();
}

STDMETHODIMP InputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin && filter_.Setup().inputMemInput)
        *out = static_cast<IMemInputPin*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP InputPin::Connect(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP InputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (!connector || !type) return E_POINTER;
    ScopedLock hold(&filter_.lock_);
    filter_.InputConnecting(index_, type);
    HRESULT hr = S_OK;
    PIN_DIRECTION direction = PINDIR_INPUT;
    int channels = 0;
    if (peer_)
        hr = VFW_E_ALREADY_CONNECTED;
    else if (filter_.State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (FAILED(connector->QueryDirection(&direction)) || direction != PINDIR_OUTPUT)
        hr = VFW_E_INVALID_DIRECTION;
    else if (!filter_.AcceptsInput(index_, type) || !IsFloatAudio(type, &channels))
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    else if (!Keep(type_, type))
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        peer_ = ComPtr<IPin>::Share(connector);
        filter_.InputConnected(channels);
    }
    return hr;
}

STDMETHODIMP InputPin::Disconnect() {
    ScopedLock hold(&filter_.lock_);
    if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!peer_) return S_FALSE;
    peer_.Reset();
    type_ = MediaTypeValue();
    allocator_.Reset();
    return S_OK;
}

STDMETHODIMP InputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    ScopedLock hold(&filter_.lock_);
    *pin = peer_.Get();
    if (*pin) (*pin)->AddRef();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP InputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    ScopedLock hold(&filter_.lock_);
    return ConnectedTypeOf(peer_.Get(), type_, type);
}

STDMETHODIMP InputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    FillPinInfo(info, static_cast<IBaseFilter*>(&filter_), PINDIR_INPUT, name_);
    return S_OK;
}

STDMETHODIMP InputPin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = PINDIR_INPUT;
    return S_OK;
}

STDMETHODIMP InputPin::QueryId(LPWSTR* id) { return CopyName(name_, id); }

STDMETHODIMP InputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    return filter_.QueryAcceptAnswer(PINDIR_INPUT, index_, type);
}

STDMETHODIMP InputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) TypeEnumerator(FloatTypes(), 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP InputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP InputPin::EndOfStream() {
    OutputPin* out = filter_.Output();
    IPin* peer = out ? out->Peer() : nullptr;
    return peer ? peer->EndOfStream() : S_OK;
}

STDMETHODIMP InputPin::BeginFlush() {
    flushing_ = true;
    OutputPin* out = filter_.Output();
    IPin* peer = out ? out->Peer() : nullptr;
    return peer ? peer->BeginFlush() : S_OK;
}

STDMETHODIMP InputPin::EndFlush() {
    flushing_ = false;
    OutputPin* out = filter_.Output();
    IPin* peer = out ? out->Peer() : nullptr;
    return peer ? peer->EndFlush() : S_OK;
}

STDMETHODIMP InputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    OutputPin* out = filter_.Output();
    IPin* peer = out ? out->Peer() : nullptr;
    return peer ? peer->NewSegment(start, stop, rate) : S_OK;
}

STDMETHODIMP InputPin::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    ScopedLock hold(&filter_.lock_);
    HRESULT hr = S_OK;
    if (!allocator_)
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              allocator_.OutVoid());
    *out = SUCCEEDED(hr) ? allocator_.Get() : nullptr;
    if (*out) (*out)->AddRef();
    return hr;
}

STDMETHODIMP InputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (!allocator) return E_POINTER;
    ScopedLock hold(&filter_.lock_);
    allocator_ = ComPtr<IMemAllocator>::Share(allocator);
    return S_OK;
}

STDMETHODIMP InputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP InputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    if (!peer_) return VFW_E_NOT_CONNECTED;
    if (flushing_) return S_FALSE;
    return filter_.ReceiveOn(sample);
}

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

STDMETHODIMP InputPin::ReceiveCanBlock() {
    OutputPin* out = filter_.Output();
    IMemInputPin* peer = out ? out->PeerInput() : nullptr;
    return peer ? peer->ReceiveCanBlock() : S_FALSE;
}

// ---- Output pin ---------------------------------------------------------

OutputPin::OutputPin(AudioFilter& filter, std::wstring name) : filter_(filter), name_(std::move(name)) {}

OutputPin::~OutputPin() { DropConnection(); }

STDMETHODIMP OutputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IPin) return E_NOINTERFACE;
    *out = static_cast<IPin*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP OutputPin::Connect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (!receiver) return E_POINTER;
    ScopedLock hold(&filter_.lock_);
    HRESULT hr = S_OK;
    PIN_DIRECTION direction = PINDIR_OUTPUT;
    if (peer_)
        hr = VFW_E_ALREADY_CONNECTED;
    else if (filter_.State() != State_Stopped)
        hr = VFW_E_NOT_STOPPED;
    else if (FAILED(receiver->QueryDirection(&direction)) || direction != PINDIR_INPUT)
        hr = VFW_E_INVALID_DIRECTION;
    else
        hr = filter_.BeforeOutputConnect(receiver, type);
    if (SUCCEEDED(hr)) {
        bool complete = type && type->majortype != GUID_NULL && type->formattype != GUID_NULL && type->pbFormat;
        if (complete) {
            hr = TryConnect(receiver, type);
        } else {
            // Our own types first (the input's, when it is connected), then the receiver's.
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
            std::vector<MediaTypeValue> candidates;
            for (int i = 0; InputPin* in = filter_.Input(i); ++i)
                if (in->IsConnected()) candidates.emplace_back(*in->ConnectedType());
            for (auto& t : FloatTypes()) candidates.push_back(t);
            ComPtr<IEnumMediaTypes> theirs;
            if (SUCCEEDED(receiver->EnumMediaTypes(theirs.Out())) && theirs) {
                AM_MEDIA_TYPE* t = nullptr;
                ULONG got = 0;
                while (theirs->Next(1, &t, &got) == S_OK && got == 1) {
                    candidates.emplace_back(*t);
                    DeleteMediaTypeCopy(t);
                }
                theirs.Reset();
            }
            for (auto& t : candidates) {
                if (type && type->majortype != GUID_NULL && t.majortype != type->majortype) continue;
                if (type && type->subtype != GUID_NULL && t.subtype != type->subtype) continue;
                if (SUCCEEDED(TryConnect(receiver, &t))) {
                    hr = S_OK;
                    break;
                }
            }
        }
    }
    if (SUCCEEDED(hr)) hr = filter_.OutputConnectSuccess();
    return hr;
}

HRESULT OutputPin::TryConnect(IPin* receiver, const AM_MEDIA_TYPE* type) {
    if (!filter_.AcceptsOutput(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = receiver->ReceiveConnection(static_cast<IPin*>(this), type);
    if (FAILED(hr)) return hr;
    peer_ = ComPtr<IPin>::Share(receiver);
    type_ = *type;
    hr = DecideAllocator();
    if (FAILED(hr)) {
        receiver->Disconnect();
        DropConnection();
    }
    return hr;
}

HRESULT OutputPin::DecideAllocator() {
    HRESULT hr = peer_->QueryInterface(IID_IMemInputPin, peerInput_.OutVoid());
    if (FAILED(hr)) {
        peerInput_.Abandon();  // a refused query hands out no reference
        return VFW_E_NO_TRANSPORT;
    }
    ALLOCATOR_PROPERTIES wanted = {};
    peerInput_->GetAllocatorRequirements(&wanted);
    // Room for a generous block of stereo floats, and two buffers so that a
    // block can go out in pieces.
    if (wanted.cBuffers < 2) wanted.cBuffers = 2;
    if (wanted.cbBuffer < 65536) wanted.cbBuffer = 65536;
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    ComPtr<IMemAllocator> allocator;
    hr = peerInput_->GetAllocator(allocator.Out());
    if (FAILED(hr) || !allocator) {
        allocator.Abandon();
        hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                              allocator.OutVoid());
        if (FAILED(hr)) {
            allocator.Abandon();  // a failed creation hands out no reference
            return hr;
        }
    }
    ALLOCATOR_PROPERTIES actual = {};
    hr = allocator->SetProperties(&wanted, &actual);
    if (SUCCEEDED(hr)) hr = peerInput_->NotifyAllocator(allocator.Get(), FALSE);
    if (FAILED(hr)) return hr;
    allocator_ = std::move(allocator);
    return S_OK;
}

void OutputPin::DropConnection() {
    DecommitAllocator();
    allocator_.Reset();
    peerInput_.Reset();
    peer_.Reset();
    type_ = MediaTypeValue();
}

HRESULT OutputPin::CommitAllocator() {
    if (committed_ || !allocator_) return S_OK;
    HRESULT hr = allocator_->Commit();
    if (SUCCEEDED(hr)) committed_ = true;
    return hr;
}

void OutputPin::DecommitAllocator() {
    if (committed_ && allocator_) allocator_->Decommit();
    committed_ = false;
}

STDMETHODIMP OutputPin::ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

STDMETHODIMP OutputPin::Disconnect() {
    ScopedLock hold(&filter_.lock_);
    if (filter_.State() != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!peer_) return S_FALSE;
    DropConnection();
    return S_OK;
}

STDMETHODIMP OutputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    ScopedLock hold(&filter_.lock_);
    *pin = peer_.Get();
    if (*pin) (*pin)->AddRef();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP OutputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    ScopedLock hold(&filter_.lock_);
    return ConnectedTypeOf(peer_.Get(), type_, type);
}

STDMETHODIMP OutputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    FillPinInfo(info, static_cast<IBaseFilter*>(&filter_), PINDIR_OUTPUT, name_);
    return S_OK;
}

STDMETHODIMP OutputPin::QueryDirection(PIN_DIRECTION* direction) {
    if (!direction) return E_POINTER;
    *direction = PINDIR_OUTPUT;
    return S_OK;
}

STDMETHODIMP OutputPin::QueryId(LPWSTR* id) { return CopyName(name_, id); }

STDMETHODIMP OutputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    return filter_.QueryAcceptAnswer(PINDIR_OUTPUT, 0, type);
}

STDMETHODIMP OutputPin::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    std::vector<MediaTypeValue> types;
    {
        ScopedLock hold(&filter_.lock_);
        for (int i = 0; InputPin* in = filter_.Input(i); ++i)
            if (in->IsConnected()) types.emplace_back(*in->ConnectedType());
    }
    if (types.empty()) types = FloatTypes();
    *out = new (std::nothrow) TypeEnumerator(types, 0);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP OutputPin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

// ---- Enumerators --------------------------------------------------------

PinEnumerator::PinEnumerator(IBaseFilter* filter, std::vector<IPin*> pins, size_t position)
    : pins_(std::move(pins)), position_(position) {
    ObjectCreated();
    ReferenceAdded();
    filter_ = ComPtr<IBaseFilter>::Share(filter);
}

PinEnumerator::~PinEnumerator() {
    filter_.Reset();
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
    return ++refs_;
}

STDMETHODIMP_(ULONG) PinEnumerator::Release() {
    ReferenceDropped();
    LONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && position_ < pins_.size()) {
        pins[n] = pins_[position_++];
        pins[n]->AddRef();
        ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP PinEnumerator::Skip(ULONG count) {
    if (position_ + count > pins_.size()) {
        position_ = pins_.size();
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

STDMETHODIMP PinEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

STDMETHODIMP PinEnumerator::Clone(IEnumPins** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) PinEnumerator(filter_.Get(), pins_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

TypeEnumerator::TypeEnumerator(const std::vector<MediaTypeValue>& types, size_t position)
    : types_(types), position_(position) {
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
    return ++refs_;
}

STDMETHODIMP_(ULONG) TypeEnumerator::Release() {
    ReferenceDropped();
    LONG left = --refs_;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP TypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && position_ < types_.size()) {
        AM_MEDIA_TYPE* t = CreateMediaTypeCopy(&types_[position_]);
        if (!t) break;
        types[n++] = t;
        ++position_;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

STDMETHODIMP TypeEnumerator::Skip(ULONG count) {
    if (position_ + count > types_.size()) {
        position_ = types_.size();
        return S_FALSE;
    }
    position_ += count;
    return S_OK;
}

STDMETHODIMP TypeEnumerator::Reset() {
    position_ = 0;
    return S_OK;
}

STDMETHODIMP TypeEnumerator::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) TypeEnumerator(types_, position_);
    return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace plugkit
