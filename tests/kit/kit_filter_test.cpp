// The test plug-ins, created through the component runtime from the test
// registry, against the platform's graph manager, allocator and filters.
#include "tests/plugins/test_pins.h"
#include "tests/plugins/test_plugins.h"

#include <gtest/gtest.h>
#include <qedit.h>

#include <cmath>
#include <string>

using namespace testplugins;
using testpins::SinkPin;
using testpins::SourcePin;

namespace {

// Creates each test plug-in filter through COM and checks its pins, type answers, connections and
// delivered samples. The fixture registers the class ids before a test and resets the probe, a
// shared record of calls and live objects that the plug-ins fill in and the tests read. Most
// streaming tests connect a source pin and a sink pin to the filter by hand, run it, push a block
// and compare what arrived; one uses the platform's graph manager instead. Each test has to
// disconnect its pins and drop its references, since the teardown expects no object or reference
// left.
struct Variant {
    GUID clsid;
    const char* name;
};

const Variant kVariants[] = {
    {CLSID_PassThrough, "Test Pass-Through"},       {CLSID_Optional, "Test Optional Interfaces"},
    {CLSID_RefuseStereo, "Test Refuse Stereo"},     {CLSID_QueryAcceptFalse, "Test QueryAccept False"},
    {CLSID_NoOutput, "Test No Output"},             {CLSID_TwoInputs, "Test Two Inputs"},
    {CLSID_NoMemInput, "Test No MemInput"},         {CLSID_RefuseSink, "Test Refuse Sink"},
    {CLSID_TwoPieces, "Test Two Pieces"},           {CLSID_TooMuch, "Test Too Much"},
    {CLSID_PositiveConnect, "Test Positive Connect"}, {CLSID_Persist, "Test Persist And Pages"},
    {CLSID_NoPages, "Test No Pages"},
};

// Shared setup for the plug-in tests. The probe counters are cleared after registration, so a test
// starts from zero and can compare absolute counts.
class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use Probe()
        // without checking it again.
        ASSERT_NE(Probe(), nullptr) << DllPath();
        for (const auto& v : kVariants) Register(reg, v.clsid, v.name);
        ResetProbe();
    }
    void TearDown() override {
        // The test body's locals are already destroyed here, so their references are gone and the
        // two counts below must be zero. Something still alive points to a missed Release or
        // Disconnect.
        CoFreeUnusedLibraries();
        EXPECT_EQ(Probe()->liveObjects, 0);
        EXPECT_EQ(Probe()->outstandingReferences, 0);
    }

    // Returns an empty pointer when creation fails, after recording a failure that does not stop
    // the test.
    static ComPtr<IBaseFilter> Create(const GUID& clsid) {
        ComPtr<IBaseFilter> f;
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.OutVoid());
        EXPECT_EQ(hr, S_OK) << testreg::GuidText(clsid);
        return f;
    }

    // Collects the pins of one direction in the order the filter enumerates them, each with its
    // own reference. The result is empty if the filter has no such pin or cannot be enumerated, so
    // check it before indexing where that is possible.
    static std::vector<ComPtr<IPin>> Pins(IBaseFilter* f, PIN_DIRECTION dir) {
        std::vector<ComPtr<IPin>> pins;
        ComPtr<IEnumPins> e;
        if (FAILED(f->EnumPins(e.Out()))) return pins;
        ComPtr<IPin> p;
        ULONG got = 0;
        // Pins are fetched one at a time; at the end Next returns something other than S_OK and
        // the loop stops.
        while (e->Next(1, p.Out(), &got) == S_OK && got == 1) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            if (d == dir) pins.push_back(p);
        }
        return pins;
    }

    // As a fixture member it outlives both the test body and TearDown.
    testreg::Registration reg;
};

// True only for S_OK together with a non-null pointer. The reference obtained is dropped on
// return, so asking does not disturb the counts.
template <class T>
bool Has(IUnknown* u, REFIID iid) {
    ComPtr<T> p;
    return u->QueryInterface(iid, p.OutVoid()) == S_OK && p;
}

