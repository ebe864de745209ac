// The module's audio callback on the direct float path, with a recording
// plug-in registered for the process.
#include "module/effect_module.h"
#include "tests/module/direct_plugin_fixture.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// {6E1D2A40-5B7C-4E11-9A3D-0C7F41B2D901}
const CLSID kDirectClass = {0x6e1d2a40, 0x5b7c, 0x4e11, {0x9a, 0x3d, 0x0c, 0x7f, 0x41, 0xb2, 0xd9, 0x01}};

// Each test sets up `plugin` first, then calls Create and Run, and reads the outcome from
// `plugin.calls` and from the sample vector, which is processed in place.
class DirectPath : public testing::Test {
protected:
    void Create() {
        module.reset(CreateModuleForPlugin(kDirectClass, "Direct"));
        ASSERT_NE(module, nullptr);
        module->AttachToHost(&engine);
    }
    void Run(std::vector<double>& samples, int frames, int channels) {
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), samples.data(), frames, channels));
    }

    // Declaration order matters: members are destroyed in reverse, so the module gives back its
    // references while the engine, the registration and the plug-in still exist.
    fixture::DirectPlugin plugin;
    fixture::Registered registered{kDirectClass, plugin};
    vhost::RecordingEngine engine;
    std::unique_ptr<EffectModule> module;
};

TEST_F(DirectPath, ValuesRoundTripAtFloatPrecisionAndAreNotClamped) {
    // Three stereo frames make 6 values. ProcessFloatBlock copies this many floats whatever the
    // frame count, so it may not exceed the buffer.
    plugin.recordValues = 6;
    Create();
    std::vector<double> samples = {16384.0, 32767.0, 65534.0, -32767.0, 0.0, -65534.0};
    Run(samples, 3, 2);
    ASSERT_EQ(plugin.calls.size(), 1u);
    // The scale is 1/32767: 65534 reaches the plug-in as 2.0 and -65534 as -2.0, so full scale is
    // no limit.
    EXPECT_EQ(plugin.calls[0].values[2], 2.0f);
    EXPECT_EQ(plugin.calls[0].values[5], -2.0f);
    EXPECT_EQ(plugin.calls[0].values[1], 1.0f);
    // 16384 / 32767 rounds to the float 0.5 + 2^-16, and that times 32767 is 16383.99998474.
    // Multiples of 32767 scale to whole numbers and come back exact.
    EXPECT_NEAR(samples[0], 16383.999984741211, 1e-9);
    EXPECT_NE(samples[0], 16384.0);
    EXPECT_EQ(samples[1], 32767.0);
    EXPECT_EQ(samples[2], 65534.0);
    EXPECT_EQ(samples[3], -32767.0);
    EXPECT_EQ(samples[4], 0.0);
}

TEST_F(DirectPath, HostBufferIsOnlyReadBeforeAndWrittenAfterThePluginCall) {
    Create();
    std::vector<double> samples = {1000.0, -2000.0, 3000.0, -4000.0};
    std::vector<double> seen;
    plugin.process = [&](float* data, LONG) {
        seen = samples;  // the host's values while the plug-in runs
        for (int i = 0; i < 4; ++i) data[i] = -data[i];
    };
    Run(samples, 2, 2);
    EXPECT_EQ(seen, (std::vector<double>{1000.0, -2000.0, 3000.0, -4000.0}));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(samples[i], -seen[i], 1e-3);
}

TEST_F(DirectPath, ZeroFrameBlockStillCallsThePlugin) {
    Create();
    std::vector<double> samples = {123.0};
    Run(samples, 0, 2);
    ASSERT_EQ(plugin.calls.size(), 1u);
    EXPECT_EQ(plugin.calls[0].frames, 0);
    EXPECT_EQ(plugin.calls[0].reservedA, 0);
    EXPECT_EQ(plugin.calls[0].reservedB, 0);
    EXPECT_EQ(samples[0], 123.0);  // nothing converted
}

