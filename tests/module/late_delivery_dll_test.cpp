// A plug-in that delivers a block after the push returned, through the DLL.
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"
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

}  // namespace
