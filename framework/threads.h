// Locks, events, worker threads and a message-dispatching wait.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

// A re-entrant critical section. Where several are held at once they are
// taken in the lock order stated at RendererBase's locks (renderer.h).
class CriticalSection {
public:
    CriticalSection() { InitializeCriticalSection(&section); }
    ~CriticalSection() { DeleteCriticalSection(&section); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void Enter() { EnterCriticalSection(&section); }
    void Leave() { LeaveCriticalSection(&section); }

private:
    CRITICAL_SECTION section;
};

// Holds a critical section for a scope.
class ScopedLock {
public:
    explicit ScopedLock(CriticalSection* lock) : held(lock) {
        if (held) held->Enter();
    }
    ~ScopedLock() {
        if (held) held->Leave();
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    CriticalSection* held;
};

// Holds two critical sections for a scope: first, then second, which is the
// lock order; they are left in reverse.
class ScopedLockPair {
public:
    ScopedLockPair(CriticalSection* first, CriticalSection* second) : outer(first), inner(second) {}

private:
    ScopedLock outer;
    ScopedLock inner;
};

// An owned kernel event.
class SignalEvent {
public:
    explicit SignalEvent(bool manualReset);
    SignalEvent(const SignalEvent&) = delete;
    SignalEvent& operator=(const SignalEvent&) = delete;

    void Set() { SetEvent(handle.Get()); }
    void Reset() { ResetEvent(handle.Get()); }
    // The wait's answer: WAIT_OBJECT_0, WAIT_TIMEOUT or a failure.
    DWORD Wait(DWORD timeout) { return WaitForSingleObject(handle.Get(), timeout); }
    // For the waits on several objects and the clock's advise.
    HANDLE Handle() const { return handle.Get(); }

private:
    OwnedHandle handle;  // none when the event could not be made
};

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
