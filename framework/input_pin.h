// The receiving end of a connection: IMemInputPin with allocator negotiation,
// a flushing flag and the gate every received sample passes.
#pragma once

#include "framework/filter_base.h"
#include "framework/pin_base.h"

class InputPinBase : public PinBase, public IMemInputPin {
public:
    InputPinBase(FilterBase* filter, CriticalSection* lock, const WCHAR* pinName);
    ~InputPinBase() override;

    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override;
    // S_OK when a sample or end of stream may be taken now.
    virtual HRESULT CheckReceiveAllowed();

    // IUnknown of every interface: the pin's own operations.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return LookupInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    // IPin
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* out) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    // The gate and the reading of the sample's properties into sampleProps.
    HRESULT ValidateSample(IMediaSample* sample);
    // Flush steps derived pins call from their BeginFlush and EndFlush.
    HRESULT BeginFlushStep();
    HRESULT EndFlushStep();

    IMemInputPin* MemInputPin() { return static_cast<IMemInputPin*>(this); }
    IMemAllocator* Allocator() const { return allocator.Get(); }
    bool Flushing() const { return flushing != 0; }
    const AM_SAMPLE2_PROPERTIES& SampleProps() const { return sampleProps; }

protected:
    ComPtr<IMemAllocator> allocator;
    BYTE flushing = 0;
    AM_SAMPLE2_PROPERTIES sampleProps;
    // The media type copy GetMediaType handed out during the last validation;
    // freed at the next one and at destruction (before the allocator).
    MediaTypeCopy sampleTypeCopy;
};
