/*
 * Makes a landing lasting: the flag is exchanged atomically, so when several threads land
 * together, each writes its line but one runs the hook.
 */
#include "platform/guarded_calls.h"

#include "platform/diagnostics.h"

void GuardedCalls::Landed(const char* call, unsigned long code) {
    const bool first = InterlockedExchange(&failed, 1) == 0;
    diag::Line(diag::event::kFault)
        .ClassId(diag::key::kId, classId)
        .Text(diag::key::kCall, call)
        .Exception(code)
        .Emit();
    if (first && landingHook) landingHook(landingContext, call);
}
