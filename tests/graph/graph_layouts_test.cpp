// The graph road in every layout its links can run (one or two channels each
// way) on stereo and mono host blocks, through a plug-in that connects in any
// of them.
#include "framework/object_base.h"
#include "graph/graph_host.h"
#include "module/effect_module.h"
#include "tests/plugins/layout_plugins.h"
#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <bit>
#include <cmath>
#include <memory>
#include <vector>

using namespace testplugins;

namespace {

const double kDown = std::bit_cast<double>(uint64_t{0x3F00002000400080});
constexpr int kPieceFrames = 256;  // the road pushes at most this many frames at once

struct Layout {
    int hostChannels;
    bool inStereo, outStereo;
};

const Layout kLayouts[] = {
    {2, true, true}, {2, true, false}, {2, false, true}, {2, false, false},
    {1, true, true}, {1, true, false}, {1, false, true}, {1, false, false},
};

std::ostream& operator<<(std::ostream& os, const Layout& l) {
    return os << "host " << l.hostChannels << ", link in " << (l.inStereo ? 2 : 1) << ", out "
              << (l.outStereo ? 2 : 1);
}

std::vector<double> HostBlock(int channels, int frames) {
    std::vector<double> s(static_cast<size_t>(channels) * frames);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 20000.0 * std::sin(0.013 * static_cast<double>(i)) + 7.0 * (i % 5);
    // The exact cases at the start.
    const double exact[] = {16384.0, 32767.0, 65534.0, -32767.0};
    for (size_t i = 0; i < 4 && i < s.size(); ++i) s[i] = exact[i];
    return s;
}

// The floats the input link carries for one host frame.
std::vector<float> LinkFrame(const double* frame, int hostChannels, int linkChannels) {
    if (hostChannels == 2 && linkChannels == 1) return {static_cast<float>((frame[0] * kDown + frame[1] * kDown) * 0.5)};
    if (hostChannels == 1 && linkChannels == 2) {
        const float x = static_cast<float>(frame[0] * kDown);
        return {x, x};
    }
    std::vector<float> v;
    for (int c = 0; c < hostChannels; ++c) v.push_back(static_cast<float>(frame[c] * kDown));
    return v;
}

// What the road and the plug-in make of a host block: the host values after
// it, and the floats of the last push as the plug-in received them.
struct Outcome {
    std::vector<double> host;
    std::vector<float> lastLink;
};

Outcome Expect(const std::vector<double>& block, const Layout& l, int deliverFrames) {
    const int h = l.hostChannels, in = l.inStereo ? 2 : 1, out = l.outStereo ? 2 : 1;
    const int frames = static_cast<int>(block.size()) / h;
    Outcome o;
    o.host.resize(block.size());
    for (int f = 0; f < frames; ++f) {
        const std::vector<float> link = LinkFrame(&block[static_cast<size_t>(f) * h], h, in);
        if (f % kPieceFrames == 0) o.lastLink.clear();
        o.lastLink.insert(o.lastLink.end(), link.begin(), link.end());
        const bool delivered = deliverFrames < 0 || f % kPieceFrames < deliverFrames;
        // The plug-in: output channel c from input channel c modulo the input's; the right halved.
        std::vector<float> plugin(out, 0.0f);
        for (int c = 0; c < out && delivered; ++c) plugin[c] = link[c % in] * (c == 1 ? 0.5f : 1.0f);
        for (int c = 0; c < h; ++c) {
            // A mono output feeds both host channels; a mono host takes the left channel.
            const float value = out == 1 ? plugin[0] : plugin[h == 1 ? 0 : c];
            o.host[static_cast<size_t>(f) * h + c] = static_cast<double>(value) * 32767.0;
        }
    }
    return o;
}

class GraphLayouts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << DllPath();
        Register(registry, CLSID_AnyLayout, "Test Any Layout");
        ResetLayoutProbe();
        startLive = liveObjects;
        startPluginObjects = Probe()->liveObjects;
    }
    void TearDown() override {
        module.reset();
        EXPECT_EQ(liveObjects, startLive) << "own objects left alive";
        EXPECT_EQ(Probe()->liveObjects, startPluginObjects) << "plug-in objects left alive";
        EXPECT_EQ(Probe()->outstandingReferences, 0);
        ResetLayoutProbe();
    }
    // A module whose graph runs the layout's links.
    void Start(const Layout& l) {
        module.reset(CreateModuleForPlugin(CLSID_AnyLayout, "layout"));
        ASSERT_NE(module, nullptr);
        module->AttachToHost(&engine);
        GraphHost* graph = module->graphHost.get();
        graph->StopGraph();
        ASSERT_EQ(graph->StartGraph(l.inStereo, l.outStereo), 0);
        ASSERT_EQ(graph->inputStereo, l.inStereo);
        ASSERT_EQ(graph->outputStereo, l.outStereo);
    }

    testreg::Registration registry;
    vhost::RecordingEngine engine;
    std::unique_ptr<EffectModule> module;
    LONG startLive = 0;
    LONG startPluginObjects = 0;
};

