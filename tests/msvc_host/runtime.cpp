// What the compiler expects of a C runtime, for a program that has none:
// the heap operators, the pure-call trap and the floating-point marker.
#include <windows.h>

extern "C" {

// Referenced by every object that uses floating point.
int _fltused = 0;

// Host-side deletes; objects of the adapter are freed inside its own
// destructor slots, never here.
long g_hostDeletes = 0;

int __cdecl _purecall() {
    static const char text[] = "msvc_host: pure virtual call\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, nullptr);
    ExitProcess(3);
}

}  // extern "C"

void* operator new(size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }
void* operator new[](size_t size) { return HeapAlloc(GetProcessHeap(), 0, size ? size : 1); }

void operator delete(void* p) noexcept {
    if (!p) return;
    ++g_hostDeletes;
    HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
