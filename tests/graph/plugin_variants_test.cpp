// The graph host and the module against test plug-ins that each show one
// behaviour of a plug-in's pins.
#include "framework/object_base.h"
#include "graph/graph_host.h"
#include "module/effect_module.h"
#include "platform/owned.h"
#include "tests/support/malloc_spy.h"
#include "tests/support/module_support.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace testplugins;

using moduletest::Disconnected;

namespace {

// QueryPinInfo adds a reference to the owning filter, which has to be released or the fixture
// would find the plug-in alive at the end. The zeroed struct makes a failed query give an empty
// name and no filter to release.
std::wstring PinName(IPin* pin) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
}

// Tests work either on a bare graph host, through Build, or on a whole module, through
// CreateModule. Build leaves the graph stopped and disconnected, while CreateModule also starts it
// where the plug-in allows.
class Variants : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << DllPath();
        const std::pair<GUID, const char*> all[] = {
            {CLSID_PassThrough, "Test Pass Through"}, {CLSID_Optional, "Test Optional"},
            {CLSID_RefuseStereo, "Test Refuse Stereo"}, {CLSID_QueryAcceptFalse, "Test QueryAccept False"},
            {CLSID_NoOutput, "Test No Output"}, {CLSID_TwoInputs, "Test Two Inputs"},
            {CLSID_NoMemInput, "Test No MemInput"}, {CLSID_RefuseSink, "Test Refuse Sink"},
            {CLSID_TwoPieces, "Test Two Pieces"}, {CLSID_TooMuch, "Test Too Much"},
            {CLSID_PositiveConnect, "Test Positive Connect"}, {CLSID_EmptyAnswers, "Test Empty Answers"}};
        // CoCreateInstance can find the test classes only once they are registered, so this comes
        // before any Build or CreateModule.
        for (const auto& [clsid, name] : all) Register(registry, clsid, name);
        // The probe is cleared before the baselines are read, so that the counts compared in
        // TearDown start from the same point.
        ResetProbe();
        startLive = liveObjects;
        startPluginObjects = Probe()->liveObjects;
    }
    void TearDown() override {
        // Members are destroyed only after TearDown returns, so both owners are emptied here by
        // hand. Otherwise their objects would be counted as leaks.
        host.reset();
        module.reset();
        EXPECT_EQ(liveObjects, startLive) << "own objects left alive";
        TestPluginProbe* probe = Probe();
        EXPECT_EQ(probe->liveObjects, startPluginObjects) << "plug-in objects left alive";
        EXPECT_EQ(probe->filtersCreated, probe->filtersDestroyed);
    }
    // A graph host built on a fresh instance of the class.
    void Build(const GUID& clsid) {
        // A raw pointer is used because BuildGraph takes over the one reference from
        // CoCreateInstance; a smart pointer would release it a second time.
        IBaseFilter* plugin = nullptr;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&plugin)),
                  S_OK);
        host = std::make_unique<GraphHost>();
        host->BuildGraph(plugin);  // takes the reference
    }
    void CreateModule(const GUID& clsid) {
        module.reset(CreateModuleForPlugin(clsid, "variant"));
        ASSERT_NE(module, nullptr);
        module->AttachToHost(&engine);
    }
    void ExpectAllDisconnected() {
        // A plug-in that lacks a pin leaves a null entry here, as the class without an output pin
        // does, and such entries are skipped.
        for (IPin* pin : {host->sourceOut.Get(), host->pluginIn.Get(), host->pluginOut.Get(), host->sinkIn.Get()})
            if (pin) {
                EXPECT_TRUE(Disconnected(pin));
            }
    }

    testreg::Registration registry;
    vhost::RecordingEngine engine;
    std::unique_ptr<GraphHost> host;
    std::unique_ptr<EffectModule> module;
    LONG startLive = 0;
    LONG startPluginObjects = 0;
};

