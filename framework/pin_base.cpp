/*
 * Connects a pin to a peer and answers questions about that connection. The connecting side walks
 * candidate media types and, for a suitable one, records peer and type before asking the peer to
 * receive the connection; the receiving side runs the same virtual checks from its end. Derived
 * pins steer the process by overriding those checks, and UndoConnection rolls back what a failed
 * attempt set up. Making or breaking a connection happens under the lock given to the constructor
 * and is refused unless the filter is stopped.
 */
#include "framework/pin_base.h"

#include "framework/enumerators.h"
#include "framework/filter_base.h"

#include <new>

namespace {
// Refusals that do not stop the walk over offered types.
bool IsPlainRefusal(HRESULT hr) {
    // These codes say no more than that one type did not suit. Another failure is worth
    // remembering, because it tells the caller why the connection could not be made.
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}
}  // namespace

PinBase::PinBase(FilterBase* owner, CriticalSection* pinLock, const WCHAR* pinName, PIN_DIRECTION pinDirection)
    : ObjectBase(nullptr), direction(pinDirection), lock(pinLock), filter(owner) {
    // The name is copied, so the caller's string need not outlive the constructor. If the
    // allocation fails the name stays null, and QueryPinInfo then reports an empty one.
    if (pinName) {
        name.reset(new (std::nothrow) WCHAR[WideTextLength(pinName) + 1]);
        if (name) CopyWideText(name.get(), pinName);
    }
}

PinBase::~PinBase() {
    // connectionType frees its own contents.
}

HRESULT STDMETHODCALLTYPE PinBase::LookupInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IPin)) return ReturnInterface(static_cast<IPin*>(this), out);
    if (IsEqualIID(iid, IID_IQualityControl)) return ReturnInterface(static_cast<IQualityControl*>(this), out);
    return ObjectBase::LookupInterface(iid, out);
}

ULONG STDMETHODCALLTYPE PinBase::AddReference() { return filter->BaseFilter()->AddRef(); }

ULONG STDMETHODCALLTYPE PinBase::ReleaseReference() { return filter->BaseFilter()->Release(); }

LONG PinBase::MediaTypeVersion() { return typeVersion; }

HRESULT PinBase::ActivatePin() { return S_OK; }

HRESULT PinBase::DeactivatePin() { return S_OK; }

HRESULT PinBase::RunPin(REFERENCE_TIME) { return S_OK; }

HRESULT PinBase::AdoptMediaType(const AM_MEDIA_TYPE* type) {
    AssignMediaType(&connectionType, type);
    return S_OK;
}

