/*
 * Plays a COM plug-in and its class. CoCreateInstance reaches Factory::CreateInstance, which hands
 * out the one DirectPlugin through its QueryInterface, where the offer flags decide the answers
 * and references are counted. The counts never delete the object; its owner does, so tests can
 * read counts and calls after the module is gone.
 */
#include "tests/module/direct_plugin_fixture.h"

#include <algorithm>

namespace fixture {

namespace {
// The plug-in's own copies of the identifiers, so that the fixture needs no adapter code.
const IID kOptionalA = {0x36a22460, 0x0cc9, 0x11d0, {0x85, 0x74, 0x00, 0xa0, 0xc9, 0x05, 0x39, 0x12}};
const IID kOptionalB = {0x8568d2a1, 0x2a86, 0x11d3, {0x9e, 0x94, 0x00, 0xc0, 0x4f, 0x68, 0xbe, 0x44}};
const IID kDirectProcess = {0xf22ea93e, 0x1f81, 0x4d97, {0x8a, 0xb3, 0x1d, 0xfd, 0x6f, 0xa7, 0xf9, 0xa6}};
}  // namespace

HRESULT STDMETHODCALLTYPE DirectPlugin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter)
        *out = static_cast<IBaseFilter*>(this);
    else if (iid == kDirectProcess && offerDirect)
        *out = static_cast<DirectProcessInterface*>(this);
    else if (iid == kOptionalA && offerA)
        *out = &facetA;
    else if (iid == kOptionalB && offerB)
        *out = &facetB;
    else
        return E_NOINTERFACE;
    // The call goes through the pointer handed out, so a facet counts in `optionalRefs` and
    // `refs`, the plug-in itself in `refs` alone.
    static_cast<IUnknown*>(*out)->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DirectPlugin::QueryFilterInfo(FILTER_INFO* out) {
    out->achName[0] = 0;
    out->pGraph = graph;
    // The caller owns this reference and must release it; JoinFilterGraph stored the pointer
    // without taking one.
    if (graph) graph->AddRef();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DirectPlugin::ProcessFloatBlock(LONG a, LONG b, float* buffer, LONG frames) {
    DirectCall call{a, b, frames, GetCurrentThreadId(), {}};
    // Recorded before `process` changes the buffer, so `values` holds the input.
    call.values.assign(buffer, buffer + recordValues);
    calls.push_back(std::move(call));
    if (process) process(buffer, frames);
    return S_OK;
}

class Registered::Factory final : public IClassFactory {
public:
    explicit Factory(DirectPlugin& p) : plugin(p) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (outer) return CLASS_E_NOAGGREGATION;
        // Counts requests, even one whose interface is then refused.
        ++made;
        return plugin.QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    DirectPlugin& plugin;
    // Starts with the reference of Registered; Release never deletes.
    LONG refs = 1;
    LONG made = 0;
};

Registered::Registered(const CLSID& clsid, DirectPlugin& plugin) : factory(new Factory(plugin)) {
    CoRegisterClassObject(clsid, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
}

Registered::~Registered() {
    // COM holds the factory until it is revoked, so the revoke comes before the delete.
    if (cookie) CoRevokeClassObject(cookie);
    delete factory;
}

LONG Registered::InstancesMade() const { return factory->made; }

}  // namespace fixture
