// Effect modules as the host sees them: created through the DLL's handler
// from the catalogue's identifier text, driven through the module interface.
#include "tests/module/direct_plugin_fixture.h"
#include "tests/support/test_signal.h"
#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// {4C8B1F02-93D6-47A5-B0E8-2F5A6C7D8E01}
const CLSID kDirectClass = {0x4c8b1f02, 0x93d6, 0x47a5, {0xb0, 0xe8, 0x2f, 0x5a, 0x6c, 0x7d, 0x8e, 0x01}};
const char kDirectName[] = "Ostrane Test Direct Pass";

// Members end in reverse order of declaration, and that order matters: the handler goes before
// dll, since its destructor is code inside the DLL, and registered and plugin outlast both. A
// module is a local of its test, so it ends before all of these and can still give its references
// back to plugin.
class ModuleThroughDll : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        ASSERT_NE(handler, nullptr);
        // A catalogue entry; the class object registered for the process makes the instance.
        testreg::FilterRecord filter;
        filter.clsid = kDirectClass;
        filter.friendlyName = kDirectName;
        filter.pins = {"In", "Out"};
        registry.AddFilter(filter);
        // The listing has to come after AddFilter; CreateListed looks the identifier up in what
        // this call found.
        handler->ListPlugins();
    }
    // Answers null for an identifier that isn't listed, and whatever the handler answers for one
    // that is; the failed expectation tells the two apart when a test stops at its own null check.
    vesk::ModulePtr CreateListed(const CLSID& clsid) {
        const std::string text = testreg::GuidText(clsid);
        const bool listed = vhost::FindListed(*handler, text) >= 0;
        EXPECT_TRUE(listed) << text << " is not listed";
        if (!listed) return nullptr;
        return vesk::ModulePtr(handler->CreateModuleForClassIdText(text.c_str()));
    }

    fixture::DirectPlugin plugin;
    fixture::Registered registered{kDirectClass, plugin};
    testreg::Registration registry;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vhost::RecordingEngine engine;
};

TEST_F(ModuleThroughDll, CreatedFromTheCataloguesTextAndNullForAnyOther) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(registered.InstancesMade(), 1);
    // The optional interfaces are held, the direct one too.
    EXPECT_EQ(plugin.optionalRefs, 2);

    // The last text starts with the listed identifier and goes on with a second one, so a lookup
    // that matched just the first 38 characters would wrongly make a module.
    const std::string unlisted = testreg::GuidText(testreg::NewGuid());
    for (const std::string& text : {unlisted, std::string("not an identifier"), std::string(),
                                    testreg::GuidText(kDirectClass) + "{00000000-0000-0000-0000-000000000000}"}) {
        EXPECT_EQ(handler->CreateModuleForClassIdText(text.c_str()), nullptr) << text;
    }
    EXPECT_EQ(registered.InstancesMade(), 1);  // nothing instantiated for them
}

TEST_F(ModuleThroughDll, AttachRegistersTheAudioCallbackAndAnswersTheHostsAnswer) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    // Any value other than a plain 0 or 1 will do: getting 37 back shows that the module passes on
    // the engine's answer instead of one of its own.
    engine.answer = 37;
    EXPECT_EQ(module->AttachToHost(&engine), 37);
    ASSERT_EQ(engine.registrations.size(), 1u);
    EXPECT_EQ(engine.registrations[0].kind, "audio");
    EXPECT_EQ(engine.registrations[0].value, 0);
}

