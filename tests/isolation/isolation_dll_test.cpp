// Plug-ins run isolated, through the DLL and its plug-in server: the same
// values and settings as in process, hostile plug-ins that never reach the
// host (faults, exits, hangs), the time limits, and no server left behind.
#include "isolation/choice.h"
#include "tests/plugins/hostile_plugins.h"
#include "tests/plugins/test_dmos.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/float_unit.h"
#include "tests/support/process_counts.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/png_writer.h"
#include "tools/host/vesk_host.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace testplugins;

namespace {

// The frame count of a block where a test does not ask for another size; with two channels a block
// holds 128 values.
constexpr int kFrames = 64;
// The block at which a planned failure strikes in the hostile test. Blocks 1 to 9 must come back
// halved first, which proves that the plug-in was working before it failed.
constexpr int kFailingBlock = 10;
constexpr char kVariable[] = "QUORVEL_OSTRANE_ISOLATION";

// A block depends on nothing but its number and shape, so a test can call Block(n) again for the
// expected input instead of keeping a copy. The values are whole numbers within 20000 either way,
// and each number shifts the sine by 131 samples, so a stale block shows. Block 1 begins with
// 20000 * sin(1.31), rounded to 19324.
std::vector<double> Block(int number, int frames = kFrames, int channels = 2) {
    std::vector<double> values(static_cast<size_t>(channels) * frames);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = std::round(20000.0 * std::sin(0.01 * static_cast<double>(i + 131 * number)));
    return values;
}

// Compares by tolerance, since halving may go through a narrower sample format. An input of 19324
// must give 9662 within about 19.3; the fixed 1e-6 leaves a little room where the input is 0. The
// output must be at least as long as the input, and empty blocks count as halved.
bool Halved(const std::vector<double>& in, const std::vector<double>& out) {
    for (size_t i = 0; i < in.size(); ++i)
        if (std::fabs(out[i] - 0.5 * in[i]) > 1e-3 * std::fabs(in[i]) + 1e-6) return false;
    return true;
}

// Writes a code the way the fault lines do, with eight upper-case digits, so the two can be
// compared as text: 7 becomes 0x00000007.
std::string Hex(DWORD code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

// Processes of the plug-in server now running.
std::vector<DWORD> Servers() {
    std::vector<DWORD> found;
    // The snapshot covers the whole system, so a server that belongs to another host running at
    // the same time is found as well.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the structure's size has been filled in beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, "QuorvelOstraneServer.exe") == 0) found.push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return found;
}

// A process handle becomes signalled when the process ends, so a wait of 0 ms that times out means
// it is still running. An id that cannot be opened counts as not running.
bool Running(DWORD id) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process) return false;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

// Waits up to ms for a process to end.
bool Ends(DWORD id, DWORD ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    // An id that can no longer be opened counts as ended. With ms at 0 the process must have ended
    // before the call, which is how tests check that destroying a module waits for its server.
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// The counter ticks at a rate that depends on the machine, so the difference is divided by the
// frequency before it is scaled to milliseconds.
double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER Now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t;
}

using processcounts::CommittedPrivatePages;
using processcounts::OpenHandles;

// The fixture registers the test plug-ins, loads the adapter DLL and leaves isolation switched on.
// A test makes modules with Create, feeds them with Run or ExpectBlocks, and reads what was said
// from diagnostics. Taking lines removes them, so counts such as "exactly one module line" hold
// only if earlier lines have been taken.
class Isolated : public testing::Test {
protected:
    void SetUp() override {
        // Without the test plug-ins' own DLL loaded, none of the registrations below could work,
        // so the test stops here.
        ASSERT_NE(Module(), nullptr) << DllPath();
        Register(registry, CLSID_Hostile, "Test Hostile");
        Register(registry, CLSID_HostileDirect, "Test Hostile Direct");
        Register(registry, CLSID_Persist, "Test Persist And Pages");
        Register(registry, CLSID_ReportsModes, "Test Reports Modes");
        testdmos::Register(registry, testdmos::CLSID_InPlace, "Test DMO In Place");
        testdmos::Register(registry, testdmos::CLSID_BuffersOnly, "Test DMO Buffers Only");
        testdmos::Register(registry, testdmos::CLSID_PcmOnly, "Test DMO PCM Only");
        RegisterPage(registry, CLSID_HostilePage);
        RegisterPage(registry);
        // A failure planned through the environment would outlast the test that set it, so it is
        // cleared before anything is created and again in TearDown.
        SetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", nullptr);
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        ASSERT_NE(handler, nullptr);
        // The plug-ins are listed after the registrations. A test that registers another one later
        // has to list again before it creates it.
        handler->ListPlugins();
        // Choices are kept in the registry and survive the process, so what an earlier run left
        // there could decide how modules run in this one.
        ClearChoices();
        Isolate(true);
    }
    void TearDown() override {
        // Passing null removes a variable from the environment, which the following tests in this
        // process share.
        SetEnvironmentVariableA(kVariable, nullptr);
        SetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", nullptr);
        ClearChoices();
    }

    // Every stored choice, and what auto found, gone.
    static void ClearChoices() {
        // A key that does not exist is the wanted state too, hence the second accepted answer.
        const LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, isolation::kChoiceKey);
        ASSERT_TRUE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) << r;
    }

    // The setting counts when a module is created and does not change modules already made, so a
    // test can flip it between two calls of Create and hold one module of each kind side by side.
    static void Isolate(bool isolated) { SetEnvironmentVariableA(kVariable, isolated ? "isolated" : "in-process"); }
    // The lines not taken yet, for a failure's message.
    std::string Said() {
        // This empties the collector. In an assertion's message it runs only when the assertion
        // has failed, so a passing test keeps its lines for later checks.
        std::string text;
        for (const auto& line : diagnostics.Take()) text += line.text + "\n";
        return text;
    }

    // Answers null when the adapter makes no module. All modules of a test are attached to the
    // same recording engine, which then drives their blocks.
    vesk::ModulePtr Create(const GUID& clsid) {
        vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(clsid).c_str()));
        if (module) module->AttachToHost(&engine);
        return module;
    }
    // The block is taken by value and processed in place, so the caller's input stays as it was
    // and can be compared with the result. The frame count is the number of values divided by the
    // channels: 128 values in two channels are 64 frames.
    std::vector<double> Run(VeskModule* module, std::vector<double> values, int channels = 2) {
        EXPECT_TRUE(engine.ProcessInterleaved(module, values.data(), static_cast<int>(values.size()) / channels,
                                              channels));
        return values;
    }
    // Checks the blocks from first to last, both included. Without halved the block must come back
    // bit for bit, which is what a module does once its plug-in has failed; no tolerance is
    // allowed there.
    void ExpectBlocks(VeskModule* module, int first, int last, bool halved) {
        for (int n = first; n <= last; ++n) {
            std::vector<double> out = Run(module, Block(n));
            if (halved)
                EXPECT_TRUE(Halved(Block(n), out)) << "block " << n << " not processed";
            else
                EXPECT_EQ(out, Block(n)) << "block " << n << " not as it went in";
        }
    }
    // The module line of the latest module: isolated, with a live server of its own.
    DWORD ExpectIsolatedLine(const GUID& clsid, const char* road = nullptr) {
        // Takes the module lines, so exactly one module must have been created since they were
        // last taken. A test that makes an in-process module first has to discard that line before
        // coming here.
        std::vector<vhost::DiagnosticLine> made = diagnostics.Take("module");
        EXPECT_EQ(made.size(), 1u);
        if (made.empty()) return 0;
        EXPECT_EQ(made[0]["id"], testreg::GuidText(clsid));
        // The road is checked only where a test names one; the other tests care just that the
        // module is isolated.
        if (road) {
            EXPECT_EQ(made[0]["road"], road);
        }
        EXPECT_EQ(made[0]["isolated"], "yes");
        const DWORD server = std::strtoul(made[0]["server"].c_str(), nullptr, 10);
        EXPECT_NE(server, 0u);
        // A server id equal to this process would mean that the plug-in was running in the host
        // after all.
        EXPECT_NE(server, GetCurrentProcessId());
        EXPECT_TRUE(Running(server));
        return server;
    }

    // Members are destroyed in reverse order, so the handler goes before the library it came from.
    // Keep the handler declared after dll. Modules are locals of the test bodies and are gone
    // before either.
    testreg::Registration registry;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vhost::RecordingEngine engine;
    vhost::DiagnosticCollector diagnostics;
};

