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
extern TestPluginProbe seen;

// The other fields keep what FilterSetup gives them, so a variant can change them on the returned
// value before the TestFilter constructor applies plugkit::Defaults.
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
        ++seen.filtersCreated;
    }
    ~TestFilter() override { ++seen.filtersDestroyed; }

    STDMETHODIMP Run(REFERENCE_TIME start) override {
        ++seen.runCalls;
        return AudioFilter::Run(start);
    }
    STDMETHODIMP Pause() override {
        ++seen.pauseCalls;
        return AudioFilter::Pause();
    }
    STDMETHODIMP Stop() override {
        ++seen.stopCalls;
        return AudioFilter::Stop();
    }
    // A filter graph passes a null graph when it removes the filter, so lastJoinedWithGraph falls
    // back to 0 then, while joinGraphCalls counts joining and leaving alike.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        ++seen.joinGraphCalls;
        seen.lastJoinedWithGraph = graph ? 1 : 0;
        return AudioFilter::JoinFilterGraph(graph, name);
    }

protected:
    // The block is recorded before Transform runs, because Transform changes data in place and
    // lastSamples must hold the input.
    void Process(float* data, LONG frames, int channels) override {
        ++seen.receiveCalls;
        seen.lastFrames = frames;
        seen.lastChannels = channels;
        seen.totalFrames += frames;
        // lastSamples has room for 4096 values, so a longer block is cut: 3000 stereo frames are
        // 6000 values, of which 4096 are kept while lastFrames still says 3000.
        LONG n = std::min<LONG>(frames * channels, 4096);
        CopyMemory(seen.lastSamples, data, n * sizeof(float));
        seen.lastSampleCount = n;
        Transform(data, frames, channels);
    }
    virtual void Transform(float*, LONG, int) {}

    HRESULT QueryAcceptAnswer(PIN_DIRECTION direction, int pin, const AM_MEDIA_TYPE* type) override {
        ++seen.queryAcceptCalls;
        return AudioFilter::QueryAcceptAnswer(direction, pin, type);
    }
    void InputConnecting(int, const AM_MEDIA_TYPE*) override { ++seen.receiveConnectionCalls; }
    HRESULT BeforeOutputConnect(IPin*, const AM_MEDIA_TYPE*) override {
        ++seen.outputConnectCalls;
        return S_OK;
    }
    // Send is the step a variant replaces to split, lengthen or withhold a block. Its answer is
    // recorded as it is, so a Send that delivers nothing and answers S_OK leaves S_OK in
    // lastDeliverResult.
    HRESULT DeliverProcessed(IMediaSample* sample, float* data, LONG frames, int channels) override {
        HRESULT hr = Send(sample, data, frames, channels);
        seen.lastDeliverResult = hr;
        return hr;
    }
    virtual HRESULT Send(IMediaSample* sample, float*, LONG, int) {
        // Counts the attempt before Deliver has answered, so a delivery refused downstream is
        // counted too; without a connected output nothing is counted.
        if (Output() && Output()->IsConnected()) ++seen.deliveries;
        return Deliver(sample);
    }
    HRESULT CountedCopy(const float* data, LONG frames, int channels, IMediaSample* timing) {
        if (Output() && Output()->IsConnected()) ++seen.deliveries;
        return DeliverCopy(data, frames, channels, timing);
    }
    void OnSampleType(const AM_MEDIA_TYPE* type) override {
        ++seen.typedSamples;
        seen.lastMajorType = type->majortype;
        seen.lastSubtype = type->subtype;
        seen.lastFormatType = type->formattype;
        seen.lastFixedSize = type->bFixedSizeSamples;
        seen.lastSampleSize = type->lSampleSize;
        seen.lastFormatSize = type->cbFormat;
        // A format block shorter than WAVEFORMATEX fills only the front, and a null one fills
        // nothing; clearing first keeps bytes of the previous type from showing.
        ZeroMemory(&seen.lastFormat, sizeof seen.lastFormat);
        if (type->pbFormat)
            CopyMemory(&seen.lastFormat, type->pbFormat, std::min<ULONG>(type->cbFormat, sizeof(WAVEFORMATEX)));
    }
};

// One source's classes, joined to the server's list when the DLL loads:
// `const ClassGroup group(kClasses);` at namespace scope.
class ClassGroup {
public:
    // The group keeps a pointer to the table, not a copy, so the table must live as long as the
    // group.
    template <size_t N>
    explicit ClassGroup(const plugkit::ClassEntry (&table)[N]) : entries(table), count(N), next(head) {
        head = this;
    }
    ClassGroup(const ClassGroup&) = delete;
    ClassGroup& operator=(const ClassGroup&) = delete;

    // DllGetClassObject over every group.
    static HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
        HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
        for (const ClassGroup* g = head; g; g = g->next) {
            hr = plugkit::GetClassObject(g->entries, g->count, clsid, iid, out);
            // Only "no such class" moves on to the next group; any other answer, an error
            // included, ends the search.
            if (hr != CLASS_E_CLASSNOTAVAILABLE) return hr;
        }
        return hr;
    }

private:
    const plugkit::ClassEntry* entries;
    size_t count;
    const ClassGroup* next;
    // Null is a constant initialiser, in place before any group's constructor runs, so the order
    // in which the sources are initialised does not matter.
    static inline const ClassGroup* head = nullptr;
};

// A tear-off that stands for an optional interface the host only holds.
class Facet final : public IUnknown {
public:
    explicit Facet(IUnknown& of) : owner(of) {}
    // Everything is forwarded, so a facet has no lifetime of its own: references taken on it keep
    // the owner alive, and the owner must outlive it.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return owner.QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return owner.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return owner.Release(); }

private:
    IUnknown& owner;
};

}  // namespace testplugins
