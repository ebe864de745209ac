/*
 * Runs a plug-in in a server process and talks to it through a region both share. A control call
 * or a block takes the next number of its own sequence, fills its part of the region, sets an
 * event, and then waits for the answer's event or the server's exit. Start launches the server and
 * creates the plug-in there, ProcessAudio cuts host blocks into round trips, and End closes the
 * page, the plug-in and the process in that order. The failed flag is shared by both kinds of
 * call: once it is set, neither hands over anything more and audio passes unchanged.
 */
#include "module/isolated_plugin.h"

#include "catalogue/catalogue.h"
#include "graph/graph_host.h"
#include "module/dmo_road.h"
#include "isolation/choice.h"
#include "platform/diagnostics.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <utility>
#include <xmmintrin.h>

using isolation::Region;
using isolation::Request;

namespace {

// Values of one direct call and frames of one graph push or DMO piece in the
// module's roads: a host block larger than a round trip is cut where those cut it.
constexpr int kDirectValues = 512;
constexpr int kGraphFrames = GraphHost::kMaxFrames;
constexpr int kDmoFrames = DmoRoad::kMaxFrames;
constexpr int kSettingsChunk = 100;  // as the in-process copy writes the host's stream

// Both the x87 control word and MXCSR belong to a thread, so the server's threads do not take them
// over by themselves; ProcessPiece sends them along with each block.
unsigned short X87Control() {
    unsigned short word = 0;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

bool ServerPath(wchar_t* path, DWORD capacity) {
    HMODULE self = nullptr;
    // The address of a function in this binary finds the module the code sits in, which need not
    // be the host's executable. The reference count is left unchanged, so there is nothing to free
    // afterwards.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&DecideIsolation), &self))
        return false;
    const DWORD n = GetModuleFileNameW(self, path, capacity);
    // A result equal to the capacity means the path was cut short; putting the server's name on a
    // cut path would point to the wrong folder.
    if (n == 0 || n >= capacity) return false;
    wchar_t* slash = std::wcsrchr(path, L'\\');
    wchar_t* name = slash ? slash + 1 : path;
    // Room counts from the start of the file name to the end of the buffer. With a capacity of 292
    // and a folder part of 20 characters, 272 remain, and they must also hold the terminator.
    const size_t room = capacity - static_cast<size_t>(name - path);
    if (std::wcslen(isolation::kServerFileName) + 1 > room) return false;
    std::wcscpy(name, isolation::kServerFileName);
    return true;
}

// How long ago, in milliseconds, a tick count was taken.
DWORD Since(DWORD start) { return GetTickCount() - start; }

}  // namespace

const char* IsolatedPlugin::BlockCall() const {
    return road == isolation::Road::Direct ? "ProcessFloatBlock" : road == isolation::Road::Dmo ? "ProcessInput" : "Receive";
}

// The duration is rounded up to whole milliseconds: 512 frames give 12 ms, four times that is 48,
// and the floor makes it 50; 4096 frames give 93 ms and a deadline of 372. The product is taken in
// long long because it would overflow an int from about 2.1 million frames. A negative count is
// treated as 0 and gets the floor.
DWORD IsolatedPlugin::BlockDeadlineMs(int frames) {
    const DWORD duration = static_cast<DWORD>((static_cast<long long>(std::max(frames, 0)) * 1000 + 44099) / 44100);
    return std::max(kBlockFloorMs, kBlockDurations * duration);
}

IsolatedPlugin::IsolatedPlugin(const CLSID& id) : classId(id) { InitializeCriticalSection(&linesLock); }

IsolatedPlugin::~IsolatedPlugin() {
    End();
    // End still enters this lock, so it is deleted last.
    DeleteCriticalSection(&linesLock);
}

// The error is set on each false return and left alone on success.
bool IsolatedPlugin::Launch(HRESULT& error) {
    wchar_t path[MAX_PATH + 32];
    if (!ServerPath(path, MAX_PATH + 32)) {
        error = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const isolation::Names names = isolation::NewNames();
    // The channel is made before the process, because the command line hands the server the
    // channel's base name.
    if (!channel.Create(names)) {
        error = HRESULT_FROM_WIN32(GetLastError());
        // Without a recorded error the conversion gives S_OK, which would read as success to the
        // caller.
        if (error == S_OK) error = E_FAIL;
        return false;
    }
    wchar_t command[MAX_PATH + 192];
    // The path is quoted because folders can contain spaces. CreateProcessW may write into its
    // command line, so this has to be a writable array.
    std::swprintf(command, sizeof command / sizeof command[0], L"\"%ls\" %ls %lu", path, names.base,
                  static_cast<unsigned long>(GetCurrentProcessId()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessW(path, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &started)) {
        error = HRESULT_FROM_WIN32(GetLastError());
        return false;
    }
    CloseHandle(started.hThread);
    // The process handle is kept until End: each wait includes it to notice an exit, and Fail
    // reads the exit code through it.
    process.Adopt(started.hProcess);
    serverId = started.dwProcessId;
    return true;
}

// The outcome starts as NoServer, so each early return before the server's answer reports that. A
// create call that times out or meets an exit leaves startError at S_OK, while a failed launch
// fills it. Each null return destroys the object, and its End takes down a server that was already
// started.
std::unique_ptr<IsolatedPlugin> IsolatedPlugin::Start(const CLSID& classId, const char* name, bool dmo,
                                                      Outcome& outcome, HRESULT& startError) {
    outcome = Outcome::NoServer;
    startError = S_OK;
    std::unique_ptr<IsolatedPlugin> plugin(new (std::nothrow) IsolatedPlugin(classId));
    if (!plugin) {
        startError = E_OUTOFMEMORY;
        return nullptr;
    }
    if (!plugin->Launch(startError)) return nullptr;

    isolation::ControlCall& call = plugin->channel.region->control;
    std::memcpy(call.classId, &classId, sizeof call.classId);
    std::strncpy(call.name, name ? name : "", sizeof call.name - 1);
    call.kind = static_cast<uint32_t>(dmo ? isolation::PluginKind::Dmo : isolation::PluginKind::Filter);
    if (!plugin->Control(Request::Create, kStartLimitMs, "create")) return nullptr;
    const isolation::ControlAnswer& answer = plugin->channel.region->controlAnswer;
    if (answer.result != static_cast<int32_t>(isolation::Result::Done)) {
        outcome = Outcome::NotCreated;
        return nullptr;  // the server's lines said why; it ends with the object
    }
    // Road and page count are copied out now, because later control calls reuse the same answer.
    // The road also decides how ProcessAudio cuts its blocks.
    plugin->road = static_cast<isolation::Road>(answer.road);
    plugin->pages = answer.pages;
    outcome = Outcome::Created;
    return plugin;
}

void IsolatedPlugin::ForwardLines() {
    isolation::LineRing& ring = channel.region->lines;
    // With no new lines the lock is not touched, which keeps the usual audio block cheap. The
    // volatile read makes the compiler fetch the count from memory, since another process changes
    // it.
    if (*static_cast<volatile uint32_t*>(&ring.written) == ring.read) return;
    // The other thread is writing them: they go out with its turn.
    if (!TryEnterCriticalSection(&linesLock)) return;
    isolation::TakeLines(ring, [](const char* line) { OutputDebugStringA(line); });
    LeaveCriticalSection(&linesLock);
}

void IsolatedPlugin::Fail(const char* call, bool timeout) {
    // The exchange lets just the first failure through, whichever thread meets it, so there is at
    // most one fault line and one termination from here. ServerSaidFailed uses the same flag.
    if (InterlockedCompareExchange(&failed, 1, 0) != 0) return;
    // The server's own last lines go out before the fault line that they may explain.
    ForwardLines();
    DWORD code = 0;
    // After a timeout the server is still running and has no exit code to report.
    if (!timeout) GetExitCodeProcess(process.Get(), &code);
    diag::Line line(diag::event::kFault);
    line.ClassId(diag::key::kId, classId).Text(diag::key::kCall, call);
    if (timeout) {
        line.Text(diag::key::kAnswer, "timeout");
    } else {
        char hex[16];
        wsprintfA(hex, "0x%08X", static_cast<unsigned>(code));
        line.Text(diag::key::kCode, hex).Text(diag::key::kAnswer, "exit");
    }
    line.Emit();
    TerminateProcess(process.Get(), 1);
}

void IsolatedPlugin::ServerSaidFailed() {
    // The server's guard landed and its `fault` line came with the answer;
    // what the plug-in holds goes with the server's process.
    if (InterlockedCompareExchange(&failed, 1, 0) != 0) return;
    TerminateProcess(process.Get(), 1);
}

// True means only that the answer with this call's number arrived. That answer may also say that
// the plug-in failed, so callers look at failed again before going on. Offset, length and the
// other request fields must be in the region before the call, because the event set here hands
// them over.
bool IsolatedPlugin::Control(Request request, DWORD limitMs, const char* call, bool pump) {
    if (failed || inControl) return false;
    inControl = true;
    Region& region = *channel.region;
    const uint32_t sequence = ++controlSequence;
    region.control.sequence = sequence;
    region.control.request = static_cast<uint32_t>(request);
    SetEvent(channel.control.Get());
    const DWORD start = GetTickCount();
    // When both handles are signalled the wait reports the lower index, so an answer given just
    // before the server exits still counts. A destroy call depends on this.
    HANDLE waits[2] = {channel.controlDone.Get(), process.Get()};
    bool answered = false;
    for (;;) {
        const DWORD spent = Since(start);
        // Only what is left of the limit is waited for, so dispatched messages or an outdated
        // answer do not start it anew: with 1200 of 5000 ms spent, 3800 remain. The unsigned
        // subtraction in Since stays right when the tick count wraps.
        const DWORD left = spent >= limitMs ? 0 : limitMs - spent;
        const DWORD r = pump ? MsgWaitForMultipleObjects(2, waits, FALSE, left, QS_ALLINPUT)
                             : WaitForMultipleObjects(2, waits, FALSE, left);
        // The index after the two handles means input in this thread's queue. The queue is emptied
        // before the next wait, because that wait does not wake for messages that were already
        // there when the queue was last looked at.
        if (pump && r == WAIT_OBJECT_0 + 2) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {  // for the host's own loop
                    PostQuitMessage(static_cast<int>(message.wParam));
                    break;
                }
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            continue;
        }
        if (r == WAIT_OBJECT_0) {
            if (region.controlAnswer.sequence != sequence) continue;  // an earlier call's answer
            ForwardLines();
            if (region.controlAnswer.pluginFailed) ServerSaidFailed();
            answered = true;
            break;
        }
        // A signalled process handle is an exit; everything else, a failed wait included, is
        // reported as a timeout.
        Fail(call, r != WAIT_OBJECT_0 + 1);
        break;
    }
    inControl = false;
    return answered;
}

// No new block is handed over while one is late, so blockSequence is still the late block's
// number. Its samples are not copied, because the host already got that block back unprocessed;
// the answer only frees the region for the current block.
bool IsolatedPlugin::LateOneAnswered() {
    Region& region = *channel.region;
    if (WaitForSingleObject(channel.blockDone.Get(), 0) == WAIT_OBJECT_0 &&
        region.blockAnswer.sequence == blockSequence) {
        lateOutstanding = false;
        ForwardLines();
        if (region.blockAnswer.pluginFailed) ServerSaidFailed();
        return true;
    }
    // An exit is noticed here at once instead of after the whole silence limit.
    if (WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) Fail(BlockCall(), false);
    return false;
}

void IsolatedPlugin::ProcessAudio(AudioBlock* block) {
    if (failed) return;
    // The same contract as in process: what the module would leave alone stays alone.
    if (!block || !block->bufferRef || !block->channelCountRef) return;
    double* buffer = *block->bufferRef;
    const int channels = *block->channelCountRef;
    const int frames = std::max(block->frameCount, 0);
    if (!buffer && frames > 0) return;
    const bool direct = road == isolation::Road::Direct;
    // On the direct road up to 512 channels pass, so that a piece has at least one frame; the
    // other roads take mono or stereo.
    if (direct ? (channels < 1 || channels > kDirectValues) : (channels != 1 && channels != 2)) return;

    // A whole number of the in-process pieces per round trip.
    const int piece = direct ? kDirectValues / channels : road == isolation::Road::Dmo ? kDmoFrames : kGraphFrames;
    // Direct with 3 channels gives pieces of 170 frames, or 510 values, and a round trip carries
    // as many of those as fit whole into kBlockValues. At least one must fit: with a result of 0
    // the loop below would never advance.
    const int pieceFrames = piece * (isolation::kBlockValues / (piece * channels));
    int done = 0;
    do {  // a 0-frame block still makes one round trip
        const int n = std::min(pieceFrames, frames - done);
        ProcessPiece(buffer + static_cast<size_t>(done) * channels, channels, n);
        done += n;
    } while (done < frames);
}

// The host's buffer is written in one place, after an answer that has this block's number and says
// processed. Each other way out leaves the input as the output.
void IsolatedPlugin::ProcessPiece(double* buffer, int channels, int frames) {
    if (failed) return;
    const char* const call = BlockCall();
    if (lateOutstanding && !LateOneAnswered()) {
        // The server is still on an earlier block: its part of the region is
        // not touched, and this block comes back as it came.
        if (!failed && Since(lateSince) >= kSilenceLimitMs) Fail(call, true);
        return;
    }
    // The late answer may itself have reported a failure, in which case LateOneAnswered returned
    // true with failed set.
    if (failed) return;

    Region& region = *channel.region;
    const size_t bytes = static_cast<size_t>(channels) * frames * sizeof(double);
    const uint32_t sequence = ++blockSequence;
    region.block.sequence = sequence;
    region.block.channels = channels;
    region.block.frames = frames;
    region.block.sseControl = _mm_getcsr();
    region.block.x87Control = X87Control();
    // A 0-frame block may come with a null buffer, which memcpy must not be given even for zero
    // bytes.
    if (bytes) std::memcpy(region.values, buffer, bytes);
    // The slot is complete before the event is set. From here until the answer the region's block
    // part belongs to the server.
    SetEvent(channel.block.Get());

    const DWORD limit = BlockDeadlineMs(frames);
    const DWORD start = GetTickCount();
    HANDLE waits[2] = {channel.blockDone.Get(), process.Get()};
    for (;;) {
        const DWORD spent = Since(start);
        const DWORD r = WaitForMultipleObjects(2, waits, FALSE, spent >= limit ? 0 : limit - spent);
        if (r == WAIT_OBJECT_0) {
            if (region.blockAnswer.sequence != sequence) continue;  // an earlier block's answer: dropped
            ForwardLines();
            if (region.blockAnswer.pluginFailed) {
                ServerSaidFailed();  // the block is as it came
                return;
            }
            if (region.blockAnswer.processed && bytes) std::memcpy(buffer, region.values, bytes);
            return;
        }
        if (r == WAIT_OBJECT_0 + 1) {
            Fail(call, false);
            return;
        }
        // Late: the block comes back as it came, and the server keeps its part.
        lateOutstanding = true;
        // Silence counts from the handover, not from the missed deadline: after a 50 ms deadline
        // the server has 1950 ms left of its 2000.
        lateSince = start;
        if (!lateSaid) {
            lateSaid = true;
            diag::Line(diag::event::kLate)
                .ClassId(diag::key::kId, classId)
                .Text(diag::key::kCall, call)
                .Number(diag::key::kBlock, sequence)
                .Number(diag::key::kFrames, frames)
                .Number(diag::key::kDeadlineMs, limit)
                .Emit();
        }
        return;
    }
}

void IsolatedPlugin::LoadSettings(HostByteStream* host) {
    // As in process: a plug-in without persistence, or a failed one, leaves the
    // host's stream untouched.
    if (failed || !Control(Request::LoadBegin, kCallLimitMs, "LoadSettings")) return;
    Region& region = *channel.region;
    if (failed || region.controlAnswer.result != static_cast<int32_t>(isolation::Result::Done)) return;
    int32_t size = host->StreamSize();
    // A negative size is handled as an empty stream: no piece is sent, but LoadEnd still goes out
    // with a total of 0.
    if (size < 0) size = 0;
    int32_t offset = 0;
    while (offset < size) {
        const int32_t length = std::min<int32_t>(isolation::kPayloadBytes, size - offset);
        for (int32_t i = 0; i < length; ++i) host->StreamReadByte(&region.payload[i]);
        region.control.offset = static_cast<uint32_t>(offset);
        region.control.length = static_cast<uint32_t>(length);
        // The region has one payload buffer, so each piece must be answered before the next one
        // overwrites it.
        if (!Control(Request::LoadPiece, kCallLimitMs, "LoadSettings") || failed) return;
        offset += length;
    }
    region.control.total = static_cast<uint32_t>(size);
    Control(Request::LoadEnd, kCallLimitMs, "LoadSettings");
}

void IsolatedPlugin::SaveSettings(HostByteStream* host) {
    if (failed || !Control(Request::SaveSettings, kCallLimitMs, "SaveSettings") || failed) return;
    Region& region = *channel.region;
    // The first answer brings the total together with the first piece; SavePiece fetches the rest
    // by offset.
    const uint32_t total = region.controlAnswer.total;
    // The host gets the record in chunks of 100 bytes and a shorter last one, as in process.
    unsigned char chunk[kSettingsChunk];
    // The fill level carries over from one piece to the next, so the cuts do not depend on the
    // payload's size: 250 bytes reach the host as 100, 100 and 50.
    int filled = 0;
    uint32_t offset = 0;
    for (;;) {
        // The length comes from another process and is capped, so the loop never reads past the
        // payload.
        const uint32_t length = std::min<uint32_t>(region.controlAnswer.length, isolation::kPayloadBytes);
        for (uint32_t i = 0; i < length; ++i) {
            chunk[filled++] = region.payload[i];
            if (filled == kSettingsChunk) {
                host->StreamWrite(chunk, filled);
                filled = 0;
            }
        }
        offset += length;
        // An empty piece also ends the loop, since the offset would otherwise never reach the
        // total.
        if (offset >= total || length == 0) break;
        region.control.offset = offset;
        if (!Control(Request::SavePiece, kCallLimitMs, "SaveSettings") || failed) return;
    }
    if (filled > 0) host->StreamWrite(chunk, filled);
}

void IsolatedPlugin::End() {
    // There is no process when the launch failed or End has already run, so the destructor may
    // follow an explicit End.
    if (!process) return;
    CloseEditor();  // the page first, as in process
    // This reads the block slot that otherwise belongs to the audio thread, so ProcessAudio must
    // not run during End.
    if (!failed && lateOutstanding) {
        // The server is still on a block: it has what is left of its silence to answer.
        const DWORD spent = Since(lateSince);
        HANDLE waits[2] = {channel.blockDone.Get(), process.Get()};
        WaitForMultipleObjects(2, waits, FALSE, spent >= kSilenceLimitMs ? 0 : kSilenceLimitMs - spent);
        // The number in the region decides, not the wait's result, because the event may belong to
        // an earlier block.
        if (channel.region->blockAnswer.sequence == blockSequence) {
            lateOutstanding = false;
            if (channel.region->blockAnswer.pluginFailed) ServerSaidFailed();
        } else {
            // The second argument tells the two cases apart: a server still running timed out, one
            // that has ended is reported with its exit code.
            Fail(BlockCall(), WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0);
        }
    }
    // Two waits of up to kEndLimitMs each: one for the answer, one for the process to exit after
    // it. A failed plug-in skips both.
    if (!failed && Control(Request::Destroy, kEndLimitMs, "destroy") &&
        WaitForSingleObject(process.Get(), kEndLimitMs) != WAIT_OBJECT_0)
        Fail("destroy", true);
    // Ended, or on its way out: no server outlives its module.
    if (WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0) TerminateProcess(process.Get(), 1);
    // Termination only starts the process's end; waiting for it means that, as a rule, nobody is
    // writing lines any more when they are taken below.
    WaitForSingleObject(process.Get(), kEndLimitMs);
    // Unlike ForwardLines this waits for the lock, since no later turn would pick up what is left.
    EnterCriticalSection(&linesLock);
    isolation::TakeLines(channel.region->lines, [](const char* line) { OutputDebugStringA(line); });
    LeaveCriticalSection(&linesLock);
    process.Reset();
}

namespace {

// The child window's mark: the isolated plug-in whose page follows it.
constexpr char kFollowedProperty[] = "QuorvelOstrane.Followed";
constexpr UINT_PTR kFollowTimer = 0x51;
constexpr char kElsewhereNote[] = "The plug-in's page is in a window of its own.";

}  // namespace

bool IsolatedPlugin::HasEditor(int pageIndex) const {
    // A negative index turns into a huge one, -1 into 4294967295, and fails the same comparison.
    return !failed && static_cast<ULONG>(pageIndex) < pages;  // unsigned, as in process
}

bool IsolatedPlugin::OpenEditor(int pageIndex, HWND window) {
    if (!HasEditor(pageIndex) || inControl) return false;
    CloseEditor();  // opened again without a close: the open page goes first
    if (failed) return false;
    Region& region = *channel.region;
    pageWindow = nullptr;
    placed = {};
    editorWindow = window;
    Follow(true);  // where the page is to be, before it opens
    // Cleared until the server has answered: a failed open then leaves no window behind, and a
    // CloseEditor dispatched while Control pumps messages finds nothing to undo.
    editorWindow = nullptr;
    region.control.offset = static_cast<uint32_t>(pageIndex);
    if (!Control(Request::OpenEditor, kEditorLimitMs, "OpenEditor", true) || failed ||
        region.controlAnswer.result != static_cast<int32_t>(isolation::Result::Done))
        return false;
    editorOpen = true;
    pageWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(region.editor.serverWindow));
    editorWindow = window;
    // The mark is how the static EditorMessage finds this object. It is set before the resize
    // below, so the size change already reaches Follow.
    SetPropA(window, kFollowedProperty, this);
    SetTimer(window, kFollowTimer, kFollowMs, nullptr);
    // The child window takes the page's size, as in process; the page follows.
    SetWindowPos(window, nullptr, 0, 0, region.editor.pageCx, region.editor.pageCy, SWP_NOMOVE | SWP_NOZORDER);
    // Forced, so that the page's window gets its first nudge even if the place has not changed
    // since it was last written.
    Follow(true);
    return true;
}

void IsolatedPlugin::CloseEditor() {
    LeaveWindow();
    if (!editorOpen) return;
    // Cleared before the control call, which dispatches messages: a CloseEditor arriving through
    // one of them returns at once.
    editorOpen = false;
    pageWindow = nullptr;
    if (failed) return;
    channel.region->editor.open = 0;
    Control(Request::CloseEditor, kEditorLimitMs, "CloseEditor", true);
}

void IsolatedPlugin::LeaveWindow() {
    // The member is emptied first, so a second call does nothing.
    HWND const window = std::exchange(editorWindow, nullptr);
    if (!window) return;
    KillTimer(window, kFollowTimer);
    RemovePropA(window, kFollowedProperty);
    InvalidateRect(window, nullptr, TRUE);  // empty from now on
}

void IsolatedPlugin::Follow(bool always) {
    if (!editorWindow) return;
    isolation::EditorPlace now = placed;
    RECT r = {};
    GetWindowRect(editorWindow, &r);
    HWND const root = GetAncestor(editorWindow, GA_ROOT);
    now.x = r.left;
    now.y = r.top;
    now.cx = r.right - r.left;
    now.cy = r.bottom - r.top;
    // A minimised window still counts as visible to IsWindowVisible, hence the separate test of
    // the root.
    now.visible = IsWindowVisible(editorWindow) && !IsIconic(root) ? 1 : 0;
    now.open = 1;
    // Window handles have 32 significant bits, so nothing is lost in a 64-bit process.
    now.hostRoot = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(root));
    // The host's window brought to the front takes the page with it.
    const bool front = GetForegroundWindow() == root;
    const bool moved = now.x != placed.x || now.y != placed.y || now.cx != placed.cx || now.cy != placed.cy ||
                       now.visible != placed.visible || now.open != placed.open || now.hostRoot != placed.hostRoot;
    // Only the change to the front counts: while the host stays in front, later timer ticks do not
    // nudge the page again.
    const bool raised = front && !placedFront;
    placedFront = front;
    placed = now;
    if (!always && !moved && !raised) return;
    isolation::EditorPlace& shared = channel.region->editor;
    shared.x = now.x;
    shared.y = now.y;
    shared.cx = now.cx;
    shared.cy = now.cy;
    shared.visible = now.visible;
    shared.open = now.open;
    shared.hostRoot = now.hostRoot;
    // The place is written out before its new number, so the number does not announce values that
    // are not there yet.
    MemoryBarrier();
    *static_cast<volatile uint32_t*>(&shared.sequence) = shared.sequence + 1;
    if (pageWindow) PostMessageA(pageWindow, isolation::kFollowMessage, 0, 0);  // never waits for the server
}

