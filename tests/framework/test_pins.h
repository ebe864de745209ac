// A filter with one input pin built on InputPinBase whose answers a test can
// bend: hidden IMemInputPin, failing GetAllocator, refused NotifyAllocator,
// and a Receive that counts and can answer S_FALSE on a chosen call.
#pragma once

#include "framework/filter_base.h"
#include "framework/input_pin.h"

namespace streamtest {

// Declared ahead because the filter holds a pointer to the pin, while the pin's constructor needs
// the complete filter to reach its lock.
class BendingInput;

class BendingFilter : public FilterBase {
public:
    BendingFilter();
    ~BendingFilter() override;
    int PinCount() override { return 1; }
    PinBase* PinAt(int index) override;
    // Finds nothing by name; the tests reach the pin through the member instead.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin** out) override {
        *out = nullptr;
        return VFW_E_NOT_FOUND;
    }
    // Shared by the filter and its pin, which both receive its address.
    CriticalSection lock;
    BendingInput* pin;
};

class BendingInput : public InputPinBase {
public:
    explicit BendingInput(BendingFilter* filter) : InputPinBase(filter, &filter->lock, L"In") {}
    // Hides the one interface and passes on all other requests, so the pin still connects as an
    // IPin and fails later, when the allocator is to be agreed.
    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override {
        if (hideMemInput && IsEqualIID(iid, IID_IMemInputPin)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return InputPinBase::LookupInterface(iid, out);
    }
    HRESULT VerifyMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return BeginFlushStep(); }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return EndFlushStep(); }
    // Counted before the refusal, so failed calls are included; NotifyAllocator and Receive do the
    // same.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** out) override {
        ++getAllocatorCalls;
        if (failGetAllocator) return VFW_E_NO_ALLOCATOR;
        return InputPinBase::GetAllocator(out);
    }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* given, BOOL readOnly) override {
        ++notifyCalls;
        if (refuseNotify) return E_ACCESSDENIED;
        return InputPinBase::NotifyAllocator(given, readOnly);
    }

    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        ++receiveCalls;
        // Calls are numbered from 1, so the default of -1 matches none. On the chosen call the
        // base class does not see the sample.
        if (receiveCalls == falseOnCall) return S_FALSE;
        return InputPinBase::Receive(sample);
    }

    bool hideMemInput = false;
    int receiveCalls = 0;
    int falseOnCall = -1;
    bool failGetAllocator = false;
    bool refuseNotify = false;
    int getAllocatorCalls = 0;
    int notifyCalls = 0;
};

// The base class gets the address of the lock before the lock itself is constructed, so it may
// store the address but not enter the lock in its constructor.
inline BendingFilter::BendingFilter() : FilterBase(nullptr, &lock, GUID_NULL), pin(new BendingInput(this)) {}
// Defined down here because deleting the pin needs its complete type. The filter owns the pin,
// which lives exactly as long.
inline BendingFilter::~BendingFilter() { delete pin; }
inline PinBase* BendingFilter::PinAt(int index) { return index == 0 ? pin : nullptr; }

}  // namespace streamtest