TEST_F(DirectPath, LargeBlocksGoInConsecutivePiecesOfAtMost512Values) {
    struct Case { int channels, frames; std::vector<LONG> pieces; };
    // A piece holds 512 values, so 256 stereo or 512 mono frames. 1000 stereo frames give 3 * 256
    // + 232, 1100 mono frames 2 * 512 + 76, and 256 stereo frames fill one piece exactly, with no
    // empty call after it.
    const Case cases[] = {
        {2, 256, {256}},
        {2, 1000, {256, 256, 256, 232}},
        {1, 1100, {512, 512, 76}},
    };
    Create();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.frames);
        // Plug-in and module serve all three cases, so the calls of the previous case have to go
        // first. One recorded float per piece is enough to tell where the piece began.
        plugin.calls.clear();
        plugin.recordValues = 1;
        // Halves what it gets, within the frames it is told about: values
        // processed twice or never would show.
        const int channels = c.channels;
        plugin.process = [channels](float* data, LONG frames) {
            for (LONG i = 0; i < frames * channels; ++i) data[i] *= 0.5f;
        };
        const size_t n = static_cast<size_t>(c.channels) * c.frames;
        // Four values of -1.0 behind the block catch a write past its end. The ramp stays inside
        // full scale and, with at most 2000 values, never wraps, so each value tells its own
        // position.
        std::vector<double> samples(n + 4, -1.0);
        for (size_t i = 0; i < n; ++i) samples[i] = static_cast<double>(i % 30000);
        Run(samples, c.frames, c.channels);

        std::vector<LONG> pieces;
        for (const auto& call : plugin.calls) pieces.push_back(call.frames);
        EXPECT_EQ(pieces, c.pieces);
        // Pieces come in order: each starts where the previous one ended.
        size_t start = 0;
        for (const auto& call : plugin.calls) {
            // Stereo pieces begin at values 0, 512, 1024 and 1536. Just below full scale a float
            // is off by at most 2^-25, which times 32767 is a little under 0.001, hence the
            // tolerance.
            EXPECT_NEAR(call.values[0] * 32767.0, static_cast<double>(start % 30000), 1e-3);
            start += static_cast<size_t>(call.frames) * c.channels;
        }
        for (size_t i = 0; i < n; ++i)
            ASSERT_NEAR(samples[i], static_cast<double>(i % 30000) * 0.5, 1e-3) << i;
        for (size_t i = n; i < n + 4; ++i) EXPECT_EQ(samples[i], -1.0);  // beyond the block
    }
}

TEST_F(DirectPath, ChannelCountsThatFitNoFrameLeaveTheBlockAlone) {
    Create();
    // 0 and -2 make no frame, and one frame of 513 exceeds the 512 values of a piece. The vector
    // holds just 8 values, so processing 513 would run past its end.
    for (int channels : {0, -2, 513}) {
        plugin.calls.clear();
        std::vector<double> samples(8, 1000.0);
        Run(samples, 1, channels);
        EXPECT_TRUE(plugin.calls.empty()) << channels;
        EXPECT_EQ(samples, std::vector<double>(8, 1000.0)) << channels;
    }
}

// The plug-in's call carries frames only, and a plug-in reads them as stereo:
// a block of more than two channels goes back as it came, said once per module.
TEST_F(DirectPath, BlocksOfMoreThanTwoChannelsAreLeftAsTheyCameAndSaidOnce) {
    vhost::DiagnosticCollector lines;
    Create();
    // Would halve the first 2 * frames values if it were called, so a block sent by mistake would
    // differ from `sent`.
    plugin.process = [](float* data, LONG frames) {
        for (LONG i = 0; i < 2 * frames; ++i) data[i] *= 0.5f;
    };
    for (int channels : {3, 8, 8, 3}) {
        SCOPED_TRACE(channels);
        plugin.calls.clear();
        std::vector<double> samples(static_cast<size_t>(channels) * 64);
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(i);
        const std::vector<double> sent = samples;
        Run(samples, 64, channels);
        EXPECT_TRUE(plugin.calls.empty());
        EXPECT_EQ(samples, sent);
    }
    // Four blocks were refused, yet one line is expected, with the channel count of the first, 3;
    // the later 8 adds none.
    std::vector<vhost::DiagnosticLine> said = lines.Take("channels-left");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["id"], "{6E1D2A40-5B7C-4E11-9A3D-0C7F41B2D901}");
    EXPECT_EQ(said[0]["channels"], "3");
    // Stereo still goes to the plug-in.
    std::vector<double> stereo(8, 1000.0);
    Run(stereo, 4, 2);
    EXPECT_EQ(plugin.calls.size(), 1u);
    EXPECT_NEAR(stereo[0], 500.0, 1e-3);
}