TEST_F(ModuleThroughDll, DirectPathCarriesTenSecondsOfStereoAtFloatPrecision) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    module->AttachToHost(&engine);

    // Values are scaled by 1 / 32767 into floats and multiplied back. 65534 becomes 2.0, above
    // full scale, and comes back whole, so nothing is clamped. 16384 / 32767 has no exact float:
    // the nearest one gives 16383.999984741211, which is the difference expected below.
    std::vector<double> values = {16384.0, 32767.0, 65534.0, -16384.0};
    plugin.recordValues = 4;
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), values.data(), 2, 2));
    EXPECT_EQ(plugin.calls.back().values[2], 2.0f);
    EXPECT_NEAR(values[0], 16383.999984741211, 1e-9);
    EXPECT_EQ(values[1], 32767.0);
    EXPECT_EQ(values[2], 65534.0);
    EXPECT_NEAR(values[3], -16383.999984741211, 1e-9);

    // Recording is switched off and the earlier call forgotten, so that the count below is that of
    // the long run alone: 441000 frames in blocks of 256 are 1722 full ones and a last one of 168,
    // 1723 calls.
    plugin.recordValues = 0;
    plugin.calls.clear();
    const int frames = 10 * 44100;
    const std::vector<double> input = testsignal::Stereo(frames);
    std::vector<double> output = input;
    const int block = 256;
    for (int at = 0; at < frames; at += block) {
        int n = std::min(block, frames - at);
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), output.data() + 2 * at, n, 2));
    }
    EXPECT_EQ(plugin.calls.size(), static_cast<size_t>((frames + block - 1) / block));
    EXPECT_EQ(testsignal::CountBeyondFloatPrecision(input, output), 0u);

    module.reset();
    EXPECT_EQ(plugin.refs, 0);
    EXPECT_EQ(plugin.optionalRefs, 0);
}

TEST_F(ModuleThroughDll, ZeroFrameBlockReachesThePlugin) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    module->AttachToHost(&engine);
    // With no frames the module must not write through the buffer's address; this one value would
    // show it.
    double untouched = 99.0;
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), &untouched, 0, 2));
    ASSERT_EQ(plugin.calls.size(), 1u);
    EXPECT_EQ(plugin.calls[0].frames, 0);
    EXPECT_EQ(untouched, 99.0);
}

// The call carries only frames, so a plug-in may take a mono block as stereo and read
// twice its values: beyond the block it must find silence, not what a block before left.
TEST_F(ModuleThroughDll, PluginTakingAMonoBlockAsStereoFindsSilenceBeyondIt) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    module->AttachToHost(&engine);
    const int frames = 200;
    // The first block fills 400 values with 1000, so a buffer kept between blocks holds something
    // other than zero in the half that the mono block of 200 values doesn't cover.
    std::vector<double> stereo(2 * frames, 1000.0);
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), stereo.data(), frames, 2));

    plugin.recordValues = 2 * frames;
    std::vector<double> mono(frames, 16384.0);
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), mono.data(), frames, 1));
    ASSERT_EQ(plugin.calls.size(), 2u);
    const std::vector<float>& seen = plugin.calls[1].values;
    ASSERT_EQ(seen.size(), static_cast<size_t>(2 * frames));
    size_t stale = 0;
    for (int i = 0; i < frames; ++i) ASSERT_EQ(seen[i], static_cast<float>(16384.0 / 32767.0)) << i;
    for (int i = frames; i < 2 * frames; ++i) stale += seen[i] != 0.0f;
    EXPECT_EQ(stale, 0u);
    for (double v : mono) ASSERT_TRUE(testsignal::WithinFloatPrecision(16384.0, v));
}

// The fixed answers, as many times as a user-interface thread likes.
void CheckFixedAnswers(VeskModule* m, int& wrong) {
    // Wrong answers are counted instead of asserted, so the loop below can call this again and
    // again and judge once at the end; the calls without an answer just have to return.
    wrong += m->ModuleHookA() != 0;
    wrong += m->ModuleHookB() != 0;
    wrong += m->ModuleHookC(1, 2) != 0;
    wrong += m->ModuleHookD(-1, 7) != 0;
    wrong += m->ModuleHookE(3, 4) != 0;
    wrong += m->ModuleHookF(0, 0) != 0;
    wrong += m->ModuleHookG(9, 9) != 0;
    wrong += m->ModuleHookH(5, 6) != 0;
    wrong += m->ModuleHookI(8, 1) != 0;
    m->ModuleHookJ();
    m->ModuleHookK();
    m->ModuleHookL(1, 2);
    wrong += m->ModuleHookM(12) != 0;
    wrong += m->ModuleHookN(1, 2, 3) != false;
    wrong += m->ModuleHookO(4, 5) != false;
    m->ModuleHookP(6, 7);
    m->ModuleHookQ(8);
}

