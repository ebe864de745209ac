// Plug-ins that fault, raise, keep samples or end the stream, and hosts that
// break their contract, through the DLL: the host process lives, the faulting
// block and every later one come back as they went in, and the module calls
// nothing of the plug-in again.
#include "plugins/kit/plugin_kit.h"
#include "tests/plugins/hostile_plugins.h"
#include "tests/support/float_unit.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <gtest/gtest.h>
#include <commctrl.h>
#include <malloc.h>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace testplugins;

namespace {

constexpr int kFrames = 64;
constexpr int kFailingBlock = 10;  // 1-based, as the plug-in counts its calls

// A stereo block of distinct values within full scale.
std::vector<double> Block(int number) {
    std::vector<double> values(2 * kFrames);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::round(20000.0 * std::sin(0.01 * static_cast<double>(i + 131 * number)));
    return values;
}

// Processed by the hostile plug-ins: scaled by 0.5, within float precision.
bool Halved(const std::vector<double>& in, const std::vector<double>& out) {
    for (size_t i = 0; i < in.size(); ++i)
        if (std::fabs(out[i] - 0.5 * in[i]) > 1e-3 * std::fabs(in[i]) + 1e-6) return false;
    return true;
}

const char* CallName(HostileCall call) {
    switch (call) {
        case HostileCreate: return "create";
        case HostileEnumPins: return "EnumPins";
        case HostileJoinGraph: return "JoinFilterGraph";
        case HostileQueryAccept: return "QueryAccept";
        case HostileReceiveConnection: return "ReceiveConnection";
        case HostileConnect: return "output Connect";
        case HostileRun: return "Run";
        case HostileQueryInterface: return "QueryInterface";
        case HostileReceive: return "Receive";
        case HostileProcessFloatBlock: return "ProcessFloatBlock";
        case HostileGetPages: return "GetPages";
        case HostilePageCreate: return "page creation";
        case HostileSetPageSite: return "SetPageSite";
        case HostileSetObjects: return "SetObjects";
        case HostileGetPageInfo: return "GetPageInfo";
        case HostileActivate: return "Activate";
        case HostileShow: return "Show";
        case HostileDeactivate: return "Deactivate";
        case HostileGetSizeMax: return "GetSizeMax";
        case HostileSave: return "Save";
        case HostileLoad: return "Load";
        case HostileStop: return "Stop";
        case HostileLeaveGraph: return "leaving the graph";
        case HostileDestroy: return "destructor";
        default: return "?";
    }
}

struct Kind {
    HostileKind kind;
    DWORD code;
    const char* answer;
};
const Kind kNullWrite = {HostileNullWrite, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"};
const Kind kCppThrow = {HostileCppThrow, 0xE06D7363, "CPP_EXCEPTION"};
const Kind kKinds[] = {
    kNullWrite,
    kCppThrow,
    {HostileIllegalInstruction, 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {HostileDivideByZero, 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {HostileStackOverflow, 0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
};

// Whether p lies inside a block of the C runtime's heap that is in use.
bool InUseHeapBlock(const void* p) {
    HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    bool found = false;
    HeapLock(heap);
    PROCESS_HEAP_ENTRY entry = {};
    while (!found && HeapWalk(heap, &entry)) {
        const BYTE* start = static_cast<const BYTE*>(entry.lpData);
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) && p >= start && p < start + entry.cbData) found = true;
    }
    HeapUnlock(heap);
    return found;
}

std::string Hex(DWORD code) {
    char text[16];
    wsprintfA(text, "0x%08X", code);
    return text;
}

class HostileThroughDll : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << DllPath();
        ASSERT_NE(Hostile(), nullptr);
        Register(registry, CLSID_Hostile, "Test Hostile");
        Register(registry, CLSID_HostileDirect, "Test Hostile Direct");
        Register(registry, CLSID_KeepsSample, "Test Keeps Sample");
        Register(registry, CLSID_Outlives, "Test Outlives");
        Register(registry, CLSID_EndsStream, "Test Ends Stream");
        Register(registry, CLSID_Persist, "Test Persist And Pages");
        RegisterPage(registry, CLSID_HostilePage);
        RegisterPage(registry);
        ResetHostile();
        ResetProbe();
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        ASSERT_NE(handler, nullptr);
        handler->ListPlugins();
        parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(parent, nullptr);
    }
    void TearDown() override {
        if (parent) DestroyWindow(parent);
    }

    vesk::ModulePtr Create(const GUID& clsid) {
        vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(clsid).c_str()));
        if (module) module->AttachToHost(&engine);
        return module;
    }
    void FailAt(HostileCall call, const Kind& kind, int at) {
        Hostile()->failCall = call;
        Hostile()->failKind = kind.kind;
        Hostile()->failAt = at;
    }
    // Runs block `number` through the module; its output.
    std::vector<double> Run(VeskModule* module, int number) {
        std::vector<double> values = Block(number);
        EXPECT_TRUE(engine.ProcessInterleaved(module, values.data(), kFrames, 2));
        return values;
    }
    // Blocks first..last (1-based) are halved, or all come back as they went in.
    void ExpectBlocks(VeskModule* module, int first, int last, bool halved) {
        for (int n = first; n <= last; ++n) {
            std::vector<double> out = Run(module, n);
            if (halved)
                EXPECT_TRUE(Halved(Block(n), out)) << "block " << n << " not processed";
            else
                EXPECT_EQ(out, Block(n)) << "block " << n << " not as it went in";
        }
    }
    // The one fault line, for this plug-in, this call and this code.
    void ExpectFaultLine(const GUID& clsid, const char* call, const Kind& kind) {
        std::vector<vhost::DiagnosticLine> lines = diagnostics.Take("fault");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["id"], testreg::GuidText(clsid));
        EXPECT_EQ(lines[0]["call"], call);
        EXPECT_EQ(lines[0]["code"], Hex(kind.code));
        EXPECT_EQ(lines[0]["answer"], kind.answer);
    }
    // A failed module answers without calling the plug-in: no editor, no
    // settings (neither stream touched), blocks as they came.
    void ExpectFailedAnswers(VeskModule* module, int nextBlock) {
        HostileProbe before = *Hostile();
        EXPECT_FALSE(module->HasEditor(0));
        EXPECT_EQ(module->OpenEditor(0, parent), nullptr);
        module->CloseEditor(0);
        vhost::MemoryByteStream saved;
        module->SaveSettings(&saved);
        EXPECT_TRUE(saved.writes.empty());
        vhost::MemoryByteStream loaded;
        loaded.bytes.assign(40, 7);
        module->LoadSettings(&loaded);
        EXPECT_EQ(loaded.sizeCalls, 0);
        EXPECT_EQ(loaded.readCalls, 0);
        ExpectBlocks(module, nextBlock, nextBlock + 2, false);
        for (int call = HostileCreate; call < HostileCallCount; ++call)
            EXPECT_EQ(Hostile()->calls[call], before.calls[call]) << CallName(static_cast<HostileCall>(call));
    }
    // Destroys a failed module: nothing of the plug-in is called, so it is
    // neither stopped, nor taken out of its graph, nor given back.
    void ExpectDestroyedWithoutCalls(vesk::ModulePtr& module) {
        HostileProbe before = *Hostile();
        module.reset();
        for (int call = HostileCreate; call < HostileCallCount; ++call)
            EXPECT_EQ(Hostile()->calls[call], before.calls[call]) << CallName(static_cast<HostileCall>(call));
        EXPECT_EQ(Hostile()->filtersDestroyed, before.filtersDestroyed);
        EXPECT_TRUE(diagnostics.Take("fault").empty());
    }

    testreg::Registration registry;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vhost::RecordingEngine engine;
    vhost::DiagnosticCollector diagnostics;
    HWND parent = nullptr;
};

