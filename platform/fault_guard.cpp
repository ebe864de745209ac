#include "platform/fault_guard.h"

#include "platform/platform.h"

// The guard is a frame-based exception handler of its own, pushed on the
// thread's handler chain: handlers deeper in the call (the platform's own
// probes) see an exception first, and only what they leave reaches the guard.
// It then unwinds the deeper frames and jumps back to the guard's entry.

namespace platform {
namespace {

struct GuardFrame {
    EXCEPTION_REGISTRATION_RECORD record;  // first: the dispatcher hands its address back
    void* landing[5];                      // __builtin_setjmp buffer
};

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
    // Lets the frames between the fault and the guard clean up, and leaves the
    // guard's record at the head of the chain.
    RtlUnwind(&frame->record, nullptr, record, nullptr);
    __builtin_longjmp(frame->landing, 1);
}

}  // namespace

GuardOutcome RunGuarded(void (*body)(void*), void* context) {
    GuardFrame frame;
    frame.record.Next = ChainHead();
    frame.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&OnException);
    SetChainHead(&frame.record);
    volatile GuardOutcome outcome = GuardOutcome::Fault;
    if (__builtin_setjmp(frame.landing) == 0)
        outcome = CallCatching(body, context) ? GuardOutcome::Completed : GuardOutcome::Exception;
    SetChainHead(frame.record.Next);
    return outcome;
}

}  // namespace platform