TEST_F(ModuleThroughDll, AudioRunsOnItsOwnThreadWhileTheInterfaceThreadCallsTheFixedAnswers) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    int wrong = 0;
    CheckFixedAnswers(module.get(), wrong);  // before attaching
    module->AttachToHost(&engine);

    vhost::HostThread audio;
    std::atomic<bool> done{false};
    const int blocks = 400;
    std::vector<double> samples(2 * 128);
    bool allCalled = true;
    // CreateThread takes a plain function and one pointer, so the job travels in this struct. It
    // lives on the test's stack together with everything the job captures, which is why the test
    // waits for the thread before it reads the results or leaves.
    struct Driver {
        vhost::HostThread* audio;
        std::function<void()> job;
        static DWORD WINAPI Main(void* p) {
            auto* d = static_cast<Driver*>(p);
            d->audio->Run(d->job);
            return 0;
        }
    } driver{&audio, [&] {
                 for (int b = 0; b < blocks; ++b) {
                     for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<double>(b + i);
                     allCalled &= engine.ProcessInterleaved(module.get(), samples.data(), 128, 2);
                 }
                 done = true;
             }};
    HANDLE thread = CreateThread(nullptr, 0, &Driver::Main, &driver, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    int rounds = 0;
    // Calls the fixed answers for as long as audio runs; a round count above 0 shows that at least
    // one round began before the last block was done.
    while (!done) {
        CheckFixedAnswers(module.get(), wrong);
        ++rounds;
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CheckFixedAnswers(module.get(), wrong);  // after audio stopped
    module->CloseEditor(0);
    CheckFixedAnswers(module.get(), wrong);  // and after the editor was closed

    EXPECT_TRUE(allCalled);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(rounds, 0);
    ASSERT_EQ(plugin.calls.size(), static_cast<size_t>(blocks));
    for (const auto& call : plugin.calls) ASSERT_EQ(call.thread, audio.Id());
    // The last block has b = 399, so value i went in as 399 + i, up to 654.
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_TRUE(testsignal::WithinFloatPrecision(static_cast<double>(blocks - 1 + i), samples[i]));
}

TEST_F(ModuleThroughDll, DestructionGivesBackEveryReferenceOnce) {
    vesk::ModulePtr module = CreateListed(kDirectClass);
    ASSERT_NE(module, nullptr);
    module->AttachToHost(&engine);
    double samples[4] = {1, 2, 3, 4};
    // One block goes through first, so references taken on the audio path are counted too.
    engine.ProcessInterleaved(module.get(), samples, 2, 2);
    EXPECT_GT(plugin.refs, 0);
    module.reset();
    EXPECT_EQ(plugin.refs, 0);
    EXPECT_EQ(plugin.optionalRefs, 0);
    EXPECT_EQ(plugin.graph, nullptr);
}

TEST_F(ModuleThroughDll, ModuleFromTheExportTouchesNoPlugin) {
    // This export makes a module without a plug-in: the samples come back unchanged and the
    // registered class object is not asked for an instance.
    vesk::ModulePtr module(dll.CreateVeskModule());
    ASSERT_NE(module, nullptr);
    module->AttachToHost(&engine);
    double samples[2] = {10.0, -10.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), samples, 1, 2));
    EXPECT_EQ(samples[0], 10.0);
    EXPECT_EQ(samples[1], -10.0);
    int wrong = 0;
    CheckFixedAnswers(module.get(), wrong);
    EXPECT_EQ(wrong, 0);
    module.reset();
    EXPECT_EQ(registered.InstancesMade(), 0);
}

}  // namespace
