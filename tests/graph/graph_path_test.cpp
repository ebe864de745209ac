// The graph host and the module's graph path on the platform's own sample
// grabber, a filter written by nobody here.
#include "framework/object_base.h"
#include "graph/graph_host.h"
#include "module/effect_module.h"
#include "platform/owned.h"
#include "tests/support/malloc_spy.h"
#include "tests/support/module_support.h"
#include "tests/support/test_signal.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"
#include <qedit.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

using moduletest::Disconnected;

namespace {

// References a platform object holds apart from the caller's one.
ULONG OtherReferences(IUnknown* object) {
    // COM reports a reference count only as the return value of AddRef and Release, so a balanced
    // pair is used to read it. With the caller as sole owner the count goes 1, 2, 1 and the result
    // is 0.
    object->AddRef();
    return object->Release() - 1;
}

// The fixture leaves the graph built but not started, so a test that wants audio calls StartGraph
// itself. The fixture keeps its own reference to the grabber so that the filter outlives the host
// and its count can still be read afterwards.
class SampleGrabberGraph : public testing::Test {
protected:
    void SetUp() override {
        startLive = liveObjects;
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   grabber.OutVoid()),
                  S_OK);
        // One reference belongs to the ComPtr member and one to the host. Without this call both
        // would release the same one.
        grabber->AddRef();  // the reference handed to the graph host
        host = std::make_unique<GraphHost>();
        host->BuildGraph(grabber.Get());
    }
    void TearDown() override {
        // The host has to go before either check, since it holds counted objects and its reference
        // on the grabber until then.
        host.reset();
        EXPECT_EQ(liveObjects, startLive) << "own objects left alive";
        // TearDown also runs when SetUp stopped at a failed CoCreateInstance, and then there is no
        // grabber to ask.
        if (grabber) {
            EXPECT_EQ(OtherReferences(grabber.Get()), 0u) << "references left on the plug-in";
        }
    }

    LONG startLive = 0;
    ComPtr<IBaseFilter> grabber;
    std::unique_ptr<GraphHost> host;
};

TEST_F(SampleGrabberGraph, BuildFindsThePinsProbesAndLeavesEverythingDisconnected) {
    ASSERT_TRUE(host->built);
    EXPECT_EQ(host->plugin.Get(), grabber.Get());
    ASSERT_TRUE(host->sourceOut && host->pluginIn && host->pluginOut && host->sinkIn);
    PIN_DIRECTION direction;
    host->pluginIn->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_INPUT);
    host->pluginOut->QueryDirection(&direction);
    EXPECT_EQ(direction, PINDIR_OUTPUT);
    // The grabber takes any audio format on its input, and its output follows its input.
    EXPECT_TRUE(host->inputAcceptsStereo);
    EXPECT_TRUE(host->inputAcceptsMono);
    EXPECT_TRUE(host->outputAcceptsStereo);
    EXPECT_TRUE(host->outputAcceptsMono);
    for (IPin* pin : {host->sourceOut.Get(), host->pluginIn.Get(), host->pluginOut.Get(), host->sinkIn.Get()}) EXPECT_TRUE(Disconnected(pin));
    EXPECT_FALSE(host->connected);
    // The filters know their graph.
    FILTER_INFO info{};
    ASSERT_EQ(grabber->QueryFilterInfo(&info), S_OK);
    EXPECT_NE(info.pGraph, nullptr);
    EXPECT_STREQ(info.achName, L"filter");
    // QueryFilterInfo adds a reference to the graph it returns. Keeping it would hold the graph,
    // and through it the filters, beyond the end of the test.
    if (info.pGraph) info.pGraph->Release();
}

TEST_F(SampleGrabberGraph, StartedGraphCarriesStereoBlocksThroughThePlugin) {
    ASSERT_EQ(host->StartGraph(true, true), 0);
    EXPECT_TRUE(host->connected);
    EXPECT_TRUE(host->inputStereo && host->outputStereo);
    FILTER_STATE state = State_Stopped;
    // A timeout of 0 does not wait for a state change, so the filter must already be running when
    // StartGraph returns.
    grabber->GetState(0, &state);
    EXPECT_EQ(state, State_Running);

    // 256 frames is the largest block accepted here, as the test below has 257 refused. The empty
    // block sits before a block of 100 to show that audio still flows after it.
    for (int frames : {256, 255, 1, 0, 100}) {
        std::vector<float> in(2 * frames), out(2 * GraphHost::kMaxFrames, -7.0f);
        // Left samples are positive and right ones negative, with a size that grows along the
        // block: 0.5, then about -0.25006, then about 0.50024. Swapped channels or shifted frames
        // would therefore fail the comparison.
        for (int i = 0; i < 2 * frames; ++i) in[i] = static_cast<float>((i % 2 ? -0.25 : 0.5) * (1.0 + i / 4096.0));
        // ProcessBlock gets a writable pointer to the input, so the comparison uses a copy taken
        // before the call.
        const std::vector<float> sent = in;
        ASSERT_TRUE(host->ProcessBlock(in.data(), out.data(), frames)) << frames;
        for (int i = 0; i < 2 * frames; ++i) ASSERT_EQ(out[i], sent[i]) << i;
        // Floats past the block must keep their filler. At 255 frames, 510 values are compared
        // with the input and the rest must still be -7.
        for (int i = 2 * frames; i < 2 * GraphHost::kMaxFrames; ++i) ASSERT_EQ(out[i], -7.0f) << i;
    }

    EXPECT_EQ(host->StopGraph(), 0);
    EXPECT_FALSE(host->connected);
    grabber->GetState(0, &state);
    EXPECT_EQ(state, State_Stopped);
    for (IPin* pin : {host->sourceOut.Get(), host->pluginIn.Get(), host->pluginOut.Get(), host->sinkIn.Get()}) EXPECT_TRUE(Disconnected(pin));
    // A stopped graph pushes nothing and leaves the output alone.
    float in[2] = {0.5f, 0.5f}, out[2] = {3.0f, 4.0f};
    EXPECT_FALSE(host->ProcessBlock(in, out, 1));
    EXPECT_EQ(out[0], 3.0f);
    host->ReleaseGraph();
    EXPECT_EQ(host->plugin.Get(), nullptr);
    EXPECT_EQ(host->graph.Get(), nullptr);
}

