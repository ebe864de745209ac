/*
 * Starts ostrane.exe and regsvr32 as child processes for the tests, and works plug-in modules
 * directly inside the test process. The process helpers share one path: open inheritable handles,
 * start the child, close the parent's copies, wait, then read back what the child left. Plain runs
 * collect both outputs through temporary files, while piped runs feed and drain the child at the
 * same time. The editor helpers open a module's page in a host window and reach its edit fields by
 * control id, so a preset can be made as a user would make it.
 */
#include "tests/cli/cli_support.h"

#include "tools/cli/wide_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace clitest {

const Example kGainPan = {"QuorvelGainPan.dll", "Quorvel Gain Pan", "{D1C71828-4E21-4CFF-8ABF-0204F7A93399}"};
const Example kEcho = {"QuorvelEcho.dll", "Quorvel Echo", "{E790A438-A46F-4F9E-8BF2-E8B9C9542230}"};
const Example kTremolo = {"QuorvelTremolo.dll", "Quorvel Tremolo", "{F2B2CD8E-0435-426C-A23D-6866E69B5080}"};
// The set that RegisteredExamples registers and unregisters; kParamEq is not in it.
const Example* const kExamples[3] = {&kGainPan, &kEcho, &kTremolo};
const Example kParamEq = {"QuorvelParamEq.dll", "Quorvel Parametric EQ", "{5C1E8A52-93D4-4F0B-A7E6-2B9D81C4F3A5}"};