TEST_F(Isolated, AModuleGivesTheExactValuesOfTheInProcessRoads) {
    // The shapes run through one module in this order, so its buffers must cope with growing from
    // 64 to 300 frames, shrinking to 1, growing to 9000 and 20000, an empty block, and changes
    // between one and two channels.
    struct Shape {
        int frames;
        int channels;
    } shapes[] = {{64, 2}, {0, 2}, {300, 2}, {1, 1}, {256, 1}, {9000, 2}, {20000, 1}, {5, 2}};
    // The graph and direct roads (the hostile plug-ins halve the audio), and
    // the DMO road in place, through buffers, and in 16-bit PCM.
    const struct {
        GUID clsid;
        const char* road;
        bool changes;  // every block comes back changed
    } plugins[] = {{CLSID_Hostile, "graph", true},
                   {CLSID_HostileDirect, "direct", true},
                   {testdmos::CLSID_InPlace, "dmo", false},
                   {testdmos::CLSID_BuffersOnly, "dmo", false},
                   {testdmos::CLSID_PcmOnly, "dmo", false}};
    for (const auto& plugin : plugins) {
        const GUID& clsid = plugin.clsid;
        SCOPED_TRACE(testreg::GuidText(clsid));
        // The in-process module is the reference: whatever it returns, rounding included, is what
        // the isolated one must return exactly.
        Isolate(false);
        vesk::ModulePtr inProcess = Create(clsid);
        ASSERT_NE(inProcess, nullptr) << Said();
        EXPECT_EQ(diagnostics.Take("module")[0]["isolated"], "");
        Isolate(true);
        vesk::ModulePtr isolated = Create(clsid);
        ASSERT_NE(isolated, nullptr) << Said();
        const DWORD server = ExpectIsolatedLine(clsid, plugin.road);
        int number = 0;
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::Message() << shape.frames << " frames of " << shape.channels);
            // A new number for each shape gives each block different content, so output left over
            // from the block before cannot pass for the right answer.
            std::vector<double> in = Block(++number, shape.frames, shape.channels);
            // Beyond full scale too: no value is clamped on either side.
            if (!in.empty()) in[0] = 65534.0;
            const std::vector<double> expected = Run(inProcess.get(), in, shape.channels);
            const std::vector<double> got = Run(isolated.get(), in, shape.channels);
            EXPECT_EQ(got, expected);
            // Equality alone would also hold if both modules passed the audio through untouched.
            // For the plug-ins marked as changing, the output must therefore differ from the
            // input; an empty block has nothing to differ.
            if (plugin.changes && shape.frames > 0) {
                EXPECT_NE(got, in);
            }
        }
        // The module is destroyed here, not at the end of the loop, so the next check can demand
        // that the server has already ended when the destructor returns.
        isolated.reset();
        EXPECT_TRUE(Ends(server, 0)) << "the server outlived its module";
        EXPECT_TRUE(diagnostics.Take("late").empty());
        EXPECT_TRUE(diagnostics.Take("fault").empty());
    }
}

