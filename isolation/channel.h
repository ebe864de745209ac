// The channel between a module and the plug-in server that runs its plug-in
// in a process of its own: one shared memory region per module and four
// auto-reset events, two per direction of each of its two slots.
//
// - The control slot (the host's user-interface thread): creation, settings
//   (in pieces through the payload) and destruction.
// - The block slot (the host's audio thread): one round trip per block; the
//   host's values are copied in, worked on in place by the server, copied out.
// - The line ring: the server's diagnostic lines, written by the module in the
//   host's process.
// - The editor's place: where the module's child window is on the screen,
//   which the server's page window follows (nudged by a posted message).
//
// The records hold fixed-width fields only (no pointers, no long, no handles),
// and their sizes and offsets are pinned below, so that a module built for
// another word size meets the same layout.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>

namespace isolation {

inline constexpr uint32_t kMagic = 0x4F535152;  // "RQSO"
inline constexpr uint32_t kVersion = 2;

// Host values one block round trip carries; a larger host block takes several.
inline constexpr int kBlockValues = 16384;
// Settings bytes one control round trip carries.
inline constexpr int kPayloadBytes = 65536;
inline constexpr int kLineSlots = 64;
inline constexpr int kLineBytes = 640;

// The file name of the server, next to the adapter DLL.
inline constexpr wchar_t kServerFileName[] = L"QuorvelOstraneServer.exe";

enum class Request : uint32_t {
    None = 0,
    Create = 1,        // classId, name, kind: creates the module in the server
    Destroy = 2,       // the module ends, then the server
    SaveSettings = 3,  // saves; the answer's total is the record's size, its payload the first piece
    SavePiece = 4,     // offset: the next piece of the saved record
    LoadBegin = 5,     // asks for the plug-in's persistence; result 0 when it has it
    LoadPiece = 6,     // offset, length: bytes of the record, in the payload
    LoadEnd = 7,       // total: the record is whole; the plug-in loads it
    OpenEditor = 8,    // offset: the page's index; the page opens at the editor's place
    CloseEditor = 9,   // the page closes
};

// Posted to the page's window when the editor's place changed.
inline constexpr unsigned kFollowMessage = 0x8000 + 0x51;  // WM_APP + 0x51

// Results of a control call.
enum class Result : int32_t {
    Done = 0,
    NotCreated = 1,  // the module was not made; the server's lines say why
    Refused = 2,     // nothing to do (no persistence, a call out of order)
};

// What the plug-in is: a filter or a DirectX Media Object.
enum class PluginKind : uint32_t { Filter = 0, Dmo = 1 };

// Roads of a created module.
enum class Road : int32_t { Graph = 0, Direct = 1, Dmo = 2 };

struct Header {
    uint32_t magic;
    uint32_t version;
    uint32_t regionBytes;
    uint32_t hostProcessId;
    uint32_t serverProcessId;  // written by the server when it is ready
    uint32_t reserved[3];
};

struct ControlCall {
    uint32_t sequence;
    uint32_t request;  // Request
    uint32_t offset;
    uint32_t length;
    uint32_t total;
    uint32_t kind;        // PluginKind, for Create
    uint8_t classId[16];  // the GUID's bytes as the platform stores them
    char name[256];       // zero-terminated, ANSI
};

struct ControlAnswer {
    uint32_t sequence;  // the call's, once answered
    int32_t result;     // Result
    uint32_t offset;
    uint32_t length;
    uint32_t total;
    int32_t road;          // Road, after Create
    int32_t pluginFailed;  // the server's guard landed: the plug-in is called no more
    uint32_t pages;        // after Create: the plug-in's page count
};

struct BlockCall {
    uint32_t sequence;
    int32_t channels;
    int32_t frames;
    uint32_t sseControl;  // the host thread's MXCSR, for the plug-in
    uint32_t x87Control;  // the host thread's x87 control word, for the plug-in
    uint32_t reserved[3];
};

struct BlockAnswer {
    uint32_t sequence;  // the block answered
    int32_t processed;  // the values were worked on (else they are as they came)
    int32_t pluginFailed;
    uint32_t reserved;
};

struct LineSlot {
    uint32_t length;
    uint32_t reserved;
    char text[kLineBytes];
};

// A single producer (the server, one line at a time) and a single consumer
// (the module): slot written % kLineSlots is filled before written moves on;
// lines that find the ring full are counted in dropped.
struct LineRing {
    uint32_t written;
    uint32_t read;
    uint32_t dropped;
    uint32_t reserved;
    LineSlot slots[kLineSlots];
};

// The editor: written by the module (the place) and by the server (its window
// and the page's size). Windows are named by their 32-bit handle values.
struct EditorPlace {
    uint32_t sequence;  // moved on by the module after each change of the place
    int32_t x, y, cx, cy;  // the module's child window on the screen
    int32_t visible;       // it is shown, and its host's window is not minimised
    int32_t open;          // 0 once the child window is gone: the page closes
    uint32_t hostRoot;     // the host's top-level window: the page's window goes just above it
    uint32_t serverWindow;  // the page's window, after OpenEditor
    int32_t pageCx, pageCy;  // the page's size, after OpenEditor
    uint32_t reserved[5];
};

struct Region {
    Header header;
    ControlCall control;
    ControlAnswer controlAnswer;
    BlockCall block;
    BlockAnswer blockAnswer;
    LineRing lines;
    uint8_t payload[kPayloadBytes];
    alignas(8) double values[kBlockValues];
    EditorPlace editor;
};

static_assert(sizeof(Header) == 32);
static_assert(sizeof(ControlCall) == 296);
static_assert(sizeof(ControlAnswer) == 32);
static_assert(sizeof(BlockCall) == 32);
static_assert(sizeof(BlockAnswer) == 16);
static_assert(sizeof(LineSlot) == 648);
static_assert(sizeof(LineRing) == 16 + 648 * kLineSlots);
static_assert(offsetof(ControlCall, classId) == 24 && offsetof(ControlCall, name) == 40);
static_assert(offsetof(BlockCall, sseControl) == 12 && offsetof(BlockAnswer, pluginFailed) == 8);
static_assert(offsetof(Region, control) == 32);
static_assert(offsetof(Region, controlAnswer) == 328);
static_assert(offsetof(Region, block) == 360);
static_assert(offsetof(Region, blockAnswer) == 392);
static_assert(offsetof(Region, lines) == 408);
static_assert(offsetof(Region, payload) == 408 + sizeof(LineRing));
static_assert(offsetof(Region, values) == 408 + sizeof(LineRing) + kPayloadBytes);
static_assert(offsetof(Region, values) % 8 == 0);
static_assert(sizeof(EditorPlace) == 64);
static_assert(offsetof(EditorPlace, hostRoot) == 28 && offsetof(EditorPlace, pageCx) == 36);
static_assert(offsetof(Region, editor) == offsetof(Region, values) + 8 * kBlockValues);
static_assert(sizeof(Region) == offsetof(Region, editor) + sizeof(EditorPlace));

// The names of one module's objects: base + ".region", ".control",
// ".control-done", ".block", ".block-done".
struct Names {
    wchar_t base[96];
    void Of(const char* object, wchar_t* out, int capacity) const;
};

// A fresh base for a module of this process.
Names NewNames();

// The channel's objects as one side holds them: the mapped region and the
// four events, made by the module and opened by the server.
class Channel {
public:
    Channel() = default;
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    bool Create(const Names& names);
    bool Open(const Names& names);

    // The view, unmapped when the channel ends.
    Region* region = nullptr;
    OwnedHandle mapping;
    OwnedHandle control;      // a control call is waiting
    OwnedHandle controlDone;  // it was answered
    OwnedHandle block;        // a block is waiting
    OwnedHandle blockDone;    // it was answered

private:
    bool Map();
};

// The server's end of the line ring: appends one line (cut to the slot).
void PutLine(LineRing& ring, const char* line);
// The module's end: hands each waiting line to write, oldest first.
template <class F>
void TakeLines(LineRing& ring, F&& write) {
    for (;;) {
        const uint32_t read = ring.read;
        const uint32_t written = *static_cast<volatile uint32_t*>(&ring.written);
        if (read == written) return;
        MemoryBarrier();
        LineSlot& slot = ring.slots[read % kLineSlots];
        slot.text[kLineBytes - 1] = 0;
        write(slot.text);
        MemoryBarrier();
        *static_cast<volatile uint32_t*>(&ring.read) = read + 1;
    }
}

}  // namespace isolation
