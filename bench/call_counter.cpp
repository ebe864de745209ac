/*
 * Counts the calls a loaded module makes to a fixed set of Windows and C runtime functions by
 * pointing its import table slots at wrappers. Each wrapper builds a Counted object, which raises
 * the count on entry and may add the elapsed time on exit, and forwards to the real function saved
 * during hooking. Hook the module first, then reset, switch counting on, run the work, switch it
 * off and read the totals. Counts, tick sums and switches are globals, so all hooked modules and
 * threads share them.
 */
#include "bench/call_counter.h"

#include <cstdlib>
#include <cstring>

namespace bench {
namespace {

volatile LONG counting = 0;
// Has an effect only while counting is on as well.
volatile LONG timing = 0;
// Ticks are summed over all threads, so two threads waiting at the same time both add their wait
// and the sum can exceed the elapsed time.
volatile LONG64 kernelTicks = 0;
volatile LONG64 registryTicks = 0;
// Stays zero until HookModuleImports runs; the microsecond functions test for that before
// dividing.
LARGE_INTEGER frequency;

// One row per wrapped function. The real member holds the address of the pointer the wrapper calls
// through, so storing an address there during hooking is what connects the wrapper to its target.
struct Entry {
    const char* name;
    CallKind kind;
    void* hook;
    void** real;
    volatile LONG count;
};

// Counts one call; for kernel object calls also the time inside it.
class Counted {
public:
    // The switches are read only on entry. A call already under way when counting starts is not
    // counted, and one that began timed still adds its time after timing is switched off.
    Counted(Entry& e) : entry(e) {
        if (counting) {
            InterlockedIncrement(&entry.count);
            // Lock and allocation calls are counted but not timed, which spares these frequent
            // calls two counter reads.
            if (timing && (entry.kind == CallKind::KernelObject || entry.kind == CallKind::Registry)) {
                timed = true;
                // Read last, so the increment above stays outside the measured span.
                QueryPerformanceCounter(&start);
            }
        }
    }
    // Runs after the real function has returned, because the object lives until the wrapper ends.
    ~Counted() {
        if (timed) {
            LARGE_INTEGER end;
            QueryPerformanceCounter(&end);
            // With a frequency of 10,000,000, a wait from tick 5,000 to tick 25,000 adds 20,000,
            // later reported as 2,000 microseconds.
            InterlockedExchangeAdd64(entry.kind == CallKind::Registry ? &registryTicks : &kernelTicks,
                                     end.QuadPart - start.QuadPart);
        }
    }

private:
    Entry& entry;
    bool timed = false;
    LARGE_INTEGER start{};
};

// Declared ahead because the wrappers index the table while the table needs the wrappers'
// addresses.
extern Entry entries[];

// One wrapper per function: same convention and arguments, forwarded unchanged.
#define COUNTED(index, conv, ret, fn, params, args)                        \
    ret(conv* real_##fn) params = nullptr;                                 \
    ret conv hook_##fn params {                                            \
        Counted counted(entries[index]);                                   \
        return real_##fn args;                                             \
    }

// Each index must equal the function's position in entries, or its calls are booked under another
// name. The real pointer is null until hooking fills it, so a wrapper may be reached only through
// a patched slot.
COUNTED(0, WINAPI, BOOL, SetEvent, (HANDLE h), (h))
COUNTED(1, WINAPI, BOOL, ResetEvent, (HANDLE h), (h))
COUNTED(2, WINAPI, BOOL, PulseEvent, (HANDLE h), (h))
COUNTED(3, WINAPI, DWORD, WaitForSingleObject, (HANDLE h, DWORD t), (h, t))
COUNTED(4, WINAPI, DWORD, WaitForSingleObjectEx, (HANDLE h, DWORD t, BOOL a), (h, t, a))
COUNTED(5, WINAPI, DWORD, WaitForMultipleObjects, (DWORD n, const HANDLE* h, BOOL all, DWORD t), (n, h, all, t))
COUNTED(6, WINAPI, DWORD, WaitForMultipleObjectsEx, (DWORD n, const HANDLE* h, BOOL all, DWORD t, BOOL a),
        (n, h, all, t, a))
COUNTED(7, WINAPI, DWORD, MsgWaitForMultipleObjects, (DWORD n, const HANDLE* h, BOOL all, DWORD t, DWORD m),
        (n, h, all, t, m))
COUNTED(8, WINAPI, DWORD, MsgWaitForMultipleObjectsEx, (DWORD n, const HANDLE* h, DWORD t, DWORD m, DWORD f),
        (n, h, t, m, f))
COUNTED(9, WINAPI, HANDLE, CreateEventA, (LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, LPCSTR n), (s, m, i, n))
COUNTED(10, WINAPI, HANDLE, CreateEventW, (LPSECURITY_ATTRIBUTES s, BOOL m, BOOL i, LPCWSTR n), (s, m, i, n))
COUNTED(11, WINAPI, BOOL, CloseHandle, (HANDLE h), (h))
COUNTED(12, WINAPI, BOOL, DuplicateHandle, (HANDLE a, HANDLE b, HANDLE c, LPHANDLE d, DWORD e, BOOL f, DWORD g),
        (a, b, c, d, e, f, g))
COUNTED(13, WINAPI, HANDLE, CreateThread,
        (LPSECURITY_ATTRIBUTES s, SIZE_T z, LPTHREAD_START_ROUTINE r, LPVOID p, DWORD f, LPDWORD id),
        (s, z, r, p, f, id))
COUNTED(14, WINAPI, HANDLE, CreateSemaphoreA, (LPSECURITY_ATTRIBUTES s, LONG i, LONG m, LPCSTR n), (s, i, m, n))
COUNTED(15, WINAPI, HANDLE, CreateSemaphoreW, (LPSECURITY_ATTRIBUTES s, LONG i, LONG m, LPCWSTR n), (s, i, m, n))
COUNTED(16, WINAPI, BOOL, ReleaseSemaphore, (HANDLE h, LONG c, LPLONG p), (h, c, p))
COUNTED(17, WINAPI, HANDLE, CreateMutexA, (LPSECURITY_ATTRIBUTES s, BOOL o, LPCSTR n), (s, o, n))
COUNTED(18, WINAPI, HANDLE, CreateMutexW, (LPSECURITY_ATTRIBUTES s, BOOL o, LPCWSTR n), (s, o, n))
COUNTED(19, WINAPI, BOOL, ReleaseMutex, (HANDLE h), (h))
COUNTED(20, WINAPI, VOID, Sleep, (DWORD t), (t))
COUNTED(21, WINAPI, DWORD, SleepEx, (DWORD t, BOOL a), (t, a))
COUNTED(22, WINAPI, BOOL, SetThreadPriority, (HANDLE h, int p), (h, p))
COUNTED(23, WINAPI, BOOL, PeekMessageA, (LPMSG m, HWND w, UINT a, UINT b, UINT r), (m, w, a, b, r))
COUNTED(24, WINAPI, BOOL, PeekMessageW, (LPMSG m, HWND w, UINT a, UINT b, UINT r), (m, w, a, b, r))
COUNTED(25, WINAPI, BOOL, PostThreadMessageA, (DWORD t, UINT m, WPARAM w, LPARAM l), (t, m, w, l))
COUNTED(26, WINAPI, DWORD, GetQueueStatus, (UINT f), (f))
COUNTED(27, WINAPI, MMRESULT, timeSetEvent, (UINT d, UINT r, LPTIMECALLBACK c, DWORD_PTR u, UINT f),
        (d, r, c, u, f))
COUNTED(28, WINAPI, MMRESULT, timeKillEvent, (UINT id), (id))
COUNTED(29, WINAPI, MMRESULT, timeBeginPeriod, (UINT p), (p))
COUNTED(30, WINAPI, MMRESULT, timeEndPeriod, (UINT p), (p))
COUNTED(31, WINAPI, VOID, EnterCriticalSection, (LPCRITICAL_SECTION c), (c))
COUNTED(32, WINAPI, VOID, LeaveCriticalSection, (LPCRITICAL_SECTION c), (c))
COUNTED(33, WINAPI, BOOL, TryEnterCriticalSection, (LPCRITICAL_SECTION c), (c))
COUNTED(34, WINAPI, LPVOID, HeapAlloc, (HANDLE h, DWORD f, SIZE_T n), (h, f, n))
COUNTED(35, WINAPI, LPVOID, HeapReAlloc, (HANDLE h, DWORD f, LPVOID p, SIZE_T n), (h, f, p, n))
COUNTED(36, WINAPI, BOOL, HeapFree, (HANDLE h, DWORD f, LPVOID p), (h, f, p))
COUNTED(37, __cdecl, void*, malloc, (size_t n), (n))
COUNTED(38, __cdecl, void*, calloc, (size_t n, size_t s), (n, s))
COUNTED(39, __cdecl, void*, realloc, (void* p, size_t n), (p, n))
COUNTED(40, __cdecl, void, free, (void* p), (p))
COUNTED(41, WINAPI, LPVOID, CoTaskMemAlloc, (SIZE_T n), (n))
COUNTED(42, WINAPI, LPVOID, CoTaskMemRealloc, (LPVOID p, SIZE_T n), (p, n))
COUNTED(43, WINAPI, VOID, CoTaskMemFree, (LPVOID p), (p))
COUNTED(44, WINAPI, LONG, RegOpenKeyExA, (HKEY k, LPCSTR s, DWORD o, REGSAM m, PHKEY r), (k, s, o, m, r))
COUNTED(45, WINAPI, LONG, RegOpenKeyExW, (HKEY k, LPCWSTR s, DWORD o, REGSAM m, PHKEY r), (k, s, o, m, r))
COUNTED(46, WINAPI, LONG, RegEnumKeyExA,
        (HKEY k, DWORD i, LPSTR n, LPDWORD nl, LPDWORD r, LPSTR c, LPDWORD cl, PFILETIME t),
        (k, i, n, nl, r, c, cl, t))
COUNTED(47, WINAPI, LONG, RegQueryValueExA, (HKEY k, LPCSTR n, LPDWORD r, LPDWORD t, LPBYTE d, LPDWORD l),
        (k, n, r, t, d, l))
COUNTED(48, WINAPI, LONG, RegCloseKey, (HKEY k), (k))
COUNTED(49, WINAPI, HRESULT, CoCreateInstance, (REFCLSID c, LPUNKNOWN o, DWORD x, REFIID i, LPVOID* p),
        (c, o, x, i, p))

#undef COUNTED

#define E(fn, kind) {#fn, CallKind::kind, reinterpret_cast<void*>(&hook_##fn), \
                     reinterpret_cast<void**>(&real_##fn), 0}
Entry entries[] = {
    E(SetEvent, KernelObject), E(ResetEvent, KernelObject), E(PulseEvent, KernelObject),
    E(WaitForSingleObject, KernelObject), E(WaitForSingleObjectEx, KernelObject),
    E(WaitForMultipleObjects, KernelObject), E(WaitForMultipleObjectsEx, KernelObject),
    E(MsgWaitForMultipleObjects, KernelObject), E(MsgWaitForMultipleObjectsEx, KernelObject),
    E(CreateEventA, KernelObject), E(CreateEventW, KernelObject), E(CloseHandle, KernelObject),
    E(DuplicateHandle, KernelObject), E(CreateThread, KernelObject), E(CreateSemaphoreA, KernelObject),
    E(CreateSemaphoreW, KernelObject), E(ReleaseSemaphore, KernelObject), E(CreateMutexA, KernelObject),
    E(CreateMutexW, KernelObject), E(ReleaseMutex, KernelObject), E(Sleep, KernelObject),
    E(SleepEx, KernelObject), E(SetThreadPriority, KernelObject), E(PeekMessageA, KernelObject),
    E(PeekMessageW, KernelObject), E(PostThreadMessageA, KernelObject), E(GetQueueStatus, KernelObject),
    E(timeSetEvent, KernelObject), E(timeKillEvent, KernelObject), E(timeBeginPeriod, KernelObject),
    E(timeEndPeriod, KernelObject),
    E(EnterCriticalSection, UserLock), E(LeaveCriticalSection, UserLock), E(TryEnterCriticalSection, UserLock),
    E(HeapAlloc, Allocation), E(HeapReAlloc, Allocation), E(HeapFree, Other),
    E(malloc, Allocation), E(calloc, Allocation), E(realloc, Allocation), E(free, Other),
    E(CoTaskMemAlloc, Allocation), E(CoTaskMemRealloc, Allocation), E(CoTaskMemFree, Other),
    E(RegOpenKeyExA, Registry), E(RegOpenKeyExW, Registry), E(RegEnumKeyExA, Registry),
    E(RegQueryValueExA, Registry), E(RegCloseKey, Registry), E(CoCreateInstance, Other),
};
#undef E
constexpr size_t kEntries = sizeof entries / sizeof entries[0];
// Catches a missing or extra row but not a swapped one. A new function needs a wrapper, a row at
// the same position and a higher number here.
static_assert(kEntries == 50, "one entry per wrapper, in wrapper order");

// Exact, case-sensitive match, so the A and W forms need rows of their own. The linear search runs
// only while hooking, not on counted calls.
Entry* FindEntry(const char* name) {
    for (auto& e : entries)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

}  // namespace

// Changes only the given module's own import table. Calls made by other modules, or through
// addresses from GetProcAddress, are not seen. The error pointer may be null.
bool HookModuleImports(HMODULE module, std::string* error) {
    QueryPerformanceFrequency(&frequency);
    auto base = reinterpret_cast<BYTE*>(module);
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    // The null test must stand first, since the signature is read through the same pointer.
    if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE) {
        if (error) *error = "not a loaded image";
        return false;
    }
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) {
        if (error) *error = "no import table";
        return false;
    }
    // The descriptor array has no stored length; an entry with a zero Name ends it.
    for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
        if (!d->OriginalFirstThunk) continue;  // names are needed to match
        auto slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        // The loader has overwritten the FirstThunk slots with addresses, so the names are read
        // from this parallel array, and both pointers must advance together.
        auto named = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        for (; named->u1.AddressOfData; ++slot, ++named) {
            // An import by ordinal carries no name to look up.
            if (IMAGE_SNAP_BY_ORDINAL(named->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + named->u1.AddressOfData);
            Entry* e = FindEntry(reinterpret_cast<const char*>(byName->Name));
            if (!e) continue;
            void* current = reinterpret_cast<void*>(slot->u1.Function);
            // Already redirected by an earlier call, so hooking the same module again leaves the
            // slot alone.
            if (current == e->hook) continue;
            // Must be stored before the slot is changed, because another thread may call through
            // the slot at once and would otherwise reach a null pointer.
            if (!*e->real) *e->real = current;
            DWORD old;
            // Import slots may lie in read-only memory, where the write would fault; the former
            // protection is put back afterwards.
            VirtualProtect(&slot->u1.Function, sizeof(void*), PAGE_READWRITE, &old);
            slot->u1.Function = reinterpret_cast<ULONG_PTR>(e->hook);
            VirtualProtect(&slot->u1.Function, sizeof(void*), old, &old);
        }
    }
    return true;
}

void ResetCounts() {
    // Plain stores, so call this while no counted calls are running. Hooks and switches stay as
    // they are.
    for (auto& e : entries) e.count = 0;
    kernelTicks = 0;
    registryTicks = 0;
}

// Off at start, so hooked calls merely pass through until this is switched on.
void EnableCounting(bool on) { counting = on ? 1 : 0; }
void EnableKernelTiming(bool on) { timing = on ? 1 : 0; }

std::vector<CallCount> Counts() {
    std::vector<CallCount> out;
    // Rows come out in table order, including those with a zero count. They are read one after
    // another, so stop counting first to get a consistent set.
    for (auto& e : entries) out.push_back({e.name, e.kind, e.count});
    return out;
}

// Releasing functions are of kind Other, so the Allocation total is not lowered by frees: three
// malloc and two HeapAlloc calls give 5 however many blocks were released.
long TotalOf(CallKind kind) {
    long n = 0;
    for (auto& e : entries)
        if (e.kind == kind) n += e.count;
    return n;
}

double KernelMicroseconds() {
    // Converted to double before multiplying, so a large tick sum cannot overflow an integer.
    return frequency.QuadPart ? static_cast<double>(kernelTicks) * 1e6 / frequency.QuadPart : 0.0;
}

double RegistryMicroseconds() {
    return frequency.QuadPart ? static_cast<double>(registryTicks) * 1e6 / frequency.QuadPart : 0.0;
}

}  // namespace bench