TEST_F(Variants, ProbedAcceptanceFlags) {
    // The four flags are the expected results of the probing done while the graph is built, before
    // StartGraph is ever called.
    struct Case { GUID clsid; bool inStereo, inMono, outStereo, outMono; };
    const Case cases[] = {
        {CLSID_PassThrough, true, true, true, true},
        {CLSID_RefuseStereo, false, true, false, true},
        // Stereo refused by QueryAccept only: the output is probed for stereo
        // with the input connected in mono, so it refuses stereo too.
        {CLSID_QueryAcceptFalse, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testreg::GuidText(c.clsid));
        Build(c.clsid);
        ASSERT_TRUE(host->built);
        EXPECT_EQ(host->inputAcceptsStereo, c.inStereo);
        EXPECT_EQ(host->inputAcceptsMono, c.inMono);
        EXPECT_EQ(host->outputAcceptsStereo, c.outStereo);
        EXPECT_EQ(host->outputAcceptsMono, c.outMono);
        ExpectAllDisconnected();
        host.reset();
    }
}

TEST_F(Variants, StartingFollowsWhatThePluginAllows) {
    // An answer of 0 means the graph started and -1 that it could not. The two flags are the
    // layout the host records: a fallback to mono changes them, while a failed start leaves them
    // as requested.
    struct Case { GUID clsid; int answer; bool inStereo, outStereo; };
    const Case cases[] = {
        {CLSID_PassThrough, 0, true, true},
        {CLSID_QueryAcceptFalse, 0, true, true},  // its pins still connect in stereo
        {CLSID_PositiveConnect, 0, true, true},   // a positive Connect answer is success
        {CLSID_RefuseStereo, 0, false, false},    // falls back to mono both ways
        {CLSID_RefuseSink, -1, true, true},
        {CLSID_NoOutput, -1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testreg::GuidText(c.clsid));
        // Clearing the probe for each case lets runCalls be compared with 1 or 0. The previous
        // host is already gone by then, so no filter created before the reset is destroyed after
        // it, which would unbalance the fixture's totals.
        ResetProbe();
        Build(c.clsid);
        EXPECT_EQ(host->StartGraph(true, true), c.answer);
        EXPECT_EQ(host->connected, c.answer == 0);
        EXPECT_EQ(host->inputStereo, c.inStereo);
        EXPECT_EQ(host->outputStereo, c.outStereo);
        EXPECT_EQ(host->subtype, GUID_NULL);
        EXPECT_EQ(Probe()->runCalls, c.answer == 0 ? 1 : 0);
        if (c.answer != 0) ExpectAllDisconnected();
        // Floats as many as the links run: a mono link takes and gives one a frame.
        const size_t outCount = (c.outStereo ? 2 : 1) * 4;
        // Eight floats hold 4 stereo frames. When the links fall back to mono, the same 4 frames
        // use only the first four floats, so out[4] to out[7] must keep 3. After a failed start
        // all eight keep it.
        std::vector<float> in(8, 0.5f), out(8, 3.0f);
        EXPECT_EQ(host->ProcessBlock(in.data(), out.data(), 4), c.answer == 0);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i], c.answer == 0 && i < outCount ? 0.5f : 3.0f) << i;
        // This also runs for the cases that never started, where stopping must be harmless and
        // leave the pins disconnected.
        host->StopGraph();
        ExpectAllDisconnected();
        host.reset();
    }
}

TEST_F(Variants, PluginWithoutOutputPinIsNeverBuilt) {
    Build(CLSID_NoOutput);
    EXPECT_FALSE(host->built);
    EXPECT_NE(host->pluginIn.Get(), nullptr);
    EXPECT_EQ(host->pluginOut.Get(), nullptr);
    // A module is still created around a plug-in whose graph cannot be built, and it hands the
    // host block back unchanged.
    CreateModule(CLSID_NoOutput);
    std::vector<double> s = {1000.0, -2000.0};
    engine.ProcessInterleaved(module.get(), s.data(), 1, 2);
    EXPECT_EQ(s, (std::vector<double>{1000.0, -2000.0}));
}

TEST_F(Variants, TheSecondOfTwoInputPinsIsUsed) {
    Build(CLSID_TwoInputs);
    ASSERT_TRUE(host->built);
    EXPECT_EQ(PinName(host->pluginIn.Get()), L"In2");
    ASSERT_EQ(host->StartGraph(true, true), 0);
    // Four different values make a swapped channel or frame visible in the comparison.
    std::vector<float> in = {0.25f, -0.5f, 0.75f, -1.0f}, out(4, 9.0f);
    const std::vector<float> sent = in;
    ASSERT_TRUE(host->ProcessBlock(in.data(), out.data(), 2));
    EXPECT_EQ(out, sent);
    EXPECT_EQ(Probe()->receiveCalls, 1);
}

