// The conversions give the same values whatever the host thread set its x87
// unit's precision and its SSE control word to; the plug-in runs under the
// host's own settings, and the host gets them back as they were.
#include "framework/object_base.h"
#include "graph/graph_host.h"
#include "module/effect_module.h"
#include "tests/module/direct_plugin_fixture.h"
#include "tests/plugins/layout_plugins.h"
#include "tests/plugins/test_dmos.h"
#include "tests/support/float_unit.h"
#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <bit>
#include <memory>
#include <vector>

using namespace testplugins;

namespace {

// {6E1D2A40-5B7C-4E11-9A3D-0C7F41B2D960}
const CLSID kDirectClass = {0x6e1d2a40, 0x5b7c, 0x4e11, {0x9a, 0x3d, 0x0c, 0x7f, 0x41, 0xb2, 0xd9, 0x60}};

using floatunit::SseControl;
using floatunit::SseControlBits;
using floatunit::X87Control;

struct HostModes {
    const char* name;
    unsigned short x87;
    unsigned mxcsr;
};
// Every exception masked; x87 precision 64 or 24 bits; SSE rounding toward
// zero with flush to zero.
const HostModes kModes[] = {
    {"x87 64-bit, SSE toward zero and flush to zero", 0x037F, 0x1F80 | 0x6000 | 0x8000},
    {"x87 24-bit, SSE toward zero and flush to zero", 0x007F, 0x1F80 | 0x6000 | 0x8000},
};

const double kDown = std::bit_cast<double>(uint64_t{0x3F00002000400080});
// 16384 and 32767 come back exactly as in the road's own cases, 65534
// reaches the plug-in as 2.0, a value whose float is subnormal is not flushed
// to zero on its way, and 1000 comes back rounded to nearest.
const double kTiny = 3e-36;
std::vector<double> Block() { return {16384.0, 32767.0, 65534.0, -32767.0, kTiny, 1000.0}; }

void ExpectExactCases(const std::vector<double>& s, const float* seen) {
    EXPECT_EQ(seen[0], static_cast<float>(16384.0 * kDown));
    EXPECT_EQ(seen[1], 1.0f);
    EXPECT_EQ(seen[2], 2.0f);
    EXPECT_EQ(seen[3], -1.0f);
    EXPECT_EQ(seen[4], static_cast<float>(kTiny * kDown));
    EXPECT_NE(seen[4], 0.0f);
    EXPECT_EQ(s[0], 16383.999984741211);
    EXPECT_EQ(s[1], 32767.0);
    EXPECT_EQ(s[2], 65534.0);
    EXPECT_EQ(s[3], -32767.0);
    EXPECT_EQ(s[4], static_cast<double>(static_cast<float>(kTiny * kDown)) * 32767.0);
    EXPECT_EQ(s[5], 999.99999906867743);
}

// Runs one block on an audio thread set to the modes: the thread's
// settings were afterwards, and the plug-in's inside the call.
struct SettingsAfter {
    unsigned short x87After = 0;
    unsigned mxcsrAfter = 0;
};

template <class Call>
SettingsAfter OnThreadInModes(vhost::HostThread& audio, const HostModes& m, Call&& call) {
    SettingsAfter r;
    audio.Run([&] {
        const floatunit::ScopedModes modes(m.x87, m.mxcsr);
        call();
        r.x87After = X87Control();
        r.mxcsrAfter = SseControl();
    });
    return r;
}

TEST(FloatModes, DirectRoadGivesTheSameValuesAndLeavesTheHostsSettings) {
    fixture::DirectPlugin plugin;
    fixture::Registered registered{kDirectClass, plugin};
    plugin.recordValues = 6;
    unsigned pluginMxcsr = 0;
    unsigned short pluginX87 = 0;
    plugin.process = [&](float*, LONG) {
        pluginMxcsr = SseControl();
        pluginX87 = X87Control();
    };
    std::unique_ptr<EffectModule> module(CreateModuleForPlugin(kDirectClass, "Direct"));
    ASSERT_NE(module, nullptr);
    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);
    vhost::HostThread audio;
    for (const HostModes& m : kModes) {
        SCOPED_TRACE(m.name);
        plugin.calls.clear();
        std::vector<double> s = Block();
        const SettingsAfter r = OnThreadInModes(audio, m, [&] { engine.ProcessInterleaved(module.get(), s.data(), 3, 2); });
        ASSERT_EQ(plugin.calls.size(), 1u);
        ExpectExactCases(s, plugin.calls[0].values.data());
        EXPECT_EQ(SseControlBits(pluginMxcsr), SseControlBits(m.mxcsr));
        EXPECT_EQ(pluginX87, m.x87);
        EXPECT_EQ(SseControlBits(r.mxcsrAfter), SseControlBits(m.mxcsr));
        EXPECT_EQ(r.x87After, m.x87);
    }
}