TEST_F(PluginTest, EveryVariantIsCreatedWithItsPinsAndInterfaces) {
    // What one class id must show: its number of pins per direction and which interfaces it
    // answers to. The memInput flag is about an input pin, the others are about the filter.
    struct Expect {
        GUID clsid;
        size_t inputs, outputs;
        bool memInput, pages, persist, optional;
    };
    const Expect table[] = {
        {CLSID_PassThrough, 1, 1, true, false, false, false},
        {CLSID_Optional, 1, 1, true, false, false, true},
        {CLSID_RefuseStereo, 1, 1, true, false, false, false},
        {CLSID_QueryAcceptFalse, 1, 1, true, false, false, false},
        {CLSID_NoOutput, 1, 0, true, false, false, false},
        {CLSID_TwoInputs, 2, 1, true, false, false, false},
        {CLSID_NoMemInput, 1, 1, false, false, false, false},
        {CLSID_RefuseSink, 1, 1, true, false, false, false},
        {CLSID_TwoPieces, 1, 1, true, false, false, false},
        {CLSID_TooMuch, 1, 1, true, false, false, false},
        {CLSID_PositiveConnect, 1, 1, true, false, false, false},
        {CLSID_Persist, 1, 1, true, true, true, false},
        {CLSID_NoPages, 1, 1, true, true, false, false},
    };
    for (const auto& e : table) {
        SCOPED_TRACE(testreg::GuidText(e.clsid));
        ComPtr<IBaseFilter> f = Create(e.clsid);
        ASSERT_TRUE(f);
        CLSID id = GUID_NULL;
        EXPECT_EQ(f->GetClassID(&id), S_OK);
        EXPECT_EQ(id, e.clsid);
        auto in = Pins(f.Get(), PINDIR_INPUT);
        auto out = Pins(f.Get(), PINDIR_OUTPUT);
        EXPECT_EQ(in.size(), e.inputs);
        EXPECT_EQ(out.size(), e.outputs);
        ASSERT_FALSE(in.empty());
        // The last input is asked. That matters for the filter with two inputs, where the second
        // is the one that takes a connection.
        EXPECT_EQ(Has<IMemInputPin>(in.back().Get(), IID_IMemInputPin), e.memInput);
        EXPECT_EQ(Has<ISpecifyPropertyPages>(f.Get(), IID_ISpecifyPropertyPages), e.pages);
        EXPECT_EQ(Has<IPersistStream>(f.Get(), IID_IPersistStream), e.persist);
        EXPECT_EQ(Has<IUnknown>(f.Get(), IID_OptionalInterfaceA), e.optional);
        EXPECT_EQ(Has<IUnknown>(f.Get(), IID_OptionalInterfaceB), e.optional);
        EXPECT_EQ(Has<DirectProcessInterface>(f.Get(), IID_DirectProcessInterface), e.optional);
        // Starts from a wrong value, so a GetState that leaves it untouched fails the next check.
        FILTER_STATE state = State_Running;
        EXPECT_EQ(f->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Stopped);
    }
    // The filter in the loop is released at the end of each pass. By now all 13 entries have been
    // created and destroyed, and the two counts must agree.
    EXPECT_EQ(Probe()->filtersCreated, static_cast<LONG>(std::size(table)));
    EXPECT_EQ(Probe()->filtersDestroyed, static_cast<LONG>(std::size(table)));
}