TEST_F(SampleGrabberGraph, BlocksBeyondTheArraysAreRefused) {
    ASSERT_EQ(host->StartGraph(true, true), 0);
    // Room for 600 frames keeps a wrongly accepted block of 257 inside the test's own memory, so
    // it shows up as a failed expectation and not as an overrun.
    std::vector<float> in(2 * 600, 0.5f), out(2 * 600, 9.0f);
    EXPECT_FALSE(host->ProcessBlock(in.data(), out.data(), 257));
    EXPECT_FALSE(host->ProcessBlock(in.data(), out.data(), -1));
    EXPECT_EQ(out[0], 9.0f);
}

TEST(EmptyGraphHost, ProcessesNothingAndReleasesNothing) {
    LONG start = liveObjects;
    {
        GraphHost host;
        float in[2] = {0.5f, 0.5f}, out[2] = {1.0f, 2.0f};
        EXPECT_FALSE(host.ProcessBlock(in, out, 1));
        EXPECT_EQ(out[1], 2.0f);
        EXPECT_EQ(host.StopGraph(), 0);
        host.ReleaseGraph();
    }
    // The inner scope has closed by now, so the destructor of a host that was never built is
    // covered by the count too.
    EXPECT_EQ(liveObjects, start);
}

// The module on the graph path, with the grabber as its plug-in.
class GrabberModule : public testing::Test {
protected:
    void SetUp() override {
        startLive = liveObjects;
        module.reset(CreateModuleForPlugin(CLSID_SampleGrabberFilter, "SampleGrabber"));
        ASSERT_NE(module, nullptr);
        // These two conditions make the tests below meaningful: with a direct process the audio
        // would bypass the graph. The graph is already connected here because creating the module
        // starts it, before any host is attached.
        ASSERT_FALSE(module->HasDirectProcess());
        ASSERT_TRUE(module->graphHost->connected);
        module->AttachToHost(&engine);
    }
    void TearDown() override {
        module.reset();
        EXPECT_EQ(liveObjects, startLive);
    }
    LONG startLive = 0;
    vhost::RecordingEngine engine;
    std::unique_ptr<EffectModule> module;
};

TEST_F(GrabberModule, ScaledValuesComeBackAtFloatPrecision) {
    std::vector<double> s = {16384.0, 32767.0, 65534.0, -32767.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, 2));
    // 16384 / 32767 is about 0.50001525925, and the nearest float is 0.5 + 2^-16. Multiplied by
    // 32767 that gives 16383.99998474, so the loss comes from the float link. The other three
    // values scale to 1, 2 and -1, which a float holds exactly.
    EXPECT_NEAR(s[0], 16383.999984741211, 1e-9);
    EXPECT_EQ(s[1], 32767.0);
    EXPECT_EQ(s[2], 65534.0);
    EXPECT_EQ(s[3], -32767.0);
    double none = 5.0;
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), &none, 0, 2));
    EXPECT_EQ(none, 5.0);
}

TEST_F(GrabberModule, LongAndMonoBlocksGoThroughInPieces) {
    struct Case { int channels, frames; };
    // Pushes hold at most 256 frames, so 1000 frames go as 256, 256, 256 and 232, and 700 mono
    // frames as 256, 256 and 188. The other two cases fit in a single push.
    for (Case c : {Case{2, 1000}, Case{2, 256}, Case{1, 700}, Case{1, 3}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frames);
        const size_t n = static_cast<size_t>(c.channels) * c.frames;
        // Two extra values follow the block and must still be -1 afterwards, which catches a last
        // piece written at full length.
        std::vector<double> in(n), s(n + 2, -1.0);
        for (size_t i = 0; i < n; ++i) s[i] = in[i] = 20000.0 * std::sin(0.01 * static_cast<double>(i)) + 1.0;
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), c.frames, c.channels));
        for (size_t i = 0; i < n; ++i) ASSERT_TRUE(testsignal::WithinFloatPrecision(in[i], s[i])) << i << ": " << s[i];
        EXPECT_EQ(s[n], -1.0);
        EXPECT_EQ(s[n + 1], -1.0);
    }
}

