// QuorvelOstraneServer.exe: runs one module's plug-in in a process of its own.
// The module starts it with the names of its channel (isolation/channel.h)
// and its own process id; the server makes the plug-in's module here, on the
// same roads as in process, and answers the module's calls: blocks on an
// audio thread, creation, settings and destruction on its main thread, as a
// host's two threads make them. Every diagnostic line goes through the
// channel. It ends after destruction, or when the host's process ends.
#include "isolation/channel.h"
#include "module/editor_window.h"
#include "module/effect_module.h"
#include "platform/diagnostics.h"

#include <shellapi.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>
#include <xmmintrin.h>

using isolation::Region;
using isolation::Request;
using isolation::Result;

namespace {

// Exit codes of a server that could not take up its channel.
constexpr UINT kExitUsage = 2;
constexpr UINT kExitNoHost = 3;
constexpr UINT kExitNoChannel = 4;

isolation::Channel channel;
CRITICAL_SECTION lineLock;
EffectModule* module = nullptr;

void SendLine(const char* line) {
    EnterCriticalSection(&lineLock);
    isolation::PutLine(channel.region->lines, line);
    LeaveCriticalSection(&lineLock);
}

// Ends the server with its host: no server outlives the process it serves,
// whatever its plug-in is doing.
DWORD WINAPI WatchHost(void* host) {
    WaitForSingleObject(host, INFINITE);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}

void SetX87Control(unsigned short word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

bool PluginFailed() { return module && module->calls.Failed(); }

DWORD WINAPI AudioThread(void*) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Region& region = *channel.region;
    for (;;) {
        if (WaitForSingleObject(channel.block.Get(), INFINITE) != WAIT_OBJECT_0) return 0;
        const uint32_t sequence = region.block.sequence;
        int32_t channels = region.block.channels;
        const int32_t frames = region.block.frames;
        const bool fits = channels > 0 && frames >= 0 &&
                          static_cast<long long>(channels) * frames <= isolation::kBlockValues;
        if (fits) {
            // The plug-in runs under the host thread's float modes, as in process.
            _mm_setcsr(region.block.sseControl);
            SetX87Control(static_cast<unsigned short>(region.block.x87Control));
            double* values = region.values;
            AudioBlock block = {&values, frames, &channels};
            module->ProcessAudio(&block);
        }
        region.blockAnswer.processed = fits ? 1 : 0;
        region.blockAnswer.pluginFailed = PluginFailed() ? 1 : 0;
        region.blockAnswer.sequence = sequence;
        SetEvent(channel.blockDone.Get());
    }
}

// The host's byte stream as the module in the server meets it: the bytes
// saved, or the bytes to load.
class RecordStream final : public HostByteStream {
public:
    int32_t StreamSize() override { return static_cast<int32_t>(bytes.size()); }
    void StreamReadByte(unsigned char* location) override {
        *location = readAt < bytes.size() ? bytes[readAt++] : 0;
    }
    void StreamWrite(const void* address, int count) override {
        if (count <= 0) return;
        const auto* p = static_cast<const unsigned char*>(address);
        bytes.insert(bytes.end(), p, p + count);
    }

