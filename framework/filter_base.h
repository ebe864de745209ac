// Base of a media filter: IBaseFilter (with IMediaFilter and IPersist) and
// IAMovieSetup, the filter state, clock, start time and graph; and the base
// of source filters, which own an array of stream pins.
#pragma once

#include "framework/object_base.h"
#include "platform/locks.h"
#include "platform/owned.h"

#include <memory>

class PinBase;

class FilterBase : public ObjectBase, public IBaseFilter, public IAMovieSetup {
public:
    FilterBase(IUnknown* outer, CriticalSection* lock, REFCLSID classId);
    ~FilterBase() override;

    // Primary table.
    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override;
    virtual HRESULT StreamTime(REFERENCE_TIME* out);
    virtual LONG PinVersion();
    virtual int PinCount() = 0;
    // The pin at index without a reference added, or null when out of range.
    virtual PinBase* PinAt(int index) = 0;
    // Registration data; none for every filter here.
    virtual const void* SetupData();

    OBJECT_ROUTED_UNKNOWN

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override;
    // IMediaFilter
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* out) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** out) override;
    // IBaseFilter (FindPin is left to the derived class)
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* out) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* out) override;
    // IAMovieSetup
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;

    // The event sink's Notify, or E_NOTIMPL without one.
    HRESULT SendFilterEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // Paused or running.
    bool FilterIsActive();

    IBaseFilter* BaseFilter() { return static_cast<IBaseFilter*>(this); }
    CriticalSection* FilterLock() const { return filterLock; }
    FILTER_STATE State() const { return state; }
    const WCHAR* FilterName() const { return filterName.get(); }
    IFilterGraph* Graph() const { return graph; }
    IMediaEventSink* EventSink() const { return eventSink; }

protected:
    FILTER_STATE state = State_Stopped;
    ComPtr<IReferenceClock> clock;
    REFERENCE_TIME startTime = 0;
    CLSID classId;
    // The derived filter's lock, first in the lock order (RendererBase's
    // locks, renderer.h).
    CriticalSection* filterLock;
    std::unique_ptr<WCHAR[]> filterName;
    // Not held: the graph holds its filters and outlives them.
    IFilterGraph* graph = nullptr;
    IMediaEventSink* eventSink = nullptr;
    LONG pinVersion = 1;
};

// A filter whose pins are source stream pins. Pins add themselves on
// construction (AddStreamPin) and remove themselves on destruction; the
// filter destroys the pins left when it ends.
class SourceFilterBase : public FilterBase {
public:
    SourceFilterBase(IUnknown* outer, REFCLSID classId);
    ~SourceFilterBase() override;

    int PinCount() override;
    PinBase* PinAt(int index) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** out) override;

    HRESULT AddStreamPin(PinBase* pin);
    HRESULT RemoveStreamPin(PinBase* pin);
    // Index of the pin whose IPin is pin, or -1.
    int StreamPinIndex(IPin* pin);

    CriticalSection* SourceLock() { return &sourceLock; }

protected:
    int streamPinCount = 0;
    std::unique_ptr<PinBase*[]> streamPins;
    // The filter lock of a source filter and its pins (the lock order is at
    // RendererBase's locks, renderer.h).
    CriticalSection sourceLock;
};