// The page's window of a plug-in server, or null.
HWND PageWindowOf(DWORD server) {
    struct Search {
        DWORD server;
        HWND found;
    } search = {server, nullptr};
    // EnumWindows visits top-level windows, which the page has to be: it lies over the host's
    // child window without being its child. Hidden windows are visited too, so the page is found
    // before it is first shown.
    EnumWindows(
        [](HWND window, LPARAM context) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            char name[64] = {};
            GetClassNameA(window, name, sizeof name);
            // Both the owning process and the class must match, since servers of other modules may
            // have pages open. TRUE goes on with the search; FALSE, once found, stops it.
            if (owner != s->server || std::strcmp(name, "QuorvelOstranePage") != 0) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The module's editor opened in host and shown, and the server's page window over it.
struct Shown {
    HWND child = nullptr;
    HWND page = nullptr;
};
Shown OpenAndShow(VeskModule* module, DWORD server, int pageIndex, HWND host) {
    Shown shown;
    shown.child = module->OpenEditor(pageIndex, host);
    if (!shown.child) return shown;
    // The module leaves its child window hidden for the host to show, and the page follows that
    // window. SW_SHOWNA shows it without activating it.
    ShowWindow(shown.child, SW_SHOWNA);
    shown.page = PageWindowOf(server);
    return shown;
}

// Dispatches this thread's messages until done() or ms have passed.
template <class F>
bool PumpUntil(F&& done, DWORD ms = 2000) {
    // Waits for a condition that depends on window messages. The messages are dispatched before
    // done() is asked, and done() is asked at least once even with ms at 0. Tests use it both to
    // wait for a change and, by expecting false, to show that nothing changes for a while.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (done()) return true;
        // The unsigned subtraction stays right when the tick count wraps round to 0 between the
        // two readings.
        if (GetTickCount() - start >= ms) return false;
        // Wakes when a message arrives or after 10 ms. The time-out matters because a page in
        // another process can move or vanish without any message reaching this thread.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// Screen coordinates let windows with different parents, and of different processes, be compared
// directly. For a window that no longer exists the result is all zeros.
RECT ScreenRect(HWND window) {
    RECT r = {};
    GetWindowRect(window, &r);
    return r;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gives position and size: a rectangle from 300,250 to 800,650 reads "300,250 500x400".
std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top);
}

// The system's STATIC class saves registering one. The window belongs to the calling thread, so
// that thread has to pump its messages.
HWND HostWindow(int x, int y) {
    return CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, 500, 400, nullptr, nullptr,
                           GetModuleHandleA(nullptr), nullptr);
}

// The page in the server, over the module's child window in the host: the
// child window is the module's, in this process, at the page's size; the
// page's window follows it as it is shown, moved and hidden, and goes when
// the editor is closed.
TEST_F(Isolated, TheEditorOpensOverTheHostsWindowFollowsItAndCloses) {
    // The page's size is measured on an in-process editor first and serves as the expected size of
    // the isolated one.
    SIZE pageSize = {};
    {
        Isolate(false);
        vesk::ModulePtr inProcess = Create(CLSID_Persist);
        ASSERT_NE(inProcess, nullptr);
        HWND host = HostWindow(0, 0);
        HWND child = inProcess->OpenEditor(1, host);
        ASSERT_NE(child, nullptr);
        const RECT r = ScreenRect(child);
        pageSize = {r.right - r.left, r.bottom - r.top};
        inProcess->CloseEditor(0);
        DestroyWindow(host);
        Isolate(true);
    }
    // Discards the in-process module's line; ExpectIsolatedLine below wants exactly one.
    diagnostics.Take();
    vesk::ModulePtr module = Create(CLSID_Persist);
    ASSERT_NE(module, nullptr);
    const DWORD server = ExpectIsolatedLine(CLSID_Persist);
    // The plug-in has two pages, 0 and 1. The indexes just outside, 2 and -1, must be refused and
    // not passed on as pages.
    EXPECT_TRUE(module->HasEditor(0));
    EXPECT_TRUE(module->HasEditor(1));
    EXPECT_FALSE(module->HasEditor(2));
    EXPECT_FALSE(module->HasEditor(-1));

    HWND host = HostWindow(100, 80);
    HWND child = module->OpenEditor(1, host);
    ASSERT_NE(child, nullptr);
    DWORD owner = 0;
    GetWindowThreadProcessId(child, &owner);
    EXPECT_EQ(owner, GetCurrentProcessId()) << "the module's window stays in the host's process";
    EXPECT_EQ(GetParent(child), host);
    char title[32] = {};
    GetWindowTextA(child, title, sizeof title);
    EXPECT_STREQ(title, "ParamWindow");
    const RECT childRect = ScreenRect(child);
    EXPECT_EQ(childRect.right - childRect.left, pageSize.cx);
    EXPECT_EQ(childRect.bottom - childRect.top, pageSize.cy);
    EXPECT_FALSE(IsWindowVisible(child)) << "the module does not show it";

    HWND page = PageWindowOf(server);
    ASSERT_NE(page, nullptr);
    // Here the wait is meant to run out: for 200 ms the page must stay hidden, because the child
    // window it follows has not been shown.
    EXPECT_FALSE(PumpUntil([&] { return IsWindowVisible(page) != FALSE; }, 200)) << "shown before its window";

    // The steps build on one another, each starting from the windows as the last left them. The
    // host moves to 50,60 while the page is hidden, for example, so "shown again" passes only if
    // the page then appears at the new place and not at its old one.
    struct Step {
        const char* what;
        std::function<void()> act;
        bool visible;
    } steps[] = {
        {"shown", [&] { ShowWindow(child, SW_SHOWNA); }, true},
        {"host moved", [&] { MoveWindow(host, 300, 250, 500, 400, TRUE); }, true},
        {"child moved", [&] { SetWindowPos(child, nullptr, 20, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }, true},
        {"hidden", [&] { ShowWindow(child, SW_HIDE); }, false},
        {"host moved while hidden", [&] { MoveWindow(host, 50, 60, 500, 400, TRUE); }, false},
        {"shown again", [&] { ShowWindow(child, SW_SHOWNA); }, true},
        {"host minimised", [&] { ShowWindow(host, SW_MINIMIZE); }, false},
        {"host restored", [&] { ShowWindow(host, SW_RESTORE); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        // The position is compared only when the page should be visible, since a hidden page may
        // lie anywhere. The page belongs to another process and follows with some delay, so the
        // condition is polled and not checked once.
        const bool followed = PumpUntil([&] {
            return (IsWindowVisible(page) != FALSE) == step.visible &&
                   (!step.visible || SameRect(ScreenRect(page), ScreenRect(child)));
        });
        EXPECT_TRUE(followed) << "page " << Describe(ScreenRect(page)) << (IsWindowVisible(page) ? " shown" : " hidden")
                              << ", child " << Describe(ScreenRect(child));
    }

    module->CloseEditor(0);
    // The page's window is destroyed in the server, which may take a moment after CloseEditor has
    // returned, so the test pumps until it is gone.
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(page); })) << "the page's window outlived the editor";
    EXPECT_TRUE(IsWindow(child)) << "the child window is the host's to destroy";
    module->CloseEditor(0);  // a second close does nothing

    // Opened again, and closed with the host's window.
    child = module->OpenEditor(1, host);
    ASSERT_NE(child, nullptr);
    page = PageWindowOf(server);
    ASSERT_NE(page, nullptr);
    // Destroying the host's window destroys the child window with it. The page must go by that
    // alone, and the CloseEditor that follows meets an editor whose windows no longer exist.
    DestroyWindow(host);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(page); })) << "the page outlived the host's window";
    module->CloseEditor(0);

    // Destroyed with its editor open: the page closes first.
    host = HostWindow(10, 10);
    ASSERT_NE(module->OpenEditor(1, host), nullptr);
    page = PageWindowOf(server);
    ASSERT_NE(page, nullptr);
    module.reset();
    // No pumping here: destroying the module must itself wait for the server's end, and a
    // process's windows go with it.
    EXPECT_TRUE(Ends(server, 0));
    EXPECT_FALSE(IsWindow(page));
    DestroyWindow(host);
    EXPECT_TRUE(diagnostics.Take("fault").empty());
}

// A DMO's page opens in the server the same way.
TEST_F(Isolated, ADmosPageOpensInTheServerToo) {
    // These two classes are not among the fixture's registrations, so the plug-ins are listed
    // again before the module is created.
    testdmos::Register(registry, testdmos::CLSID_Hostile, "Test DMO Hostile");
    registry.AddClass(testdmos::CLSID_DmoPage, "Test DMO page", testdmos::DllPath());
    handler->ListPlugins();
    vesk::ModulePtr module = Create(testdmos::CLSID_Hostile);
    ASSERT_NE(module, nullptr);
    const DWORD server = ExpectIsolatedLine(testdmos::CLSID_Hostile);
    EXPECT_TRUE(module->HasEditor(0));
    EXPECT_FALSE(module->HasEditor(1));
    HWND host = HostWindow(60, 60);
    const Shown shown = OpenAndShow(module.get(), server, 0, host);
    HWND const child = shown.child;
    HWND const page = shown.page;
    ASSERT_NE(child, nullptr);
    ASSERT_NE(page, nullptr);
    // Visible and in place are asked in one condition, as the page may be shown a moment before it
    // has reached the child's rectangle.
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(page) && SameRect(ScreenRect(page), ScreenRect(child)); }));
    module->CloseEditor(0);
    EXPECT_TRUE(PumpUntil([&] { return !IsWindow(page); }));
    DestroyWindow(host);
    EXPECT_TRUE(diagnostics.Take("fault").empty());
}

