/*
 * Decides whether an input pin may take a sample, reads the sample's properties, and keeps the
 * allocator used by the connection. Receive and ReceiveMultiple lead to ValidateSample, which asks
 * CheckReceiveAllowed, fills sampleProps and checks a media type that came with the sample.
 * Besides the filter's state, the flushing flag and runtimeError decide whether later samples
 * pass.
 */
#include "framework/input_pin.h"

#include <cstring>

InputPinBase::InputPinBase(FilterBase* filter, CriticalSection* lock, const WCHAR* pinName)
    : PinBase(filter, lock, pinName, PINDIR_INPUT) {
    std::memset(&sampleProps, 0, sizeof(sampleProps));
}

InputPinBase::~InputPinBase() = default;

HRESULT STDMETHODCALLTYPE InputPinBase::LookupInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMemInputPin)) return ReturnInterface(MemInputPin(), out);
    return PinBase::LookupInterface(iid, out);
}

HRESULT InputPinBase::CheckReceiveAllowed() {
    if (filter->State() == State_Stopped) return VFW_E_WRONG_STATE;
    // S_FALSE is a success code, so callers must compare with S_OK; a FAILED test would let
    // samples through during a flush.
    if (flushing) return S_FALSE;
    if (runtimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InputPinBase::Disconnect() {
    ScopedLock hold(lock);
    HRESULT hr = PinBase::Disconnect();
    if (hr == S_OK) allocator.Reset();
    return hr;
}

HRESULT STDMETHODCALLTYPE InputPinBase::Notify(IBaseFilter* sender, Quality) {
    if (!sender) return E_POINTER;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InputPinBase::GetAllocator(IMemAllocator** out) {
    if (!out) return E_POINTER;
    ScopedLock hold(lock);
    // Created on the first request and kept, so later calls hand out the same allocator until
    // NotifyAllocator replaces it or Disconnect drops it.
    if (!allocator) {
        HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                      allocator.OutVoid());
        if (FAILED(hr)) {
            allocator.Abandon();  // a failed creation hands out no reference
            return hr;
        }
    }
    *out = allocator.Get();
    allocator->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InputPinBase::NotifyAllocator(IMemAllocator* given, BOOL) {
    if (!given) return E_POINTER;
    ScopedLock hold(lock);
    allocator = ComPtr<IMemAllocator>::Share(given);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE InputPinBase::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE InputPinBase::Receive(IMediaSample* sample) { return ValidateSample(sample); }

HRESULT STDMETHODCALLTYPE InputPinBase::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    if (!samples) return E_POINTER;
    LONG done = 0;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count; ++i) {
        // Called through the interface so that a derived Receive runs. If the third of four
        // samples returns S_FALSE, processed becomes 2 and S_FALSE is returned.
        hr = MemInputPin()->Receive(samples[i]);
        if (hr != S_OK) break;
        ++done;
    }
    if (processed) *processed = done;
    return hr;
}

// S_FALSE promises that Receive will not block, and is given only if at least one output is
// connected and each connected peer answers S_FALSE. A peer without IMemInputPin, or no connected
// output at all, counts as one that may block.
HRESULT STDMETHODCALLTYPE InputPinBase::ReceiveCanBlock() {
    int pins = filter->PinCount();
    int connectedOutputs = 0;
    for (int i = 0; i < pins; ++i) {
        PinBase* pin = filter->PinAt(i);
        if (!pin) continue;
        PIN_DIRECTION dir;
        HRESULT hr = pin->QueryDirection(&dir);
        if (FAILED(hr)) return hr;
        if (dir != PINDIR_OUTPUT) continue;
        IPin* peer = nullptr;
        if (FAILED(pin->ConnectedTo(&peer))) continue;
        ++connectedOutputs;
        IMemInputPin* peerInput = nullptr;
        hr = peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&peerInput));
        peer->Release();
        if (FAILED(hr)) return S_OK;
        hr = peerInput->ReceiveCanBlock();
        peerInput->Release();
        if (hr != S_FALSE) return S_OK;
    }
    return connectedOutputs > 0 ? S_FALSE : S_OK;
}

HRESULT InputPinBase::ValidateSample(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = CheckReceiveAllowed();
    if (hr != S_OK) return hr;

    // Frees the type copied from an earlier sample, so a pMediaType pointer kept from SampleProps
    // must not be used after this.
    sampleTypeCopy.Reset();

    IMediaSample2* sample2 = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&sample2))) && sample2) {
        hr = sample2->GetProperties(sizeof(sampleProps), reinterpret_cast<BYTE*>(&sampleProps));
        sample2->Release();
        if (FAILED(hr)) return hr;
    } else {
        sampleProps.cbData = sizeof(sampleProps);
        sampleProps.dwTypeSpecificFlags = 0;
        sampleProps.dwStreamId = 0;
        sampleProps.dwSampleFlags = 0;
        if (sample->IsDiscontinuity() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_DATADISCONTINUITY;
        if (sample->IsPreroll() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_PREROLL;
        if (sample->IsSyncPoint() == S_OK) sampleProps.dwSampleFlags |= AM_SAMPLE_SPLICEPOINT;
        if (SUCCEEDED(sample->GetTime(&sampleProps.tStart, &sampleProps.tStop)))
            sampleProps.dwSampleFlags |= AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID;
        // A type left from an earlier sample must not be read as this one's.
        sampleProps.pMediaType = nullptr;
        if (sample->GetMediaType(&sampleProps.pMediaType) == S_OK) {
            sampleProps.dwSampleFlags |= AM_SAMPLE_TYPECHANGED;
            // GetMediaType allocated this copy for the caller. sampleTypeCopy now owns it, and
            // sampleProps only points at it.
            sampleTypeCopy.Adopt(sampleProps.pMediaType);
        } else if (sampleProps.pMediaType) {
            DeleteMediaTypeCopy(sampleProps.pMediaType);
            sampleProps.pMediaType = nullptr;
        }
        sample->GetPointer(&sampleProps.pbBuffer);
        sampleProps.lActual = sample->GetActualDataLength();
        sampleProps.cbBuffer = sample->GetSize();
    }

    if (sampleProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED) {
        if (VerifyMediaType(sampleProps.pMediaType) != S_OK) {
            // With the error set, CheckReceiveAllowed turns later samples away with
            // VFW_E_RUNTIME_ERROR. The end of stream goes through the interface to reach a derived
            // override, and the graph is then told of the abort.
            runtimeError = 1;
            Pin()->EndOfStream();
            filter->SendFilterEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT InputPinBase::BeginFlushStep() {
    ScopedLock hold(lock);
    // Until EndFlushStep clears the flag, CheckReceiveAllowed answers S_FALSE in a filter that is
    // not stopped, so each begin needs its end.
    flushing = 1;
    return S_OK;
}

HRESULT InputPinBase::EndFlushStep() {
    ScopedLock hold(lock);
    flushing = 0;
    return S_OK;
}
