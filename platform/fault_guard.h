// A catch-all guard: runs a piece of code and turns any C++ exception or
// hardware fault (or other error-severity exception) raised inside it and not
// handled deeper into an outcome, instead of ending the process.
#pragma once

#include <utility>

namespace platform {

enum class GuardOutcome { Completed, Exception, Fault };

// Calls body(context). A fault leaves the body at once without running the
// destructors of its locals, so whatever must be given back afterwards has to
// be held outside the body (fields written through volatile members) and
// released by the caller. Guards nest; each thread has its own.
GuardOutcome RunGuarded(void (*body)(void*), void* context);

template <class F>
GuardOutcome Guarded(F&& f) {
    using Fn = std::remove_reference_t<F>;
    return RunGuarded([](void* c) { (*static_cast<Fn*>(c))(); }, &f);
}

}  // namespace platform