TEST_F(Variants, WithoutMemoryInputPinTheBlockComesBackAsItWentIn) {
    CreateModule(CLSID_NoMemInput);
    EXPECT_TRUE(module->graphHost->built);
    std::vector<double> s = {16384.0, -16384.0, 100.0, 200.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, 2));
    // Exact equality shows that the block did not make the trip through floats, which would have
    // turned 16384 into about 16383.99998.
    EXPECT_EQ(s, (std::vector<double>{16384.0, -16384.0, 100.0, 200.0}));
    EXPECT_EQ(Probe()->receiveCalls, 0);
}

TEST_F(Variants, DeliveriesInPiecesAreJoinedAndWhatDoesNotFitIsDropped) {
    for (GUID clsid : {CLSID_TwoPieces, CLSID_TooMuch}) {
        SCOPED_TRACE(testreg::GuidText(clsid));
        ResetProbe();
        CreateModule(clsid);
        // 200 frames fit in one push, so two or more deliveries must come from the plug-in
        // splitting its output and not from the module cutting up the block.
        const int frames = 200;
        std::vector<double> in(2 * frames + 2), s;
        // The values run 100, -200, 300 and so on to -40000, each different, so a piece joined at
        // the wrong offset is noticed. Those beyond 32767 in size also show that nothing is
        // clamped.
        for (int i = 0; i < 2 * frames; ++i) in[i] = 100.0 * (i + 1) * (i % 2 ? -1 : 1);
        in[2 * frames] = in[2 * frames + 1] = 777.0;  // just beyond the block
        s = in;
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), frames, 2));
        // The tolerance is relative and just above 2^-24, about 5.96e-8, which is the largest
        // relative error of rounding a value to a float.
        for (int i = 0; i < 2 * frames; ++i) ASSERT_NEAR(s[i], in[i], std::fabs(in[i]) * 6e-8) << i;
        // For the class that delivers too much, the surplus would land here if it were not cut off
        // at the end of the block.
        EXPECT_EQ(s[2 * frames], 777.0);
        EXPECT_EQ(s[2 * frames + 1], 777.0);
        EXPECT_GE(Probe()->deliveries, clsid == CLSID_TwoPieces ? 2 : 1);
        // The plug-in has to be gone before the next round clears the probe, or its destruction
        // would be counted without its creation.
        module.reset();
    }
}

TEST_F(Variants, DirectPathIsPreferredWhileTheGraphIsBuiltAndStarted) {
    CreateModule(CLSID_Optional);
    EXPECT_TRUE(module->HasOptionalA());
    EXPECT_TRUE(module->HasOptionalB());
    EXPECT_TRUE(module->HasDirectProcess());
    EXPECT_TRUE(module->graphHost->built);
    EXPECT_TRUE(module->graphHost->connected);
    // The graph is run once even though the direct path will carry the audio, and the receive
    // count below shows that no block reaches it.
    EXPECT_EQ(Probe()->runCalls, 1);

    std::vector<double> s = {16384.0, 32767.0, 65534.0, -32767.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, 2));
    TestPluginProbe* probe = Probe();
    EXPECT_EQ(probe->directCalls, 1);
    EXPECT_EQ(probe->receiveCalls, 0);
    EXPECT_EQ(probe->directArgA, 0);
    EXPECT_EQ(probe->directArgB, 0);
    EXPECT_EQ(probe->directFrames, 2);
    // 65534 / 32767 is 2, so the direct path passes values above full scale on unclamped, just as
    // the graph path does.
    EXPECT_EQ(probe->directSamples[2], 2.0f);
    EXPECT_NEAR(s[0], 16383.999984741211, 1e-9);
    EXPECT_EQ(s[1], 32767.0);
    EXPECT_EQ(s[2], 65534.0);
}

