// The calls a module makes into its plug-in (and into the graph that carries
// it), each under the fault guard. After a guard lands the plug-in counts as
// failed: the landing may have cut off code in the middle, a lock held or a
// connection half made, so nothing is called through this object again.
//
// A guarded body holds no owner: a landing skips destructors. Bodies are kept
// to the bare calls, with whatever they touch held outside.
#pragma once

#include "platform/fault_guard.h"
#include "platform/platform.h"

#include <utility>

class GuardedCalls {
public:
    GuardedCalls() = default;
    GuardedCalls(const GuardedCalls&) = delete;
    GuardedCalls& operator=(const GuardedCalls&) = delete;

    // The plug-in's class, named in the diagnostics.
    void Identify(const CLSID& id) { classId = id; }
    bool Failed() const { return failed != 0; }
    // Called once, after the `fault` line, on the thread the guard landed on.
    using LandingHook = void (*)(void* context, const char* call);
    void OnLanding(LandingHook hook, void* context) {
        landingHook = hook;
        landingContext = context;
    }

    // Runs body under the guard unless the plug-in has failed; true when it ran
    // to its end. `call` names the call for the diagnostics.
    template <class F>
    bool Call(const char* call, F&& body) {
        const char* const volatile named = call;
        return CallSequence(named, body);
    }
    // The same for a body that makes several calls in a row and moves `step`
    // on to the one it is about to make.
    template <class F>
    bool CallSequence(const char* const volatile& step, F&& body) {
        if (failed) return false;
#ifdef OSTRANE_UNGUARDED_FOR_BENCH
        // The benchmark's second copy of the adapter: the same road without
        // the guard, to time what the guard costs.
        body();
        return true;
#endif
        unsigned long code = 0;
        if (platform::Guarded(body, &code) == platform::GuardOutcome::Completed) return true;
        Landed(step, code);
        return false;
    }

private:
    void Landed(const char* call, unsigned long code);

    CLSID classId = GUID_NULL;
    volatile LONG failed = 0;
    LandingHook landingHook = nullptr;
    void* landingContext = nullptr;
};

// One reference that a module holds on its plug-in, its page or its graph
// (the plug-in's pins, the own filters that meet them, the graph manager). It
// is given back under the guard of the module's calls, and after a fault it
// is never given back: Reset then keeps it uncalled (the owner still names it,
// as the module's editor needs), and Abandon or the owner's end lets it go.
// The verbs are the owners' (platform/owned.h).
template <class T>
class GuardedRef {
public:
    explicit GuardedRef(GuardedCalls& calls) : calls(&calls) {}
    GuardedRef(GuardedRef&& o) noexcept : calls(o.calls), pointer(o.Detach()) {}
    // What this one held is given back first, or let go after a fault.
    GuardedRef& operator=(GuardedRef&& o) noexcept {
        if (this != &o) {
            Reset();
            calls = o.calls;
            pointer = o.Detach();
        }
        return *this;
    }
    ~GuardedRef() { Reset(); }

    // Gives the reference back; false when that was cut off or not made (a
    // fault), and then the reference is kept.
    bool Reset() {
        T* const held = pointer;
        if (!held) return true;
        if (!calls->Call("Release", [held] { held->Release(); })) return false;
        pointer = nullptr;
        return true;
    }
    // Gives back what is held and takes over a reference the caller holds.
    void Adopt(T* p) {
        Reset();
        pointer = p;
    }
    // Lets the reference go without a call and hands it to the caller.
    T* Detach() { return std::exchange(pointer, nullptr); }
    // Lets the reference go without a call: what a fault left is not touched.
    void Abandon() { pointer = nullptr; }
    // Out-parameter form, taken outside a guarded body: drops what is held first.
    T** Out() {
        Reset();
        return &pointer;
    }
    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    GuardedCalls* calls;
    T* pointer = nullptr;
};