HRESULT PinBase::VerifyPeer(IPin* peer) {
    // A peer that fails to answer is not refused for it.
    PIN_DIRECTION peerDirection = direction == PINDIR_INPUT ? PINDIR_OUTPUT : PINDIR_INPUT;
    peer->QueryDirection(&peerDirection);
    return peerDirection == direction ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT PinBase::UndoConnection() { return S_OK; }

HRESULT PinBase::FinishConnection(IPin*) { return S_OK; }

HRESULT PinBase::ProposeMediaType(int, AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

bool PinBase::FilterStopped() const { return filter->State() == State_Stopped; }

HRESULT STDMETHODCALLTYPE PinBase::Connect(IPin* peer, const AM_MEDIA_TYPE* type) {
    if (!peer) return E_POINTER;
    ScopedLock hold(lock);
    if (connectedPin) return VFW_E_ALREADY_CONNECTED;
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    HRESULT hr = NegotiateConnection(peer, type);
    if (FAILED(hr)) {
        UndoConnection();
        return hr;
    }
    return S_OK;
}

HRESULT PinBase::NegotiateConnection(IPin* peer, const AM_MEDIA_TYPE* type) {
    // A fully specified type is tried once and its result returned as it is. A null or partial
    // type starts the walk below, first over the peer's types and then over this pin's own.
    if (type && !IsPartialMediaType(type)) return TryOneType(peer, type);

    HRESULT result = VFW_E_NO_ACCEPTABLE_TYPES;
    IEnumMediaTypes* types = nullptr;
    if (SUCCEEDED(peer->EnumMediaTypes(&types)) && types) {
        HRESULT hr = TryOfferedTypes(peer, type, types);
        types->Release();
        if (SUCCEEDED(hr)) return S_OK;
        if (!IsPlainRefusal(hr)) result = hr;
    }
    types = nullptr;
    if (FAILED(EnumMediaTypes(&types)) || !types) return result;
    HRESULT hr = TryOfferedTypes(peer, type, types);
    types->Release();
    if (SUCCEEDED(hr)) return S_OK;
    if (!IsPlainRefusal(hr)) result = hr;
    return result;
}

HRESULT PinBase::TryOfferedTypes(IPin* peer, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types) {
    HRESULT hr = types->Reset();
    if (FAILED(hr)) return hr;
    HRESULT error = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* candidate = nullptr;
        ULONG fetched = 0;
        if (types->Next(1, &candidate, &fetched) != S_OK) break;
        if (!candidate) break;
        // A partial type filters the list: candidates that do not match are freed and skipped
        // without asking the peer.
        if (partial && !MatchesPartialType(candidate, partial)) {
            DeleteMediaTypeCopy(candidate);
            continue;
        }
        HRESULT r = TryOneType(peer, candidate);
        // The first telling error is kept. A walk that meets a refused type, then E_OUTOFMEMORY,
        // then another refused type returns E_OUTOFMEMORY.
        if (FAILED(r) && error == S_OK && !IsPlainRefusal(r)) error = r;
        DeleteMediaTypeCopy(candidate);
        if (r == S_OK) return S_OK;
    }
    return error != S_OK ? error : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT PinBase::TryOneType(IPin* peer, const AM_MEDIA_TYPE* type) {
    HRESULT r = VerifyPeer(peer);
    if (FAILED(r)) {
        UndoConnection();
        return r;
    }
    r = VerifyMediaType(type);
    if (r != S_OK) {
        // VerifyMediaType accepts with S_OK alone, so S_FALSE must be turned into a failure here;
        // otherwise the caller would see a success code for a connection that was never made.
        if (SUCCEEDED(r) || IsPlainRefusal(r)) r = VFW_E_TYPE_NOT_ACCEPTED;
    } else {
        // Peer and type are recorded before the peer is asked, so this pin can already report them
        // if the peer queries it from inside ReceiveConnection.
        connectedPin = ComPtr<IPin>::Share(peer);
        AdoptMediaType(type);
        r = peer->ReceiveConnection(Pin(), type);
        if (SUCCEEDED(r)) {
            r = FinishConnection(peer);
            if (SUCCEEDED(r)) return r;
            // The peer has accepted by this point, so it must drop its side too, or it would stay
            // connected to a pin that has given up.
            peer->Disconnect();
        }
    }
    UndoConnection();
    // connectionType keeps the failed type, which does no harm to ConnectionMediaType: it looks at
    // connectedPin first.
    connectedPin.Reset();
    return r;
}

HRESULT STDMETHODCALLTYPE PinBase::ReceiveConnection(IPin* peer, const AM_MEDIA_TYPE* type) {
    if (!peer || !type) return E_POINTER;
    ScopedLock hold(lock);
    if (connectedPin) return VFW_E_ALREADY_CONNECTED;
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;

    HRESULT r = VerifyPeer(peer);
    if (FAILED(r)) {
        UndoConnection();
        return r;
    }
    r = VerifyMediaType(type);
    if (r != S_OK) {
        UndoConnection();
        // The connecting pin treats VFW_E_TYPE_NOT_ACCEPTED as a plain refusal and moves on to its
        // next type. Other failures pass through unchanged so that it can remember them.
        return (SUCCEEDED(r) || r == E_FAIL || r == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : r;
    }
    connectedPin = ComPtr<IPin>::Share(peer);
    AdoptMediaType(type);
    r = FinishConnection(peer);
    if (FAILED(r)) {
        connectedPin.Reset();
        UndoConnection();
        return r;
    }
    return S_OK;
}

// Breaks this side only; the peer needs a Disconnect call of its own. UndoConnection runs while
// connectedPin is still set, so an override can still reach the peer.
HRESULT STDMETHODCALLTYPE PinBase::Disconnect() {
    ScopedLock hold(lock);
    if (!FilterStopped()) return VFW_E_NOT_STOPPED;
    if (!connectedPin) return S_FALSE;
    UndoConnection();
    connectedPin.Reset();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBase::ConnectedTo(IPin** out) {
    if (!out) return E_POINTER;
    IPin* const peer = connectedPin.Get();
    if (!peer) {
        *out = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    // The caller gets its own reference and must release it.
    peer->AddRef();
    *out = peer;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBase::ConnectionMediaType(AM_MEDIA_TYPE* out) {
    if (!out) return E_POINTER;
    ScopedLock hold(lock);
    if (!connectedPin) {
        ResetMediaType(out);
        return VFW_E_NOT_CONNECTED;
    }
    CopyMediaTypeContents(out, &connectionType);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBase::QueryPinInfo(PIN_INFO* out) {
    if (!out) return E_POINTER;
    out->pFilter = filter ? filter->BaseFilter() : nullptr;
    // The filter pointer in PIN_INFO is counted, so the caller must release it.
    if (out->pFilter) out->pFilter->AddRef();
    out->dir = direction;
    if (name) {
        // Pin names are kept under 128 characters; bounded all the same.
        CopyWideTextBounded(out->achName, name.get(), MAX_PIN_NAME);
    } else {
        out->achName[0] = 0;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBase::QueryDirection(PIN_DIRECTION* out) {
    if (!out) return E_POINTER;
    *out = direction;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBase::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    HRESULT hr = VerifyMediaType(type);
    // A refusal is an answer here, not an error: E_INVALIDARG from VerifyMediaType becomes
    // S_FALSE, while S_OK passes through.
    return FAILED(hr) ? S_FALSE : hr;
}

HRESULT STDMETHODCALLTYPE PinBase::EnumMediaTypes(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    auto* enumerator = new (std::nothrow) MediaTypeEnumerator(this, nullptr);
    *out = enumerator;
    return enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE PinBase::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE PinBase::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    // The segment is only stored for the accessors. A derived pin that has to pass it on must do
    // that itself.
    segmentStart = start;
    segmentStop = stop;
    segmentRate = rate;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinBase::Notify(IBaseFilter* sender, Quality) {
    if (!sender) return E_POINTER;
    // Quality messages are not handled at this level, and qualitySink is not consulted; a derived
    // pin that can adapt must override this.
    return E_FAIL;
}

HRESULT STDMETHODCALLTYPE PinBase::SetSink(IQualityControl* sink) {
    ScopedLock hold(lock);
    // No reference is taken, so whoever sets the sink must keep it alive until it is replaced.
    qualitySink = sink;
    return S_OK;
}

HRESULT PinBase::BaseEndOfStream() { return S_FALSE; }
