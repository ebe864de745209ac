// Through the exported DLL: a DMO's page and settings work as a filter's do,
// and a hostile DMO told which call to fail in, over every call the module
// makes into a DMO: each gives its one `fault` line naming that call, and
// the module calls nothing of the DMO again and passes its audio through.
#include "tests/plugins/test_dmos.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace testdmos;
using vhost::DiagnosticLine;

namespace {

// Values the float road changes (16384 comes back as 16383.999984741211), so
// that a block that went through the DMO is told from one that did not.
const std::vector<double> kBlock = {16384.0, -16384.0, 1000.0, 3.0};

// Says when in a module's life the failing call is made, and so which step the test takes to
// provoke it.
enum class Phase { Creation, Audio, Editor, Save, Load, Destruction };

// One call to fail in: `call` arms the probe, `named` is the name expected in the `fault` line.
struct Row {
    GUID clsid;
    TestDmoCall call;
    const char* named;
    Phase phase;
};

const Row kRows[] = {
    {CLSID_Hostile, DmoCallCreate, "CoCreateInstance", Phase::Creation},
    {CLSID_Hostile, DmoCallSetInputType, "SetInputType", Phase::Creation},
    {CLSID_Hostile, DmoCallSetOutputType, "SetOutputType", Phase::Creation},
    {CLSID_Hostile, DmoCallQueryInterface, "QueryInterface", Phase::Creation},
    {CLSID_Hostile, DmoCallGetLatency, "GetLatency", Phase::Creation},
    {CLSID_Hostile, DmoCallGetInputMaxLatency, "GetInputMaxLatency", Phase::Creation},
    {CLSID_Hostile, DmoCallAllocateStreamingResources, "AllocateStreamingResources", Phase::Creation},
    {CLSID_Hostile, DmoCallProcess, "Process", Phase::Audio},
    {CLSID_HostileBuffers, DmoCallProcessInput, "ProcessInput", Phase::Audio},
    {CLSID_HostileBuffers, DmoCallProcessOutput, "ProcessOutput", Phase::Audio},
    {CLSID_Hostile, DmoCallGetPages, "GetPages", Phase::Editor},
    {CLSID_Hostile, DmoCallGetSizeMax, "GetSizeMax", Phase::Save},
    {CLSID_Hostile, DmoCallSave, "Save", Phase::Save},
    {CLSID_Hostile, DmoCallLoad, "Load", Phase::Load},
    {CLSID_Hostile, DmoCallDiscontinuity, "Discontinuity", Phase::Destruction},
    {CLSID_Hostile, DmoCallFreeStreamingResources, "FreeStreamingResources", Phase::Destruction},
    {CLSID_Hostile, DmoCallRelease, "Release", Phase::Destruction},
};

struct Kind {
    LONG kind;
    const char* code;
    const char* answer;
};
// An access violation and a C++ throw. 0xE06D7363 is the code under which the Microsoft runtime
// raises C++ exceptions, so both arrive as structured exceptions with a code to report.
const Kind kKinds[] = {
    {0, "0xC0000005", "EXCEPTION_ACCESS_VIOLATION"},
    {1, "0xE06D7363", "CPP_EXCEPTION"},
};

class DmoThroughDll : public testing::Test {
protected:
    // The classes are registered before the DLL lists the plug-ins, and the probe is checked first
    // because the later steps and the tests work through it.
    void SetUp() override {
        ASSERT_NE(Probe(), nullptr) << DllPath();
        Register(registry, CLSID_Hostile, "Test DMO Hostile");
        Register(registry, CLSID_HostileBuffers, "Test DMO Hostile Buffers");
        registry.AddClass(CLSID_DmoPage, "Test DMO page", DllPath());
        ResetProbe();
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        handler->ListPlugins();
        parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
        // Drops the lines from loading and listing, so that a test counts just its own.
        collector.Take();
    }
    // Runs even when SetUp stopped at an ASSERT, so `parent` may be null. The handler has to go
    // while the DLL is still loaded.
    void TearDown() override {
        handler.reset();
        if (parent) DestroyWindow(parent);
    }
    vesk::ModulePtr Create(const GUID& clsid) {
        vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(clsid).c_str()));
        if (module) module->AttachToHost(&engine);
        return module;
    }
    std::vector<double> Run(VeskModule* module) {
        std::vector<double> values = kBlock;
        EXPECT_TRUE(engine.ProcessInterleaved(module, values.data(), 2, 2));
        return values;
    }
    void ExpectPassedThrough(VeskModule* module) {
        // Three blocks, so that a module that tries the DMO again on a later block is caught.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Run(module), kBlock) << "block " << i << " not as it came";
    }
    // A failed module calls nothing of the DMO: no editor, no settings (the
    // host's streams untouched), blocks as they came, nothing at destruction.
    void ExpectNothingCalled(vesk::ModulePtr& module) {
        // A copy, as the probe's counters go on changing. The module is taken by reference because
        // it is destroyed in here, and the counts are compared after that, so that calls made at
        // destruction show too.
        const TestDmoProbe before = *Probe();
        EXPECT_FALSE(module->HasEditor(0));
        EXPECT_EQ(module->OpenEditor(0, parent), nullptr);
        vhost::MemoryByteStream saved;
        module->SaveSettings(&saved);
        EXPECT_TRUE(saved.writes.empty());
        vhost::MemoryByteStream loaded;
        // Eight bytes are on offer, so untouched call counters mean the module did not even ask
        // for the size.
        loaded.bytes.assign(8, 1);
        module->LoadSettings(&loaded);
        EXPECT_EQ(loaded.sizeCalls + loaded.readCalls, 0);
        ExpectPassedThrough(module.get());
        module.reset();
        for (int call = DmoCallCreate; call < DmoCallCount; ++call)
            EXPECT_EQ(Probe()->calls[call], before.calls[call]) << "call " << call;
        // Release is DMO code as well: after a fault the object is left alive instead of being
        // called once more.
        EXPECT_EQ(Probe()->destroyed, before.destroyed) << "a failed DMO is not given back";
    }

    testreg::Registration registry;
    vhost::DiagnosticCollector collector;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vhost::RecordingEngine engine;
    HWND parent = nullptr;
};

