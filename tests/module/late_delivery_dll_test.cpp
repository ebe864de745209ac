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

// One test plug-in's module through the DLL, and a block run on a fiber.
class LateDeliveryThroughDll : public testing::Test {
protected:
    void Open(const GUID& clsid, const char* name) {
        ASSERT_NE(Module(), nullptr) << DllPath();
        Register(registry, clsid, name);
        ResetProbe();
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        handler->ListPlugins();
        module.reset(handler->CreateModuleForClassIdText(testreg::GuidText(clsid).c_str()));
        ASSERT_NE(module, nullptr);
        module->AttachToHost(&engine);
    }
    // Runs the samples as one block on a fiber of its own; its stack's span after.
    void RunOnFiber(std::vector<double> samples) {
        block = FiberBlock{&engine, module.get(), std::move(samples)};
        block.mainFiber = ConvertThreadToFiber(nullptr);
        ASSERT_NE(block.mainFiber, nullptr);
        fiber = CreateFiber(256 * 1024, &FiberBlock::Main, &block);
        ASSERT_NE(fiber, nullptr);
        SwitchToFiber(fiber);
        ASSERT_TRUE(block.called);
        ASSERT_LT(block.low, block.high);
    }
    // Bytes of the fiber's stack that differ from `before`.
    size_t ChangedSince(const std::vector<BYTE>& before) const {
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i) changed += before[i] != block.low[i];
        return changed;
    }
    std::vector<BYTE> Stack() const { return std::vector<BYTE>(block.low, block.high); }
    // Gives everything back and checks the plug-in's references.
    void Close() {
        if (fiber) {
            DeleteFiber(fiber);
            ConvertFiberToThread();
            fiber = nullptr;
        }
        module.reset();
        handler.reset();
        EXPECT_EQ(Probe()->outstandingReferences, 0);
        EXPECT_EQ(Probe()->filtersCreated, Probe()->filtersDestroyed);
    }

    testreg::Registration registry;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vesk::ModulePtr module;
    vhost::RecordingEngine engine;
    FiberBlock block{};
    void* fiber = nullptr;
};

TEST_F(LateDeliveryThroughDll, BlockDeliveredAfterThePushIsWrittenNowhere) {
    Open(CLSID_HoldsBack, "Test Holds Back");
    RunOnFiber(std::vector<double>(2 * 64, 1000.0));
    EXPECT_EQ(Probe()->receiveCalls, 1);
    EXPECT_EQ(Probe()->deliveries, 0);
    for (double v : block.samples) ASSERT_EQ(v, 0.0);  // nothing came out within the push: silence
    const std::vector<BYTE> before = Stack();

    module.reset();  // stopping it makes the plug-in deliver the block it kept
    EXPECT_EQ(Probe()->deliveries, 1);
    EXPECT_EQ(ChangedSince(before), 0u) << "bytes of the earlier block's stack written";
    Close();
}

// A plug-in whose own thread delivers a block while the push runs, with the
// copy into the sink held half done until after the push returned: the push
// waits for the copy, so nothing lands in the audio thread's stack after it,
// and the thread's deliveries with no push under way are dropped and said once.
TEST_F(LateDeliveryThroughDll, ACopyFromThePlugInsThreadEndsBeforeThePushReturns) {
    vhost::DiagnosticCollector lines;
    Open(CLSID_OwnThread, "Test Own Thread");
    std::vector<double> signal(2 * 256);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = 1000.0 + static_cast<double>(i);
    RunOnFiber(signal);
    EXPECT_EQ(Probe()->receiveCalls, 1);
    const std::vector<BYTE> before = Stack();

    EXPECT_EQ(OwnThreadFinish(), 3);  // the held copy goes on, then two deliveries with no push
    EXPECT_EQ(ChangedSince(before), 0u) << "bytes of the finished block's stack written";
    // The held delivery was part of the push: the block came back whole.
    for (size_t i = 0; i < signal.size(); ++i) ASSERT_NEAR(block.samples[i], signal[i], 1e-3) << i;
    std::vector<vhost::DiagnosticLine> said = lines.Take("unbound-delivery");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0]["id"], testreg::GuidText(CLSID_OwnThread));
    Close();
}

}  // namespace
