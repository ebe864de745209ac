// A minimal plug-in for the module's own tests: a filter with no pins that
// answers the direct float interface (and optionally the two other optional
// interfaces) and records every ProcessFloatBlock call. Registered for the
// process with CoRegisterClassObject, so CoCreateInstance finds it.
#pragma once

#include "platform/platform.h"
#include <functional>
#include <vector>

namespace fixture {

struct DirectCall {
    LONG reservedA, reservedB, frames;
    DWORD thread;
    std::vector<float> values;  // the first `recordValues` floats of the buffer
};

class DirectPlugin final : public IBaseFilter, public DirectProcessInterface {
public:
    // Floats of each call copied into DirectCall::values.
    int recordValues = 0;
    bool offerA = true, offerB = true, offerDirect = true;
    std::vector<DirectCall> calls;
    // Runs on the buffer after recording; pass-through when empty.
    std::function<void(float*, LONG)> process;
    LONG refs = 0;     // references handed out and not given back
    LONG optionalRefs = 0;

    // IUnknown (shared by both interfaces)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(InterlockedDecrement(&refs)); }

    // IPersist / IMediaFilter / IBaseFilter
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override { *out = GUID_NULL; return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop() override { state = State_Stopped; return S_OK; }
    HRESULT STDMETHODCALLTYPE Pause() override { state = State_Paused; return S_OK; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { state = State_Running; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* out) override { *out = state; return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** out) override { *out = nullptr; return S_OK; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** out) override { *out = nullptr; return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin** out) override { *out = nullptr; return VFW_E_NOT_FOUND; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* out) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* g, LPCWSTR) override { graph = g; return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* out) override { *out = nullptr; return E_NOTIMPL; }

    // DirectProcessInterface
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved15() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessFloatBlock(LONG a, LONG b, float* buffer, LONG frames) override;

    FILTER_STATE state = State_Stopped;
    IFilterGraph* graph = nullptr;

private:
    // Stand-ins for the two optional interfaces: any IUnknown will do.
    class Facet final : public IUnknown {
    public:
        explicit Facet(DirectPlugin& p) : plugin(p) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return plugin.QueryInterface(iid, out); }
        ULONG STDMETHODCALLTYPE AddRef() override { InterlockedIncrement(&plugin.optionalRefs); return plugin.AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { InterlockedDecrement(&plugin.optionalRefs); return plugin.Release(); }
        DirectPlugin& plugin;
    };
    Facet facetA{*this}, facetB{*this};
};

// Registers a class whose every instance is `plugin` (one object, counted refs).
class Registered {
public:
    Registered(const CLSID& clsid, DirectPlugin& plugin);
    ~Registered();
    Registered(const Registered&) = delete;
    Registered& operator=(const Registered&) = delete;
    LONG InstancesMade() const;

private:
    class Factory;
    Factory* factory;
    DWORD cookie = 0;
};

}  // namespace fixture
