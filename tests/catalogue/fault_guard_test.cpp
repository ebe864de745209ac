// The catch-all guard: faults, C++ exceptions, nesting, threads, and that
// handlers deeper in the call still see their own exceptions first.
#include "platform/fault_guard.h"
#include "platform/platform.h"
#include <gtest/gtest.h>
#include <stdexcept>

using platform::GuardOutcome;
using platform::Guarded;

namespace {

// The pointer itself is volatile, so the compiler must load it at run time and cannot reason from
// its being null.
int* volatile nowhere = nullptr;

__attribute__((noinline)) void WriteThroughNull() { *nowhere = 1; }

// The volatile divisor keeps the division from being worked out at compile time, so the processor
// raises the fault.
__attribute__((noinline)) int DivideByZero() {
    volatile int zero = 0;
    return 10 / zero;
}

// On 32-bit Windows fs:0 holds the head of the thread's list of exception handler registrations.
void* HandlerChain() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

// Each of the six bodies adds one to ran before it ends, and nothing after a throw or fault may
// run, hence 6. In the division case the second assignment never stores, because its right side
// faults first.
TEST(FaultGuard, ReportsHowTheBodyEnded) {
    volatile int ran = 0;
    EXPECT_EQ(Guarded([&] { ran = ran + 1; }), GuardOutcome::Completed);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; throw std::runtime_error("x"); }), GuardOutcome::Exception);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; throw 42; }), GuardOutcome::Exception);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; WriteThroughNull(); ran = ran + 1; }), GuardOutcome::Fault);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; ran = ran + DivideByZero(); }), GuardOutcome::Fault);
    // An exception raised directly through the platform counts as a fault, unlike the two C++
    // throws above.
    EXPECT_EQ(Guarded([&] { ran = ran + 1; RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); ran = ran + 1; }),
              GuardOutcome::Fault);
    EXPECT_EQ(ran, 6);
}

// A registration left behind would point into a stack frame that has already ended, so the head
// must match after a fault, a throw and a normal return alike.
TEST(FaultGuard, LeavesTheHandlerChainAsItFoundIt) {
    void* before = HandlerChain();
    Guarded([] { WriteThroughNull(); });
    EXPECT_EQ(HandlerChain(), before);
    Guarded([] { throw 1; });
    EXPECT_EQ(HandlerChain(), before);
    Guarded([] {});
    EXPECT_EQ(HandlerChain(), before);
    // Still works after many faults, so nothing is left over from earlier ones.
    int faults = 0;
    for (int i = 0; i < 200; ++i) faults += Guarded([] { WriteThroughNull(); }) == GuardOutcome::Fault;
    EXPECT_EQ(faults, 200);
}

TEST(FaultGuard, InnerGuardTakesItsOwnFaultAndTheOuterGoesOn) {
    int after = 0;
    GuardOutcome inner = GuardOutcome::Completed;
    // The inner guard absorbs the first fault and the body carries on to count 1; the second fault
    // ends the outer body before the next increment.
    GuardOutcome outer = Guarded([&] {
        inner = Guarded([] { WriteThroughNull(); });
        ++after;
        WriteThroughNull();
        ++after;
    });
    EXPECT_EQ(inner, GuardOutcome::Fault);
    EXPECT_EQ(outer, GuardOutcome::Fault);
    EXPECT_EQ(after, 1);
}

TEST(FaultGuard, DeeperHandlersOfThePlatformSeeTheirFaultsFirst) {
    // IsBadReadPtr catches its own access fault; the guard must not take it.
    BOOL bad = FALSE;
    int after = 0;
    GuardOutcome outcome = Guarded([&] {
        // Address 16 lies in the unmapped lowest page, so the read faults inside IsBadReadPtr. If
        // the guard took that fault first, the outcome would be Fault and after would stay 0.
        bad = IsBadReadPtr(reinterpret_cast<void*>(16), 4);
        ++after;
    });
    EXPECT_EQ(outcome, GuardOutcome::Completed);
    EXPECT_TRUE(bad);
    EXPECT_EQ(after, 1);
}

// Handler registrations belong to a thread, so the guard has to work on one that has never used it
// before.
TEST(FaultGuard, GuardsOnAnotherThread) {
    struct Result { GuardOutcome outcome = GuardOutcome::Completed; int after = 0; } result;
    struct Body {
        static DWORD WINAPI Main(void* p) {
            auto* r = static_cast<Result*>(p);
            r->outcome = Guarded([] { WriteThroughNull(); });
            r->after = 1;
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Body::Main, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The wait must come before the checks, since the thread writes into result on this function's
    // stack.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(result.outcome, GuardOutcome::Fault);
    EXPECT_EQ(result.after, 1);
}

}  // namespace
