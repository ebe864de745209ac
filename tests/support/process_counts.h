// What a process holds, counted from inside it the way churn tests count:
// committed private pages by walking the address space (the process counters
// do not move under Wine), and open handles by asking for each handle value
// (GetProcessHandleCount answers 0 under Wine). Header only: the MSVC-ABI host
// includes it too.
#pragma once

#include <windows.h>

namespace processcounts {

// Committed private pages of the whole address space.
inline unsigned CommittedPrivatePages() {
    unsigned pages = 0;
    const char* p = nullptr;
    MEMORY_BASIC_INFORMATION mbi;
    while (VirtualQuery(p, &mbi, sizeof mbi) == sizeof mbi) {
        if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) pages += static_cast<unsigned>(mbi.RegionSize / 4096);
        const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
        if (next <= p) break;
        p = next;
    }
    return pages;
}

// Open handles, by asking for each handle value in turn.
inline unsigned OpenHandles() {
    unsigned n = 0;
    DWORD flags = 0;
    for (unsigned h = 4; h < 0x10000; h += 4)
        if (GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(h)), &flags)) ++n;
    return n;
}

}  // namespace processcounts