    std::vector<unsigned char> bytes;
    size_t readAt = 0;
};

RecordStream saved;
RecordStream toLoad;
// Between LoadBegin and LoadEnd: the plug-in's persistence, with a reference.
IPersistStream* loadPersistence = nullptr;
OwnedHandle audioThread;

// Gives the persistence back under the module's guard (never after a fault).
void DropLoadPersistence() {
    IPersistStream* const held = loadPersistence;
    loadPersistence = nullptr;
    if (held && module) module->calls.Call("Release", [held] { held->Release(); });
}

// The page's top-level window, kept over the module's child window in the
// host (the place in the region); the page's own child window is inside it.
constexpr char kPageWindowClass[] = "QuorvelOstranePage";
HWND pageWindow = nullptr;

void ClosePage() {
    if (!pageWindow) return;
    if (module) module->CloseEditor(0);
    HWND const window = std::exchange(pageWindow, nullptr);
    DestroyWindow(window);
}

// Moves, shows or hides the page's window as the place says: just above the
// host's top-level window, never activated; closes the page once the module's
// window is gone.
void FollowPlace() {
    if (!pageWindow) return;
    const isolation::EditorPlace& shared = channel.region->editor;
    isolation::EditorPlace place;
    uint32_t sequence = 0;
    do {  // a copy of one whole change
        sequence = *static_cast<const volatile uint32_t*>(&shared.sequence);
        MemoryBarrier();
        std::memcpy(&place, &shared, sizeof place);
        MemoryBarrier();
    } while (sequence != *static_cast<const volatile uint32_t*>(&shared.sequence));
    if (!place.open) {
        ClosePage();
        return;
    }
    HWND const root = reinterpret_cast<HWND>(static_cast<uintptr_t>(place.hostRoot));
    HWND const above = root ? GetWindow(root, GW_HWNDPREV) : nullptr;
    UINT flags = SWP_NOACTIVATE | (place.visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW);
    HWND after = HWND_TOP;
    if (above == pageWindow)
        flags |= SWP_NOZORDER;
    else if (above)
        after = above;
    SetWindowPos(pageWindow, after, place.x, place.y, place.cx, place.cy, flags);
}

LRESULT CALLBACK PageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == isolation::kFollowMessage) {
        FollowPlace();
        return 0;
    }
    if (message == WM_CLOSE) return 0;  // the host closes the editor, not the user
    return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterWindowClasses() {
    libraryInstance = GetModuleHandleA(nullptr);
    RegisterEditorWindowClass(libraryInstance);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = PageWindowProc;
    wc.hInstance = libraryInstance;
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kPageWindowClass;
    RegisterClassA(&wc);
}

// The page in a window of its own, at the place the module wrote.
Result OpenPage(Region& region) {
    if (!module) return Result::Refused;
    ClosePage();  // opened again without a close: the open page goes first
    pageWindow = CreateWindowExA(WS_EX_TOOLWINDOW, kPageWindowClass, module->name, WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                                 100, 100, nullptr, nullptr, libraryInstance, nullptr);
    if (!pageWindow) return Result::Refused;
    HWND const page = module->OpenEditor(static_cast<int>(region.control.offset), pageWindow);
    if (!page) {
        DestroyWindow(std::exchange(pageWindow, nullptr));
        return Result::Refused;
    }
    ShowWindow(page, SW_SHOWNA);
    RECT size = {};
    GetWindowRect(page, &size);
    region.editor.pageCx = size.right - size.left;
    region.editor.pageCy = size.bottom - size.top;
    region.editor.serverWindow = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pageWindow));
    FollowPlace();
    return Result::Done;
}

Result Create(Region& region) {
    if (module) return Result::Refused;
    CLSID classId;
    std::memcpy(&classId, region.control.classId, sizeof classId);
    region.control.name[sizeof region.control.name - 1] = 0;
    const bool dmo = region.control.kind == static_cast<uint32_t>(isolation::PluginKind::Dmo);
    module = CreateInProcessModule(classId, region.control.name, dmo, GetCurrentProcessId());
    if (!module) return Result::NotCreated;
    const isolation::Road road = module->dmoRoad            ? isolation::Road::Dmo
                                 : module->HasDirectProcess() ? isolation::Road::Direct
                                                              : isolation::Road::Graph;
    region.controlAnswer.road = static_cast<int32_t>(road);
    audioThread.Adopt(CreateThread(nullptr, 0, AudioThread, nullptr, 0, nullptr));
    if (!audioThread) {
        delete module;
        module = nullptr;
        return Result::NotCreated;
    }
    ULONG pages = 0;
    TaskMem<GUID> ids;
    module->ReadPages(pages, ids);
    region.controlAnswer.pages = pages;
    return Result::Done;
}