// A page that hangs in the server holds the host's user-interface thread no
// longer than the editor's limit, and meanwhile the host's messages are
// dispatched; the plug-in has then failed.
TEST_F(Isolated, AHungPageDoesNotHangTheHostsThread) {
    // The two hangs differ in kind: a sleeping thread yields the processor, an endless loop keeps
    // it busy. The time limit has to work for both.
    for (HostileKind kind : {HostileSleep, HostileEndlessLoop}) {
        SCOPED_TRACE(kind == HostileSleep ? "sleep" : "endless loop");
        char failure[64];
        // The variable holds the call that fails, the way it fails and the count at which it does,
        // here the first activation.
        std::snprintf(failure, sizeof failure, "%d,%d,%d", HostileActivate, kind, 1);
        SetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", failure);
        vesk::ModulePtr module = Create(CLSID_Hostile);
        // The variable is needed only while the module is created. Clearing it at once keeps the
        // failure from plug-ins made later, while this one still fails when its call comes.
        SetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", nullptr);
        ASSERT_NE(module, nullptr);
        const DWORD server = ExpectIsolatedLine(CLSID_Hostile);
        HWND host = HostWindow(0, 0);

        // Another thread asks the host's window something while the editor opens.
        struct Asker {
            HWND host;
            volatile LONG answered;
        } asker = {host, 0};
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* context) WINAPI -> DWORD {
                auto* a = static_cast<Asker*>(context);
                // The 300 ms let OpenEditor get well into its wait, so the question arrives while
                // the host's thread is being held.
                Sleep(300);
                DWORD_PTR result = 0;
                // A message sent from another thread is answered only when the window's own thread
                // handles sent messages. A non-zero result within 3 seconds therefore shows that
                // the waiting thread still did so.
                if (SendMessageTimeoutA(a->host, WM_NULL, 0, 0, SMTO_NORMAL, 3000, &result)) a->answered = 1;
                return 0;
            },
            &asker, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        const LARGE_INTEGER before = Now();
        HWND child = module->OpenEditor(0, host);
        const double took = Milliseconds(before, Now());
        // The thread needs at most about 300 + 3000 ms, well within these 5 seconds. It has to end
        // before asker, a local that it writes to, goes out of scope.
        WaitForSingleObject(thread, 5000);
        CloseHandle(thread);

        EXPECT_EQ(child, nullptr);
        EXPECT_LT(took, 9000.0) << "the host's thread was held past the editor's limit";
        EXPECT_EQ(asker.answered, 1) << "the host's messages were not dispatched while it waited";
        // A failed opening must also take away the child window that was already made in the
        // host's window.
        EXPECT_EQ(FindWindowExA(host, nullptr, "QuorvelDXGUIWnd1", nullptr), nullptr) << "a child window was left";
        std::vector<vhost::DiagnosticLine> faults = diagnostics.Take("fault");
        ASSERT_EQ(faults.size(), 1u);
        EXPECT_EQ(faults[0]["call"], "OpenEditor");
        EXPECT_EQ(faults[0]["answer"], "timeout");
        EXPECT_TRUE(Ends(server, 2000));
        EXPECT_FALSE(module->HasEditor(0));
        // With the plug-in failed, audio goes on: the blocks come back exactly as they went in.
        ExpectBlocks(module.get(), 1, 2, false);
        // A host may close an editor that never opened, so this call must do no harm on a failed
        // module.
        module->CloseEditor(0);
        module.reset();
        DestroyWindow(host);
    }
}

// A server that ends with its page open: the plug-in has failed, and the
// host's window is left empty, not broken.
TEST_F(Isolated, AServerThatEndsWithItsPageOpenLeavesTheHostsWindowEmpty) {
    vesk::ModulePtr module = Create(CLSID_Persist);
    ASSERT_NE(module, nullptr);
    const DWORD server = ExpectIsolatedLine(CLSID_Persist);
    HWND host = HostWindow(40, 40);
    const Shown shown = OpenAndShow(module.get(), server, 1, host);
    HWND const child = shown.child;
    HWND const page = shown.page;
    ASSERT_NE(child, nullptr);
    ASSERT_NE(page, nullptr);
    // What the child window itself shows (not the page's window over it):
    // that the page is elsewhere while it follows, nothing once it is gone.
    auto inked = [&] {
        // RDW_UPDATENOW makes the window paint before the call returns, so the picture shows its
        // present state and not what was drawn earlier.
        RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
        const vhost::Picture picture = vhost::CaptureClientArea(child);
        int count = 0;
        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x) count += picture.Pixel(x, y) != 0;
        return count;
    };
    EXPECT_GT(inked(), 0) << "the child window does not say where the page is";
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, server);
    ASSERT_NE(process, nullptr);
    // The exit code 7 is arbitrary but recognisable: it must come back in the fault line as
    // 0x00000007.
    TerminateProcess(process, 7);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);

    std::vector<vhost::DiagnosticLine> faults;
    // No block or editor call is made meanwhile, so the module has to notice the server's end by
    // itself while messages are pumped. The lines are kept in faults because Take removes them and
    // a second look would find none.
    EXPECT_TRUE(PumpUntil([&] {
        faults = diagnostics.Take("fault");
        return !faults.empty();
    }));
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0]["call"], "page");
    EXPECT_EQ(faults[0]["code"], "0x00000007");
    EXPECT_EQ(faults[0]["answer"], "exit");
    EXPECT_TRUE(IsWindow(child));
    EXPECT_EQ(inked(), 0) << "the child window is not left empty";
    // The clock covers all the calls after the server's end: closing, asking, a refused opening,
    // two blocks and the destruction. Two seconds for the lot means that none of them may wait
    // long for a process that is gone.
    const LARGE_INTEGER before = Now();
    module->CloseEditor(0);
    EXPECT_FALSE(module->HasEditor(1));
    EXPECT_EQ(module->OpenEditor(1, host), nullptr);
    ExpectBlocks(module.get(), 1, 2, false);
    module.reset();
    EXPECT_LT(Milliseconds(before, Now()), 2000.0);
    // Even destroying the module leaves the child window alone; the host destroys it together with
    // its own.
    EXPECT_TRUE(IsWindow(child));
    DestroyWindow(host);
    EXPECT_TRUE(diagnostics.Take("fault").empty());
}