TEST_F(GraphLayouts, EveryLayoutMapsTheChannelsAndUndeliveredValuesAreSilence) {
    const int frames = kPieceFrames + 45;  // two pushes, the second not a multiple of four frames
    for (const Layout& l : kLayouts) {
        Start(l);
        for (int deliver : {-1, 10, 0}) {
            SCOPED_TRACE(testing::Message() << l << ", frames delivered a push " << deliver);
            LayoutProbe()->deliverFrames = deliver;
            const std::vector<double> block = HostBlock(l.hostChannels, frames);
            const Outcome want = Expect(block, l, deliver);
            std::vector<double> s = block;
            s.push_back(-1.0);  // just beyond the block
            const LONG calls = LayoutProbe()->receiveCalls;
            ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), frames, l.hostChannels));

            TestLayoutProbe* probe = LayoutProbe();
            EXPECT_EQ(probe->receiveCalls, calls + 2);
            EXPECT_EQ(probe->lastInChannels, l.inStereo ? 2 : 1);
            EXPECT_EQ(probe->lastOutChannels, l.outStereo ? 2 : 1);
            EXPECT_EQ(probe->lastFrames, 45);
            ASSERT_EQ(probe->lastSampleCount, static_cast<LONG>(want.lastLink.size()));
            for (size_t i = 0; i < want.lastLink.size(); ++i) ASSERT_EQ(probe->lastSamples[i], want.lastLink[i]) << i;
            for (size_t i = 0; i < block.size(); ++i) ASSERT_EQ(s[i], want.host[i]) << i;
            EXPECT_EQ(s.back(), -1.0);
        }
        if (l.hostChannels == 2 && l.inStereo && l.outStereo) {
            // The exact cases, on the layout every plug-in connects in today.
            LayoutProbe()->deliverFrames = -1;
            std::vector<double> s = {16384.0, 32767.0, 65534.0, -32767.0};
            ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 2, 2));
            EXPECT_EQ(LayoutProbe()->lastSamples[2], 2.0f);
            EXPECT_EQ(s[0], 16383.999984741211);
        }
        module.reset();
    }
}

TEST_F(GraphLayouts, AGraphThatPushesNothingGivesTheBlockBackAsItCame) {
    const int frames = kPieceFrames + 3;
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(testing::Message() << l);
        Start(l);
        module->graphHost->StopGraph();  // the layout stays recorded; nothing is connected
        const std::vector<double> block = HostBlock(l.hostChannels, frames);
        std::vector<double> s = block;
        const LONG calls = LayoutProbe()->receiveCalls;
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), frames, l.hostChannels));
        EXPECT_EQ(s, block);
        EXPECT_EQ(LayoutProbe()->receiveCalls, calls);
        module.reset();
    }
}

}  // namespace