void GivePiece(Region& region, uint32_t offset) {
    const size_t size = saved.bytes.size();
    const size_t from = std::min<size_t>(offset, size);
    const size_t length = std::min<size_t>(size - from, isolation::kPayloadBytes);
    if (length) std::memcpy(region.payload, saved.bytes.data() + from, length);
    region.controlAnswer.offset = static_cast<uint32_t>(from);
    region.controlAnswer.length = static_cast<uint32_t>(length);
    region.controlAnswer.total = static_cast<uint32_t>(size);
}

// Answers one control call; false when the server is to end.
bool Answer(Region& region) {
    const uint32_t sequence = region.control.sequence;
    const auto request = static_cast<Request>(region.control.request);
    Result result = Result::Done;
    bool goOn = true;
    region.controlAnswer.offset = region.controlAnswer.length = region.controlAnswer.total = 0;
    switch (request) {
        case Request::Create:
            result = Create(region);
            break;
        case Request::Destroy:
            ClosePage();
            DropLoadPersistence();
            delete module;  // what a failed plug-in holds is left; the process ends next
            module = nullptr;
            goOn = false;
            break;
        case Request::SaveSettings:
            if (!module) {
                result = Result::Refused;
                break;
            }
            saved.bytes.clear();
            module->SaveSettings(&saved);
            GivePiece(region, 0);
            break;
        case Request::SavePiece:
            GivePiece(region, region.control.offset);
            break;
        case Request::LoadBegin:
            DropLoadPersistence();
            loadPersistence = module ? module->Persistence() : nullptr;
            toLoad.bytes.clear();
            toLoad.readAt = 0;
            result = loadPersistence ? Result::Done : Result::Refused;
            break;
        case Request::LoadPiece: {
            const uint32_t offset = region.control.offset;
            const uint32_t length = std::min<uint32_t>(region.control.length, isolation::kPayloadBytes);
            if (toLoad.bytes.size() < static_cast<size_t>(offset) + length) toLoad.bytes.resize(offset + length);
            std::memcpy(toLoad.bytes.data() + offset, region.payload, length);
            break;
        }
        case Request::LoadEnd:
            if (!module || !loadPersistence) {
                result = Result::Refused;
                break;
            }
            toLoad.bytes.resize(region.control.total);
            toLoad.readAt = 0;
            module->LoadSettingsWith(&toLoad, loadPersistence);  // takes the reference over
            loadPersistence = nullptr;
            break;
        case Request::OpenEditor:
            result = OpenPage(region);
            break;
        case Request::CloseEditor:
            ClosePage();
            break;
        default:
            result = Result::Refused;
            break;
    }
    region.controlAnswer.result = static_cast<int32_t>(result);
    region.controlAnswer.pluginFailed = PluginFailed() ? 1 : 0;
    region.controlAnswer.sequence = sequence;
    SetEvent(channel.controlDone.Get());
    return goOn;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != 3) return kExitUsage;
    isolation::Names names = {};
    if (std::wcslen(args[1]) >= sizeof names.base / sizeof names.base[0]) return kExitUsage;
    std::wcscpy(names.base, args[1]);
    const DWORD hostId = static_cast<DWORD>(std::wcstoul(args[2], nullptr, 10));
    LocalFree(args);

    static OwnedHandle host(OpenProcess(SYNCHRONIZE, FALSE, hostId));
    if (!host) return kExitNoHost;
    if (!channel.Open(names) || channel.region->header.hostProcessId != hostId) return kExitNoChannel;
    OwnedHandle watch(CreateThread(nullptr, 0, WatchHost, host.Get(), 0, nullptr));
    if (!watch) return kExitNoHost;

    InitializeCriticalSection(&lineLock);
    diag::SetLineSink(&SendLine);
    RegisterWindowClasses();
    // As a host's user-interface thread: the component runtime in a single-threaded apartment.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Region& region = *channel.region;
    region.header.serverProcessId = GetCurrentProcessId();

    HANDLE control = channel.control.Get();
    for (;;) {
        const DWORD r = MsgWaitForMultipleObjects(1, &control, FALSE, INFINITE, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0) {
            if (!Answer(region)) break;
        } else if (r == WAIT_OBJECT_0 + 1) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
        } else {
            break;
        }
    }
    CoUninitialize();
    ExitProcess(0);
}