TEST_F(Isolated, SettingsSavedIsolatedLoadInProcessAndBack) {
    Isolate(false);
    vesk::ModulePtr inProcess = Create(CLSID_Persist);
    Isolate(true);
    vesk::ModulePtr isolated = Create(CLSID_Persist);
    ASSERT_NE(inProcess, nullptr);
    ASSERT_NE(isolated, nullptr);

    // The same bytes in the same writes as in process.
    vhost::MemoryByteStream fromInProcess, fromIsolated;
    inProcess->SaveSettings(&fromInProcess);
    isolated->SaveSettings(&fromIsolated);
    ASSERT_FALSE(fromIsolated.bytes.empty());
    EXPECT_EQ(fromIsolated.writes, fromInProcess.writes);
    // The record is 250 bytes, handed to the host in writes of 100, 100 and 50. The isolated
    // module must keep that division as well as the content.
    EXPECT_EQ(fromIsolated.writes, (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(fromIsolated.bytes.size(), fromInProcess.bytes.size());

    // Changed in process, loaded isolated, saved isolated: the changed record.
    std::vector<unsigned char> changed = fromInProcess.bytes;
    vhost::MemoryByteStream load;
    // A stream of its own for each load, so reading starts at the beginning and its counters tell
    // of this load alone.
    load.bytes = fromIsolated.bytes;
    inProcess->LoadSettings(&load);
    vhost::MemoryByteStream again;
    inProcess->SaveSettings(&again);
    EXPECT_EQ(again.bytes, fromIsolated.bytes) << "saved isolated, loaded in process";

    vhost::MemoryByteStream back;
    back.bytes = again.bytes;
    isolated->LoadSettings(&back);
    EXPECT_EQ(back.sizeCalls, 1);
    // Loading reads one byte per call, so the number of reads equals the length: 250 for a record
    // of 250 bytes. The isolated module must ask the host's stream in just that way.
    EXPECT_EQ(back.readCalls, static_cast<int>(again.bytes.size()));
    vhost::MemoryByteStream last;
    isolated->SaveSettings(&last);
    EXPECT_EQ(last.bytes, again.bytes) << "saved in process, loaded isolated";
    EXPECT_TRUE(diagnostics.Take("fault").empty());
}

// One way for a plug-in to go wrong, and how that must show in the module's fault line.
struct Hostility {
    HostileKind kind;
    const char* named;
    // How the module learns of it: the server's guard (code, answer), the
    // server's end (its exit code), or its silence; or not at all: Wine's heap
    // refuses the frees of damaged blocks and the plug-in goes on, its damage
    // confined to the server's heap.
    enum { Guard, Exit, Silence, Never } learns;
    // The exception code or the server's exit code; 0 in the rows for which no code is compared.
    DWORD code;
    const char* answer;
};

// The three ways of learning have their own answers: the guard names the exception, an ended
// server gives "exit" with its exit code, and a silent one gives "timeout". An exit code of 3 is
// also what abort() leaves in the Microsoft C runtime.
const Hostility kHostilities[] = {
    {HostileNullWrite, "null write", Hostility::Guard, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
    {HostileCppThrow, "MSVC C++ throw", Hostility::Guard, 0xE06D7363, "CPP_EXCEPTION"},
    {HostileStackOverflow, "stack overflow", Hostility::Guard, 0xC00000FD, "EXCEPTION_STACK_OVERFLOW"},
    {HostileGccThrow, "GCC C++ throw", Hostility::Exit, 3, "exit"},
    {HostileExitProcess, "ExitProcess", Hostility::Exit, kHostileExitCode, "exit"},
    {HostileEndlessLoop, "endless loop", Hostility::Silence, 0, "timeout"},
    {HostileSleep, "ten-second sleep", Hostility::Silence, 0, "timeout"},
    {HostileHeapDamage, "heap damage", Hostility::Never, 0, nullptr},
};

TEST_F(Isolated, AHostilePlugInNeverReachesTheHost) {
    // Every road is combined with every hostility, each pair with a fresh module and server, so no
    // pair inherits damage from the one before.
    for (const HostileRoad& road : kHostileRoads)
        for (const Hostility& h : kHostilities) {
            SCOPED_TRACE(testing::Message() << road.named << ", " << h.named);
            char failure[64];
            std::snprintf(failure, sizeof failure, "%d,%d,%d", road.call, h.kind, kFailingBlock);
            SetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", failure);
            vesk::ModulePtr module = Create(road.clsid);
            SetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", nullptr);
            ASSERT_NE(module, nullptr);
            const DWORD server = ExpectIsolatedLine(road.clsid);
            ExpectBlocks(module.get(), 1, kFailingBlock - 1, true);

            // From the failing block on, every block comes back, at the host's
            // pace, until the module has declared the plug-in failed; none takes
            // longer than its limit.
            bool declared = false;
            vhost::DiagnosticLine fault;
            double longest = 0;
            int processedAfter = 0;
            const LARGE_INTEGER start = Now();
            // The undetected damage gets 40 blocks, all of which must be processed. The others may
            // take up to 1000 blocks, about 5 seconds at 5 ms apart, or 6 seconds in all; the loop
            // stops as soon as the fault line appears.
            const int blocks = h.learns == Hostility::Never ? 40 : 1000;
            for (int n = kFailingBlock; n < kFailingBlock + blocks && Milliseconds(start, Now()) < 6000; ++n) {
                const LARGE_INTEGER before = Now();
                std::vector<double> out = Run(module.get(), Block(n));
                longest = std::max(longest, Milliseconds(before, Now()));
                // A block after the failure may come back untouched or properly halved, but not
                // half-written or garbled. The halved ones are counted, for the two cases expect
                // opposite numbers.
                if (out != Block(n)) {
                    EXPECT_TRUE(Halved(Block(n), out)) << "block " << n;
                    ++processedAfter;
                }
                std::vector<vhost::DiagnosticLine> faults = diagnostics.Take("fault");
                if (!faults.empty()) {
                    EXPECT_EQ(faults.size(), 1u);
                    fault = faults[0];
                    declared = true;
                    break;
                }
                // Spaces the blocks out as a playing host would. Without the pause all the blocks
                // could pass before a time limit expires.
                Sleep(5);
            }
            EXPECT_LT(longest, 1000.0) << "a block held the host's thread";
            if (h.learns == Hostility::Never) {
                EXPECT_FALSE(declared) << fault.text;
                EXPECT_EQ(processedAfter, 40);
                // The damage belongs in the server's heap. Both heaps of this process are checked,
                // the system's default one and the C runtime's, to show that none of it came here.
                EXPECT_TRUE(HeapValidate(GetProcessHeap(), 0, nullptr));
                EXPECT_TRUE(HeapValidate(reinterpret_cast<HANDLE>(_get_heap_handle()), 0, nullptr));
                ExpectBlocks(module.get(), 2000, 2004, true);
            } else {
                EXPECT_TRUE(declared) << "no fault line";
                // Once the plug-in has failed, not one block may be processed by it, from the
                // failing block itself onwards.
                EXPECT_EQ(processedAfter, 0);
                ExpectBlocks(module.get(), 2000, 2004, false);
            }

            // The fault line names the cause, once.
            if (declared) {
                EXPECT_EQ(fault["id"], testreg::GuidText(road.clsid));
                EXPECT_EQ(fault["call"], road.named);
            }
            if (h.learns == Hostility::Guard || h.learns == Hostility::Exit) {
                EXPECT_EQ(fault["code"], Hex(h.code)) << fault.text;
                EXPECT_EQ(fault["answer"], h.answer) << fault.text;
            } else if (h.learns == Hostility::Silence) {
                EXPECT_EQ(fault["answer"], "timeout") << fault.text;
                // One line reports that the plug-in is late, however many blocks went by
                // unprocessed until it was declared failed.
                EXPECT_EQ(diagnostics.Take("late").size(), 1u);
            }
            // The fault has been taken in the loop, so any line found here would be a second
            // report of the same failure.
            EXPECT_TRUE(diagnostics.Take("fault").empty());
            const LARGE_INTEGER ending = Now();
            module.reset();
            EXPECT_LT(Milliseconds(ending, Now()), 6000.0) << "destruction outlasted its limit";
            EXPECT_TRUE(Ends(server, 2000)) << "the server outlived its module";

            // The next module of a well-behaved plug-in in the same host works.
            vesk::ModulePtr next = Create(road.clsid);
            ASSERT_NE(next, nullptr);
            // Takes this module's line unread; only its blocks matter here.
            diagnostics.Take("module");
            ExpectBlocks(next.get(), 1, 3, true);
            next.reset();
            // Empties the collector, so the next pair's counts start from nothing.
            diagnostics.Take();
        }
}

// Many isolated modules, one after another: no server left behind, and the
// host's memory and handles flat.
TEST_F(Isolated, ManyModuleCyclesLeaveNoServerAndTheHostFlat) {
    // A fatal assertion in here leaves only the lambda, not the test, which is why the long loop
    // below asks HasFatalFailure.
    auto cycle = [&] {
        vesk::ModulePtr module = Create(CLSID_Hostile);
        ASSERT_NE(module, nullptr);
        std::vector<double> out = Run(module.get(), Block(1));
        EXPECT_TRUE(Halved(Block(1), out));
        module.reset();
        diagnostics.Take();
    };
    for (int i = 0; i < 20; ++i) cycle();  // what the first ones set up stays
    const unsigned pages = CommittedPrivatePages();
    const unsigned handles = OpenHandles();
    constexpr int kCycles = 500;
    for (int i = 0; i < kCycles && !HasFatalFailure(); ++i) cycle();
    // Converted to signed before subtracting: the count may also fall, and an unsigned difference
    // would then look like an enormous growth.
    const int grownPages = static_cast<int>(CommittedPrivatePages()) - static_cast<int>(pages);
    const int grownHandles = static_cast<int>(OpenHandles()) - static_cast<int>(handles);
    // The limits are far below one per module. A single page or handle lost in each cycle would
    // give 500, against the 48 pages and 4 handles allowed for chance variation.
    EXPECT_LE(grownPages, 48) << kCycles << " isolated modules";
    EXPECT_LE(grownHandles, 4) << kCycles << " isolated modules";
    EXPECT_TRUE(Servers().empty());
}

// A host in a process of its own (isolated_host_child.exe) with one module of
// a plug-in, alive until it is killed; what its lines said about the module.
struct ChildHost {
    PROCESS_INFORMATION child = {};
    DWORD server = 0;
    std::string reason, call, said;

    // mode: "isolated", or "auto" for the adapter's own choice.
    bool Start(const GUID& clsid, const char* mode) {
        // The child can write into the pipe only if it inherits the handle, so both ends are made
        // inheritable; the reading end is taken back below, as the child has no use for it.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        HANDLE readEnd = nullptr, writeEnd = nullptr;
        if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return false;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        // The path is quoted because the folder may contain spaces, which would otherwise split it
        // into several arguments.
        std::string command = "\"" + vhost::ProgramFolder() + "isolated_host_child.exe\" " + testreg::GuidText(clsid) +
                              " " + mode;
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        const bool started =
            CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
        // This process must give up its own copy of the writing end. A child that exits without a
        // word then closes the pipe and ReadFile fails; with the copy still open the read would
        // wait for ever.
        CloseHandle(writeEnd);
        char c = 0;
        DWORD got = 0;
        // Reads up to the end of the line and not to the end of the pipe, because the child stays
        // alive after writing and the pipe stays open. The carriage return that text output adds
        // is dropped.
        while (started && ReadFile(readEnd, &c, 1, &got, nullptr) && got == 1 && c != '\n')
            if (c != '\r') said += c;
        CloseHandle(readEnd);
        if (!started) return false;
        // Cuts out the text between "key=" and the next space. From "server=412 reason=fault
        // call=Receive" the key reason gives "fault". The last field has no space after it, and
        // the huge length that results makes substr take the rest. A missing key and an empty
        // value both give an empty string.
        auto field = [&](const char* key) {
            const size_t at = said.find(std::string(key) + "=");
            if (at == std::string::npos) return std::string();
            const size_t from = at + std::strlen(key) + 1;
            return said.substr(from, said.find(' ', from) - from);
        };
        // An empty or zero field gives 0, which the tests read as "no server": the module runs in
        // the child itself.
        server = std::strtoul(field("server").c_str(), nullptr, 10);
        reason = field("reason");
        call = field("call");
        // A child that stopped early wrote no line, so success depends on the line's beginning and
        // not only on the process having started.
        return said.rfind("server=", 0) == 0;
    }
    // Killed, as a host that crashes or is ended from outside: nothing is destroyed.
    void Kill() {
        // Does nothing when there is no process, and the structure is cleared at the end, so the
        // destructor may follow an explicit Kill.
        if (!child.hProcess) return;
        TerminateProcess(child.hProcess, 9);
        WaitForSingleObject(child.hProcess, 5000);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        child = {};
    }
    ~ChildHost() { Kill(); }
};

// A host that is killed leaves no server running.
TEST_F(Isolated, KillingTheHostEndsItsServer) {
    ChildHost host;
    ASSERT_TRUE(host.Start(CLSID_Hostile, "isolated")) << "the child host said \"" << host.said << "\"";
    ASSERT_NE(host.server, 0u);
    // The server has to be running before the kill; otherwise the check after it would pass for
    // one that had already ended.
    EXPECT_TRUE(Running(host.server));
    host.Kill();
    EXPECT_TRUE(Ends(host.server, 5000)) << "the server outlived its killed host";
}

// Auto, the choice when nothing is set: in process until the plug-in faults
// once, or a host ends with a module of it alive; then isolated, remembered
// in the registry, with a line that says why.
class AutoIsolation : public Isolated {
protected:
    void SetUp() override {
        Isolated::SetUp();
        // The base class switches isolation on through the variable, which overrides the choice.
        // Removing it afterwards leaves the decision to auto, with the stored choices already
        // cleared.
        SetEnvironmentVariableA(kVariable, nullptr);
    }
    // A module of the plug-in made here: whether it runs isolated, and the
    // reason and call of its `auto-isolated` line (empty without one).
    struct Made {
        // The module lives as long as this object. In an expression such as Make(id).isolated it
        // is destroyed at the end of the statement, so it also ends properly before the next step.
        vesk::ModulePtr module;
        bool isolated = false;
        std::string reason, call;
    };
    Made Make(const GUID& clsid) {
        Made made;
        made.module = Create(clsid);
        EXPECT_NE(made.module, nullptr);
        std::vector<vhost::DiagnosticLine> lines = diagnostics.Take("module");
        EXPECT_EQ(lines.size(), 1u);
        made.isolated = !lines.empty() && lines[0]["isolated"] == "yes";
        std::vector<vhost::DiagnosticLine> chosen = diagnostics.Take("auto-isolated");
        // Taken together with the module line, so a later call of Make sees only its own lines.
        EXPECT_LE(chosen.size(), 1u);
        if (!chosen.empty()) {
            EXPECT_EQ(chosen[0]["id"], testreg::GuidText(clsid));
            // The name is fixed, so where an auto-isolated line is expected Make serves only for
            // CLSID_Hostile.
            EXPECT_EQ(chosen[0]["name"], "Test Hostile");
            made.reason = chosen[0]["reason"];
            made.call = chosen[0]["call"];
        }
        // The two must agree: a module is isolated exactly when a line gave a reason.
        EXPECT_EQ(made.isolated, !made.reason.empty()) << "isolated by auto without a line, or a line in process";
        return made;
    }
    // What `ostrane isolate --plugin NAME in-process` and then `auto` store.
    static void SetBackInProcess(const GUID& clsid) {
        const std::string id = testreg::GuidText(clsid);
        EXPECT_TRUE(isolation::StoreChoice(id.c_str(), isolation::Choice::InProcess));
        // Storing a choice does not remove what auto has found. Left in place, that finding would
        // isolate the plug-in again as soon as the choice returns to auto.
        EXPECT_TRUE(isolation::ClearAuto(id.c_str()));
    }
};

TEST_F(AutoIsolation, APlugInThatFaultsOnceIsIsolatedInTheNextHostProcess) {
    {
        // A module that ends well leaves nothing behind.
        Made fine = Make(CLSID_Hostile);
        EXPECT_FALSE(fine.isolated);
        ExpectBlocks(fine.module.get(), 1, 3, true);
    }
    EXPECT_FALSE(Make(CLSID_Hostile).isolated);

    // In this process the plug-in takes its failure from its probe.
    ASSERT_NE(Hostile(), nullptr);
    ResetHostile();
    // The same three settings as in the environment variable, set directly because the plug-in
    // runs in this process. With failAt at 3, blocks 1 and 2 come back halved, and 3 and 4 as they
    // went in.
    Hostile()->failCall = HostileReceive;
    Hostile()->failKind = HostileNullWrite;
    Hostile()->failAt = 3;
    Made faulting = Make(CLSID_Hostile);
    ASSERT_FALSE(faulting.isolated);
    ExpectBlocks(faulting.module.get(), 1, 2, true);
    ExpectBlocks(faulting.module.get(), 3, 4, false);
    // Two blocks went by unprocessed, but the fault is reported once.
    ASSERT_EQ(diagnostics.Take("fault").size(), 1u);
    // The faulting module is destroyed normally before the next host starts, so the isolation
    // found there comes from the fault and not from a host that ended with the module alive.
    faulting.module.reset();
    ResetHostile();

    // The next host process runs it isolated, and says why.
    ChildHost next;
    ASSERT_TRUE(next.Start(CLSID_Hostile, "auto")) << next.said;
    EXPECT_NE(next.server, 0u) << next.said;
    EXPECT_EQ(next.reason, "fault") << next.said;
    EXPECT_EQ(next.call, "Receive") << next.said;
    next.Kill();
    // So does this one, from its next module on.
    Made after = Make(CLSID_Hostile);
    EXPECT_TRUE(after.isolated);
    EXPECT_EQ(after.reason, "fault");
    EXPECT_EQ(after.call, "Receive");
    ExpectBlocks(after.module.get(), 1, 3, true);
}

TEST_F(AutoIsolation, AHostKilledWithAModuleAliveMakesItsPlugInIsolatedInTheNextHostProcess) {
    ChildHost killed;
    ASSERT_TRUE(killed.Start(CLSID_Hostile, "auto")) << killed.said;
    // With no history the child chose to run in process. That is needed here, since only an
    // in-process module gives a killed host's plug-in a mark.
    EXPECT_EQ(killed.server, 0u) << "in process at first: " << killed.said;
    {
        // A host that still runs with its module is no reason.
        Made meanwhile = Make(CLSID_Hostile);
        // The child is still running with its module, so its mark alone must not count; the host
        // has to have ended as well.
        EXPECT_FALSE(meanwhile.isolated);
    }
    killed.Kill();

    // The second run shows that making and properly ending an isolated module does not wipe out
    // the finding.
    for (int run = 0; run < 2; ++run) {  // remembered
        SCOPED_TRACE(run);
        Made next = Make(CLSID_Hostile);
        EXPECT_TRUE(next.isolated);
        EXPECT_EQ(next.reason, "host-ended");
        // A killed host leaves no record of which call was being made, so this reason comes
        // without one.
        EXPECT_EQ(next.call, "");
        ExpectBlocks(next.module.get(), 1, 2, true);
    }
    ChildHost another;
    ASSERT_TRUE(another.Start(CLSID_Hostile, "auto")) << another.said;
    EXPECT_NE(another.server, 0u) << another.said;
    EXPECT_EQ(another.reason, "host-ended");
    another.Kill();  // an isolated module leaves no mark of its own

    // Cleared: in process again, by its own choice and then under auto.
    SetBackInProcess(CLSID_Hostile);
    // In process because the stored choice says so. The check after Auto is stored differs: it
    // passes only if the earlier finding is really gone.
    EXPECT_FALSE(Make(CLSID_Hostile).isolated);
    EXPECT_TRUE(isolation::StoreChoice(testreg::GuidText(CLSID_Hostile).c_str(), isolation::Choice::Auto));
    EXPECT_FALSE(Make(CLSID_Hostile).isolated);
}

// The stored choice per plug-in, and the process's override over it.
TEST_F(Isolated, TheChoiceIsThePlugInsOwnUnlessTheEnvironmentOverridesIt) {
    // Each plug-in's choice is a text value under this key, named after its class id.
    const std::string key = "Software\\Quorvel\\Ostrane\\Isolation";
    const std::string id = testreg::GuidText(CLSID_HostileDirect);
    // The rules the table holds: a valid override beats the stored choice in both directions; an
    // override that is not recognised is ignored and the stored choice counts; a stored choice is
    // read regardless of case; an unknown stored word, or none, runs in process.
    struct Case {
        const char* stored;    // the plug-in's value, or none
        const char* variable;  // the override, or none
        bool isolated;
    } cases[] = {
        {nullptr, nullptr, false},          {"isolated", nullptr, true},       {"ISOLATED", nullptr, true},
        {"in-process", nullptr, false},     {"isolated", "in-process", false}, {"in-process", "isolated", true},
        {"isolated", "something", true},    {"sideways", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.stored ? c.stored : "-") << " / " << (c.variable ? c.variable : "-"));
        HKEY opened = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened,
                                  nullptr),
                  ERROR_SUCCESS);
        // The value is written or removed in each round, so no case sees the choice of the one
        // before. The size written counts the terminating null, as REG_SZ expects.
        if (c.stored)
            RegSetValueExA(opened, id.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(c.stored),
                           static_cast<DWORD>(std::strlen(c.stored) + 1));
        else
            RegDeleteValueA(opened, id.c_str());
        RegCloseKey(opened);
        // Replaces the "isolated" that SetUp left here, which would otherwise override every
        // stored choice; null removes the override.
        SetEnvironmentVariableA(kVariable, c.variable);
        vesk::ModulePtr module = Create(CLSID_HostileDirect);
        ASSERT_NE(module, nullptr);
        std::vector<vhost::DiagnosticLine> made = diagnostics.Take("module");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0]["isolated"], c.isolated ? "yes" : "");
    }
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &opened) == ERROR_SUCCESS) {
        RegDeleteValueA(opened, id.c_str());
        RegCloseKey(opened);
    }
}

