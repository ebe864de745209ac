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
// - opening and closing the editor: kEditorLimitMs, after which the plug-in
//   has failed.
// A server that ends on its own is a failed plug-in too (`fault ... answer=exit`
// with its exit code). After a failure the server is ended and the module
// passes the audio through, as after a fault in process.
//
// The editor: the page runs in the server, in a top-level window of the
// server's that follows the module's child window (moved, shown, hidden and
// closed with it). The child window stays in the host's process and says that
// the page is in a window of its own; nothing of another process is made its
// child, so no call of the host's waits for the server's windows. The module
// writes the child window's place into the region and posts a nudge to the
// page's window, which never blocks; while the user-interface thread waits for
// the server to open or close the page, it dispatches the host's messages.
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
    static constexpr DWORD kEditorLimitMs = 5000;
    // How often the child window's place is looked at, for moves of the host's windows.
    static constexpr UINT kFollowMs = 30;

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
    // Destruction: the page closes, the module ends in the server, then the server.
    void End();

    bool HasEditor(int pageIndex) const;
    // Opens the page over the module's child window (made by the module, sized
    // here to the page); false when there is none or the server failed.
    bool OpenEditor(int pageIndex, HWND window);
    void CloseEditor();
    // The module's child window's messages while a page follows it; true when
    // handled (result is then the answer).
    static bool EditorMessage(HWND window, UINT message, LRESULT& result);

    bool Failed() const { return failed != 0; }
    isolation::Road Road() const { return road; }
    DWORD ServerProcessId() const { return serverId; }

private:
    IsolatedPlugin(const CLSID& classId);

    bool Launch(HRESULT& error);
    // One control round trip: false when the server failed on it (then the
    // plug-in counts as failed).
    // With pump, the host's messages are dispatched meanwhile; a call made from
    // one of them while another waits is refused (false, nothing failed).
    bool Control(isolation::Request request, DWORD limitMs, const char* call, bool pump = false);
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
    // Writes the child window's place when it changed (or always) and nudges the page.
    void Follow(bool always);
    // The child window no longer leads the page: its timer and mark go.
    void LeaveWindow();

    CLSID classId;
    isolation::Channel channel;
    OwnedHandle process;
    DWORD serverId = 0;
    isolation::Road road = isolation::Road::Graph;
    volatile LONG failed = 0;
    CRITICAL_SECTION linesLock;
    bool inControl = false;

    // The editor, on the user-interface thread.
    ULONG pages = 0;
    bool editorOpen = false;
    HWND editorWindow = nullptr;  // the child window the page follows
    HWND pageWindow = nullptr;    // the server's
    isolation::EditorPlace placed = {};  // as last written
    bool placedFront = false;            // the host's window was in front then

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
