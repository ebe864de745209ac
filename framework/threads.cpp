/*
 * Runs a worker thread that takes one command at a time, and offers a wait that keeps the calling
 * thread handling messages. SendCommand stores a command, sets requestEvent and blocks until the
 * worker, having read it, calls ReplyCommand. accessLock is held throughout, so two senders cannot
 * mix up commands or answers.
 */
#include "framework/threads.h"

WorkerThread::WorkerThread() = default;

// This just waits, so the worker must already have been told to end.
WorkerThread::~WorkerThread() { JoinThread(); }

DWORD WINAPI WorkerThread::ThreadEntry(LPVOID parameter) {
    return static_cast<WorkerThread*>(parameter)->ThreadMain();
}

bool WorkerThread::StartThread() {
    ScopedLock hold(&accessLock);
    if (threadHandle) return false;
    threadHandle.Adopt(CreateThread(nullptr, 0, ThreadEntry, this, 0, nullptr));
    return static_cast<bool>(threadHandle);
}

HRESULT WorkerThread::SendCommand(DWORD command) {
    ScopedLock hold(&accessLock);
    if (!threadHandle) return E_FAIL;
    requestParam = command;
    requestEvent.Set();
    replyEvent.Wait(INFINITE);
    return static_cast<HRESULT>(replyValue);
}

DWORD WorkerThread::WaitCommand() {
    requestEvent.Wait(INFINITE);
    return requestParam;
}

bool WorkerThread::PeekCommand(DWORD* command) {
    if (requestEvent.Wait(0) != WAIT_OBJECT_0) return false;
    if (command) *command = requestParam;
    return true;
}

void WorkerThread::ReplyCommand(DWORD value) {
    replyValue = value;
    // Cleared before the reply is set: the freed sender may post its next command at once, and a
    // later clear would wipe it out.
    requestEvent.Clear();
    replyEvent.Set();
}

void WorkerThread::JoinThread() {
    // Taken in one step: the destructor and a deactivation may both join.
    OwnedHandle thread(threadHandle.Detach());
    if (!thread) return;
    WaitForSingleObject(thread.Get(), INFINITE);
}

DWORD WaitWithMessages(HANDLE handle, DWORD timeout, HWND window, UINT message) {
    DWORD remaining = timeout;
    DWORD start = 0;
    bool boosted = false;
    int savedPriority = THREAD_PRIORITY_NORMAL;
    const bool timed = timeout != INFINITE && timeout != 0;
    if (timed) start = GetTickCount();
    const DWORD wakeMask = QS_SENDMESSAGE | (window ? QS_POSTMESSAGE : 0);

    DWORD r;
    for (;;) {
        // A timeout of 25 with no messages waits in slices of about 10, 10 and 5 ms; the wait has
        // timed out when the slice equals what remains.
        DWORD slice = remaining > 10 ? 10 : remaining;  // INFINITE counts as more than 10
        r = MsgWaitForMultipleObjects(1, &handle, FALSE, slice, wakeMask);
        if (!(r == WAIT_OBJECT_0 + 1 || (r == WAIT_TIMEOUT && slice != remaining))) break;
        if (window) {
            MSG msg;
            while (PeekMessageA(&msg, window, message, message, PM_REMOVE)) DispatchMessageA(&msg);
        }
        // Delivers sent messages and clears the queue's new-message state.
        MSG peeked;
        PeekMessageA(&peeked, nullptr, 0, 0, PM_NOREMOVE);
        if (timed) {
            DWORD now = GetTickCount();
            // Unsigned subtraction stays right when the tick count wraps to 0.
            DWORD elapsed = now - start;
            // With 10 left and 16 elapsed this gives 0, so one last poll follows.
            remaining = elapsed > remaining ? 0 : remaining - elapsed;
            start = now;
        }
        if (!boosted) {
            HANDLE self = GetCurrentThread();
            savedPriority = GetThreadPriority(self);
            // Normal and above normal only; lower priorities are left alone.
            if (static_cast<unsigned>(savedPriority) < 2) SetThreadPriority(self, THREAD_PRIORITY_HIGHEST);
            boosted = true;
        }
    }
    if (boosted) {
        SetThreadPriority(GetCurrentThread(), savedPriority);
        if (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE)
            PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
    }
    return r;
}
