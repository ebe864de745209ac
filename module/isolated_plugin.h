// The module's side of a plug-in that runs isolated: the plug-in server
// (QuorvelOstraneServer.exe next to the DLL), started for this module, runs
// the plug-in on the module's own roads in a process of its own; the audio,
// the settings and the server's diagnostic lines pass through the channel
// (isolation/channel.h). Hangs, heap damage and process exits of the plug-in
// then end the server, never the host.
//
// Time limits, each from the moment the call is handed over:
// - a block: its duration at 44100 Hz times kBlockDurations, at least
//   kBlockFloorMs. A block with no answer by then comes back as it came (a
//   `late` line, once per module); while the server is still on it, later
//   blocks come back as they came at once, and when it stays silent for
//   kSilenceLimitMs the plug-in has failed (`fault ... answer=timeout`);
// - the server's start and the plug-in's creation: kStartLimitMs;
// - each settings round trip: kCallLimitMs;
// - destruction, the server's own end included: kEndLimitMs, after which the
//   server is ended.
// A server that ends on its own is a failed plug-in too (`fault ... answer=exit`
// with its exit code). After a failure the server is ended and the module
// passes the audio through, as after a fault in process.
#pragma once

#include "isolation/channel.h"
#include "isolation/choice.h"
#include "platform/owned.h"
#include "vesk/host_interface.h"

#include <memory>

class IsolatedPlugin {
public:
    static constexpr DWORD kStartLimitMs = 10000;
    static constexpr DWORD kCallLimitMs = 5000;
    static constexpr DWORD kEndLimitMs = 5000;
    static constexpr DWORD kBlockFloorMs = 50;
    static constexpr int kBlockDurations = 4;
    static constexpr DWORD kSilenceLimitMs = 2000;

    // The deadline of a block of this many frames.
    static DWORD BlockDeadlineMs(int frames);

    enum class Outcome { Created, NotCreated, NoServer };
    // Starts the server and has it create the plug-in; null unless Created.
    // NoServer: the server could not be started or did not answer (its
    // answer, or 0, in startError).
    static std::unique_ptr<IsolatedPlugin> Start(const CLSID& classId, const char* name, bool dmo,
                                                 Outcome& outcome, HRESULT& startError);

    ~IsolatedPlugin();
    IsolatedPlugin(const IsolatedPlugin&) = delete;
    IsolatedPlugin& operator=(const IsolatedPlugin&) = delete;

    void ProcessAudio(AudioBlock* block);
    void LoadSettings(HostByteStream* host);
    void SaveSettings(HostByteStream* host);
    // Destruction: the module ends in the server, then the server.
    void End();

    bool Failed() const { return failed != 0; }
    isolation::Road Road() const { return road; }
    DWORD ServerProcessId() const { return serverId; }

private:
    IsolatedPlugin(const CLSID& classId);

    bool Launch(HRESULT& error);
    // One control round trip: false when the server failed on it (then the
    // plug-in counts as failed).
    bool Control(isolation::Request request, DWORD limitMs, const char* call);
    // Whether the block the server was late on is answered by now.
    bool LateOneAnswered();
    // The plug-in's call a block is on, for the lines.
    const char* BlockCall() const;
    void ProcessPiece(double* buffer, int channels, int frames);
    // The plug-in failed: said once (unless the server said it), the server ended.
    void Fail(const char* call, bool timeout);
    void ServerSaidFailed();
    // Writes the server's lines in this process.
    void ForwardLines();

    CLSID classId;
    isolation::Channel channel;
    OwnedHandle process;
    DWORD serverId = 0;
    isolation::Road road = isolation::Road::Graph;
    volatile LONG failed = 0;
    CRITICAL_SECTION linesLock;

    // The block slot, used by the audio thread only.
    uint32_t blockSequence = 0;
    uint32_t controlSequence = 0;
    bool lateOutstanding = false;
    DWORD lateSince = 0;
    bool lateSaid = false;
};

// Where a plug-in is to run, and why (isolation/choice.h): looked up when a
// module is made, which under auto also finds a host that ended with a module
// of it alive.
isolation::Decision DecideIsolation(const CLSID& classId);
