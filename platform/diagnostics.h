// The adapter's diagnostic lines on the platform's debug output channel
// (OutputDebugStringA: a debugger, a debug-output viewer, or Wine with
// WINEDEBUG=+debugstr shows them). One line per event, never per block:
//
//   Quorvel Ostrane: <event> key=value key=value ...
//
// A value is a bare token, or double-quoted (with \" and \\ inside) when it is
// empty or holds a space, a quote, a backslash or '='. Results and exception
// codes are written as code=0x%08X answer=NAME. Building a line allocates
// nothing and never fails; a line too long for its buffer is cut: a quoted
// value is shortened and still closed, any other field that does not fit is
// left out whole.
#pragma once

#include "platform/platform.h"

#include <span>

namespace diag {

inline constexpr char kLinePrefix[] = "Quorvel Ostrane: ";

// The event words and the keys: every writer and every reader of the lines
// names them from here, and README.md's table (Diagnostics) says the same
// (a test holds the two together). A new event or key goes here, in kEvents
// and in the README's table.
namespace event {
inline constexpr char kModule[] = "module";
inline constexpr char kRefused[] = "refused";
inline constexpr char kGraph[] = "graph";
inline constexpr char kNoMemoryInput[] = "no-memory-input";
inline constexpr char kNotCreated[] = "not-created";
inline constexpr char kLeftOut[] = "left-out";
inline constexpr char kSettingsFailed[] = "settings-failed";
inline constexpr char kChannelsLeft[] = "channels-left";
inline constexpr char kUnboundDelivery[] = "unbound-delivery";
inline constexpr char kFault[] = "fault";
inline constexpr char kLate[] = "late";
inline constexpr char kAutoIsolated[] = "auto-isolated";
}  // namespace event

namespace key {
inline constexpr char kId[] = "id";
inline constexpr char kName[] = "name";
inline constexpr char kRoad[] = "road";
inline constexpr char kConnected[] = "connected";
inline constexpr char kIn[] = "in";
inline constexpr char kOut[] = "out";
inline constexpr char kSubtype[] = "subtype";
// A DMO's module and refusals: the format block's form, in place, the latency.
inline constexpr char kForm[] = "form";
inline constexpr char kInPlace[] = "inplace";
inline constexpr char kLatency[] = "latency";
// A DMO of the audio-effect category left out.
inline constexpr char kKind[] = "kind";
inline constexpr char kLink[] = "link";
inline constexpr char kStep[] = "step";
inline constexpr char kReason[] = "reason";
inline constexpr char kCall[] = "call";
inline constexpr char kIsolated[] = "isolated";
inline constexpr char kServer[] = "server";
inline constexpr char kBlock[] = "block";
inline constexpr char kFrames[] = "frames";
inline constexpr char kDeadlineMs[] = "deadline-ms";
inline constexpr char kChannels[] = "channels";
// Written by Result and Exception.
inline constexpr char kCode[] = "code";
inline constexpr char kAnswer[] = "answer";
}  // namespace key

// Each event with the keys its lines may have, in the order they are written.
struct EventKeys {
    const char* event;
    std::span<const char* const> keys;
};
inline constexpr const char* kModuleKeys[] = {key::kId,      key::kName,     key::kRoad,    key::kConnected,
                                              key::kIn,      key::kOut,      key::kSubtype, key::kForm,
                                              key::kInPlace, key::kLatency,  key::kIsolated, key::kServer};
inline constexpr const char* kRefusedKeys[] = {key::kId,   key::kLink, key::kIn,    key::kOut,
                                               key::kSubtype, key::kForm, key::kCode, key::kAnswer};
inline constexpr const char* kGraphKeys[] = {key::kId, key::kStep, key::kCode, key::kAnswer};
inline constexpr const char* kNoMemoryInputKeys[] = {key::kId};
inline constexpr const char* kNotCreatedKeys[] = {key::kId, key::kName, key::kStep, key::kCode, key::kAnswer};
inline constexpr const char* kLeftOutKeys[] = {key::kId,   key::kName,   key::kReason, key::kKind,
                                               key::kCode, key::kAnswer, key::kIn,     key::kOut};
inline constexpr const char* kSettingsFailedKeys[] = {key::kId, key::kCall, key::kCode, key::kAnswer};
inline constexpr const char* kChannelsLeftKeys[] = {key::kId, key::kChannels};
inline constexpr const char* kUnboundDeliveryKeys[] = {key::kId};
inline constexpr const char* kFaultKeys[] = {key::kId, key::kCall, key::kCode, key::kAnswer};
inline constexpr const char* kLateKeys[] = {key::kId, key::kCall, key::kBlock, key::kFrames, key::kDeadlineMs};
inline constexpr const char* kAutoIsolatedKeys[] = {key::kId, key::kName, key::kReason, key::kCall};
inline constexpr EventKeys kEvents[] = {
    {event::kModule, kModuleKeys},
    {event::kRefused, kRefusedKeys},
    {event::kGraph, kGraphKeys},
    {event::kNoMemoryInput, kNoMemoryInputKeys},
    {event::kNotCreated, kNotCreatedKeys},
    {event::kLeftOut, kLeftOutKeys},
    {event::kSettingsFailed, kSettingsFailedKeys},
    {event::kChannelsLeft, kChannelsLeftKeys},
    {event::kUnboundDelivery, kUnboundDeliveryKeys},
    {event::kFault, kFaultKeys},
    {event::kLate, kLateKeys},
    {event::kAutoIsolated, kAutoIsolatedKeys},
};

class Line {
public:
    explicit Line(const char* event);
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& Text(const char* key, const char* value);
    Line& Number(const char* key, long long value);
    Line& YesNo(const char* key, bool value);
    Line& ClassId(const char* key, const GUID& id);
    // code=0x... answer=NAME for a result of the component runtime.
    Line& Result(HRESULT result);
    // The same for an answer of a DirectX Media Object.
    Line& DmoResult(HRESULT result);
    // code=0x... answer=NAME for an exception code.
    Line& Exception(DWORD code);
    // Sends the line once; the object may be emitted only once.
    void Emit();

    const char* Chars() const { return text; }

private:
    void Put(char c);
    void Put(const char* s);
    void Key(const char* key);
    void Hex(unsigned long value);
    // Drops what was written since mark when it did not all fit.
    bool Undo(int mark);

    char text[640];
    // Characters of a line; the two places after them are its end and terminator.
    static constexpr int kRoom = static_cast<int>(sizeof text) - 2;
    int length = 0;
    bool full = false;  // a Put found no room
};

// Where every line goes instead of the debug output channel (the plug-in
// server hands its lines to the module this way); null for the channel. The
// sink gets the whole line with its line end and is called from any thread.
using LineSink = void (*)(const char* line);
void SetLineSink(LineSink sink);

// The published name of a result code, or "unknown".
const char* ResultName(HRESULT result);
// The published name of a DMO's answer: the DMO codes first (they share
// numbers with filter codes), then as ResultName.
const char* DmoResultName(HRESULT result);
// The published name of an exception code, or "unknown".
const char* ExceptionName(DWORD code);

}  // namespace diag