TEST(FloatModes, GraphRoadGivesTheSameValuesAndLeavesTheHostsSettings) {
    ASSERT_NE(Module(), nullptr) << DllPath();
    testreg::Registration registry;
    Register(registry, CLSID_AnyLayout, "Test Any Layout");
    ResetLayoutProbe();
    const LONG startLive = liveObjects;
    {
        std::unique_ptr<EffectModule> module(CreateModuleForPlugin(CLSID_AnyLayout, "layout"));
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->graphHost->connected);
        // The layout every plug-in connects in first; the right channel comes back halved.
        ASSERT_TRUE(module->graphHost->inputStereo && module->graphHost->outputStereo);
        vhost::RecordingEngine engine;
        module->AttachToHost(&engine);
        vhost::HostThread audio;
        for (const HostModes& m : kModes) {
            SCOPED_TRACE(m.name);
            std::vector<double> s = Block();
            const SettingsAfter r = OnThreadInModes(audio, m, [&] { engine.ProcessInterleaved(module.get(), s.data(), 3, 2); });
            const TestLayoutProbe* probe = LayoutProbe();
            ASSERT_EQ(probe->lastSampleCount, 6);
            for (size_t i = 1; i < s.size(); i += 2) s[i] *= 2.0;  // undo the halving (exact)
            ExpectExactCases(s, probe->lastSamples);
            EXPECT_EQ(SseControlBits(probe->lastMxcsr), SseControlBits(m.mxcsr));
            EXPECT_EQ(probe->lastX87, m.x87);
            EXPECT_EQ(SseControlBits(r.mxcsrAfter), SseControlBits(m.mxcsr));
            EXPECT_EQ(r.x87After, m.x87);
        }
    }
    EXPECT_EQ(liveObjects, startLive);
    ResetLayoutProbe();
}

TEST(FloatModes, DmoRoadGivesTheSameValuesAndLeavesTheHostsSettings) {
    ASSERT_NE(testdmos::Probe(), nullptr) << testdmos::DllPath();
    testreg::Registration registry;
    testdmos::Register(registry, testdmos::CLSID_InPlace, "Test DMO In Place");
    testdmos::Register(registry, testdmos::CLSID_BuffersOnly, "Test DMO Buffers Only");
    testdmos::Register(registry, testdmos::CLSID_PcmOnly, "Test DMO PCM Only");
    testdmos::ResetProbe();
    vhost::HostThread audio;
    for (const GUID& clsid : {testdmos::CLSID_InPlace, testdmos::CLSID_BuffersOnly}) {
        SCOPED_TRACE(testreg::GuidText(clsid));
        std::unique_ptr<EffectModule> module(CreateModuleForPlugin(clsid, "dmo", true));
        ASSERT_NE(module, nullptr);
        vhost::RecordingEngine engine;
        module->AttachToHost(&engine);
        for (const HostModes& m : kModes) {
            SCOPED_TRACE(m.name);
            std::vector<double> s = Block();
            const SettingsAfter r = OnThreadInModes(audio, m, [&] { engine.ProcessInterleaved(module.get(), s.data(), 3, 2); });
            const TestDmoProbe* probe = testdmos::Probe();
            ASSERT_EQ(probe->lastValueCount, 6);
            ExpectExactCases(s, probe->lastValues);
            EXPECT_EQ(SseControlBits(probe->lastMxcsr), SseControlBits(m.mxcsr));
            EXPECT_EQ(probe->lastX87, m.x87);
            EXPECT_EQ(SseControlBits(r.mxcsrAfter), SseControlBits(m.mxcsr));
            EXPECT_EQ(r.x87After, m.x87);
        }
    }
    // 16-bit PCM rounds to nearest even where the host rounds toward zero.
    std::unique_ptr<EffectModule> module(CreateModuleForPlugin(testdmos::CLSID_PcmOnly, "pcm", true));
    ASSERT_NE(module, nullptr);
    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);
    for (const HostModes& m : kModes) {
        SCOPED_TRACE(m.name);
        std::vector<double> s = {16384.6, -16384.6, 2.5, 1.5, -0.5, 40000.0};
        OnThreadInModes(audio, m, [&] { engine.ProcessInterleaved(module.get(), s.data(), 3, 2); });
        EXPECT_EQ(s, (std::vector<double>{16385.0, -16385.0, 2.0, 2.0, 0.0, 32767.0}));
    }
}

}  // namespace
