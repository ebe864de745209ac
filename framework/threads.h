// Worker threads and a message-dispatching wait, on the locks and events of
// platform/locks.h.
#pragma once

#include "platform/locks.h"
#include "platform/owned.h"
#include "platform/platform.h"

// A thread to which other threads send one command at a time and wait for
// the worker's answer. The deriving class supplies the worker body.
class WorkerThread {
public:
    WorkerThread();
    virtual ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The worker's body; its answer is the thread's exit code.
    virtual DWORD ThreadMain() = 0;

    bool StartThread();
    HRESULT SendCommand(DWORD command);
    // Worker side.
    DWORD WaitCommand();
    bool PeekCommand(DWORD* command);
    void ReplyCommand(DWORD value);
    // Waits for a thread that is ending by itself and closes its handle.
    void JoinThread();
    bool HasThread() const { return static_cast<bool>(threadHandle); }

protected:
    static DWORD WINAPI ThreadEntry(LPVOID parameter);

    SignalEvent requestEvent{true};
    SignalEvent replyEvent{false};
    DWORD requestParam = 0;
    DWORD replyValue = 0;
    OwnedHandle threadHandle;
    // Taken by whoever sends a command, inside the pin's filter lock (the
    // lock order is at RendererBase's locks, renderer.h).
    CriticalSection accessLock;
};

// Waits for handle while handling messages sent to this thread (and posted
// messages for window, when given). Answers the wait result.
DWORD WaitWithMessages(HANDLE handle, DWORD timeout, HWND window, UINT message);