// A plug-in the server cannot create: no module, and the server's lines say why.
TEST_F(Isolated, APlugInTheServerCannotCreateAnswersNoModule) {
    // A fresh id, registered completely but for a DLL that does not exist. The plug-in can thus be
    // listed and asked for, and fails only when it is to be created.
    const GUID missing = testreg::NewGuid();
    testreg::FilterRecord record;
    record.clsid = missing;
    record.friendlyName = "Test Missing Server";
    record.pins = {"In", "Out"};
    record.server = "C:\\nowhere\\missing_plugin.dll";
    registry.AddFilter(record);
    handler->ListPlugins();
    EXPECT_EQ(Create(missing), nullptr);
    std::vector<vhost::DiagnosticLine> lines = diagnostics.Take("not-created");
    ASSERT_EQ(lines.size(), 1u);
    // The step tells the cases apart: "create" means that the server ran and the plug-in could not
    // be made, while "server" in the next test means that the server itself was missing.
    EXPECT_EQ(lines[0]["step"], "create");
    EXPECT_EQ(lines[0]["id"], testreg::GuidText(missing));
    // A server whose plug-in could not be created must not stay behind waiting for a module.
    EXPECT_TRUE(Servers().empty());
}

// A DLL without its server next to it: no module, `not-created step=server`.
TEST_F(Isolated, WithoutItsServerAnIsolatedPlugInIsNotCreated) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const std::string folder = std::string(temp) + "ostrane_no_server_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string copy = folder + "\\QuorvelOstrane.dll";
    ASSERT_TRUE(CopyFileA(vhost::DefaultAdapterPath().c_str(), copy.c_str(), FALSE));
    {
        // This second copy of the adapter lives in an inner block, with its handler declared after
        // it so that it is released first. Both are gone before the file is deleted, which Windows
        // refuses for a DLL that is still loaded.
        vhost::AdapterLibrary alone;
        ASSERT_TRUE(alone.Load(copy)) << alone.Error();
        vesk::HandlerPtr aloneHandler(alone.CreateAdapterHandler());
        aloneHandler->ListPlugins();
        EXPECT_EQ(aloneHandler->CreateModuleForClassIdText(testreg::GuidText(CLSID_Hostile).c_str()), nullptr);
        std::vector<vhost::DiagnosticLine> lines = diagnostics.Take("not-created");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["step"], "server");
        // The Windows error for a file not found, as an HRESULT.
        EXPECT_EQ(lines[0]["code"], "0x80070002") << lines[0].text;
        EXPECT_EQ(lines[0]["name"], "Test Hostile");
    }
    DeleteFileA(copy.c_str());
    RemoveDirectoryA(folder.c_str());
}

