/*
 * Moves a filter and its connected pins between stopped, paused and running, and gives source
 * filters a growable array of pins. Stop, Pause and Run hold the filter lock, reach the pins
 * through PinCount and PinAt, and record the new state only after that walk. A source filter hands
 * down its own sourceLock as the filter lock, so PinCount and PinAt enter it a second time on the
 * same thread and it has to allow that.
 */
#include "framework/filter_base.h"

#include "framework/enumerators.h"
#include "framework/pin_base.h"
#include "platform/media_type.h"

#include <new>

FilterBase::FilterBase(IUnknown* outerUnknown, CriticalSection* lock, REFCLSID id)
    : ObjectBase(outerUnknown), classId(id), filterLock(lock) {}

FilterBase::~FilterBase() = default;

HRESULT STDMETHODCALLTYPE FilterBase::LookupInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IBaseFilter) || IsEqualIID(iid, IID_IMediaFilter) || IsEqualIID(iid, IID_IPersist))
        return ReturnInterface(static_cast<IBaseFilter*>(this), out);
    if (IsEqualIID(iid, IID_IAMovieSetup)) return ReturnInterface(static_cast<IAMovieSetup*>(this), out);
    return ObjectBase::LookupInterface(iid, out);
}

// The clock's reading less the start time given to Run, in units of 100 nanoseconds. A reading of
// 5,000,000 with a start of 3,000,000 gives 2,000,000, or 0.2 seconds.
HRESULT FilterBase::StreamTime(REFERENCE_TIME* out) {
    if (!clock) return VFW_E_NO_CLOCK;
    HRESULT hr = clock->GetTime(out);
    if (FAILED(hr)) return hr;
    *out -= startTime;
    return S_OK;
}

LONG FilterBase::PinVersion() { return pinVersion; }

const void* FilterBase::SetupData() { return nullptr; }

