// Two stand-alone pins for driving a plug-in filter in tests: an output pin
// that connects to the plug-in's input and pushes samples from the platform's
// memory allocator, and an input pin that records what the plug-in delivers.
#pragma once

#include "platform/platform.h"
#include "platform/owned.h"
#include "plugins/kit/enumerators.h"
#include "plugins/kit/plugin_kit.h"

#include <vector>

namespace testpins {

// The filter a test pin says it belongs to: a graph manager that walks
// connections finds a filter with that one pin, never in its graph.
class OwnerFilter final : public IBaseFilter {
public:
    explicit OwnerFilter(IPin* of) : pin(of) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object is a member of its pin and ends with it; no Release
    // deletes it. That is also why QueryInterface hands out the pointer without counting.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetClassID(CLSID* id) override { *id = GUID_NULL; return S_OK; }
    STDMETHODIMP Stop() override { return S_OK; }
    STDMETHODIMP Pause() override { return S_OK; }
    STDMETHODIMP Run(REFERENCE_TIME) override { return S_OK; }
    STDMETHODIMP GetState(DWORD, FILTER_STATE* s) override { *s = State_Stopped; return S_OK; }
    STDMETHODIMP SetSyncSource(IReferenceClock*) override { return S_OK; }
    STDMETHODIMP GetSyncSource(IReferenceClock** c) override { *c = nullptr; return S_OK; }
    STDMETHODIMP EnumPins(IEnumPins** out) override {
        *out = new plugkit::PinEnumerator(this, {pin}, 0);
        return S_OK;
    }
    STDMETHODIMP FindPin(LPCWSTR, IPin** p) override { *p = nullptr; return VFW_E_NOT_FOUND; }
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override {
        ZeroMemory(info, sizeof *info);
        lstrcpyW(info->achName, L"Test pin owner");
        return S_OK;
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    STDMETHODIMP QueryVendorInfo(LPWSTR* v) override { *v = nullptr; return E_NOTIMPL; }

private:
    IPin* pin;
};

// Holds what both test pins share: the connected peer, the connection's type and the reference
// count. A pin counts as connected while peer is set; the derived pins set peer and type together
// and clear them together in Disconnect. The count starts at 1 for whoever declares the pin, and
// Release does not delete at 0, so a pin can be a local variable but must outlive the references
// to it.
class PinBase : public IPin {
public:
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP ConnectedTo(IPin** pin) override {
        if (!pin) return E_POINTER;
        *pin = peer.Get();
        if (*pin) (*pin)->AddRef();
        return *pin ? S_OK : VFW_E_NOT_CONNECTED;
    }
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* mt) override {
        if (!peer) return VFW_E_NOT_CONNECTED;
        CopyMediaTypeContents(mt, &type);
        return S_OK;
    }
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override {
        ZeroMemory(info, sizeof *info);
        // The caller is expected to release this filter, yet no reference is added: the owner's
        // count is fixed, so the release changes nothing.
        info->pFilter = &owner;
        info->dir = Direction();
        lstrcpyW(info->achName, Direction() == PINDIR_INPUT ? L"Test In" : L"Test Out");
        return S_OK;
    }
    STDMETHODIMP QueryDirection(PIN_DIRECTION* d) override {
        *d = Direction();
        return S_OK;
    }
    STDMETHODIMP QueryId(LPWSTR* id) override { return E_NOTIMPL; }
    // A refusal is S_FALSE, which SUCCEEDED takes as success, so a caller has to compare with
    // S_OK.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* mt) override { return plugkit::IsFloatAudio(mt) ? S_OK : S_FALSE; }
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes**) override { return E_NOTIMPL; }
    STDMETHODIMP QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP EndOfStream() override { return S_OK; }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    virtual PIN_DIRECTION Direction() const = 0;
    OwnerFilter owner{this};
    LONG refs = 1;
    ComPtr<IPin> peer;
    MediaTypeValue type;
};

