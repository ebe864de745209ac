// What the compiler expects of a C runtime, for a program that has none:
// the heap operators, the pure-call trap and the floating-point marker.
#include <windows.h>

// The names the compiler expects.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

// Referenced by every object that uses floating point.
int _fltused = 0;

// Host-side deletes; objects of the adapter are freed inside its own
// destructor slots, never here.
long hostDeleteCount = 0;

int __cdecl _purecall() {
    static const char kText[] = "msvc_host: pure virtual call\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kText, sizeof kText - 1, &written, nullptr);
    ExitProcess(3);
}

}  // extern "C"

void* operator new(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void* operator new[](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

void operator delete(void* p) noexcept {
    if (!p) return;
    ++hostDeleteCount;
    HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
// NOLINTEND(readability-identifier-naming)
