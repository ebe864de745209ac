/*
 * Replaces the program's global operator delete so that deleted blocks can be poisoned and
 * remembered instead of freed. The operators pass through GiveBack, which frees as usual unless a
 * Quarantine has set the shared active flag. Quarantines must not overlap, because each restarts
 * the shared count and clears the flag on leaving.
 */
#include "tests/support/freed_blocks.h"

#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

namespace freed {
namespace {

// Kept blocks; a fixed table, since delete must not allocate.
constexpr int kMaxKept = 1 << 16;
const void* volatile kept[kMaxKept];
volatile LONG keptCount = 0;
volatile LONG active = 0;

void GiveBack(void* p) {
    if (!p) return;
    if (active) {
        // The interlocked step gives each thread its own slot; once 65536 are taken, blocks are
        // freed normally while the count keeps rising.
        LONG slot = InterlockedIncrement(&keptCount) - 1;
        if (slot < kMaxKept) {
            std::memset(p, 0xDD, _msize(p));
            kept[slot] = p;
            return;
        }
    }
    std::free(p);
}

}  // namespace

Quarantine::Quarantine() {
    keptCount = 0;
    InterlockedExchange(&active, 1);
}

Quarantine::~Quarantine() { InterlockedExchange(&active, 0); }

// Compares addresses without reading p, which must be the very pointer delete received.
bool Quarantine::Freed(const void* p) const {
    const LONG n = keptCount < kMaxKept ? keptCount : kMaxKept;
    for (LONG i = 0; i < n; ++i)
        if (kept[i] == p) return true;
    return false;
}

}  // namespace freed

void operator delete(void* p) noexcept { freed::GiveBack(p); }
void operator delete[](void* p) noexcept { freed::GiveBack(p); }
void operator delete(void* p, std::size_t) noexcept { freed::GiveBack(p); }
void operator delete[](void* p, std::size_t) noexcept { freed::GiveBack(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { freed::GiveBack(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { freed::GiveBack(p); }
