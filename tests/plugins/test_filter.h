// Pieces shared by the sources of test_plugins.dll: the probe every plug-in
// records into, the recording base filter, and the class tables each source
// adds to the one COM server.
#pragma once

#ifndef TEST_PLUGINS_DLL
#define TEST_PLUGINS_DLL
#endif
#include "tests/plugins/test_plugins.h"
#include "plugins/kit/plugin_kit.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace testplugins {

// What the test plug-ins saw; one per process (test_plugins.cpp).
extern TestPluginProbe g_probe;

inline plugkit::FilterSetup Named(const GUID& clsid, const wchar_t* name) {
    plugkit::FilterSetup s;
    s.clsid = clsid;
    s.name = name;
    return s;
}

// Records every call the host makes; passes audio through unless Transform
// says otherwise.
class TestFilter : public plugkit::AudioFilter {
public:
    explicit TestFilter(plugkit::FilterSetup setup) : AudioFilter(plugkit::Defaults(std::move(setup))) {
        ++g_probe.filtersCreated;
    }
    ~TestFilter() override { ++g_probe.filtersDestroyed; }

    STDMETHODIMP Run(REFERENCE_TIME start) override {
        ++g_probe.runCalls;
        return AudioFilter::Run(start);
    }
    STDMETHODIMP Pause() override {
        ++g_probe.pauseCalls;
        return AudioFilter::Pause();
    }
    STDMETHODIMP Stop() override {
        ++g_probe.stopCalls;
        return AudioFilter::Stop();
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        ++g_probe.joinGraphCalls;
        g_probe.lastJoinedWithGraph = graph ? 1 : 0;
        return AudioFilter::JoinFilterGraph(graph, name);
    }

protected:
    void Process(float* data, LONG frames, int channels) override {
        ++g_probe.receiveCalls;
        g_probe.lastFrames = frames;
        g_probe.lastChannels = channels;
        g_probe.totalFrames += frames;
        LONG n = std::min<LONG>(frames * channels, 4096);
        CopyMemory(g_probe.lastSamples, data, n * sizeof(float));
        g_probe.lastSampleCount = n;
        Transform(data, frames, channels);
    }
    virtual void Transform(float*, LONG, int) {}

    HRESULT QueryAcceptAnswer(PIN_DIRECTION direction, int pin, const AM_MEDIA_TYPE* type) override {
        ++g_probe.queryAcceptCalls;
        return AudioFilter::QueryAcceptAnswer(direction, pin, type);
    }
    void InputConnecting(int, const AM_MEDIA_TYPE*) override { ++g_probe.receiveConnectionCalls; }
    HRESULT BeforeOutputConnect(IPin*, const AM_MEDIA_TYPE*) override {
        ++g_probe.outputConnectCalls;
        return S_OK;
    }
    HRESULT DeliverProcessed(IMediaSample* sample, float* data, LONG frames, int channels) override {
        HRESULT hr = Send(sample, data, frames, channels);
        g_probe.lastDeliverResult = hr;
        return hr;
    }
    virtual HRESULT Send(IMediaSample* sample, float*, LONG, int) {
        if (Output() && Output()->IsConnected()) ++g_probe.deliveries;
        return Deliver(sample);
    }
    HRESULT CountedCopy(const float* data, LONG frames, int channels, IMediaSample* timing) {
        if (Output() && Output()->IsConnected()) ++g_probe.deliveries;
        return DeliverCopy(data, frames, channels, timing);
    }
    void OnSampleType(const AM_MEDIA_TYPE* type) override {
        ++g_probe.typedSamples;
        g_probe.lastMajorType = type->majortype;
        g_probe.lastSubtype = type->subtype;
        g_probe.lastFormatType = type->formattype;
        g_probe.lastFixedSize = type->bFixedSizeSamples;
        g_probe.lastSampleSize = type->lSampleSize;
        g_probe.lastFormatSize = type->cbFormat;
        ZeroMemory(&g_probe.lastFormat, sizeof g_probe.lastFormat);
        if (type->pbFormat)
            CopyMemory(&g_probe.lastFormat, type->pbFormat, std::min<ULONG>(type->cbFormat, sizeof(WAVEFORMATEX)));
    }
};

// One source's classes, joined to the server's list when the DLL loads:
// `const ClassGroup group(kClasses);` at namespace scope.
class ClassGroup {
public:
    template <size_t N>
    explicit ClassGroup(const plugkit::ClassEntry (&entries)[N]) : entries_(entries), count_(N), next_(head_) {
        head_ = this;
    }
    ClassGroup(const ClassGroup&) = delete;
    ClassGroup& operator=(const ClassGroup&) = delete;

    // DllGetClassObject over every group.
    static HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
        HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
        for (const ClassGroup* g = head_; g; g = g->next_) {
            hr = plugkit::GetClassObject(g->entries_, g->count_, clsid, iid, out);
            if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
        }
        return hr;
    }

private:
    const plugkit::ClassEntry* entries_;
    size_t count_;
    const ClassGroup* next_;
    static inline const ClassGroup* head_ = nullptr;
};

}  // namespace testplugins