// The plug-in runs under the host thread's float modes, as in process, and
// the host gets its own back.
TEST_F(Isolated, ThePlugInRunsUnderTheHostThreadsFloatModes) {
    Isolate(false);
    vesk::ModulePtr inProcess = Create(CLSID_ReportsModes);
    Isolate(true);
    vesk::ModulePtr isolated = Create(CLSID_ReportsModes);
    ASSERT_NE(inProcess, nullptr);
    ASSERT_NE(isolated, nullptr);
    // Each row differs from the others in both registers, so modes left over from the previous row
    // would be noticed.
    struct Modes {
        unsigned short x87;
        unsigned sse;
    } modes[] = {{0x037F, 0x1F80}, {0x007F, 0x1F80 | 0x6000 | 0x8000}, {0x027F, 0x1F80 | 0x2000 | 0x0040}};
    for (const Modes& m : modes) {
        SCOPED_TRACE(testing::Message() << std::hex << m.x87 << " " << m.sse);
        std::vector<double> a = Block(1), b = Block(1);
        {
            // The modes hold for this block only. The comparisons of the audio below run under the
            // test's usual modes again.
            floatunit::ScopedModes host(m.x87, m.sse);
            engine.ProcessInterleaved(inProcess.get(), a.data(), kFrames, 2);
            engine.ProcessInterleaved(isolated.get(), b.data(), kFrames, 2);
            EXPECT_EQ(floatunit::X87Control(), m.x87);
            // The SSE register holds status flags that arithmetic sets, besides the control
            // settings, so both sides are reduced to the control bits before they are compared.
            EXPECT_EQ(floatunit::SseControlBits(floatunit::SseControl()), floatunit::SseControlBits(m.sse));
        }
        EXPECT_EQ(b, a);
        // The plug-in writes the modes it sees into its output, SSE in the first channel and x87
        // in the second, scaled by 32767. An x87 word of 0x037F, which is 895, arrives as 895 *
        // 32767 = 29326465.
        EXPECT_EQ(b[0], static_cast<double>(floatunit::SseControlBits(m.sse)) * 32767.0);
        EXPECT_EQ(b[1], static_cast<double>(m.x87) * 32767.0);
    }
}