// Runs inside the grabber's Receive, so inside the push.
class PeekDuringPush final : public ISampleGrabberCB {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_ISampleGrabberCB) {
            *out = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are fixed and Release must not delete
    // anything.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
        // What is copied is the host's buffer, not the sample passed in, because the test asks
        // what that buffer holds in the middle of a push.
        seen.assign(host, host + count);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }
    // Borrowed from the test's vector, which must not be resized while the callback is set. Both
    // this and the count are filled in before SetCallback.
    const double* host = nullptr;
    size_t count = 0;
    std::vector<double> seen;
};

TEST_F(GrabberModule, HostBufferHoldsTheScaledInputWhileThePushRuns) {
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(module->plugin->QueryInterface(IID_ISampleGrabber, grabber.OutVoid()), S_OK);
    PeekDuringPush peek;
    std::vector<double> s = {32767.0, -16383.5, 65534.0, 0.0};
    peek.host = s.data();
    peek.count = s.size();
    // With 0 as the second argument the grabber calls SampleCB; 1 would select BufferCB, which
    // records nothing here.
    ASSERT_EQ(grabber->SetCallback(&peek, 0), S_OK);
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, 2));
    // The filter lives on in the module after this test body ends, so it must drop its pointer to
    // the local callback object first.
    grabber->SetCallback(nullptr, 0);
    ASSERT_EQ(peek.seen.size(), 4u);
    EXPECT_EQ(peek.seen[0], 1.0);
    EXPECT_DOUBLE_EQ(peek.seen[1], -0.5);
    EXPECT_EQ(peek.seen[2], 2.0);
    EXPECT_EQ(peek.seen[3], 0.0);
    EXPECT_EQ(s[0], 32767.0);
}

TEST_F(GrabberModule, ValuesNotDeliveredWithinThePushAreSilence) {
    // In one-shot mode the grabber passes the first sample on and then ends
    // the stream: later pushes reach it, but nothing comes out.
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(module->plugin->QueryInterface(IID_ISampleGrabber, grabber.OutVoid()), S_OK);
    ASSERT_EQ(grabber->SetOneShot(TRUE), S_OK);
    std::vector<double> first = {1000.0, -1000.0, 2000.0, -2000.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), first.data(), 2, 2));
    EXPECT_NEAR(first[2], 2000.0, 1e-3);
    std::vector<double> later = {3000.0, -3000.0, 4000.0, -4000.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), later.data(), 2, 2));
    // The block comes back as zeros, neither as the input nor as the scaled values that sit in the
    // buffer during the push.
    EXPECT_EQ(later, std::vector<double>(4, 0.0));
}

TEST_F(GrabberModule, OtherChannelCountsLeaveTheBlockAlone) {
    vhost::DiagnosticCollector lines;
    for (int channels : {0, 3, 6, -1, 6}) {
        // Twelve values cover the largest case, 2 frames of 6 channels.
        std::vector<double> s(12, 1234.0);
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, channels));
        EXPECT_EQ(s, std::vector<double>(12, 1234.0)) << channels;
    }
    // More than two channels: one line for the module, for the first such block.
    std::vector<vhost::DiagnosticLine> said = lines.Take("channels-left");
    // The counts 0 and -1 give no line, 3 gives the one expected, and the two blocks of 6 add
    // none.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["channels"], "3");
}

TEST_F(GrabberModule, AudioPathMakesNoTaskMemoryCallPerBlock) {
    spy::TaskMemorySpy& taskMemory = spy::TaskMemorySpy::Registered();
    // If the spy were not registered its counters would stay at 0 and the test would pass without
    // proving anything.
    ASSERT_TRUE(taskMemory.registered);
    vhost::HostThread audio;
    std::vector<double> block(2 * 256, 1000.0);
    audio.Run([&] { engine.ProcessInterleaved(module.get(), block.data(), 256, 2); });  // the sample's first type
    const int blocks = 50;
    audio.Run([&] {
        // Counting starts and stops on the audio thread itself, right around the loop, which keeps
        // the cost of handing over the work out of the figures.
        taskMemory.Start();
        for (int b = 0; b < blocks; ++b) engine.ProcessInterleaved(module.get(), block.data(), 256, 2);
        taskMemory.Stop();
    });
    // No sample data, nothing of the module, the graph host or the sink, and
    // the type attached to each push is copied into the blocks the sample holds.
    EXPECT_EQ(taskMemory.allocs, 0);
    EXPECT_EQ(taskMemory.frees, 0);
}

TEST_F(GrabberModule, TenSecondsOfStereoOnTheAudioThreadComeBackAtFloatPrecision) {
    const int frames = 10 * 44100;
    const std::vector<double> input = testsignal::Stereo(frames);
    std::vector<double> output = input;
    moduletest::ProcessStereoOnAudioThread(engine, module.get(), output);
    EXPECT_EQ(testsignal::CountBeyondFloatPrecision(input, output), 0u);
}

}  // namespace
