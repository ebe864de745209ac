// A plug-in that delivers a block after the push returned, through the DLL.
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

using namespace testplugins;

namespace {

// One block on a fiber of its own: when it is switched away from, its stack keeps
// what the block left there, and nothing else runs on it.
struct FiberBlock {
    vhost::RecordingEngine* engine;
    VeskModule* module;
    std::vector<double> samples;
    void* mainFiber = nullptr;
    bool called = false;
    const BYTE* low = nullptr;
    const BYTE* high = nullptr;

    static void WINAPI Main(void* p) {
        auto* b = static_cast<FiberBlock*>(p);
        b->called = b->engine->ProcessInterleaved(b->module, b->samples.data(),
                                                  static_cast<int>(b->samples.size() / 2), 2);
        volatile BYTE marker = 0;
        b->high = const_cast<const BYTE*>(&marker);
        const BYTE* limit;  // the fiber's committed stack ends at fs:[8]
        asm volatile("movl %%fs:8, %0" : "=r"(limit));
        b->low = limit;
        for (;;) SwitchToFiber(b->mainFiber);
    }
};

TEST(LateDeliveryThroughDll, BlockDeliveredAfterThePushIsWrittenNowhere) {
    ASSERT_NE(Module(), nullptr) << DllPath();
    testreg::Registration registry;
    Register(registry, CLSID_HoldsBack, "Test Holds Back");
    ResetProbe();
    vhost::AdapterLibrary dll;
    ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
    vesk::HandlerPtr handler(dll.CreateAdapterHandler());
    handler->ListPlugins();
    vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(CLSID_HoldsBack).c_str()));
    ASSERT_NE(module, nullptr);
    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);

    FiberBlock block{&engine, module.get(), std::vector<double>(2 * 64, 1000.0)};
    block.mainFiber = ConvertThreadToFiber(nullptr);
    ASSERT_NE(block.mainFiber, nullptr);
    void* fiber = CreateFiber(256 * 1024, &FiberBlock::Main, &block);
    ASSERT_NE(fiber, nullptr);
    SwitchToFiber(fiber);
    ASSERT_TRUE(block.called);
    EXPECT_EQ(Probe()->receiveCalls, 1);
    EXPECT_EQ(Probe()->deliveries, 0);
    for (double v : block.samples) ASSERT_EQ(v, 0.0);  // nothing came out within the push: silence
    ASSERT_LT(block.low, block.high);
    const std::vector<BYTE> before(block.low, block.high);

    module.reset();  // stopping it makes the plug-in deliver the block it kept
    EXPECT_EQ(Probe()->deliveries, 1);
    const std::vector<BYTE> after(block.low, block.high);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_EQ(changed, 0u) << "bytes of the earlier block's stack written";

    DeleteFiber(fiber);
    ConvertFiberToThread();
    handler.reset();
    EXPECT_EQ(Probe()->outstandingReferences, 0);
    EXPECT_EQ(Probe()->filtersCreated, Probe()->filtersDestroyed);
}

// A plug-in whose own thread delivers a block while the push runs, with the
// copy into the sink held half done until after the push returned: the push
// waits for the copy, so nothing lands in the audio thread's stack after it,
// and the thread's deliveries with no push under way are dropped and said once.
TEST(LateDeliveryThroughDll, ACopyFromThePlugInsThreadEndsBeforeThePushReturns) {
    ASSERT_NE(Module(), nullptr) << DllPath();
    testreg::Registration registry;
    Register(registry, CLSID_OwnThread, "Test Own Thread");
    ResetProbe();
    vhost::DiagnosticCollector lines;
    vhost::AdapterLibrary dll;
    ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
    vesk::HandlerPtr handler(dll.CreateAdapterHandler());
    handler->ListPlugins();
    vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(CLSID_OwnThread).c_str()));
    ASSERT_NE(module, nullptr);
    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);

    std::vector<double> signal(2 * 256);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 1000.0 + static_cast<double>(i);
    FiberBlock block{&engine, module.get(), signal};
    block.mainFiber = ConvertThreadToFiber(nullptr);
    ASSERT_NE(block.mainFiber, nullptr);
    void* fiber = CreateFiber(256 * 1024, &FiberBlock::Main, &block);
    ASSERT_NE(fiber, nullptr);
    SwitchToFiber(fiber);
    ASSERT_TRUE(block.called);
    EXPECT_EQ(Probe()->receiveCalls, 1);
    ASSERT_LT(block.low, block.high);
    const std::vector<BYTE> before(block.low, block.high);

    EXPECT_EQ(OwnThreadFinish(), 3);  // the held copy goes on, then two deliveries with no push
    const std::vector<BYTE> after(block.low, block.high);
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_EQ(changed, 0u) << "bytes of the finished block's stack written";
    // The held delivery was part of the push: the block came back whole.
    for (size_t i = 0; i < signal.size(); ++i) ASSERT_NEAR(block.samples[i], signal[i], 1e-3) << i;
    std::vector<vhost::DiagnosticLine> said = lines.Take("unbound-delivery");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["id"], testreg::GuidText(CLSID_OwnThread));

    DeleteFiber(fiber);
    ConvertFiberToThread();
    module.reset();
    handler.reset();
    EXPECT_EQ(Probe()->outstandingReferences, 0);
    EXPECT_EQ(Probe()->filtersCreated, Probe()->filtersDestroyed);
}

}  // namespace