namespace {

HANDLE InheritableFile(const std::string& path, bool write) {
    // TRUE makes the handle inheritable, without which the child could not use it as a standard
    // handle. A failed open gives INVALID_HANDLE_VALUE, not null.
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    return CreateFileW(cli::Wide(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A process with the standard handles given (inherited by it).
bool StartWith(const std::string& commandLine, HANDLE in, HANDLE out, HANDLE err, PROCESS_INFORMATION& pi) {
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    pi = {};
    // CreateProcessW may write into its command line, so it gets a buffer of its own rather than a
    // constant string.
    std::wstring line = cli::Wide(commandLine);  // UTF-8: any name passes
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != 0;
}

// Its exit code, when it has ended.
long WaitForExit(PROCESS_INFORMATION& pi) {
    // Closes both handles, so it may be called once for each started process. A crash code turns
    // negative in the 32-bit long: 0xC0000005 comes back as -1073741819.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(code);
}

// The bytes into a pipe, which is closed after them.
struct Feed {
    HANDLE pipe;
    const std::vector<uint8_t>* bytes;
};

DWORD WINAPI FeedPipe(void* p) {
    auto* f = static_cast<Feed*>(p);
    size_t done = 0;
    while (done < f->bytes->size()) {
        DWORD wrote = 0;
        // At most 64 KiB a write: 150000 bytes go as 65536, 65536 and 18928, or in more parts if a
        // write takes less.
        const DWORD part = static_cast<DWORD>(std::min<size_t>(f->bytes->size() - done, 1 << 16));
        // A child that ends or closes its input early makes the write fail; the rest of the input
        // is then dropped without an error.
        if (!WriteFile(f->pipe, f->bytes->data() + done, part, &wrote, nullptr) || wrote == 0) break;
        done += wrote;
    }
    // Closing the write end is what gives the child its end of input.
    CloseHandle(f->pipe);
    return 0;
}

}  // namespace

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

Json ParsedOut(const RunResult& r) {
    Json doc;
    std::string error;
    EXPECT_TRUE(ParseJson(r.out, doc, error)) << error << "\n" << r.out;
    return doc;
}

RunResult Run(const std::string& commandLine) {
    RunResult result;
    TempFolder folder;
    const std::string outPath = folder.Path("out.txt"), errPath = folder.Path("err.txt");
    // Files rather than pipes: the child can write any amount to both outputs without blocking
    // while the parent only waits.
    HANDLE out = InheritableFile(outPath, true);
    HANDLE err = InheritableFile(errPath, true);
    HANDLE in = InheritableFile("NUL", false);
    PROCESS_INFORMATION pi;
    const bool started = StartWith(commandLine, in, out, err, pi);
    CloseHandle(out);
    CloseHandle(err);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!started) {
        result.err = "cannot start " + commandLine;
        return result;
    }
    // The outputs are read after the child has ended, when they are complete.
    result.exitCode = WaitForExit(pi);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

RunResult Ostrane(const std::string& arguments) {
    return Run(Quote(vhost::ProgramFolder() + "ostrane.exe") + " " + arguments);
}

RunResult OstranePiped(const std::string& arguments, const std::vector<uint8_t>& input, std::vector<uint8_t>& output,
                       size_t most) {
    // Reads at most the given number of output bytes, then closes the pipe, so a small limit plays
    // a reader that leaves early.
    RunResult result;
    TempFolder folder;
    const std::string errPath = folder.Path("err.txt");
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!CreatePipe(&inRead, &inWrite, &sa, 0) || !CreatePipe(&outRead, &outWrite, &sa, 0)) {
        result.err = "cannot make the pipes";
        return result;
    }
    // Our ends stay ours.
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    // If the child inherited the write end of its own input, it would hold that pipe open and
    // never see the end.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE err = InheritableFile(errPath, true);
    PROCESS_INFORMATION pi;
    const std::string line = Quote(vhost::ProgramFolder() + "ostrane.exe") + " " + arguments;
    const bool started = StartWith(line, inRead, outWrite, err, pi);
    CloseHandle(inRead);
    // The parent's copy has to go: while any write end is open, the read loop below would not meet
    // the end of the output.
    CloseHandle(outWrite);
    CloseHandle(err);
    if (!started) {
        CloseHandle(inWrite);
        CloseHandle(outRead);
        result.err = "cannot start " + line;
        return result;
    }
    // The input is fed from a thread of its own while the output is read, as a pipeline does.
    Feed feed = {inWrite, &input};
    // Writing all the input first could deadlock: the child blocks on a full output pipe and stops
    // reading, and the parent blocks on a full input pipe.
    HANDLE feeder = CreateThread(nullptr, 0, FeedPipe, &feed, 0, nullptr);
    output.clear();
    uint8_t chunk[1 << 16];
    DWORD got = 0;
    while (output.size() < most &&
           ReadFile(outRead, chunk, static_cast<DWORD>(std::min<size_t>(sizeof chunk, most - output.size())), &got,
                    nullptr) &&
           got > 0)
        output.insert(output.end(), chunk, chunk + got);
    // Closed before the waits: a child still writing past the limit then gets an error instead of
    // blocking for good, which would hold up the feeder too.
    CloseHandle(outRead);
    // The thread uses the local feed and the caller's input, so it must end before this function
    // returns.
    WaitForSingleObject(feeder, INFINITE);
    CloseHandle(feeder);
    result.exitCode = WaitForExit(pi);
    result.err = ReadText(errPath);
    return result;
}

// Stops at the first failure with ok not set. The destructor still runs then, and unregisters the
// whole set, including those not reached.
RegisteredExamples::RegisteredExamples() {
    for (const Example* e : kExamples) {
        RunResult r = Run("regsvr32.exe /s " + Quote(vhost::ProgramFolder() + e->dll));
        if (r.exitCode != 0) {
            error = std::string("regsvr32 ") + e->dll + " answered " + std::to_string(r.exitCode);
            return;
        }
    }
    ok = true;
}

RegisteredExamples::~RegisteredExamples() {
    for (const Example* e : kExamples) Run("regsvr32.exe /s /u " + Quote(vhost::ProgramFolder() + e->dll));
}

namespace {

const char kTestHostClass[] = "OstraneCliTestHost";

struct Search {
    int id;
    HWND found;
};

BOOL CALLBACK MatchId(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    // TRUE goes on with the enumeration, FALSE ends it at the first match.
    if (GetDlgCtrlID(w) != s->id) return TRUE;
    s->found = w;
    return FALSE;
}

}  // namespace

HWND FindById(HWND parent, int id) {
    Search search = {id, nullptr};
    // EnumChildWindows also visits children of children, so a field nested inside a page is found
    // from the outer window.
    EnumChildWindows(parent, MatchId, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

// Ids are ten apart for each parameter: index 0 has its edit field at 1002, index 3 at 1032.
int EditId(int index) { return 1000 + 10 * index + 2; }

}  // namespace

EditorWindow::EditorWindow(VeskModule* edited) : module(edited) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kTestHostClass;
    // A second EditorWindow finds the class already registered; that failure is ignored, since the
    // existing class serves.
    RegisterClassA(&wc);
    host = CreateWindowExA(0, kTestHostClass, "test host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 600, 400,
                            nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    child = module->OpenEditor(0, host);
    open = child != nullptr;
    if (child) ShowWindow(child, SW_SHOW);
}

EditorWindow::~EditorWindow() {
    // The editor is closed before its parent window is destroyed, while its own window still
    // exists.
    Close();
    if (host) DestroyWindow(host);
}

void EditorWindow::Close() {
    // The flag lets a test close early and the destructor call this again without a second
    // CloseEditor.
    if (open) module->CloseEditor(0);
    open = false;
}

bool EditorWindow::SetParameter(int index, const wchar_t* text) {
    HWND edit = child ? FindById(child, EditId(index)) : nullptr;
    if (!edit) return false;
    SetWindowTextW(edit, text);  // the edit field tells its page at once
    return true;
}

std::wstring EditorWindow::ParameterText(int index) {
    HWND edit = child ? FindById(child, EditId(index)) : nullptr;
    // Holds 63 characters and the terminator; longer text is cut, and a missing field gives an
    // empty string.
    wchar_t text[64] = {};
    if (edit) GetWindowTextW(edit, text, 64);
    return text;
}

std::vector<unsigned char> PresetFromPage(VeskModule* module, const std::vector<const wchar_t*>& values) {
    {
        // The inner block closes the editor before the settings are saved. Value i goes to
        // parameter i, and a missing page or field gives an empty preset.
        EditorWindow editor(module);
        if (!editor.Child()) return {};
        for (size_t i = 0; i < values.size(); ++i)
            if (!editor.SetParameter(static_cast<int>(i), values[i])) return {};
    }
    vhost::MemoryByteStream stream;
    module->SaveSettings(&stream);
    return stream.bytes;
}

std::vector<double> ProcessStereo(VeskModule* module, const std::vector<double>& stereo) {
    vhost::RecordingEngine engine;
    module->AttachToHost(&engine);
    std::vector<double> out = stereo;
    vhost::HostThread audio;
    audio.Run([&] {
        const size_t frames = out.size() / 2;
        for (size_t start = 0; start < frames; start += 256) {
            // Blocks of at most 256 frames, processed in place: 600 frames go as 256, 256 and 88.
            // The offset is doubled because each frame holds two samples.
            int n = static_cast<int>(std::min<size_t>(256, frames - start));
            engine.ProcessInterleaved(module, out.data() + 2 * start, n, 2);
        }
    });
    return out;
}

}  // namespace clitest
