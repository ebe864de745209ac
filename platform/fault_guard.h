// A catch-all guard: runs a piece of code and turns any C++ exception or
// hardware fault (or other error-severity exception) raised inside it and not
// handled deeper into an outcome, instead of ending the process.
#pragma once

#include <utility>

namespace platform {

enum class GuardOutcome { Completed, Exception, Fault };

// What a caught C++ exception of this program's own runtime is reported as.
inline constexpr unsigned long kCppExceptionCode = 0x20474343;

// Calls body(context). A fault leaves the body at once without running the
// destructors of its locals, so the body holds no owner: whatever must be given
// back afterwards is held outside it (in owners or fields the body writes into;
// flags it sets are volatile) and given back by the caller. Guards nest; each
// thread has its own.
//
// When the guard lands, the thread is left as it was on entry: the x87 unit
// empty with its control word, the SSE control word, and this runtime's record
// of caught and unwinding C++ exceptions. With a code out, the exception code
// is stored there (kCppExceptionCode for a C++ exception, 0 on completion).
GuardOutcome RunGuarded(void (*body)(void*), void* context, unsigned long* code = nullptr);

template <class F>
GuardOutcome Guarded(F&& f, unsigned long* code = nullptr) {
    using Fn = std::remove_reference_t<F>;
    return RunGuarded([](void* c) { (*static_cast<Fn*>(c))(); }, &f, code);
}

}  // namespace platform