TEST_F(HostileThroughDll, AFailureInAnAudioCallGivesThatBlockAndEveryLaterOneBackAsItCame) {
    for (const HostileRoad& road : kHostileRoads)
        for (const Kind& kind : kKinds) {
            SCOPED_TRACE(testing::Message() << road.named << ", " << kind.answer);
            ResetHostile();
            FailAt(road.call, kind, kFailingBlock);
            vesk::ModulePtr module = Create(road.clsid);
            ASSERT_NE(module, nullptr);
            ExpectBlocks(module.get(), 1, kFailingBlock - 1, true);
            ExpectBlocks(module.get(), kFailingBlock, kFailingBlock + 5, false);
            EXPECT_EQ(Hostile()->failures, 1);
            EXPECT_EQ(Hostile()->calls[road.call], kFailingBlock);
            ExpectFaultLine(road.clsid, road.named, kind);
            ExpectFailedAnswers(module.get(), kFailingBlock + 6);
            ExpectDestroyedWithoutCalls(module);
        }
}

// The editor and the settings, failing after nine processed blocks: from then
// on the blocks come back as they went in.
TEST_F(HostileThroughDll, AFailureInTheEditorOrTheSettingsGivesTheLaterBlocksBackAsTheyCame) {
    enum class Operation { HasEditor, OpenEditor, CloseEditor, SaveSettings, LoadSettings };
    struct Case {
        HostileCall call;
        Operation operation;
        const char* named;
    } cases[] = {
        {HostileGetPages, Operation::HasEditor, "GetPages"},
        {HostileGetPages, Operation::OpenEditor, "GetPages"},
        {HostilePageCreate, Operation::OpenEditor, "CoCreateInstance"},
        {HostileSetPageSite, Operation::OpenEditor, "SetPageSite"},
        {HostileSetObjects, Operation::OpenEditor, "SetObjects"},
        {HostileGetPageInfo, Operation::OpenEditor, "GetPageInfo"},
        {HostileActivate, Operation::OpenEditor, "Activate"},
        {HostileShow, Operation::OpenEditor, "Show"},
        {HostileDeactivate, Operation::CloseEditor, "Deactivate"},
        {HostileGetSizeMax, Operation::SaveSettings, "GetSizeMax"},
        {HostileSave, Operation::SaveSettings, "Save"},
        {HostileLoad, Operation::LoadSettings, "Load"},
    };
    for (const Case& c : cases)
        for (const Kind& kind : {kNullWrite, kCppThrow}) {
            SCOPED_TRACE(testing::Message() << c.named << ", " << kind.answer);
            ResetHostile();
            FailAt(c.call, kind, 1);
            vesk::ModulePtr module = Create(CLSID_Hostile);
            ASSERT_NE(module, nullptr);
            ExpectBlocks(module.get(), 1, kFailingBlock - 1, true);
            vhost::MemoryByteStream stream;
            switch (c.operation) {
                case Operation::HasEditor:
                    EXPECT_FALSE(module->HasEditor(0));
                    break;
                case Operation::OpenEditor:
                    EXPECT_EQ(module->OpenEditor(0, parent), nullptr);
                    break;
                case Operation::CloseEditor:
                    ASSERT_NE(module->OpenEditor(0, parent), nullptr);
                    module->CloseEditor(0);
                    break;
                case Operation::SaveSettings:
                    module->SaveSettings(&stream);
                    EXPECT_TRUE(stream.writes.empty());
                    break;
                case Operation::LoadSettings:
                    stream.bytes.assign(30, 1);
                    module->LoadSettings(&stream);
                    break;
            }
            EXPECT_EQ(Hostile()->failures, 1);
            ExpectFaultLine(CLSID_Hostile, c.named, kind);
            ExpectBlocks(module.get(), kFailingBlock, kFailingBlock + 3, false);
            ExpectFailedAnswers(module.get(), kFailingBlock + 4);
            ExpectDestroyedWithoutCalls(module);
        }
}

