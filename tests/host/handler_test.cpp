// The five exports and the handler, through the DLL as a host loads it.
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <cstring>
#include <memory>

namespace {

class AdapterDll : public testing::Test {
protected:
    // Each test loads the library through its own fixture. The assertion keeps the test body from
    // running, and from calling exports, when the load fails.
    void SetUp() override { ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error(); }
    vhost::AdapterLibrary dll;
};

TEST_F(AdapterDll, StaticAnswersAreStable) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(dll.HasAdapterHandler(), true);
    // The boolean is one byte holding 1.
    using RawBool = unsigned char (*)();
    // Calling the export as one that returns a byte shows the value itself, whereas a bool would
    // only tell zero from non-zero.
    EXPECT_EQ(reinterpret_cast<RawBool>(reinterpret_cast<void (*)()>(dll.HasAdapterHandler))(), 1);

    const char* name = dll.VeskModuleName();
    EXPECT_STREQ(name, "Quorvel Ostrane");
    // The same address on a second call: the name sits in lasting storage, and the caller has
    // nothing to free.
    EXPECT_EQ(dll.VeskModuleName(), name);

    const ModuleDescriptor* info = dll.VeskModuleInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(dll.VeskModuleInfo(), info);
    EXPECT_STREQ(info->name, "Ostrane");
    EXPECT_STREQ(info->shortName, "DX");
    EXPECT_EQ(info->reservedA, 0u);
    EXPECT_EQ(info->reservedB, 0u);
}

TEST_F(AdapterDll, HandlersAreDistinctAndAnswerAlike) {
    vesk::HandlerPtr a(dll.CreateAdapterHandler());
    vesk::HandlerPtr b(dll.CreateAdapterHandler());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    for (auto* h : {a.get(), b.get()}) {
        EXPECT_EQ(h->HandlerHookA(), 0);
        // The answer is 16 whatever the arguments, negative ones included.
        EXPECT_EQ(h->HandlerHookB(0, 0), 16);
        EXPECT_EQ(h->HandlerHookB(-1, 12345), 16);
        EXPECT_EQ(h->HandlerHookB(7, -7), 16);
        // These two return nothing to compare, so the test only shows that the calls come back.
        h->HandlerHookC(1, 2, 3);
        h->HandlerHookD();
    }
}

TEST_F(AdapterDll, DeclarePortsDeclaresAudioTwiceAndNothingElse) {
    vesk::HandlerPtr h(dll.CreateAdapterHandler());
    vhost::RecordingPortDescriptor ports;
    h->DeclarePorts(42, &ports);
    // The size is asserted before the entries are read, since the checks below index into the
    // list. They also fix the order, A before B.
    ASSERT_EQ(ports.calls.size(), 2u);
    EXPECT_EQ(ports.calls[0].which, 'A');
    EXPECT_EQ(ports.calls[0].kind, "audio");
    EXPECT_EQ(ports.calls[0].value, 1);
    EXPECT_EQ(ports.calls[1].which, 'B');
    EXPECT_EQ(ports.calls[1].kind, "audio");
    EXPECT_EQ(ports.calls[1].value, 1);
}

TEST_F(AdapterDll, NothingListedBeforeTheFirstScan) {
    vesk::HandlerPtr h(dll.CreateAdapterHandler());
    // Without a scan the list is empty, so a well-formed class identifier gets null just like an
    // empty or malformed text.
    EXPECT_EQ(h->PluginCount(), 0);
    EXPECT_EQ(h->CreateModuleForClassIdText("{36A22460-0CC9-11D0-8574-00A0C9053912}"), nullptr);
    EXPECT_EQ(h->CreateModuleForClassIdText(""), nullptr);
    EXPECT_EQ(h->CreateModuleForClassIdText("not an identifier"), nullptr);
}

TEST_F(AdapterDll, ReleaseBlockGivesMemoryBackToTheLibraryHeap) {
    vesk::HandlerPtr h(dll.CreateAdapterHandler());
    // A block the library allocated: a handler made by the DLL, released without its destructor.
    AdapterHandlerBase* raw = dll.CreateAdapterHandler();
    ASSERT_NE(raw, nullptr);
    // The block is gone after this call, which is why it is held in a plain pointer: a HandlerPtr
    // would destroy it a second time.
    h->ReleaseBlock(raw);
    // Null is an accepted argument and must do nothing harmful.
    h->ReleaseBlock(nullptr);
}

TEST_F(AdapterDll, EmptyModuleFromExportIsInactive) {
    vesk::ModulePtr m(dll.CreateVeskModule());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->ModuleHookA(), 0);
    // An inactive module leaves audio untouched.
    vhost::RecordingEngine engine;
    EXPECT_EQ(m->AttachToHost(&engine), 1);
    // Attaching succeeds and still registers audio once, but with the value 0.
    ASSERT_EQ(engine.registrations.size(), 1u);
    EXPECT_EQ(engine.registrations[0].kind, "audio");
    EXPECT_EQ(engine.registrations[0].value, 0);
    double samples[4] = {1000, -1000, 32767, -32767};
    // Four samples make two frames of two channels. They include values near the 16-bit limits,
    // where scaling or clipping would show.
    EXPECT_TRUE(engine.ProcessInterleaved(m.get(), samples, 2, 2));
    EXPECT_EQ(samples[0], 1000);
    EXPECT_EQ(samples[3], -32767);
}

// The destructor slot without bit 0 destroys and answers the object, and keeps
// its memory: the block can then go back through ReleaseBlock.
TEST_F(AdapterDll, DestructorSlotWithoutTheFreeBitKeepsTheMemory) {
    vesk::HandlerPtr h(dll.CreateAdapterHandler());
    // A plain pointer again, because the test ends the object itself in two steps: the destructor
    // slot first, then ReleaseBlock for the memory. In between, the object must not be used.
    VeskModule* module = dll.CreateVeskModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->DeletingDestructor(0), module);
    h->ReleaseBlock(module);
    AdapterHandlerBase* other = dll.CreateAdapterHandler();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->DeletingDestructor(0), other);
    h->ReleaseBlock(other);
}

TEST_F(AdapterDll, ModulesOutliveTheirHandler) {
    vesk::HandlerPtr h(dll.CreateAdapterHandler());
    vesk::ModulePtr m(dll.CreateVeskModule());
    // The handler goes before the module is called, so a module must not depend on the handler
    // being alive. The library stays loaded through the fixture.
    h.reset();
    EXPECT_EQ(m->ModuleHookB(), 0);
}

}  // namespace
