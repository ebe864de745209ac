// The catch-all guard: faults, C++ exceptions, nesting, threads, and that
// handlers deeper in the call still see their own exceptions first.
#include "platform/fault_guard.h"
#include "platform/platform.h"
#include "tests/support/faults.h"
#include "tests/support/float_unit.h"
#include "tests/support/stack_overflow.h"
#include <gtest/gtest.h>
#include <exception>
#include <stdexcept>

using platform::GuardOutcome;
using platform::Guarded;

namespace {

using faults::DivideByZero;
using faults::FaultWithTheFloatUnitChanged;
using faults::IllegalInstruction;
using faults::WriteThroughNull;

// On 32-bit Windows fs:0 holds the head of the running thread's list of structured exception
// handler records. Two readings that match show that no record was left linked and none was cut
// off.
void* HandlerChain() {
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

TEST(FaultGuard, ReportsHowTheBodyEnded) {
    // Being volatile, each increment is really stored in its place, so what ran before a fault can
    // still be counted after the guard has landed.
    volatile int ran = 0;
    EXPECT_EQ(Guarded([&] { ran = ran + 1; }), GuardOutcome::Completed);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; throw std::runtime_error("x"); }), GuardOutcome::Exception);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; throw 42; }), GuardOutcome::Exception);
    // The increment after the write must not run. A guard that resumed the body would push the
    // count at the end past 6.
    EXPECT_EQ(Guarded([&] { ran = ran + 1; WriteThroughNull(); ran = ran + 1; }), GuardOutcome::Fault);
    EXPECT_EQ(Guarded([&] { ran = ran + 1; ran = ran + DivideByZero(); }), GuardOutcome::Fault);
    // This is the code of a Microsoft C++ throw, raised by hand. It is no throw of this program's
    // own C++ runtime, so it counts as Fault, unlike the two real throws above.
    EXPECT_EQ(Guarded([&] { ran = ran + 1; RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); ran = ran + 1; }),
              GuardOutcome::Fault);
    // Six bodies add one each before they end. The additions behind the null write, the division
    // and the raise never get stored.
    EXPECT_EQ(ran, 6);
}

TEST(FaultGuard, LeavesTheHandlerChainAsItFoundIt) {
    // The head is read once and compared after three ways out of the guard: a fault, a throw and a
    // plain return. Each leaves by its own route, so each has to unlink the record for itself.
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
    // Starts as the answer that is not expected, so an inner guard whose result never got stored
    // fails the test.
    GuardOutcome inner = GuardOutcome::Completed;
    GuardOutcome outer = Guarded([&] {
        inner = Guarded([] { WriteThroughNull(); });
        ++after;
        // The inner guard has already returned, so this fault belongs to the outer one. It gets
        // there only if the inner landing put the outer record back at the head of the chain.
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
        // Address 16 lies in the unmapped first page, so the probe faults. The handler inside
        // IsBadReadPtr was linked after the guard's and is therefore asked first. Had the guard
        // taken the fault, after would still be 0.
        bad = IsBadReadPtr(reinterpret_cast<void*>(16), 4);
        ++after;
    });
    EXPECT_EQ(outcome, GuardOutcome::Completed);
    EXPECT_TRUE(bad);
    EXPECT_EQ(after, 1);
}