HRESULT STDMETHODCALLTYPE FilterBase::GetClassID(CLSID* out) {
    if (!out) return E_POINTER;
    *out = classId;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::Stop() {
    ScopedLock hold(filterLock);
    HRESULT result = S_OK;
    if (state != State_Stopped) {
        int count = PinCount();
        for (int i = 0; i < count; ++i) {
            PinBase* pin = PinAt(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->DeactivatePin();
                // A failing pin does not end the walk, since the others must still be stopped. The
                // first failure is kept: results of S_OK, E_FAIL and E_UNEXPECTED return E_FAIL.
                if (FAILED(hr) && SUCCEEDED(result)) result = hr;
            }
        }
    }
    state = State_Stopped;
    return result;
}

HRESULT STDMETHODCALLTYPE FilterBase::Pause() {
    ScopedLock hold(filterLock);
    if (state == State_Stopped) {
        int count = PinCount();
        for (int i = 0; i < count; ++i) {
            PinBase* pin = PinAt(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->ActivatePin();
                if (FAILED(hr)) return hr;
            }
        }
    }
    // SourceStreamPin::ActivatePin starts no worker when the filter is already active, so setting
    // the state before the loop would leave such pins idle.
    state = State_Paused;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::Run(REFERENCE_TIME start) {
    ScopedLock hold(filterLock);
    // Stored before the state is looked at, so Run on a running filter calls no pin but still
    // moves the zero point of StreamTime.
    startTime = start;
    if (state == State_Stopped) {
        // Through the interface, so a derived Pause is used.
        HRESULT hr = static_cast<IBaseFilter*>(this)->Pause();
        if (FAILED(hr)) return hr;
    }
    if (state != State_Running) {
        int count = PinCount();
        for (int i = 0; i < count; ++i) {
            PinBase* pin = PinAt(i);
            if (pin && pin->IsConnected()) {
                HRESULT hr = pin->RunPin(start);
                if (FAILED(hr)) return hr;
            }
        }
    }
    state = State_Running;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::GetState(DWORD, FILTER_STATE* out) {
    if (!out) return E_POINTER;
    *out = state;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::SetSyncSource(IReferenceClock* newClock) {
    ScopedLock hold(filterLock);
    clock = ComPtr<IReferenceClock>::Share(newClock);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::GetSyncSource(IReferenceClock** out) {
    ScopedLock hold(filterLock);
    if (!out) return E_POINTER;
    *out = clock.Get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::EnumPins(IEnumPins** out) {
    if (!out) return E_POINTER;
    auto* enumerator = new (std::nothrow) PinEnumerator(this, nullptr);
    *out = enumerator;
    return enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE FilterBase::QueryFilterInfo(FILTER_INFO* out) {
    if (!out) return E_POINTER;
    if (filterName) {
        CopyWideTextBounded(out->achName, filterName.get(), MAX_FILTER_NAME);
    } else {
        out->achName[0] = 0;
    }
    out->pGraph = graph;
    if (graph) graph->AddRef();
    return S_OK;
}

// A null graph means the filter is leaving: graph and eventSink are cleared, and SendFilterEvent
// then answers E_NOTIMPL. A counted reference to the graph would form a cycle, because the graph
// holds its filters.
HRESULT STDMETHODCALLTYPE FilterBase::JoinFilterGraph(IFilterGraph* newGraph, LPCWSTR name) {
    ScopedLock hold(filterLock);
    graph = newGraph;
    eventSink = nullptr;
    if (graph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(graph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) && sink) {
            // Kept as a plain pointer: the graph outlives its filters.
            eventSink = sink;
            sink->Release();
        }
    }
    filterName.reset();
    if (name) {
        // If this allocation fails, the filter still joins, and QueryFilterInfo reports an empty
        // name.
        filterName.reset(new (std::nothrow) WCHAR[WideTextLength(name) + 1]);
        if (filterName) CopyWideText(filterName.get(), name);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE FilterBase::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE FilterBase::Register() { return S_FALSE; }

HRESULT STDMETHODCALLTYPE FilterBase::Unregister() { return S_FALSE; }

HRESULT FilterBase::SendFilterEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    if (!eventSink) return E_NOTIMPL;
    return eventSink->Notify(code, param1, param2);
}

bool FilterBase::FilterIsActive() {
    ScopedLock hold(filterLock);
    return state == State_Paused || state == State_Running;
}

// The base constructor only stores the address of sourceLock, a member constructed after it, so
// nothing may lock it before then.
SourceFilterBase::SourceFilterBase(IUnknown* outerUnknown, REFCLSID id)
    : FilterBase(outerUnknown, &sourceLock, id) {}

// Working from the end leaves RemoveStreamPin no entries to shift. The pins must go while the
// array still exists, because ~SourceStreamPin calls back into it.
SourceFilterBase::~SourceFilterBase() {
    // Each pin removes itself from the array as it is destroyed.
    while (streamPinCount != 0) {
        PinBase* last = streamPins[streamPinCount - 1];
        delete last;
        // A pin that did not remove itself must not be destroyed twice.
        if (streamPinCount != 0 && streamPins[streamPinCount - 1] == last) RemoveStreamPin(last);
    }
}

int SourceFilterBase::PinCount() {
    ScopedLock hold(&sourceLock);
    return streamPinCount;
}

PinBase* SourceFilterBase::PinAt(int index) {
    ScopedLock hold(&sourceLock);
    if (index < 0 || index >= streamPinCount) return nullptr;
    return streamPins[index];
}

// Ids count from one, as QueryId writes them: "2" looks up index 1. A null or empty id, or one
// without a leading digit, gives n = 0, index -1 and VFW_E_NOT_FOUND.
HRESULT STDMETHODCALLTYPE SourceFilterBase::FindPin(LPCWSTR id, IPin** out) {
    if (!out) return E_POINTER;
    // The leading decimal digits; a value beyond any pin index stays out of range.
    long long n = 0;
    if (id) {
        for (const WCHAR* c = id; *c >= L'0' && *c <= L'9'; ++c) {
            n = n * 10 + (*c - L'0');
            // Clamping at each digit keeps the multiplication from overflowing and the value
            // within an int.
            if (n > 0x7FFFFFFF) n = 0x7FFFFFFF;
        }
    }
    PinBase* pin = PinAt(static_cast<int>(n - 1));
    if (!pin) {
        *out = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *out = pin->Pin();
    pin->Pin()->AddRef();
    return S_OK;
}

// The larger array is filled before it replaces the old one, so a failed allocation leaves the
// list as it was.
HRESULT SourceFilterBase::AddStreamPin(PinBase* pin) {
    ScopedLock hold(&sourceLock);
    std::unique_ptr<PinBase*[]> grown(new (std::nothrow) PinBase*[streamPinCount + 1]);
    if (!grown) return E_OUTOFMEMORY;
    for (int i = 0; i < streamPinCount; ++i) grown[i] = streamPins[i];
    grown[streamPinCount] = pin;
    streamPins = std::move(grown);
    ++streamPinCount;
    return S_OK;
}

// Later entries move down to keep the order, so their ids change: taking B out of A, B, C turns C
// from id 3 into id 2. An unknown pin gives S_FALSE, which covers a pin whose AddStreamPin failed.
HRESULT SourceFilterBase::RemoveStreamPin(PinBase* pin) {
    int index = -1;
    for (int i = 0; i < streamPinCount; ++i) {
        if (streamPins[i] == pin) {
            index = i;
            break;
        }
    }
    if (index < 0) return S_FALSE;
    if (streamPinCount == 1) {
        streamPins.reset();
    } else {
        for (int i = index; i + 1 < streamPinCount; ++i) streamPins[i] = streamPins[i + 1];
    }
    --streamPinCount;
    return S_OK;
}

int SourceFilterBase::StreamPinIndex(IPin* pin) {
    for (int i = 0; i < streamPinCount; ++i) {
        if (streamPins[i]->Pin() == pin) return i;
    }
    return -1;
}
