// Locks and events, beside the other owners (platform/owned.h). A lock and a
// scoped lock never move: a thread may be waiting on the one or holding it
// through the other. An event is an owner of a handle and moves.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

// A re-entrant critical section. Where several are held at once they are
// taken in the lock order stated at RendererBase's locks (framework/renderer.h).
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

// Holds a critical section for a scope, also when the scope is left by an
// exception.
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

// An owned kernel event, initially clear.
class SignalEvent {
public:
    explicit SignalEvent(bool manualReset)
        : handle(CreateEventA(nullptr, manualReset ? TRUE : FALSE, FALSE, nullptr)) {}
    SignalEvent(SignalEvent&&) noexcept = default;
    SignalEvent& operator=(SignalEvent&&) noexcept = default;

    void Set() { SetEvent(handle.Get()); }
    // ResetEvent: the event is clear again (the handle stays held).
    void Clear() { ResetEvent(handle.Get()); }
    // The wait's answer: WAIT_OBJECT_0, WAIT_TIMEOUT or a failure.
    DWORD Wait(DWORD timeout) { return WaitForSingleObject(handle.Get(), timeout); }
    // For the waits on several objects and the clock's advise.
    HANDLE Get() const { return handle.Get(); }

private:
    OwnedHandle handle;  // none when the event could not be made
};