TEST_F(PluginTest, QueryAcceptAnswersFollowTheVariant) {
    auto stereo = testpins::AdapterType(2), mono = testpins::AdapterType(1);
    MediaTypeValue pcm = testpins::AdapterType(2);
    // Only the format tag changes; the rest still describes stereo float. The refusal therefore
    // depends on the tag.
    reinterpret_cast<WAVEFORMATEX*>(pcm.pbFormat)->wFormatTag = WAVE_FORMAT_PCM;
    struct Row {
        GUID clsid;
        HRESULT stereo, mono;
    };
    // Two variants give the same answers here although they differ when connected: one really
    // refuses stereo, the other says no to the question but accepts the connection, as the
    // delivery table shows.
    for (const Row& r : {Row{CLSID_PassThrough, S_OK, S_OK}, Row{CLSID_RefuseStereo, S_FALSE, S_OK},
                         Row{CLSID_QueryAcceptFalse, S_FALSE, S_OK}}) {
        ComPtr<IBaseFilter> f = Create(r.clsid);
        auto in = Pins(f.Get(), PINDIR_INPUT);
        auto out = Pins(f.Get(), PINDIR_OUTPUT);
        EXPECT_EQ(in[0]->QueryAccept(&stereo), r.stereo);
        EXPECT_EQ(in[0]->QueryAccept(&mono), r.mono);
        EXPECT_EQ(out[0]->QueryAccept(&stereo), r.stereo);
        EXPECT_EQ(in[0]->QueryAccept(&pcm), S_FALSE);
    }
    // Of two inputs only the second takes a connection.
    ComPtr<IBaseFilter> two = Create(CLSID_TwoInputs);
    auto in = Pins(two.Get(), PINDIR_INPUT);
    EXPECT_EQ(in[0]->QueryAccept(&stereo), S_FALSE);
    EXPECT_EQ(in[1]->QueryAccept(&stereo), S_OK);
    SourcePin a, b;
    EXPECT_EQ(a.Connect(in[0].Get(), &stereo), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(b.Connect(in[1].Get(), &stereo), S_OK);
    // No graph manager is involved, so each side of a connection has to be disconnected on its
    // own.
    b.Disconnect();
    EXPECT_EQ(in[1]->Disconnect(), S_OK);
}

// The adapter's way: connect both sides itself, Run(0), push one sample with
// its type attached; the output arrives inside Receive.
struct Chain {
    ComPtr<IBaseFilter> filter;
    // The out pointer stays empty for a filter without an output pin, and the methods below skip
    // that side.
    ComPtr<IPin> in, out;
    SourcePin source;
    SinkPin sink;
    // The failure default remains in outResult when there is no output pin to connect, and the
    // delivery table expects exactly that.
    HRESULT inResult = E_FAIL, outResult = E_FAIL;

    // Connects the input before the output, with the same type. The output is tried even if the
    // input failed, so both results can be checked for a filter that refuses the type.
    void Connect(int channels) {
        auto t = testpins::AdapterType(channels);
        inResult = source.Connect(in.Get(), &t);
        if (out) outResult = out->Connect(&sink, &t);
    }
    // Stops the filter first, then disconnects both ends of each connection. Results are ignored
    // so that it also works after a failed connection. It has to run before the chain is
    // destroyed: source and sink are plain members declared last and go away before the filter and
    // its pins.
    void Teardown() {
        filter->Stop();
        source.Disconnect();
        in->Disconnect();
        if (out) out->Disconnect();
        sink.Disconnect();
    }
};

TEST_F(PluginTest, PassThroughDeliversTheSameValuesSynchronously) {
    Chain c;
    c.filter = Create(CLSID_PassThrough);
    c.in = Pins(c.filter.Get(), PINDIR_INPUT)[0];
    c.out = Pins(c.filter.Get(), PINDIR_OUTPUT)[0];
    c.Connect(2);
    ASSERT_EQ(c.inResult, S_OK);
    ASSERT_EQ(c.outResult, S_OK);
    EXPECT_TRUE(c.sink.notified) << "the output pin hands its allocator to the sink";
    // Connected types are as asked, on both sides.
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(c.out->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nChannels, 2);
    // ConnectionMediaType fills in a copy whose format block belongs to the caller.
    FreeMediaTypeContents(&mt);
    ComPtr<IPin> peer;
    EXPECT_EQ(c.out->ConnectedTo(peer.Out()), S_OK);
    EXPECT_EQ(peer.Get(), static_cast<IPin*>(&c.sink));

    EXPECT_EQ(c.filter->Run(0), S_OK);
    float block[512];
    // Odd positions reach almost 2, for example sin(1.5) * 2 is about 1.995 at index 15. A filter
    // that clamped samples to the range -1 to 1 would fail the exact comparison.
    for (int i = 0; i < 512; ++i) block[i] = std::sin(i * 0.1f) * (i % 2 ? 2.0f : 0.5f);
    ASSERT_EQ(c.source.Push(block, 256, 2, true), S_OK);
    // There is no waiting here: the sample must have reached the sink by the time Push returned.
    // 256 stereo frames make 512 values.
    ASSERT_EQ(c.sink.samples.size(), 1u);
    ASSERT_EQ(c.sink.samples[0].size(), 512u);
    for (int i = 0; i < 512; ++i) ASSERT_EQ(c.sink.samples[0][i], block[i]) << i;
    auto p = Probe();
    EXPECT_EQ(p->receiveCalls, 1);
    EXPECT_EQ(p->lastFrames, 256);
    EXPECT_EQ(p->lastChannels, 2);
    EXPECT_EQ(p->typedSamples, 1);
    EXPECT_EQ(p->lastMajorType, MEDIATYPE_Audio);
    // The sample's type carries no subtype; the float format shows in the wave format tag checked
    // next.
    EXPECT_EQ(p->lastSubtype, GUID_NULL);
    EXPECT_EQ(p->lastFormat.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(p->lastSampleCount, 512);
    EXPECT_EQ(p->lastSamples[511], block[511]);
    EXPECT_EQ(p->runCalls, 1);

    // Stopped, the filter refuses samples and lets its pins go.
    EXPECT_EQ(c.filter->Stop(), S_OK);
    EXPECT_EQ(c.source.Push(block, 4, 2), VFW_E_WRONG_STATE);
    c.Teardown();
    // The pin was already disconnected in Teardown, and a second call reports S_FALSE.
    EXPECT_EQ(c.in->Disconnect(), S_FALSE);
}

TEST_F(PluginTest, ConnectionAndDeliveryVariants) {
    // One variant at one channel count, with the results expected from connecting and the sizes
    // expected at the sink.
    struct Row {
        GUID clsid;
        int channels;
        HRESULT inResult, outResult;
        std::vector<size_t> delivered;  // values per delivered sample for a 100-frame block
    };
    // Sizes count values, not frames. 100 stereo frames are 200 values, which the two-piece
    // variant splits into 100 and 100. The variant that delivers too much adds 64 stereo frames,
    // 200 + 128 = 328 values. An empty list means nothing reaches the sink.
    const Row rows[] = {
        {CLSID_PassThrough, 1, S_OK, S_OK, {100}},
        {CLSID_RefuseStereo, 2, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_TYPE_NOT_ACCEPTED, {}},
        {CLSID_RefuseStereo, 1, S_OK, S_OK, {100}},
        {CLSID_QueryAcceptFalse, 2, S_OK, S_OK, {200}},
        {CLSID_RefuseSink, 2, S_OK, VFW_E_NO_ACCEPTABLE_TYPES, {}},
        {CLSID_PositiveConnect, 2, S_OK, VFW_S_PARTIAL_RENDER, {200}},
        {CLSID_TwoPieces, 2, S_OK, S_OK, {100, 100}},
        {CLSID_TooMuch, 2, S_OK, S_OK, {200 + 2 * 64}},
        {CLSID_NoOutput, 2, S_OK, E_FAIL, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testreg::GuidText(r.clsid) + " channels " + std::to_string(r.channels));
        // The previous row's chain is gone by now, so the delivery count checked below belongs to
        // this row alone.
        ResetProbe();
        Chain c;
        c.filter = Create(r.clsid);
        c.in = Pins(c.filter.Get(), PINDIR_INPUT)[0];
        auto outs = Pins(c.filter.Get(), PINDIR_OUTPUT);
        if (!outs.empty()) c.out = outs[0];
        c.Connect(r.channels);
        EXPECT_EQ(c.inResult, r.inResult);
        EXPECT_EQ(c.outResult, r.outResult);
        // Only a connected input can be fed. Rows whose output failed to connect still go through
        // here, and the push must succeed with nothing delivered.
        if (SUCCEEDED(c.inResult)) {
            c.filter->Run(0);
            std::vector<float> block(100 * r.channels);
            // The values are distinct and end at 0.199 for stereo, so none can be mistaken for the
            // 0.25 expected past the end of the block.
            for (size_t i = 0; i < block.size(); ++i) block[i] = 0.001f * static_cast<float>(i);
            EXPECT_EQ(c.source.Push(block.data(), 100, r.channels, true), S_OK);
            ASSERT_EQ(c.sink.samples.size(), r.delivered.size());
            std::vector<float> all;
            for (size_t i = 0; i < r.delivered.size(); ++i) {
                EXPECT_EQ(c.sink.samples[i].size(), r.delivered[i]);
                all.insert(all.end(), c.sink.samples[i].begin(), c.sink.samples[i].end());
            }
            // The pieces have been joined in order of arrival, so a split must lose or reorder
            // nothing. Values past the pushed block must be 0.25: in the row with 328 values those
            // are indices 200 to 327.
            for (size_t i = 0; i < all.size(); ++i)
                ASSERT_EQ(all[i], i < block.size() ? block[i] : 0.25f) << i;
            EXPECT_EQ(Probe()->deliveries, static_cast<LONG>(r.delivered.size()));
        }
        // A refused output connection must leave no peer behind on the plug-in's pin. A positive
        // code such as VFW_S_PARTIAL_RENDER is not a failure and skips this check.
        if (FAILED(c.outResult) && c.out) {
            ComPtr<IPin> peer;
            EXPECT_EQ(c.out->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
        }
        c.Teardown();
    }
}

TEST_F(PluginTest, InputWithoutMemInputPinCannotBeFed) {
    ComPtr<IBaseFilter> f = Create(CLSID_NoMemInput);
    auto in = Pins(f.Get(), PINDIR_INPUT);
    SourcePin source;
    auto t = testpins::AdapterType(2);
    EXPECT_EQ(source.Connect(in[0].Get(), &t), S_OK);
    // The connection itself succeeds, but the source found no interface through which to hand over
    // samples.
    EXPECT_FALSE(source.input);
    source.Disconnect();
    in[0]->Disconnect();
}

// Slot 16 of the direct interface, as the host calls it.
TEST_F(PluginTest, DirectProcessRecordsItsCallAndLeavesTheBlock) {
    ComPtr<IBaseFilter> f = Create(CLSID_Optional);
    ComPtr<DirectProcessInterface> direct = f.As<DirectProcessInterface>(IID_DirectProcessInterface);
    ASSERT_TRUE(direct);
    using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, LONG, LONG, float*, LONG);
    // The first pointer in a COM object leads to its table of functions. Counting from zero, entry
    // 15 is the sixteenth, and the object is passed explicitly as the first argument.
    Fn slot16 = (*reinterpret_cast<Fn**>(direct.Get()))[15];
    float block[8] = {0.5f, -0.5f, 1.0f, -1.0f, 2.0f, 0.0f, 0.25f, 0.125f};
    float copy[8];
    std::copy(block, block + 8, copy);
    // The length is in frames: 4 frames are recorded as 8 samples, so the filter treats the block
    // as stereo.
    EXPECT_EQ(slot16(direct.Get(), 0, 0, block, 4), S_OK);
    auto p = Probe();
    EXPECT_EQ(p->directCalls, 1);
    EXPECT_EQ(p->directArgA, 0);
    EXPECT_EQ(p->directArgB, 0);
    EXPECT_EQ(p->directFrames, 4);
    ASSERT_EQ(p->directSampleCount, 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(block[i], copy[i]);
        EXPECT_EQ(p->directSamples[i], copy[i]);
    }
    // An empty block is still a call: the call count goes to 2 while the recorded sample count
    // falls to 0.
    EXPECT_EQ(slot16(direct.Get(), 0, 0, block, 0), S_OK);
    EXPECT_EQ(Probe()->directCalls, 2);
    EXPECT_EQ(Probe()->directSampleCount, 0);
}

// The pass-through in the platform's graph manager, delivering into the
// platform's sample grabber (followed by its null renderer).
TEST_F(PluginTest, PassThroughRunsInThePlatformGraph) {
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.OutVoid()),
              S_OK);
    ComPtr<IBaseFilter> plugin = Create(CLSID_PassThrough);
    ComPtr<IBaseFilter> grabber, renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabber.OutVoid()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_NullRendererFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               renderer.OutVoid()),
              S_OK);
    ASSERT_EQ(graph->AddFilter(plugin.Get(), L"filter"), S_OK);
    EXPECT_EQ(Probe()->joinGraphCalls, 1);
    EXPECT_EQ(Probe()->lastJoinedWithGraph, 1);
    FILTER_INFO info;
    ASSERT_EQ(plugin->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"filter");
    EXPECT_TRUE(info.pGraph);
    // QueryFilterInfo hands out a counted graph pointer. Without this Release the graph would be
    // kept alive.
    if (info.pGraph) info.pGraph->Release();
    ASSERT_EQ(graph->AddFilter(grabber.Get(), L"grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"renderer"), S_OK);

    ComPtr<ISampleGrabber> grab = grabber.As<ISampleGrabber>(IID_ISampleGrabber);
    ASSERT_TRUE(grab);
    // The grabber keeps a copy of a sample only with buffering on, so this has to come before the
    // push for GetCurrentBuffer to find data.
    grab->SetBufferSamples(TRUE);

    auto stereo = testpins::FloatType(2);
    ComPtr<IPin> in = Pins(plugin.Get(), PINDIR_INPUT)[0], out = Pins(plugin.Get(), PINDIR_OUTPUT)[0];
    ComPtr<IPin> grabIn = Pins(grabber.Get(), PINDIR_INPUT)[0], grabOut = Pins(grabber.Get(), PINDIR_OUTPUT)[0];
    ComPtr<IPin> rendIn = Pins(renderer.Get(), PINDIR_INPUT)[0];
    SourcePin source;
    // The source pin belongs to no filter in the graph, so it connects directly. The other
    // connections go through the graph manager.
    ASSERT_EQ(source.Connect(in.Get(), &stereo), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out.Get(), grabIn.Get(), &stereo), S_OK);
    ASSERT_EQ(graph->ConnectDirect(grabOut.Get(), rendIn.Get(), nullptr), S_OK);

    ComPtr<IMediaControl> control = graph.As<IMediaControl>(IID_IMediaControl);
    ASSERT_TRUE(control);
    // Run may return a positive code while the graph is still changing state, so success is tested
    // rather than S_OK; GetState then waits up to 1000 ms.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    OAFilterState st = 0;
    control->GetState(1000, &st);
    EXPECT_EQ(st, State_Running);
    // The manager pauses every filter and runs them once its renderer has a
    // sample; either way the plug-in takes samples now.
    FILTER_STATE ps = State_Stopped;
    plugin->GetState(0, &ps);
    EXPECT_NE(ps, State_Stopped);
    EXPECT_GE(Probe()->pauseCalls, 1);

    float block[256];
    // Values run from -2 to 127/64, about 1.98. Division by 64 is exact in float, so they can be
    // compared for equality after the round trip.
    for (int i = 0; i < 256; ++i) block[i] = (i - 128) / 64.0f;
    ASSERT_EQ(source.Push(block, 128, 2), S_OK);
    // The first call, without a buffer, only asks for the size: 256 floats are 1024 bytes. The
    // second one copies the data.
    long size = 0;
    ASSERT_EQ(grab->GetCurrentBuffer(&size, nullptr), S_OK);
    ASSERT_EQ(size, static_cast<long>(sizeof block));
    float got[256] = {};
    ASSERT_EQ(grab->GetCurrentBuffer(&size, reinterpret_cast<long*>(got)), S_OK);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i], block[i]) << i;

    control->Stop();
    EXPECT_GE(Probe()->stopCalls, 1);
    // The graph manager does not know this connection, so the test undoes it by hand. Removing the
    // plug-in takes care of its output, which the graph did connect.
    source.Disconnect();
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(graph->RemoveFilter(plugin.Get()), S_OK);
    EXPECT_EQ(Probe()->lastJoinedWithGraph, 0);
    ComPtr<IPin> peer;
    EXPECT_EQ(out->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED) << "removal disconnects the output";
    graph->RemoveFilter(grabber.Get());
    graph->RemoveFilter(renderer.Get());
    // References are dropped explicitly: control and grabber interfaces first, then the pins, the
    // graph and finally the plug-in, so the plug-in's own pointer outlasts the pins and the graph
    // that refer to it.
    control.Reset();
    grab.Reset();
    in.Reset(); out.Reset(); grabIn.Reset(); grabOut.Reset(); rendIn.Reset();
    graph.Reset();
    plugin.Reset();
}