TEST_F(DirectPath, NegativeFrameCountIsAnEmptyBlock) {
    Create();
    std::vector<double> samples(4, 77.0);
    // The count of -5 is raised to 0 and the plug-in is still called once, as for a block of zero
    // frames.
    Run(samples, -5, 2);
    ASSERT_EQ(plugin.calls.size(), 1u);
    EXPECT_EQ(plugin.calls[0].frames, 0);
    EXPECT_EQ(samples, std::vector<double>(4, 77.0));
}

TEST_F(DirectPath, FlagsFollowTheAnswersAndWithoutDirectTheGraphIsUsed) {
    struct Case { bool a, b, direct; };
    for (Case c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, true}, Case{false, false, false}}) {
        // The offers have to be set before Create, because the module asks for the interfaces
        // while it is being created.
        plugin.offerA = c.a;
        plugin.offerB = c.b;
        plugin.offerDirect = c.direct;
        plugin.calls.clear();
        Create();
        EXPECT_EQ(module->HasOptionalA(), c.a);
        EXPECT_EQ(module->HasOptionalB(), c.b);
        EXPECT_EQ(module->HasDirectProcess(), c.direct);
        EXPECT_EQ(module->active, 1);
        EXPECT_STREQ(module->name, "Direct");
        EXPECT_EQ(module->classId, kDirectClass);
        std::vector<double> samples = {100.0, -100.0};
        Run(samples, 1, 2);
        EXPECT_EQ(plugin.calls.size(), c.direct ? 1u : 0u);
        // Without the direct interface the pin-less plug-in has no graph:
        // the block comes back as it went in.
        if (!c.direct) {
            EXPECT_EQ(samples, (std::vector<double>{100.0, -100.0}));
        }
        module.reset();
        EXPECT_EQ(plugin.refs, 0);
        EXPECT_EQ(plugin.optionalRefs, 0);
    }
}

TEST_F(DirectPath, DestructionGivesBackEveryReference) {
    Create();
    EXPECT_GT(plugin.refs, 0);
    // One reference for each optional interface. A facet's AddRef also counts in `refs`, so `refs`
    // is above 0 as well.
    EXPECT_EQ(plugin.optionalRefs, 2);
    module.reset();
    EXPECT_EQ(plugin.refs, 0);
    EXPECT_EQ(plugin.optionalRefs, 0);
    EXPECT_EQ(plugin.graph, nullptr);  // removed from the graph manager
}

TEST_F(DirectPath, ModuleWithoutPluginLeavesAudioAlone) {
    vesk::ModulePtr empty(CreateEmptyModule());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(static_cast<EffectModule*>(empty.get())->active, 0);
    empty->AttachToHost(&engine);
    std::vector<double> samples = {5.0, 6.0};
    ASSERT_TRUE(engine.ProcessInterleaved(empty.get(), samples.data(), 1, 2));
    EXPECT_EQ(samples, (std::vector<double>{5.0, 6.0}));
    empty.reset();
    EXPECT_EQ(registered.InstancesMade(), 0);
}

TEST_F(DirectPath, ClassThatCannotBeInstantiatedCreatesNoModule) {
    // {6E1D2A40-5B7C-4E11-9A3D-0C7F41B2D9FF}: registered nowhere
    const CLSID nowhere = {0x6e1d2a40, 0x5b7c, 0x4e11, {0x9a, 0x3d, 0x0c, 0x7f, 0x41, 0xb2, 0xd9, 0xff}};
    EXPECT_EQ(CreateModuleForPlugin(nowhere, "Nowhere"), nullptr);
}

}  // namespace
