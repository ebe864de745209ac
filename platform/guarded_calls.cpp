#include "platform/guarded_calls.h"

#include "platform/diagnostics.h"

void GuardedCalls::Landed(const char* call, unsigned long code) {
    InterlockedExchange(&failed, 1);
    diag::Line("fault").ClassId("id", classId).Text("call", call).Exception(code).Emit();
}