TEST(FaultGuard, GuardsOnAnotherThread) {
    // Carries the answers back from the thread. The defaults are the opposite of what is expected
    // below, so a thread that never got to write them fails the test.
    struct Result {
        GuardOutcome outcome = GuardOutcome::Completed;
        int after = 0;
        bool exceptionLeft = true;
    } result;
    // The main thread has used the guard already: each thread restores its own record.
    Guarded([] {});
    struct Body {
        // CreateThread takes a plain function pointer, which a static member of a local class can
        // supply. The result travels through the untyped parameter.
        static DWORD WINAPI Main(void* p) {
            auto* r = static_cast<Result*>(p);
            r->outcome = Guarded([] { WriteThroughNull(); });
            r->after = 1;
            Guarded([] {
                try {
                    throw 1;
                } catch (...) {
                    // The fault leaves the catch handler without reaching its end, where the C++
                    // runtime would have dropped the caught exception.
                    WriteThroughNull();
                }
            });
            // The record of caught and flying exceptions belongs to the thread, so it has to be
            // read here and not by the test after the wait.
            r->exceptionLeft = std::current_exception() != nullptr || std::uncaught_exceptions() != 0;
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Body::Main, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread writes into a local of this test, so the test must not read it or return before
    // the thread has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_EQ(result.outcome, GuardOutcome::Fault);
    EXPECT_EQ(result.after, 1);
    EXPECT_FALSE(result.exceptionLeft);
}

// The kinds of failure the guard takes, each with the code it reports.
__attribute__((noinline)) void PrivilegedInstruction() { asm volatile("hlt"); }
using stackoverflow::Recurse;

TEST(FaultGuard, ReportsTheCodeOfWhatLanded) {
    struct Case {
        const char* what;
        void (*body)();
        GuardOutcome outcome;
        // What the guard writes through its second argument: 0 for a body that completed, the
        // system's code for a fault, and kCppExceptionCode for a throw of this program's own.
        unsigned long code;
    } cases[] = {
        {"completed", [] {}, GuardOutcome::Completed, 0},
        {"null write", [] { WriteThroughNull(); }, GuardOutcome::Fault, EXCEPTION_ACCESS_VIOLATION},
        {"division by zero", [] { DivideByZero(); }, GuardOutcome::Fault, EXCEPTION_INT_DIVIDE_BY_ZERO},
        {"illegal instruction", [] { IllegalInstruction(); }, GuardOutcome::Fault, EXCEPTION_ILLEGAL_INSTRUCTION},
        {"privileged instruction", [] { PrivilegedInstruction(); }, GuardOutcome::Fault, EXCEPTION_PRIV_INSTRUCTION},
        {"in-page error", [] { RaiseException(EXCEPTION_IN_PAGE_ERROR, 0, 0, nullptr); }, GuardOutcome::Fault,
         EXCEPTION_IN_PAGE_ERROR},
        {"foreign C++ throw", [] { RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 0, nullptr); },
         GuardOutcome::Fault, 0xE06D7363},
        {"own C++ throw", [] { throw std::runtime_error("x"); }, GuardOutcome::Exception, platform::kCppExceptionCode},
        // Twice: the first landing must leave the stack able to overflow again.
        {"stack overflow", [] { Recurse(0); }, GuardOutcome::Fault, EXCEPTION_STACK_OVERFLOW},
        {"stack overflow again", [] { Recurse(0); }, GuardOutcome::Fault, EXCEPTION_STACK_OVERFLOW},
    };
    for (const Case& c : cases) {
        // No case expects this value, so a guard that leaves the code unwritten is noticed even
        // where 0 is the right answer.
        unsigned long code = 0xDEADBEEF;
        EXPECT_EQ(Guarded([&] { c.body(); }, &code), c.outcome) << c.what;
        EXPECT_EQ(code, c.code) << c.what << std::hex << " code 0x" << code;
    }
}

// A handler outside the guard that resumes what it is given, to see what the
// guard passes on.
struct Resumer {
    // Must stay the first member. The system passes Handle the address of the record, and Handle
    // casts that address straight back to the Resumer.
    EXCEPTION_REGISTRATION_RECORD record;
    DWORD seen = 0;
    static EXCEPTION_DISPOSITION __cdecl Handle(EXCEPTION_RECORD* r, void* self, CONTEXT* context, void*) {
        // Handlers are called a second time while the stack unwinds. There is nothing to resume
        // then, and seen must keep the code from the first call.
        if (r->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
        static_cast<Resumer*>(self)->seen = r->ExceptionCode;
        // A breakpoint is reported at its instruction: resume after it.
        if (r->ExceptionCode == EXCEPTION_BREAKPOINT) context->Eip += 1;
        // Execution restarts from the context. After RaiseException that means the call returns,
        // so the guarded body runs to its end and the outcome is Completed.
        return ExceptionContinueExecution;
    }
};

__attribute__((noinline)) void RaiseUnderResumer(DWORD code, Resumer& resumer, GuardOutcome& outcome) {
    resumer.record.Handler = reinterpret_cast<PEXCEPTION_ROUTINE>(&Resumer::Handle);
    // Next has to be filled in before the record becomes the head, or an exception in between
    // would walk into an unset pointer. Linked before Guarded runs, the record is asked after the
    // guard's own.
    resumer.record.Next = static_cast<EXCEPTION_REGISTRATION_RECORD*>(HandlerChain());
    asm volatile("movl %0, %%fs:0" : : "r"(&resumer.record) : "memory");
    outcome = Guarded([&] {
        // A real int3 is needed for the breakpoint, because Handle moves Eip on by one byte for
        // that code. The same step would spoil the return from RaiseException.
        if (code == EXCEPTION_BREAKPOINT)
            asm volatile("int3");
        else
            RaiseException(code, 0, 0, nullptr);
    });
    // Takes the record out again before the caller's Resumer goes out of scope. Otherwise the
    // chain would lead into a dead stack frame.
    asm volatile("movl %0, %%fs:0" : : "r"(resumer.record.Next) : "memory");
}

TEST(FaultGuard, PassesWarningsAndInformationOn) {
    // The top two bits of a code give its severity: 0x4000AAAA has 1 (information) and 0x8000BBBB
    // has 2 (warning), while an access violation, 0xC0000005, has 3 (error).
    for (DWORD code : {DWORD{EXCEPTION_BREAKPOINT}, DWORD{0x40010006} /* debug output */, DWORD{0x4000AAAA},
                       DWORD{0x8000BBBB}}) {
        Resumer resumer;
        GuardOutcome outcome = GuardOutcome::Fault;
        RaiseUnderResumer(code, resumer, outcome);
        EXPECT_EQ(resumer.seen, code) << std::hex << code;
        EXPECT_EQ(outcome, GuardOutcome::Completed) << std::hex << code;
    }
}

using floatunit::SseControl;
using floatunit::X87Control;
using floatunit::X87TwoThreeSum;

TEST(FaultGuard, LandingEmptiesTheFloatUnitAndRestoresBothControlWords) {
    const unsigned short x87 = X87Control();
    const unsigned int sse = SseControl();
    // Repeated so that values left behind by single landings would add up. The x87 stack has eight
    // registers.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(Guarded([] { FaultWithTheFloatUnitChanged(); }), GuardOutcome::Fault);
        EXPECT_EQ(X87Control(), x87);
        EXPECT_EQ(SseControl(), sse);
    }
    // Eight values left over would overflow the stack: the sum would be NaN.
    EXPECT_NEAR(X87TwoThreeSum(), 6.0 + 2.0 / 3.0, 1e-12);
}

struct FaultsWhenUnwound {
    ~FaultsWhenUnwound() {
        // Above zero only while an exception is unwinding the stack, so an ordinary end of the
        // object does nothing.
        if (std::uncaught_exceptions() > 0) WriteThroughNull();
    }
};

TEST(FaultGuard, LandingForgetsExceptionsCaughtOrInFlightInsideTheBody) {
    // Inside a catch handler: the exception counts as caught.
    EXPECT_EQ(Guarded([] {
                  try {
                      throw std::runtime_error("caught");
                  } catch (...) {
                      WriteThroughNull();
                  }
              }),
              GuardOutcome::Fault);
    EXPECT_FALSE(std::current_exception());
    EXPECT_EQ(std::uncaught_exceptions(), 0);

    // During unwinding: the exception counts as in flight.
    EXPECT_EQ(Guarded([] {
                  // Has to be constructed before the throw, so that unwinding destroys it and its
                  // destructor faults with the exception still in flight.
                  FaultsWhenUnwound unwound;
                  throw std::runtime_error("in flight");
              }),
              GuardOutcome::Fault);
    EXPECT_FALSE(std::current_exception());
    EXPECT_EQ(std::uncaught_exceptions(), 0);

    // A guard entered inside a catch handler gives back that handler's state.
    try {
        throw std::runtime_error("outer");
    } catch (...) {
        // Here the right state to return to is not an empty one. After the landing the handler
        // must again see "outer", neither the inner 1 nor nothing.
        EXPECT_EQ(Guarded([] {
                      try {
                          throw 1;
                      } catch (...) {
                          WriteThroughNull();
                      }
                  }),
                  GuardOutcome::Fault);
        std::exception_ptr current = std::current_exception();
        ASSERT_TRUE(current);
        // An exception_ptr cannot be looked into, so it is thrown again to read its type and text.
        try {
            std::rethrow_exception(current);
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "outer");
        }
    }
    // The outer handler has ended in the normal way. An exception still current here would mean
    // the landing had left the count of handlers too high.
    EXPECT_FALSE(std::current_exception());
}

}  // namespace