// A page left active by a fault keeps calling the module's site when its
// control moves, also after the module is destroyed: the module's memory stays.
TEST_F(HostileThroughDll, APageLeftOpenByAFaultMayStillCallTheSiteAfterTheModuleIsGone) {
    FailAt(HostileDeactivate, kNullWrite, 1);
    vesk::ModulePtr module = Create(CLSID_Hostile);
    ASSERT_NE(module, nullptr);
    HWND editor = module->OpenEditor(0, parent);
    ASSERT_NE(editor, nullptr);
    HWND page = GetWindow(editor, GW_CHILD);
    ASSERT_NE(page, nullptr);
    HWND slider = GetDlgItem(page, plugkit::ParameterPage::SliderId(0));
    ASSERT_NE(slider, nullptr);
    module->CloseEditor(0);
    EXPECT_EQ(Hostile()->failures, 1);
    IPropertyPageSite* site = Hostile()->lastSite;
    ASSERT_NE(site, nullptr);
    ASSERT_TRUE(InUseHeapBlock(site));
    module.reset();
    EXPECT_TRUE(InUseHeapBlock(site)) << "the module's memory, with the page's site, was freed";
    EXPECT_TRUE(IsWindow(slider));
    for (int position : {100, 900, 400}) {
        SendMessageA(slider, TBM_SETPOS, TRUE, position);
        SendMessageA(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
    }
    EXPECT_EQ(diagnostics.Take("fault").size(), 1u);
}

TEST_F(HostileThroughDll, AFailureInCreationAnswersNoModule) {
    struct Case {
        HostileCall call;
        const char* named;
    } cases[] = {
        {HostileCreate, "CoCreateInstance"}, {HostileEnumPins, "EnumPins"},
        {HostileJoinGraph, "AddFilter"},      {HostileQueryAccept, "QueryAccept"},
        {HostileReceiveConnection, "Connect"}, {HostileConnect, "Connect"},
        {HostileRun, "Run"},                  {HostileQueryInterface, "QueryInterface"},
    };
    for (const Case& c : cases)
        for (const Kind& kind : {kNullWrite, kCppThrow}) {
            SCOPED_TRACE(testing::Message() << CallName(c.call) << ", " << kind.answer);
            ResetHostile();
            FailAt(c.call, kind, 1);
            EXPECT_EQ(Create(CLSID_Hostile), nullptr);
            EXPECT_EQ(Hostile()->failures, 1);
            ExpectFaultLine(CLSID_Hostile, c.named, kind);
            std::vector<vhost::DiagnosticLine> notCreated = diagnostics.Take("not-created");
            ASSERT_EQ(notCreated.size(), 1u);
            EXPECT_EQ(notCreated[0]["step"], "fault");
            EXPECT_EQ(notCreated[0]["id"], testreg::GuidText(CLSID_Hostile));
            EXPECT_TRUE(diagnostics.Take("module").empty());
            // Nothing of the plug-in is called after the landing, its destruction included.
            EXPECT_EQ(Hostile()->calls[HostileStop], 0);
            EXPECT_EQ(Hostile()->calls[HostileLeaveGraph], 0);
            EXPECT_EQ(Hostile()->filtersDestroyed, 0);
        }
    // The next module of the plug-in is whole.
    ResetHostile();
    vesk::ModulePtr module = Create(CLSID_Hostile);
    ASSERT_NE(module, nullptr);
    ExpectBlocks(module.get(), 1, 3, true);
    EXPECT_TRUE(module->HasEditor(0));
}

TEST_F(HostileThroughDll, AFailureInDestructionLeavesTheProcessRunning) {
    struct Case {
        HostileCall call;
        const char* named;
        LONG destroyed;  // the destructor ran (it fails itself in the last case)
    } cases[] = {
        {HostileStop, "Stop", 0},
        {HostileLeaveGraph, "RemoveFilter", 0},
        {HostileDestroy, "Release", 1},
    };
    for (const Case& c : cases)
        for (const Kind& kind : {kNullWrite, kCppThrow}) {
            SCOPED_TRACE(testing::Message() << c.named << ", " << kind.answer);
            ResetHostile();
            FailAt(c.call, kind, 1);
            vesk::ModulePtr module = Create(CLSID_Hostile);
            ASSERT_NE(module, nullptr);
            ExpectBlocks(module.get(), 1, 3, true);
            module.reset();
            EXPECT_EQ(Hostile()->failures, 1);
            ExpectFaultLine(CLSID_Hostile, c.named, kind);
            EXPECT_EQ(Hostile()->filtersDestroyed, c.destroyed);
            if (c.call == HostileStop) {
                EXPECT_EQ(Hostile()->calls[HostileLeaveGraph], 0);
            }
        }
}

TEST_F(HostileThroughDll, OtherModulesOfTheSamePlugInGoOn) {
    FailAt(HostileReceive, kNullWrite, kFailingBlock);
    vesk::ModulePtr failing = Create(CLSID_Hostile);
    vesk::ModulePtr other = Create(CLSID_Hostile);
    ASSERT_TRUE(failing && other);
    ExpectBlocks(failing.get(), 1, kFailingBlock - 1, true);
    ExpectBlocks(failing.get(), kFailingBlock, kFailingBlock, false);
    ExpectBlocks(other.get(), 1, 20, true);
    ExpectBlocks(failing.get(), kFailingBlock + 1, kFailingBlock + 3, false);
    EXPECT_TRUE(other->HasEditor(0));
    vhost::MemoryByteStream saved;
    other->SaveSettings(&saved);
    EXPECT_FALSE(saved.bytes.empty());
    failing.reset();
    EXPECT_EQ(Hostile()->calls[HostileStop], 0);
    EXPECT_EQ(Hostile()->filtersDestroyed, 0);
    other.reset();
    EXPECT_EQ(Hostile()->calls[HostileStop], 1);
    EXPECT_EQ(Hostile()->calls[HostileLeaveGraph], 1);
    EXPECT_EQ(Hostile()->filtersDestroyed, 1);
    EXPECT_EQ(diagnostics.Take("fault").size(), 1u);
}

using floatunit::SseControl;
using floatunit::X87Control;
using floatunit::X87TwoThreeSum;

// Four plug-ins each leave two values on the x87 stack and both control words
// changed when they fault, on the host's audio thread.
TEST_F(HostileThroughDll, LandingsLeaveTheAudioThreadsFloatUnitAsItWas) {
    for (GUID clsid : {CLSID_Hostile, CLSID_HostileDirect}) {
        SCOPED_TRACE(testreg::GuidText(clsid));
        ResetHostile();
        std::vector<vesk::ModulePtr> modules;
        for (int i = 0; i < 4; ++i) modules.push_back(Create(clsid));
        vhost::HostThread audio;
        unsigned short x87Before = 0, x87After = 0;
        unsigned int sseBefore = 0, sseAfter = 0;
        double sum = 0;
        // Made beforehand: the test's own arithmetic would raise the SSE flags.
        std::vector<std::vector<double>> blocks, sent;
        for (int i = 0; i < 4; ++i) blocks.push_back(Block(i));
        sent = blocks;
        audio.Run([&] {
            x87Before = X87Control();
            sseBefore = SseControl();
            for (int i = 0; i < 4; ++i) {
                Hostile()->failCall = clsid == CLSID_Hostile ? HostileReceive : HostileProcessFloatBlock;
                Hostile()->failKind = HostileFloatUnit;
                Hostile()->failAt = i + 1;  // each module's first block
                engine.ProcessInterleaved(modules[i].get(), sent[i].data(), kFrames, 2);
            }
            x87After = X87Control();
            sseAfter = SseControl();
            sum = X87TwoThreeSum();
        });
        EXPECT_EQ(sent, blocks);
        EXPECT_EQ(Hostile()->failures, 4);
        EXPECT_EQ(x87After, x87Before);
        EXPECT_EQ(sseAfter, sseBefore);
        EXPECT_NEAR(sum, 6.0 + 2.0 / 3.0, 1e-12);
        EXPECT_EQ(diagnostics.Take("fault").size(), 4u);
    }
}

TEST_F(HostileThroughDll, EndOfStreamInMidStreamDoesNotSilenceTheModule) {
    Hostile()->endOfStreamAfter = 5;
    vesk::ModulePtr module = Create(CLSID_EndsStream);
    ASSERT_NE(module, nullptr);
    ExpectBlocks(module.get(), 1, 20, true);
    EXPECT_EQ(Hostile()->endOfStreamsSent, 1);
    EXPECT_TRUE(SUCCEEDED(Hostile()->lastEndOfStreamResult)) << std::hex << Hostile()->lastEndOfStreamResult;
}

// A plug-in that keeps the last sample until its own destruction, and one that
// outlives its module and gives it back later: the sample is alive both times.
TEST_F(HostileThroughDll, ASampleKeptByThePlugInIsAliveWhenItIsGivenBack) {
    for (GUID clsid : {CLSID_KeepsSample, CLSID_Outlives}) {
        SCOPED_TRACE(testreg::GuidText(clsid));
        ResetHostile();
        vesk::ModulePtr module = Create(clsid);
        ASSERT_NE(module, nullptr);
        ExpectBlocks(module.get(), 1, 5, true);
        EXPECT_EQ(Hostile()->samplesKept, 1);  // one sample, reused for every push
        module.reset();
        if (clsid == CLSID_Outlives) {
            EXPECT_EQ(Hostile()->keepersAlive, 1);
            EXPECT_EQ(Hostile()->keptReleased, 0);
            EXPECT_EQ(ReleaseKept(), 1);
            EXPECT_EQ(Hostile()->keepersAlive, 0);
        }
        EXPECT_EQ(Hostile()->keptFreedEarly, 0);
        EXPECT_EQ(Hostile()->keptReleased, 1);
    }
}

// A plug-in that writes into the sample it kept, between pushes: the sample
// answers GetPointer with an error and no pointer, so nothing is written
// anywhere, and the blocks after go on as before.
TEST_F(HostileThroughDll, ASampleKeptPastItsPushGivesNoPointerToWriteThrough) {
    vesk::ModulePtr module = Create(CLSID_KeepsSample);
    ASSERT_NE(module, nullptr);
    for (int block = 1; block <= 3; ++block) {
        ExpectBlocks(module.get(), block, block, true);
        Hostile()->keptPointerAnswer = S_OK;
        WriteKept();
        EXPECT_EQ(Hostile()->keptPointerAnswer, VFW_E_BUFFER_NOTSET) << "block " << block;
    }
    EXPECT_EQ(Hostile()->keptWritesThroughNull, 0);
    EXPECT_EQ(Hostile()->keptBytesWritten, 0);
    module.reset();
    EXPECT_EQ(Hostile()->keptReleased, 1);
}

// A plug-in that keeps the sample and then faults inside Receive: once the
// landing is back, the sample it holds points at no data, not into the audio
// thread's block, which is gone when the callback returns.
TEST_F(HostileThroughDll, ASampleKeptAcrossAFaultPointsAtNoData) {
    ResetHostile();
    FailAt(HostileReceive, kNullWrite, kFailingBlock);
    vesk::ModulePtr module = Create(CLSID_KeepsSample);
    ASSERT_NE(module, nullptr);
    ExpectBlocks(module.get(), 1, kFailingBlock - 1, true);
    ExpectBlocks(module.get(), kFailingBlock, kFailingBlock, false);
    EXPECT_EQ(Hostile()->failures, 1);
    IMediaSample* kept = KeptSample();
    ASSERT_NE(kept, nullptr);
    BYTE* data = reinterpret_cast<BYTE*>(&kept);
    EXPECT_EQ(kept->GetPointer(&data), VFW_E_BUFFER_NOTSET);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(kept->GetSize(), 0);
    EXPECT_EQ(kept->GetActualDataLength(), 0);
    ExpectFaultLine(CLSID_KeepsSample, "Receive", kNullWrite);
    ExpectDestroyedWithoutCalls(module);
}

// Blocks a host should never pass: no buffer location, no buffer with frames to
// do, no channel count. They are left alone and the plug-in sees none of them.
TEST_F(HostileThroughDll, BlocksWithoutTheirPointersAreLeftAlone) {
    for (GUID clsid : {CLSID_Hostile, CLSID_HostileDirect}) {
        SCOPED_TRACE(testreg::GuidText(clsid));
        ResetHostile();
        vesk::ModulePtr module = Create(clsid);
        ASSERT_NE(module, nullptr);
        const HostileCall call = clsid == CLSID_Hostile ? HostileReceive : HostileProcessFloatBlock;

        std::vector<double> values = Block(1);
        double* buffer = values.data();
        double* none = nullptr;
        int32_t channels = 2;
        AudioBlock noLocation{nullptr, kFrames, &channels};
        AudioBlock noBuffer{&none, kFrames, &channels};
        AudioBlock noChannels{&buffer, kFrames, nullptr};
        for (AudioBlock* block : {&noLocation, &noBuffer, &noChannels}) EXPECT_TRUE(engine.CallAudio(module.get(), block));
        EXPECT_EQ(values, Block(1));
        EXPECT_EQ(Hostile()->calls[call], 0);

        // An empty block with no buffer is still a block: it is handed on.
        AudioBlock emptyNoBuffer{&none, 0, &channels};
        EXPECT_TRUE(engine.CallAudio(module.get(), &emptyNoBuffer));
        if (call == HostileProcessFloatBlock) {
            EXPECT_EQ(Hostile()->calls[call], 1);
        }
        // And the module is as it was.
        ExpectBlocks(module.get(), 2, 4, true);
        EXPECT_TRUE(diagnostics.Take("fault").empty());
    }
}

// A host that destroys the module with its editor still open: the page is
// deactivated and given back first, so moving its control afterwards reaches
// nothing of the module.
TEST_F(HostileThroughDll, DestroyingAModuleWithItsEditorOpenClosesThePageFirst) {
    vesk::ModulePtr module = Create(CLSID_Persist);
    ASSERT_NE(module, nullptr);
    HWND editor = module->OpenEditor(1, parent);
    ASSERT_NE(editor, nullptr);
    TestPluginProbe* probe = Probe();
    HWND page = probe->pageWindow;
    ASSERT_NE(page, nullptr);
    HWND slider = GetDlgItem(page, plugkit::ParameterPage::SliderId(0));
    ASSERT_NE(slider, nullptr);
    SendMessageA(slider, TBM_SETPOS, TRUE, 300);
    SendMessageA(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, 300), reinterpret_cast<LPARAM>(slider));
    const LONG changes = Probe()->parameterChanges;
    EXPECT_GT(changes, 0);

    module.reset();
    EXPECT_EQ(Probe()->pageDeactivations, 1);
    EXPECT_EQ(Probe()->pagesDestroyed, Probe()->pagesCreated);
    EXPECT_FALSE(IsWindow(slider));
    for (int position : {100, 900}) {
        SendMessageA(slider, TBM_SETPOS, TRUE, position);
        SendMessageA(page, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(slider));
    }
    EXPECT_EQ(Probe()->parameterChanges, changes);
    EXPECT_TRUE(diagnostics.Take("fault").empty());
}

