#include "platform/guarded_calls.h"

#include "platform/diagnostics.h"

void GuardedCalls::Landed(const char* call, unsigned long code) {
    InterlockedExchange(&failed, 1);
    diag::Line(diag::event::kFault)
        .ClassId(diag::key::kId, classId)
        .Text(diag::key::kCall, call)
        .Exception(code)
        .Emit();
}