// Output pin: Connect runs the whole protocol towards the plug-in's input.
class SourcePin final : public PinBase {
public:
    ~SourcePin() { Disconnect(); }
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPin) {
            *out = static_cast<IPin*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    PIN_DIRECTION Direction() const override { return PINDIR_OUTPUT; }

    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override {
        // The receiver decides first; when it refuses, this pin has stored nothing and stays
        // unconnected.
        HRESULT hr = receiver->ReceiveConnection(this, mt);
        if (FAILED(hr)) return hr;
        peer = ComPtr<IPin>::Share(receiver);
        type = *mt;
        input = peer.As<IMemInputPin>(IID_IMemInputPin);
        if (!input) return S_OK;  // connected; pushing is impossible
        // The receiver's own allocator is preferred; the platform's memory allocator is created
        // only when it offers none.
        if (FAILED(input->GetAllocator(allocator.Out())))
            CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                             allocator.OutVoid());
        // Four buffers of 65536 bytes, alignment 1, no prefix. One buffer holds 8192 stereo
        // frames, 8192 * 2 * 4 bytes.
        ALLOCATOR_PROPERTIES want = {4, 65536, 1, 0}, got = {};
        hr = allocator->SetProperties(&want, &got);
        // The order matters: the properties have to be settled before Commit, and GetBuffer fails
        // until Commit has run. FALSE tells the receiver that the samples are not read-only, so it
        // may process them in place.
        if (SUCCEEDED(hr)) hr = input->NotifyAllocator(allocator.Get(), FALSE);
        if (SUCCEEDED(hr)) hr = allocator->Commit();
        return hr;
    }
    STDMETHODIMP ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP Disconnect() override {
        // Decommitted while the pointer is still held; after this GetBuffer fails until another
        // Commit. Only this end of the connection is cleared, so the receiver has to be
        // disconnected separately.
        if (allocator) allocator->Decommit();
        allocator.Reset();
        input.Reset();
        bool was = static_cast<bool>(peer);
        peer.Reset();
        type = MediaTypeValue();
        return was ? S_OK : S_FALSE;
    }

    // One sample of interleaved floats; attachType puts the connection type on it.
    HRESULT Push(const float* data, LONG frames, int channels, bool attachType = false) {
        // Both are null before Connect; input also stays null after connecting to a pin that does
        // not answer IMemInputPin.
        if (!input || !allocator) return E_UNEXPECTED;
        ComPtr<IMediaSample> sample;
        // With no flags this call waits while every buffer is still held downstream, so a receiver
        // that keeps samples can stall the push.
        HRESULT hr = allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0);
        if (FAILED(hr)) return hr;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        LONG bytes = frames * channels * static_cast<LONG>(sizeof(float));
        CopyMemory(p, data, bytes);
        // The buffer is usually larger than the block, and a receiver such as SinkPin works out
        // its value count from this length: 480 stereo frames give 480 * 2 * 4 = 3840 bytes.
        sample->SetActualDataLength(bytes);
        if (attachType) sample->SetMediaType(&type);
        return input->Receive(sample.Get());
    }

    ComPtr<IMemInputPin> input;
    ComPtr<IMemAllocator> allocator;
};

// Input pin: records every delivered sample; can refuse connections.
class SinkPin final : public PinBase, public IMemInputPin {
public:
    // IPin and IMemInputPin are separate bases at different addresses, so each needs its own cast.
    // IUnknown is answered through IPin, which gives the pin a single identity.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IPin) *out = static_cast<IPin*>(this);
        else if (iid == IID_IMemInputPin) *out = static_cast<IMemInputPin*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Both bases declare AddRef and Release; overriding them here sends calls through either
    // interface to the one counter in PinBase.
    STDMETHODIMP_(ULONG) AddRef() override { return PinBase::AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return PinBase::Release(); }
    PIN_DIRECTION Direction() const override { return PINDIR_INPUT; }

    STDMETHODIMP Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override {
        // Counted before the checks, so refused offers show up too.
        ++connectionOffers;
        if (peer) return VFW_E_ALREADY_CONNECTED;
        if (!plugkit::IsFloatAudio(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        peer = ComPtr<IPin>::Share(connector);
        type = *mt;
        return S_OK;
    }
    STDMETHODIMP Disconnect() override {
        bool was = static_cast<bool>(peer);
        peer.Reset();
        type = MediaTypeValue();
        // samples and connectionOffers are left alone, so a test can still read them after the
        // connection has ended.
        notified.Reset();
        return was ? S_OK : S_FALSE;
    }

    // Offers no allocator, so the delivering pin has to bring one and announce it through
    // NotifyAllocator.
    STDMETHODIMP GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    STDMETHODIMP NotifyAllocator(IMemAllocator* a, BOOL) override {
        notified = ComPtr<IMemAllocator>::Share(a);
        return S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        LONG n = sample->GetActualDataLength() / static_cast<LONG>(sizeof(float));
        auto f = reinterpret_cast<float*>(p);
        // Stores a copy, because the buffer can be reused once the sample goes back to its
        // allocator. A length of 3840 bytes becomes 960 values, channels still interleaved.
        samples.emplace_back(f, f + n);
        return S_OK;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** s, long n, long* done) override {
        for (*done = 0; *done < n; ++*done) Receive(s[*done]);
        return S_OK;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

    std::vector<std::vector<float>> samples;
    ComPtr<IMemAllocator> notified;
    int connectionOffers = 0;
};

// A complete float type with its own format block.
inline MediaTypeValue FloatType(int channels) {
    AM_MEDIA_TYPE mt;
    WAVEFORMATEX wf;
    plugkit::FillFloatType(&mt, &wf, channels);
    return MediaTypeValue(mt);
}

// The type the adapter asks with: float, null subtype, sample size of one value.
inline MediaTypeValue AdapterType(int channels) {
    MediaTypeValue t = FloatType(channels);
    // The format block made by FloatType stays as it was, so the channel count can still be read
    // from there.
    t.subtype = GUID_NULL;
    t.lSampleSize = 4;
    return t;
}

}  // namespace testpins