// A plug-in that keeps the sample beyond its module, the handler and the DLL:
// the host unloads the adapter, and the plug-in gives the sample back later.
// The sample's code is the adapter's, so the adapter stays mapped.
TEST(OutlivingPlugIn, GivesItsSampleBackAfterTheHostUnloadedTheAdapter) {
    ASSERT_NE(Module(), nullptr) << DllPath();
    ASSERT_NE(Hostile(), nullptr);
    testreg::Registration registry;
    Register(registry, CLSID_Outlives, "Test Outlives");
    ResetHostile();
    const std::string path = vhost::DefaultAdapterPath();
    {
        vhost::AdapterLibrary dll;
        ASSERT_TRUE(dll.Load(path)) << dll.Error();
        vesk::HandlerPtr handler(dll.CreateAdapterHandler());
        handler->ListPlugins();
        vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(CLSID_Outlives).c_str()));
        ASSERT_NE(module, nullptr);
        vhost::RecordingEngine engine;
        module->AttachToHost(&engine);
        std::vector<double> values = Block(1);
        EXPECT_TRUE(engine.ProcessInterleaved(module.get(), values.data(), kFrames, 2));
        EXPECT_TRUE(Halved(Block(1), values));
        module.reset();
        handler.reset();
    }  // the host unloads the adapter
    EXPECT_EQ(Hostile()->keepersAlive, 1);
    // Without the adapter's image the plug-in's Release would run into unmapped code.
    ASSERT_NE(GetModuleHandleA(path.c_str()), nullptr) << "the adapter was unmapped with its sample held";
    EXPECT_EQ(ReleaseKept(), 1);
    EXPECT_EQ(Hostile()->keptFreedEarly, 0);
    EXPECT_EQ(Hostile()->keptReleased, 1);
}

}  // namespace