// Success with no interface is no interface: the graph carries the audio, and
// teardown gives everything back without calling through a null reference.
TEST_F(Variants, AnInterfaceAnsweredWithoutAPointerIsNone) {
    // The collector is in place before the module is made because the line checked below is
    // written during creation.
    vhost::DiagnosticCollector lines;
    CreateModule(CLSID_EmptyAnswers);
    EXPECT_FALSE(module->HasOptionalA());
    EXPECT_FALSE(module->HasOptionalB());
    EXPECT_FALSE(module->HasDirectProcess());
    std::vector<vhost::DiagnosticLine> made = lines.Take("module");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]["road"], "graph");

    std::vector<double> s = {16384.0, -16384.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 1, 2));
    EXPECT_EQ(Probe()->receiveCalls, 1);
    EXPECT_EQ(Probe()->directCalls, 0);
    EXPECT_NEAR(s[0], 16383.999984741211, 1e-9);

    module.reset();  // the fixture counts what is left
    // Teardown is where a call through an interface that was never given would show, so the fault
    // lines are read only after the module is gone.
    EXPECT_TRUE(lines.Take("fault").empty());
    EXPECT_EQ(Probe()->filtersCreated, Probe()->filtersDestroyed);
}

TEST_F(Variants, PassThroughOnTheGraphPath) {
    CreateModule(CLSID_PassThrough);
    EXPECT_FALSE(module->HasOptionalA() || module->HasOptionalB() || module->HasDirectProcess());
    std::vector<double> s = {16384.0, 32767.0, 65534.0, -32767.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, 2));
    TestPluginProbe* probe = Probe();
    EXPECT_EQ(probe->receiveCalls, 1);
    EXPECT_EQ(probe->lastSamples[2], 2.0f);  // not clamped
    EXPECT_EQ(probe->lastChannels, 2);
    EXPECT_NEAR(s[0], 16383.999984741211, 1e-9);
    EXPECT_EQ(s[1], 32767.0);
    EXPECT_EQ(s[2], 65534.0);
    EXPECT_EQ(s[3], -32767.0);

    // A 0-frame block still goes through the push (an empty sample).
    const LONG typedBefore = Probe()->typedSamples;
    double untouched = 5.0;
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), &untouched, 0, 2));
    EXPECT_EQ(untouched, 5.0);
    // The empty sample reaches the plug-in far enough for its type to be read, yet it is not
    // counted as a received block, so one count rises by one and the other stays at 1.
    EXPECT_EQ(Probe()->typedSamples, typedBefore + 1);
    EXPECT_EQ(Probe()->receiveCalls, 1);

    module.reset();
    probe = Probe();
    EXPECT_EQ(probe->outstandingReferences, 0);
    // The stop is expected from destroying the module, as the test never stops the graph itself.
    EXPECT_EQ(probe->stopCalls, 1);
}

TEST_F(Variants, PassThroughSeesTheTypeOfEveryBlockAndNoTaskMemoryIsTouched) {
    spy::TaskMemorySpy& taskMemory = spy::TaskMemorySpy::Registered();
    ASSERT_TRUE(taskMemory.registered);
    CreateModule(CLSID_PassThrough);
    std::vector<double> block(2 * 256, 1000.0);
    vhost::HostThread audio;
    // One block runs before counting starts, so that anything set up on the first push stays out
    // of the totals.
    audio.Run([&] { engine.ProcessInterleaved(module.get(), block.data(), 256, 2); });
    const LONG typedBefore = Probe()->typedSamples;
    const int blocks = 50;
    audio.Run([&] {
        taskMemory.Start();
        for (int b = 0; b < blocks; ++b) engine.ProcessInterleaved(module.get(), block.data(), 256, 2);
        taskMemory.Stop();
    });
    // The kit reads each sample's own type (it carries one on every push).
    EXPECT_EQ(Probe()->typedSamples, typedBefore + blocks);
    // The type seen with the pushes has an empty subtype, matching what the graph host records
    // when it starts.
    EXPECT_EQ(Probe()->lastSubtype, GUID_NULL);
    EXPECT_EQ(Probe()->lastFormat.nChannels, 2);
    EXPECT_EQ(taskMemory.allocs, 0);
    EXPECT_EQ(taskMemory.frees, 0);
}

}  // namespace