// False leaves the message to the caller as well, which is also the answer for a window without
// the mark.
bool IsolatedPlugin::EditorMessage(HWND window, UINT message, LRESULT& result) {
    auto* const self = static_cast<IsolatedPlugin*>(GetPropA(window, kFollowedProperty));
    if (!self) return false;
    result = 0;
    switch (message) {
        case WM_TIMER:
            // A server that ended with its page open leaves this window empty.
            if (WaitForSingleObject(self->process.Get(), 0) == WAIT_OBJECT_0) {
                // Fail does nothing if the audio thread noticed the end first, or if a timeout had
                // the server terminated; the window is left in either case.
                self->Fail("page", false);
                self->LeaveWindow();
                self->editorOpen = false;
            } else {
                self->Follow(false);
            }
            return true;
        case WM_WINDOWPOSCHANGED:
            self->Follow(false);
            return false;
        case WM_DESTROY:
            // Gone before the editor was closed: the page closes with it.
            self->channel.region->editor.open = 0;
            self->placed.open = 0;
            MemoryBarrier();
            ++self->channel.region->editor.sequence;
            if (self->pageWindow) PostMessageA(self->pageWindow, isolation::kFollowMessage, 0, 0);
            // editorOpen stays set, so the next CloseEditor still sends the server its request,
            // unless the plug-in has failed by then.
            self->LeaveWindow();
            return false;
        case WM_PAINT: {
            // BeginPaint marks the area as painted; without it Windows would keep sending
            // WM_PAINT.
            PAINTSTRUCT paint;
            HDC const dc = BeginPaint(window, &paint);
            RECT area = {};
            GetClientRect(window, &area);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(200, 200, 200));
            DrawTextA(dc, kElsewhereNote, -1, &area, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
            EndPaint(window, &paint);
            return true;
        }
        default:
            return false;
    }
}

isolation::Decision DecideIsolation(const CLSID& classId) {
    // A class identifier in braces has 38 characters, plus the terminator.
    char idText[39];
    catalogue::ClassIdText(classId, idText);
    return isolation::Decide(idText, true);
}