TEST_F(PluginTest, EveryReferenceComesBackAfterPinAndTypeEnumeration) {
    {
        // The inner block ends the life of the filter and both enumerators before the counts are
        // checked. Raw pointers and structures obtained inside it have to be released by hand.
        ComPtr<IBaseFilter> f = Create(CLSID_PassThrough);
        ComPtr<IEnumPins> pins;
        ASSERT_EQ(f->EnumPins(pins.Out()), S_OK);
        ComPtr<IEnumPins> clone;
        // The clone is never advanced; it is there to show that a second enumerator gives its
        // references back too.
        ASSERT_EQ(pins->Clone(clone.Out()), S_OK);
        IPin* two[3] = {};
        ULONG got = 0;
        // Three pins are asked for and two exist, so Next fills two slots and returns S_FALSE to
        // say it fell short.
        EXPECT_EQ(pins->Next(3, two, &got), S_FALSE);
        EXPECT_EQ(got, 2u);
        for (ULONG i = 0; i < got; ++i) {
            ComPtr<IEnumMediaTypes> types;
            ASSERT_EQ(two[i]->EnumMediaTypes(types.Out()), S_OK);
            AM_MEDIA_TYPE* mt[2] = {};
            ULONG n = 0;
            // Each pin offers at least two types, stereo first and mono second, which is the order
            // the channel check below relies on.
            EXPECT_EQ(types->Next(2, mt, &n), S_OK);
            for (ULONG k = 0; k < n; ++k) {
                int ch = 0;
                EXPECT_TRUE(plugkit::IsFloatAudio(mt[k], &ch));
                EXPECT_EQ(ch, k == 0 ? 2 : 1);
                DeleteMediaTypeCopy(mt[k]);
            }
            PIN_INFO info;
            ASSERT_EQ(two[i]->QueryPinInfo(&info), S_OK);
            EXPECT_EQ(info.pFilter, f.Get());
            // The filter pointer in the pin info carries a reference of its own, even though the
            // test already holds the filter.
            info.pFilter->Release();
            LPWSTR id = nullptr;
            ASSERT_EQ(two[i]->QueryId(&id), S_OK);
            EXPECT_STREQ(id, i == 0 ? L"In" : L"Out");
            CoTaskMemFree(id);
            // Next filled a plain array, so no ComPtr releases these pins.
            two[i]->Release();
        }
        EXPECT_GT(Probe()->liveObjects, 0);
    }
    EXPECT_EQ(Probe()->liveObjects, 0);
    EXPECT_EQ(Probe()->outstandingReferences, 0);
    // This export answers S_OK when the library has nothing left in use, which confirms the zero
    // counts from the library's side.
    auto canUnload = Export<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
    ASSERT_TRUE(canUnload);
    EXPECT_EQ(canUnload(), S_OK);
}

}  // namespace