TEST_F(DmoThroughDll, TheDmosPageIsItsEditorAndItsSettingsAreItsPersistenceBytes) {
    vesk::ModulePtr module = Create(CLSID_Hostile);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(module->HasEditor(0));
    EXPECT_FALSE(module->HasEditor(1));
    HWND window = module->OpenEditor(0, parent);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetParent(window), parent);
    RECT area = {};
    GetClientRect(window, &area);
    EXPECT_GT(area.right, 100) << "sized to the page";
    // CloseEditor comes first, while the window still exists; the host then destroys the window
    // itself.
    module->CloseEditor(0);
    DestroyWindow(window);

    Probe()->level = 1.25f;
    vhost::MemoryByteStream saved;
    module->SaveSettings(&saved);
    // The 8 bytes are the tag TDMO followed by the level as a 4-byte float. 1.25 is exact in
    // binary, so it can be compared for equality.
    ASSERT_EQ(saved.bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(saved.bytes.data(), "TDMO", 4), 0);
    float level = 0;
    std::memcpy(&level, saved.bytes.data() + 4, sizeof level);
    EXPECT_EQ(level, 1.25f);

    // Cleared so that 1.25 can only come back through LoadSettings.
    Probe()->level = 0.0f;
    saved.Rewind();
    module->LoadSettings(&saved);
    EXPECT_EQ(Probe()->level, 1.25f);
    EXPECT_EQ(Probe()->loadedBytes, 8);
    EXPECT_TRUE(collector.Take("fault").empty());
    module.reset();
    // A DMO that never failed is released in full, unlike a failed one, which ExpectNothingCalled
    // wants left alive.
    EXPECT_EQ(Probe()->created, Probe()->destroyed);
}

TEST_F(DmoThroughDll, AFaultInAnyCallIntoTheDmoIsContainedAndNamedAndTheModulePassesTheAudioThrough) {
    for (const Kind& kind : kKinds) {
        for (const Row& row : kRows) {
            SCOPED_TRACE(testing::Message() << row.named << ", " << kind.answer);
            // The order matters: the reset comes before the probe is armed so as not to undo it,
            // and arming comes before Create, since creation rows fail in there.
            ResetProbe();
            Probe()->failCall = row.call;
            Probe()->failAt = 1;
            Probe()->failKind = kind.kind;
            collector.Take();
            vesk::ModulePtr module = Create(row.clsid);
            if (row.phase == Phase::Creation) {
                EXPECT_EQ(module, nullptr);
                // Takes the `not-created` lines and leaves the `fault` line, which is checked
                // below for every row.
                std::vector<DiagnosticLine> notCreated = collector.Take("not-created");
                ASSERT_EQ(notCreated.size(), 1u);
                EXPECT_EQ(notCreated[0]["step"], "fault");
            } else {
                ASSERT_NE(module, nullptr);
                switch (row.phase) {
                    case Phase::Audio:
                        EXPECT_EQ(Run(module.get()), kBlock) << "the faulting block comes back as it came";
                        break;
                    case Phase::Editor:
                        EXPECT_FALSE(module->HasEditor(0));
                        break;
                    case Phase::Save: {
                        vhost::MemoryByteStream saved;
                        module->SaveSettings(&saved);
                        // A failed GetSizeMax or Save may leave no partial settings in the host's
                        // stream.
                        EXPECT_TRUE(saved.writes.empty());
                        break;
                    }
                    case Phase::Load: {
                        vhost::MemoryByteStream loaded;
                        // Well-formed settings, the tag and a level of 0.0, so that the armed
                        // fault and not bad data ends the load.
                        loaded.bytes = {'T', 'D', 'M', 'O', 0, 0, 0, 0};
                        module->LoadSettings(&loaded);
                        break;
                    }
                    default:
                        // Destruction rows only, as creation rows were handled above. The block
                        // must differ from kBlock (16384 returns as 16383.99998), which shows that
                        // the DMO worked until the module was destroyed.
                        EXPECT_NE(Run(module.get()), kBlock) << "the DMO runs before it fails";
                        module.reset();
                        break;
                }
            }
            EXPECT_EQ(Probe()->failures, 1);
            std::vector<DiagnosticLine> faults = collector.Take("fault");
            ASSERT_EQ(faults.size(), 1u);
            EXPECT_EQ(faults[0]["id"], testreg::GuidText(row.clsid));
            EXPECT_EQ(faults[0]["call"], row.named);
            EXPECT_EQ(faults[0]["code"], kind.code);
            EXPECT_EQ(faults[0]["answer"], kind.answer);
            // Null here for creation rows and after the reset in destruction rows; the other rows
            // still hold a failed module.
            if (module) ExpectNothingCalled(module);
            EXPECT_TRUE(collector.Take("fault").empty());
        }
    }
}

}  // namespace