// A record larger than one round trip's payload passes in pieces, with the
// same bytes and writes as in process.
TEST_F(Isolated, ALargeSettingsRecordPassesInPieces) {
    constexpr LONG kState = 200000;
    char size[16];
    std::snprintf(size, sizeof size, "%ld", static_cast<long>(kState));
    // The isolated plug-in lives in another process, where this test's probe cannot reach, so it
    // gets the size through the environment. The in-process one gets the same size from the probe
    // below.
    SetEnvironmentVariableA("TEST_PLUGINS_STATE_SIZE", size);
    vesk::ModulePtr isolated = Create(CLSID_Persist);
    SetEnvironmentVariableA("TEST_PLUGINS_STATE_SIZE", nullptr);
    ASSERT_NE(isolated, nullptr);
    Probe()->stateSize = Probe()->sizeMax = kState;
    Isolate(false);
    vesk::ModulePtr inProcess = Create(CLSID_Persist);
    ASSERT_NE(inProcess, nullptr);

    vhost::MemoryByteStream fromInProcess, fromIsolated;
    inProcess->SaveSettings(&fromInProcess);
    isolated->SaveSettings(&fromIsolated);
    // At least the state's size and not exactly it, as the record may carry more than the state.
    EXPECT_GE(fromIsolated.bytes.size(), static_cast<size_t>(kState));
    EXPECT_EQ(fromIsolated.bytes, fromInProcess.bytes);
    EXPECT_EQ(fromIsolated.writes, fromInProcess.writes);

    // Back through the isolated module: it loads and saves the same record.
    vhost::MemoryByteStream load;
    load.bytes = fromInProcess.bytes;
    isolated->LoadSettings(&load);
    EXPECT_EQ(load.readCalls, static_cast<int>(fromInProcess.bytes.size()));
    vhost::MemoryByteStream again;
    isolated->SaveSettings(&again);
    EXPECT_EQ(again.bytes, fromInProcess.bytes);
    // The probe is shared by the whole test process, so the large size must not remain for the
    // tests that follow.
    ResetProbe();
}

}  // namespace
