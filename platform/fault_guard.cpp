#include "platform/fault_guard.h"

#include "platform/platform.h"

#include <cxxabi.h>

// The guard is a frame-based exception handler of its own, pushed on the
// thread's handler chain: handlers deeper in the call (the platform's own
// probes) see an exception first, and only what they leave reaches the guard.
// It then unwinds the deeper frames and jumps back to the guard's entry.

namespace platform {
namespace {

struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD record;  // first: the dispatcher hands its address back
    void* landing[5];                      // __builtin_setjmp buffer
    volatile DWORD code;                   // the exception that landed
};

// This runtime's per-thread record of C++ exceptions (libstdc++'s layout).
struct EhGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
};

// The runtime finds its record through its own thread-local storage, which
// costs more than the rest of a guard together; each thread's address is kept
// in a slot of ours after the first look (it stays for the thread's life).
struct EhSlot {
    DWORD index = TlsAlloc();
    ~EhSlot() {
        if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    }
} ehSlot;

EhGlobals* ThreadEhGlobals() {
    if (ehSlot.index == TLS_OUT_OF_INDEXES) return reinterpret_cast<EhGlobals*>(abi::__cxa_get_globals());
    void* known = TlsGetValue(ehSlot.index);
    if (!known) {
        known = abi::__cxa_get_globals();
        TlsSetValue(ehSlot.index, known);
    }
    return static_cast<EhGlobals*>(known);
}

const bool kHasSse = IsProcessorFeaturePresent(PF_XMMI_INSTRUCTIONS_AVAILABLE) != FALSE;

// The C runtime's way of setting the stack's guard page again after an
// overflow; looked up, so that a runtime without it does not stop the library
// from loading (the overflow is then caught once per thread).
void ResetStackGuard() {
    using ResetFn = int(__cdecl*)();
    static const ResetFn kReset = [] {
        HMODULE runtime = GetModuleHandleA("msvcrt.dll");
        return runtime ? reinterpret_cast<ResetFn>(reinterpret_cast<void*>(GetProcAddress(runtime, "_resetstkoflw")))
                       : nullptr;
    }();
    if (kReset) kReset();
}

// Head of the thread's handler chain, at fs:[0].
EXCEPTION_REGISTRATION_RECORD* ChainHead() {
    EXCEPTION_REGISTRATION_RECORD* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

__attribute__((noinline)) bool CallCatching(void (*body)(void*), void* context) {
    try {
        body(context);
        return true;
    } catch (...) {
        return false;
    }
}

EXCEPTION_DISPOSITION __cdecl OnException(EXCEPTION_RECORD* record, void* establisher, CONTEXT*, void*) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    // Warnings and information (breakpoints, debug output) are not failures.
    if ((record->ExceptionCode & 0xC0000000u) != 0xC0000000u) return ExceptionContinueSearch;
    auto* frame = static_cast<GuardFrame*>(establisher);
    frame->code = record->ExceptionCode;
    // Lets the frames between the fault and the guard clean up, and leaves the
    // guard's record at the head of the chain.
    RtlUnwind(&frame->record, nullptr, record, nullptr);
    __builtin_longjmp(frame->landing, 1);
}

}  // namespace

GuardOutcome RunGuarded(void (*body)(void*), void* context, unsigned long* code) {
    // What the cut-off code may leave changed on the thread, as it was on entry.
    unsigned short x87Control;
    asm volatile("fnstcw %0" : "=m"(x87Control));
    unsigned int sseControl = 0;
    if (kHasSse) asm volatile("stmxcsr %0" : "=m"(sseControl));
    EhGlobals* eh = ThreadEhGlobals();
    const EhGlobals ehOnEntry = *eh;

    GuardFrame frame;
    frame.code = 0;
    frame.record.Next = ChainHead();
    frame.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&OnException);
    SetChainHead(&frame.record);
    volatile GuardOutcome outcome = GuardOutcome::Fault;
    if (__builtin_setjmp(frame.landing) == 0) {
        outcome = CallCatching(body, context) ? GuardOutcome::Completed : GuardOutcome::Exception;
    } else {
        // Values the cut-off code left on the x87 stack would make later
        // arithmetic overflow it; the string direction is cleared too.
        asm volatile("fninit\n\tfldcw %0\n\tcld" : : "m"(x87Control));
        if (kHasSse) asm volatile("ldmxcsr %0" : : "m"(sseControl));
        // A fault inside a catch handler or during unwinding leaves an exception
        // recorded as caught or in flight; the objects themselves are left.
        *eh = ehOnEntry;
        // The stack's guard page was used up; it is set again below the frames in use.
        if (frame.code == EXCEPTION_STACK_OVERFLOW) ResetStackGuard();
    }
    SetChainHead(frame.record.Next);
    if (code) {
        *code = outcome == GuardOutcome::Completed   ? 0
                : outcome == GuardOutcome::Exception ? kCppExceptionCode
                                                     : frame.code;
    }
    return outcome;
}

}  // namespace platform
