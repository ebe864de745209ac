// Base of every pin: the IPin connection protocol and a minimal IQualityControl.
// A pin counts on its filter: its references are references on the filter,
// which destroys its pins directly.
#pragma once

#include "framework/object_base.h"
#include "platform/locks.h"
#include "platform/media_type.h"
#include "platform/owned.h"

#include <memory>

class FilterBase;

class PinBase : public ObjectBase, public IPin, public IQualityControl {
public:
    PinBase(FilterBase* filter, CriticalSection* lock, const WCHAR* pinName, PIN_DIRECTION direction);
    // Does not release a connected peer: disconnect first.
    ~PinBase() override;

    // Primary table.
    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddReference() override;
    ULONG STDMETHODCALLTYPE ReleaseReference() override;
    virtual LONG MediaTypeVersion();
    // Called by the filter for a connected pin when it leaves / enters the stopped state.
    virtual HRESULT ActivatePin();
    virtual HRESULT DeactivatePin();
    virtual HRESULT RunPin(REFERENCE_TIME start);
    // S_OK accepts; anything else refuses.
    virtual HRESULT VerifyMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT AdoptMediaType(const AM_MEDIA_TYPE* type);
    virtual HRESULT VerifyPeer(IPin* peer);
    // May run more than once for one failed attempt.
    virtual HRESULT UndoConnection();
    // Only an exact S_OK counts as success while walking offered types.
    virtual HRESULT FinishConnection(IPin* peer);
    // Fills out (a reset type) with the preferred type at position.
    virtual HRESULT ProposeMediaType(int position, AM_MEDIA_TYPE* out);

    // IUnknown of IPin and IQualityControl: the pin's own operations.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return LookupInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }

    // IPin (QueryId, EndOfStream, BeginFlush, EndFlush are left to derived pins)
    HRESULT STDMETHODCALLTYPE Connect(IPin* peer, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* peer, const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** out) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* out) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* out) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* out) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** out) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // IQualityControl
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality quality) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) override;

    // The step derived pins call after their own end-of-stream handling: S_FALSE.
    HRESULT BaseEndOfStream();

    IPin* Pin() { return static_cast<IPin*>(this); }
    bool IsConnected() const { return static_cast<bool>(connectedPin); }
    IPin* ConnectedPin() const { return connectedPin.Get(); }
    const MediaTypeValue& ConnectionType() const { return connectionType; }
    PIN_DIRECTION Direction() const { return direction; }
    FilterBase* Filter() const { return filter; }
    CriticalSection* Lock() const { return lock; }
    const WCHAR* Name() const { return name.get(); }
    bool RuntimeError() const { return runtimeError != 0; }
    REFERENCE_TIME SegmentStart() const { return segmentStart; }
    REFERENCE_TIME SegmentStop() const { return segmentStop; }
    double SegmentRate() const { return segmentRate; }

protected:
    HRESULT NegotiateConnection(IPin* peer, const AM_MEDIA_TYPE* type);
    HRESULT TryOfferedTypes(IPin* peer, const AM_MEDIA_TYPE* partial, IEnumMediaTypes* types);
    HRESULT TryOneType(IPin* peer, const AM_MEDIA_TYPE* type);
    bool FilterStopped() const;

    std::unique_ptr<WCHAR[]> name;
    ComPtr<IPin> connectedPin;
    MediaTypeValue connectionType;
    PIN_DIRECTION direction;
    CriticalSection* lock;
    LONG runtimeError = 0;
    FilterBase* filter;
    IQualityControl* qualitySink = nullptr;  // not held
    LONG typeVersion = 1;
    REFERENCE_TIME segmentStart = 0;
    REFERENCE_TIME segmentStop = 0x7FFFFFFFFFFFFFFFLL;
    double segmentRate = 1.0;
};
