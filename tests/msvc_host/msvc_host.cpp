// A host as Windows audio applications are built: Microsoft's C++ ABI for x86
// (compiled by clang for i686-pc-windows-msvc), no C runtime of its own, and
// its own declaration of the Vesk module interface. It loads
// QuorvelOstrane.dll and drives every export and every operation of the
// handler and the modules with the example plug-ins, printing each check that
// fails. Exit code 0 when every check passed, 1 otherwise.
#include <windows.h>
#include <ole2.h>

#include "tests/support/process_counts.h"

// The C runtime's own names.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {
// From msvcrt.dll.
__declspec(dllimport) int __cdecl _vsnprintf(char* buffer, size_t count, const char* format, va_list args);
__declspec(dllimport) double __cdecl cos(double x);
double __cdecl fabs(double x);
// From the runtime file.
extern long hostDeleteCount;
}
// NOLINTEND(readability-identifier-naming)

// ---- The module interface, as the host's own header declares it ---------

struct AudioBlock {
    // The buffer and the channel count are reached through pointers, the frame count is held by
    // value. RunBlock points both at its own locals for the length of one call. The DLL reads
    // these 12 bytes by position, so the members can't be reordered or resized.
    double** bufferRef;
    int frameCount;
    int* channelCountRef;
};

struct ModuleDescriptor {
    const char* name;
    const char* shortName;
    unsigned third;
    unsigned fourth;
};

class HostEngine;
class HostByteStream;
class HostPortDescriptor;

// The order of the declarations is the contract: a virtual function's slot in the table is its
// position here, from ModuleHookA in 0 through HasEditor in 20 to the destructor in 23. A function
// added, removed or moved shifts all those after it, and kModuleFixed, kModuleSlots and the slots
// called by hand would have to follow.
class VeskModule {
public:
    virtual int ModuleHookA() = 0;
    virtual int AttachToHost(HostEngine* engine) = 0;
    virtual void LoadSettings(HostByteStream* stream) = 0;
    virtual void SaveSettings(HostByteStream* stream) = 0;
    virtual int ModuleHookB() = 0;
    virtual int ModuleHookC(int a, int b) = 0;
    virtual int ModuleHookD(int a, int b) = 0;
    virtual int ModuleHookE(int a, int b) = 0;
    virtual int ModuleHookF(int a, int b) = 0;
    virtual int ModuleHookG(int a, int b) = 0;
    virtual int ModuleHookH(int a, int b) = 0;
    virtual int ModuleHookI(int a, int b) = 0;
    virtual void ModuleHookJ() = 0;
    virtual void ModuleHookK() = 0;
    virtual void ModuleHookL(int a, int b) = 0;
    virtual int ModuleHookM(int a) = 0;
    virtual bool ModuleHookN(int a, int b, int c) = 0;
    virtual bool ModuleHookO(int a, int b) = 0;
    virtual void ModuleHookP(int a, int b) = 0;
    virtual void ModuleHookQ(int a) = 0;
    virtual bool HasEditor(int pageIndex) = 0;
    virtual HWND OpenEditor(int pageIndex, HWND parent) = 0;
    virtual void CloseEditor(int ignored) = 0;
    virtual ~VeskModule() {}
};

// Declared after the class is complete: a member pointer to a class of single
// inheritance is its code address alone.
typedef void (VeskModule::*AudioCallback)(AudioBlock* block);
// CodeOf copies these four bytes straight into a code address. For a class that is still
// incomplete, Microsoft's ABI has a wider general form of member pointer, which would change the
// size of RegisterCallback's argument.
static_assert(sizeof(AudioCallback) == 4, "the audio callback is a 4-byte member pointer");

class HostPortDescriptor {
public:
    virtual void DeclarePortA(const char* kind, int value) = 0;
    virtual void DeclarePortB(const char* kind, int value) = 0;
};

class HostEngine {
public:
    virtual int RegisterCallback(const char* kind, int value, AudioCallback callback) = 0;
};

class HostByteStream {
public:
    virtual int StreamSize() = 0;
    virtual void StreamReadByte(unsigned char* location) = 0;
    virtual void StreamWrite(const void* address, int count) = 0;
};

// Here the destructor is declared first and so takes slot 0; the rest follow in order up to
// HandlerHookD in 12. TestHandler calls some of them by these numbers.
class AdapterHandler {
public:
    virtual ~AdapterHandler() {}
    virtual int HandlerHookA() = 0;
    virtual void ReleaseBlock(void* block) = 0;
    virtual VeskModule* CreateModuleForClassIdText(const char* text) = 0;
    virtual void DeclarePorts(int ignored, HostPortDescriptor* ports) = 0;
    virtual void PluginNameForClassIdText(int ignored, const char* text, char* out) = 0;
    virtual int HandlerHookB(int a, int b) = 0;
    virtual void HandlerHookC(int a, int b, int c) = 0;
    virtual void ListPlugins() = 0;
    virtual int PluginCount() = 0;
    virtual void PluginName(int index, char* out) = 0;
    virtual void PluginClassIdText(int index, char* out) = 0;
    virtual void HandlerHookD() = 0;
};

typedef AdapterHandler* (*CreateAdapterHandlerFn)();
typedef bool (*HasAdapterHandlerFn)();
typedef VeskModule* (*CreateVeskModuleFn)();
typedef const char* (*VeskModuleNameFn)();
typedef const ModuleDescriptor* (*VeskModuleInfoFn)();

// Table slots as this compiler lays them out.
const int kModuleDestructorSlot = 23;
// Microsoft's ABI gives a virtual destructor one table slot, so the 23 functions before it and the
// destructor make 24.
const int kModuleSlots = 24;
const int kHandlerDestructorSlot = 0;
const int kHandlerSlots = 13;

namespace {

// ---- Output and checks ---------------------------------------------------

int checksPassed = 0;
int checksFailed = 0;
// Printed with a failed check and by the crash handler, so a section has to set it before its
// first check.
const char* section = "";

void Write(const char* text, int length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void PrintArgs(const char* format, va_list args) {
    char line[1024];
    // _vsnprintf answers a negative number when the text doesn't fit and then leaves off the final
    // zero. The length is set to 1023 in that case and passed on by itself, so the missing zero
    // doesn't matter.
    int n = _vsnprintf(line, sizeof line - 1, format, args);
    if (n < 0 || n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
    Write(line, n);
}

void Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    PrintArgs(format, args);
    va_end(args);
}

// Answers ok, so a caller can stop where the rest would make no sense. The arguments of the
// message are evaluated for a passed check too: an argument that reads through a pointer or an
// index has to hold when nothing is wrong, and one that calls the adapter calls it again.
bool Check(bool ok, const char* format, ...) {
    if (ok) {
        ++checksPassed;
        return true;
    }
    ++checksFailed;
    Print("FAIL [%s] ", section);
    va_list args;
    va_start(args, format);
    PrintArgs(format, args);
    va_end(args);
    Write("\n", 1);
    return false;
}

int Length(const char* s) {
    int n = 0;
    while (s[n]) ++n;
    return n;
}

bool Same(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

// room counts the final zero: with 16 at most 15 characters are copied, and the text is ended even
// when it is cut.
void Copy(char* to, const char* from, int room) {
    int i = 0;
    for (; i < room - 1 && from[i]; ++i) to[i] = from[i];
    to[i] = 0;
}

void Append(char* to, const char* from, int room) {
    const int n = Length(to);
    Copy(to + n, from, room - n);
}

void Fill(void* p, unsigned char value, int count) {
    // volatile keeps the compiler from turning the loop into a call of memset, which a program
    // without a C runtime would have to supply itself.
    auto* b = static_cast<volatile unsigned char*>(p);
    for (int i = 0; i < count; ++i) b[i] = value;
}

// Compares bits, not numbers: 0.0f and -0.0f differ here, and a NaN equals its own copy.
bool SameBytes(const void* a, const void* b, int count) {
    auto* x = static_cast<const unsigned char*>(a);
    auto* y = static_cast<const unsigned char*>(b);
    for (int i = 0; i < count; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

// ---- Calls made by hand, to see the stack and the registers --------------

unsigned stackBeforePush = 0;

// In a thiscall function the callee removes the arguments, so the drift is 0 when it pops exactly
// what was pushed. Two arguments left behind would give -8, one popped too many 4.
struct CallResult {
    unsigned eax;
    int drift;           // ESP after the call, less ESP before the arguments were pushed
    bool keptRegisters;  // EBX and EDI as they were
};

// Calls a thiscall entry with `count` 32-bit arguments, `self` in ECX, and the
// stack `offset` bytes below a 16-byte boundary before the arguments.
CallResult CallThiscall(const void* code, void* self, const unsigned* args, int count, unsigned offset) {
    // These variables are the registers of the assembly below, going in and coming out: EAX takes
    // the offset in and the answer out, ECX the count in and the drift out. EDI and EBX hold the
    // arguments and the object across the call, and whether the callee kept them is checked
    // afterwards.
    unsigned eax = offset;
    unsigned ecx = static_cast<unsigned>(count);
    const void* edx = code;
    const unsigned* edi = args;
    void* ebx = self;
    // ESI keeps the real stack pointer while ESP is moved, and stackBeforePush is a global because
    // a local addressed through ESP couldn't be found any more. With offset 8 and two arguments
    // ESP is at 16n-8, then 16n-16 after the pushes; the last argument goes first, so args[0] ends
    // lowest. ECX gets the object last, having been the loop's counter. ESP is put back from ESI
    // whatever the callee popped.
    __asm__ volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%eax, %%esp\n\t"
        "movl %%esp, %[before]\n\t"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 2f\n\t"
        "decl %%ecx\n\t"
        "pushl (%%edi,%%ecx,4)\n\t"
        "jmp 1b\n"
        "2:\n\t"
        "movl %%ebx, %%ecx\n\t"
        "call *%%edx\n\t"
        "movl %%esp, %%ecx\n\t"
        "subl %[before], %%ecx\n\t"
        "movl %%esi, %%esp\n\t"
        : "+a"(eax), "+c"(ecx), "+d"(edx), "+D"(edi), "+b"(ebx), [before] "+m"(stackBeforePush)
        :
        : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    CallResult r;
    r.eax = eax;
    r.drift = static_cast<int>(ecx);
    r.keptRegisters = ebx == self && edi == args;
    return r;
}

// x86 Windows promises a function a stack aligned to 4 bytes and no more, so these are the four
// positions possible within 16. Code that keeps 16-byte values on its stack has to align it for
// itself.
const unsigned kStackOffsets[] = {0, 4, 8, 12};

// An object with virtual functions begins with the address of its table; this reads that first
// word and takes the entry at index.
const void* Slot(const void* object, int index) {
    return (*static_cast<const void* const* const*>(object))[index];
}

// There is no cast from a member pointer to an address, so the bytes are copied; the assertion at
// AudioCallback makes sure there are four.
const void* CodeOf(AudioCallback callback) {
    const void* code = nullptr;
    __builtin_memcpy(&code, &callback, sizeof code);
    return code;
}

// The x87 control word and the SSE control register: a DLL must leave both as it found them.
struct FloatControl {
    unsigned short x87;
    unsigned mxcsr;
    bool operator==(const FloatControl& o) const { return x87 == o.x87 && mxcsr == o.mxcsr; }
};

// Only the control bits: the SSE exception flags are sticky status.
FloatControl ReadFloatControl() {
    FloatControl c;
    __asm__ volatile("fnstcw %0" : "=m"(c.x87));
    __asm__ volatile("stmxcsr %0" : "=m"(c.mxcsr));
    c.mxcsr &= ~0x3Fu;
    return c;
}

// Taken in HostMain before a plug-in or the adapter is loaded. It isn't refreshed afterwards, so a
// changed control word is reported after later sections as well, and the first report names the
// one to look at.
FloatControl floatControl;

void CheckFloatControl(const char* after) {
    FloatControl now = ReadFloatControl();
    Check(now == floatControl, "floating-point control changed by %s: x87 %04X mxcsr %08X, was %04X %08X", after,
          now.x87, now.mxcsr, floatControl.x87, floatControl.mxcsr);
}

// ---- The adapter and the plug-ins ----------------------------------------

char folder[MAX_PATH];

// folder ends with its separator, so the file name is added as it is. out must have MAX_PATH
// bytes; a longer path is cut.
void PathOf(const char* file, char* out) {
    Copy(out, folder, MAX_PATH);
    Append(out, file, MAX_PATH);
}

// Reset to nulls by TestReload before the DLL is loaded again. A null member means the export
// isn't there; HostMain looks at two of them before it runs the sections.
struct Adapter {
    HMODULE dll = nullptr;
    // The exports, under their names.
    // NOLINTBEGIN(readability-identifier-naming)
    CreateAdapterHandlerFn CreateAdapterHandler = nullptr;
    HasAdapterHandlerFn HasAdapterHandler = nullptr;
    CreateVeskModuleFn CreateVeskModule = nullptr;
    VeskModuleNameFn VeskModuleName = nullptr;
    VeskModuleInfoFn VeskModuleInfo = nullptr;
    // NOLINTEND(readability-identifier-naming)
};

Adapter loadedAdapter;

template <class F>
bool Resolve(F& fn, const char* name) {
    fn = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(loadedAdapter.dll, name)));
    return Check(fn != nullptr, "export %s not found", name);
}

bool InDll(const void* address) {
    MEMORY_BASIC_INFORMATION mbi;
    if (!VirtualQuery(address, &mbi, sizeof mbi)) return false;
    // For a loaded image the allocation base is the address it was loaded at, and an HMODULE is
    // that same address. So this holds for code and data of the DLL and fails for heap memory and
    // for other modules.
    return mbi.AllocationBase == reinterpret_cast<void*>(loadedAdapter.dll);
}

struct Example {
    const char* dll;
    const char* name;
    const char* id;
};

const Example kGainPan = {"QuorvelGainPan.dll", "Quorvel Gain Pan", "{D1C71828-4E21-4CFF-8ABF-0204F7A93399}"};
const Example kEcho = {"QuorvelEcho.dll", "Quorvel Echo", "{E790A438-A46F-4F9E-8BF2-E8B9C9542230}"};
const Example kTremolo = {"QuorvelTremolo.dll", "Quorvel Tremolo", "{F2B2CD8E-0435-426C-A23D-6866E69B5080}"};
// listedIndex follows this order, and TestHandler expects the indices to rise along it. Other
// registered plug-ins may stand between them, so the indices needn't be neighbours.
const Example* const kExamples[] = {&kEcho, &kGainPan, &kTremolo};  // in catalogue order
// The DirectX Media Object example, registered for its own section only.
const Example kParamEq = {"QuorvelParamEq.dll", "Quorvel Parametric EQ", "{5C1E8A52-93D4-4F0B-A7E6-2B9D81C4F3A5}"};

// Well formed, so it gets past a check of the text and has to be refused by the lookup.
const char kUnlistedId[] = "{01234567-89AB-CDEF-0123-456789ABCDEF}";

typedef HRESULT(__stdcall* ServerFn)();

// What regsvr32 does: the plug-in's own (un)registration entry.
bool CallServer(const Example& e, const char* entry) {
    char path[MAX_PATH];
    PathOf(e.dll, path);
    HMODULE m = LoadLibraryA(path);
    if (!Check(m != nullptr, "cannot load %s", path)) return false;
    auto fn = reinterpret_cast<ServerFn>(reinterpret_cast<void*>(GetProcAddress(m, entry)));
    if (!Check(fn != nullptr, "%s has no %s", e.dll, entry)) return false;
    HRESULT hr = fn();
    return Check(hr == S_OK, "%s %s answered %08lX", e.dll, entry, hr);
}

// ---- Host objects --------------------------------------------------------

class Ports final : public HostPortDescriptor {
public:
    struct Call {
        char which;
        char kind[16];
        int value;
    };
    void DeclarePortA(const char* kind, int value) override { Add('A', kind, value); }
    void DeclarePortB(const char* kind, int value) override { Add('B', kind, value); }
    Call calls[8];
    int count = 0;

private:
    void Add(char which, const char* kind, int value) {
        if (count < 8) {
            calls[count].which = which;
            Copy(calls[count].kind, kind ? kind : "(null)", sizeof calls[count].kind);
            calls[count].value = value;
        }
        ++count;
    }
};

class Engine final : public HostEngine {
public:
    // answer is what AttachToHost must hand back. lastValue starts at -1, so the 0 that a module
    // registers can be told from no registration at all.
    explicit Engine(int answer = 1) : answer(answer) {}
    int RegisterCallback(const char* kind, int value, AudioCallback callback) override {
        ++calls;
        Copy(lastKind, kind ? kind : "(null)", sizeof lastKind);
        lastValue = value;
        this->callback = callback;
        return answer;
    }
    int answer;
    int calls = 0;
    char lastKind[16] = {};
    int lastValue = -1;
    AudioCallback callback = nullptr;
};

class ByteStream final : public HostByteStream {
public:
    int StreamSize() override {
        ++sizeCalls;
        return size;
    }
    // Past the end it gives 0 and still counts the call, so a module that reads too much shows up
    // in readCalls and not as a crash.
    void StreamReadByte(unsigned char* location) override {
        ++readCalls;
        *location = readPos < size ? bytes[readPos++] : 0;
    }
    // Adds to the end. Bytes beyond the 512 are dropped and sizes beyond the 16th aren't kept,
    // while writeCalls goes on counting; readers of writeSizes have to stop at 16.
    void StreamWrite(const void* address, int count) override {
        if (writeCalls < 16) writeSizes[writeCalls] = count;
        ++writeCalls;
        const auto* from = static_cast<const unsigned char*>(address);
        for (int i = 0; i < count && size < static_cast<int>(sizeof bytes); ++i) bytes[size++] = from[i];
    }
    // SaveSettings adds to what is there, so a stream used before has to be cleared first. The old
    // bytes stay in the array but are past size.
    void Clear() {
        size = readPos = sizeCalls = readCalls = writeCalls = 0;
    }
    // Ready to be read from its first byte, with fresh counters.
    void Rewind() {
        readPos = sizeCalls = readCalls = writeCalls = 0;
    }

    unsigned char bytes[512];
    int size = 0;
    int readPos = 0;
    int sizeCalls = 0;
    int readCalls = 0;
    int writeCalls = 0;
    int writeSizes[16];
};

// ---- The example plug-ins' settings record: "PKIT", a count, the values --

const unsigned kKitMagic = 0x54494B50;

// The header takes 8 bytes and a value 4, so a record of two values is 16 bytes long. The final
// Rewind clears the counters too, so the writes made here don't count as the module's.
void KitRecord(ByteStream& s, const float* values, int count) {
    s.Clear();
    unsigned header[2] = {kKitMagic, static_cast<unsigned>(count)};
    s.StreamWrite(header, sizeof header);
    s.StreamWrite(values, count * static_cast<int>(sizeof(float)));
    s.Rewind();
}

// The saved record holds the plug-in's bytes first; the rest of its block may follow.
void CheckKitRecord(const ByteStream& s, const float* values, int count, const char* what) {
    // At least, not exactly: two values need 16 bytes, and the module may store a larger block
    // with the rest unused. With fewer bytes the check returns, since the reads below would go
    // beyond what was saved.
    const int need = 8 + 4 * count;
    if (!Check(s.size >= need, "%s: saved %d bytes, want at least %d", what, s.size, need)) return;
    unsigned header[2];
    __builtin_memcpy(header, s.bytes, sizeof header);
    Check(header[0] == kKitMagic && header[1] == static_cast<unsigned>(count), "%s: header %08X %u", what,
          header[0], header[1]);
    for (int i = 0; i < count; ++i) {
        float v;
        __builtin_memcpy(&v, s.bytes + 8 + 4 * i, sizeof v);
        Check(SameBytes(&v, &values[i], sizeof v), "%s: value %d is %.9g, want %.9g", what, i, v, values[i]);
    }
    for (int i = 0; i < s.writeCalls && i < 16; ++i)
        Check(s.writeSizes[i] >= 1 && s.writeSizes[i] <= 100, "%s: a write of %d bytes", what, s.writeSizes[i]);
}

// ---- Audio ---------------------------------------------------------------

double DownScale() {
    // 1 / 32767 is 2^-15 * (1 + 2^-15 + 2^-30 + 2^-45 + ...), and these bits are that series cut
    // at a double's precision. Written as bits, the factor can't vary with the way a division is
    // rounded.
    const unsigned long long bits = 0x3F00002000400080ull;  // the double nearest to 1/32767
    double d;
    __builtin_memcpy(&d, &bits, sizeof d);
    return d;
}

// A varied test signal; the first values show the scale at its landmarks.
double Signal(int i) {
    static const double kLandmarks[] = {1000.0, 16384.0, -8192.0, 32767.0, 0.0, 65534.0, 0.5, -32767.0};
    if (i < 8) return kLandmarks[i];
    // Value 8 is 8 * 7919 = 63352, less 60001 is 3351, less 30000 is -26649; the eighths added
    // afterwards give seven values in eight a fraction. The result depends on i alone, so expected
    // values can be computed again later. The product stays within an int up to i = 271181.
    const int v = (i * 7919) % 60001 - 30000;
    return v + 0.125 * (i % 8);
}

// One float round trip through the adapter, for a plug-in that multiplies by `factor`.
double Through(double x, float factor) {
    // The rounding has to happen in the same places as in the adapter: the scaled value becomes a
    // float before the factor is applied, and the way back is done in double. 16384 with a factor
    // of 1 gives 16383.999984741211; 32767 becomes 1.0 and comes back exactly.
    const float f = static_cast<float>(x * DownScale()) * factor;
    return static_cast<double>(f) * 32767.0;
}

// The callback overwrites blockBuffer, so the input is kept here for the expected values. The 16
// values of extra room hold the guards; a block may have up to 4096 values, that is 2048 stereo
// frames.
double blockInput[4096];
double blockBuffer[4096 + 16];

// Runs one block through the module's registered callback, in place in blockBuffer.
void RunBlock(VeskModule* module, AudioCallback callback, int frames, int channels) {
    // The block refers to these locals by address, so it is valid for this one call alone.
    double* buffer = blockBuffer;
    int channelCount = channels;
    AudioBlock block = {&buffer, frames, &channelCount};
    (module->*callback)(&block);
}

// Loads the next block of the signal into blockBuffer, with guard values after it.
void LoadBlock(int firstValue, int values) {
    for (int i = 0; i < values; ++i) blockBuffer[i] = blockInput[i] = Signal(firstValue + i);
    for (int i = values; i < values + 16; ++i) blockBuffer[i] = -1234.5;
}

void CheckGuard(int values, const char* what) {
    int written = -1;
    for (int i = values; i < values + 16 && written < 0; ++i)
        if (blockBuffer[i] != -1234.5) written = i;
    Check(written < 0, "%s: value %d after the block was written", what, written);
}

// One check for a whole block, reporting the first value that is off.
struct BlockCheck {
    // The check itself is made by the destructor, where the enclosing scope ends. That has to be
    // before the next LoadBlock, which overwrites the arrays the message reads; hence the inner
    // braces around some uses.
    explicit BlockCheck(const char* what, int frames) : what(what), frames(frames) {}
    void Value(int i, double want, double tolerance = 0.0) {
        // Written as a negated <= so that a NaN, for which the comparison is false, counts as a
        // wrong value. A tolerance of 0 asks for equality.
        if (bad < 0 && !(fabs(blockBuffer[i] - want) <= tolerance)) {
            bad = i;
            wanted = want;
        }
    }
    ~BlockCheck() {
        Check(bad < 0, "%s, %d frames: value %d (%.17g in) is %.17g, want %.17g", what, frames, bad,
              bad < 0 ? 0.0 : blockInput[bad], bad < 0 ? 0.0 : blockBuffer[bad], wanted);
    }
    const char* what;
    int frames;
    int bad = -1;
    double wanted = 0.0;
};

// Work on a thread of its own, as a host runs its audio callbacks.
struct ThreadJob {
    void (*run)(void* context);
    void* context;
};

DWORD __stdcall AudioThreadMain(void* p) {
    auto* job = static_cast<ThreadJob*>(p);
    // This thread joins the multithreaded apartment while HostMain's thread is in a
    // single-threaded one, so the module meets its plug-in here from another apartment than it was
    // created in.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    job->run(job->context);
    CoUninitialize();
    return 0;
}

void OnAudioThread(void (*run)(void*), void* context) {
    // job lives on this stack, so the wait is needed before it goes. The wait also keeps the check
    // counters, which are plain integers, in the hands of one thread at a time. No messages are
    // pumped meanwhile, so the job must not depend on a window of this thread answering.
    ThreadJob job = {run, context};
    HANDLE thread = CreateThread(nullptr, 0, &AudioThreadMain, &job, 0, nullptr);
    if (!Check(thread != nullptr, "no audio thread")) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// A module and its callback: the context of a run of known blocks, on this
// thread or through OnAudioThread.
struct ModuleRun {
    VeskModule* module;
    AudioCallback callback;
};

// ---- Windows -------------------------------------------------------------

const char kHostWindowClass[] = "MsvcHostWindow";

HWND HostWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kHostWindowClass;
    RegisterClassA(&wc);  // a second registration fails harmlessly
    return CreateWindowExA(0, kHostWindowClass, "msvc host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0,
                           640, 480, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct FindChild {
    int id;
    HWND found;
};

BOOL __stdcall FindChildById(HWND window, LPARAM p) {
    auto* f = reinterpret_cast<FindChild*>(p);
    if (GetDlgCtrlID(window) == f->id) {
        f->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND ChildById(HWND parent, int id) {
    FindChild f = {id, nullptr};
    // EnumChildWindows goes down through the children's children, so a control nested inside the
    // page is found as well; with no match found stays null.
    EnumChildWindows(parent, &FindChildById, reinterpret_cast<LPARAM>(&f));
    return f.found;
}

int ChildCount(HWND parent) {
    // Direct children alone, unlike ChildById: an editor window with a page inside counts as one.
    int n = 0;
    for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) ++n;
    return n;
}

// ---- Counting what a process holds ----------------------------------------

using processcounts::CommittedPrivatePages;
using processcounts::OpenHandles;

// The distinct addresses seen, up to a limit.
struct AddressSet {
    // The 257th distinct address sets overflowed, and Distinct then answers 257, above the limits
    // of 4, 16 and 64 it is compared with. So a full set fails the check instead of passing for a
    // small one.
    static const int kRoom = 256;
    const void* seen[kRoom];
    int count = 0;
    bool overflowed = false;
    void Add(const void* p) {
        for (int i = 0; i < count; ++i)
            if (seen[i] == p) return;
        if (count < kRoom) seen[count++] = p;
        else overflowed = true;
    }
    int Distinct() const { return overflowed ? kRoom + 1 : count; }
};

AddressSet moduleAddresses;

// ---- Exports ---------------------------------------------------------------

void TestExports() {
    section = "exports";
    char path[MAX_PATH];
    PathOf("QuorvelOstrane.dll", path);
    loadedAdapter.dll = LoadLibraryA(path);
    if (!Check(loadedAdapter.dll != nullptr, "cannot load %s (error %lu)", path, GetLastError())) return;
    // &= and not &&, so that the remaining names are looked up and reported even after one is
    // missing.
    bool all = Resolve(loadedAdapter.CreateAdapterHandler, "CreateAdapterHandler");
    all &= Resolve(loadedAdapter.HasAdapterHandler, "HasAdapterHandler");
    all &= Resolve(loadedAdapter.CreateVeskModule, "CreateVeskModule");
    all &= Resolve(loadedAdapter.VeskModuleName, "VeskModuleName");
    all &= Resolve(loadedAdapter.VeskModuleInfo, "VeskModuleInfo");
    if (!all) return;

    // The boolean is one byte, 1.
    auto raw = reinterpret_cast<unsigned char (*)()>(loadedAdapter.HasAdapterHandler);
    for (int i = 0; i < 3; ++i) {
        // Read as an unsigned char, the answer can be any byte: 2 would fail here although it is
        // true as a bool.
        const unsigned char b = raw();
        Check(b == 1, "HasAdapterHandler answered %u", b);
        Check(loadedAdapter.HasAdapterHandler(), "HasAdapterHandler is false");
    }

    const char* name = loadedAdapter.VeskModuleName();
    Check(name && Same(name, "Quorvel Ostrane"), "VeskModuleName is \"%s\"", name ? name : "(null)");
    // The caller gets a pointer and no way to free it, so the text has to be fixed data of the
    // DLL: the same address again, and inside the image.
    Check(loadedAdapter.VeskModuleName() == name, "VeskModuleName answers another address");
    Check(InDll(name), "the library name is not in the DLL");

    const ModuleDescriptor* info = loadedAdapter.VeskModuleInfo();
    if (Check(info != nullptr, "VeskModuleInfo is null")) {
        Check(loadedAdapter.VeskModuleInfo() == info, "VeskModuleInfo answers another address");
        Check(info->name && Same(info->name, "Ostrane"), "descriptor name \"%s\"", info->name ? info->name : "(null)");
        Check(info->shortName && Same(info->shortName, "DX"), "descriptor short name \"%s\"",
              info->shortName ? info->shortName : "(null)");
        Check(info->third == 0 && info->fourth == 0, "descriptor members 3 and 4: %u %u", info->third, info->fourth);
    }
    CheckFloatControl("the exports");
}

// ---- Fixed answers -------------------------------------------------------

enum Answer { AnswersZero, AnswersFalse, AnswersNothing, AnswersValue };

// slot is the position in VeskModule, counted by hand; arguments is the number of 32-bit words the
// operation has to pop.
struct FixedSlot {
    const char* name;
    int slot;
    int arguments;
    Answer answer;
};

const FixedSlot kModuleFixed[] = {
    {"ModuleHookA", 0, 0, AnswersZero},    {"ModuleHookB", 4, 0, AnswersZero},
    {"ModuleHookC", 5, 2, AnswersZero},    {"ModuleHookD", 6, 2, AnswersZero},
    {"ModuleHookE", 7, 2, AnswersZero},    {"ModuleHookF", 8, 2, AnswersZero},
    {"ModuleHookG", 9, 2, AnswersZero},    {"ModuleHookH", 10, 2, AnswersZero},
    {"ModuleHookI", 11, 2, AnswersZero},   {"ModuleHookJ", 12, 0, AnswersNothing},
    {"ModuleHookK", 13, 0, AnswersNothing}, {"ModuleHookL", 14, 2, AnswersNothing},
    {"ModuleHookM", 15, 1, AnswersZero},   {"ModuleHookN", 16, 3, AnswersFalse},
    {"ModuleHookO", 17, 2, AnswersFalse},  {"ModuleHookP", 18, 2, AnswersNothing},
    {"ModuleHookQ", 19, 1, AnswersNothing},
};
static_assert(sizeof kModuleFixed / sizeof kModuleFixed[0] == 17, "seventeen fixed answers");

// Nothing, small numbers, and the extremes: as signed integers the last three are -1, the largest
// and the smallest int.
const unsigned kArgumentSets[][3] = {{0, 0, 0}, {1, 2, 3}, {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u}};

// One operation called by hand with each argument set at each stack alignment:
// the arguments popped, EBX and EDI kept, and the answer in EAX (or AL).
void CheckByHand(void* object, int slot, const char* name, int arguments, int answer, unsigned value,
                 const char* when) {
    // Twelve calls, three argument sets at four alignments, make a single check. After the first
    // bad one no more calls are made, and r and at keep its result for the message.
    bool ok = true;
    CallResult r = {};
    unsigned at = 0;
    for (const auto& a : kArgumentSets) {
        for (unsigned offset : kStackOffsets) {
            if (!ok) break;
            r = CallThiscall(Slot(object, slot), object, a, arguments, offset);
            bool answered = true;
            if (answer == AnswersZero) answered = r.eax == 0;
            if (answer == AnswersValue) answered = r.eax == value;
            // A bool comes back in AL alone; the upper 24 bits of EAX may hold anything.
            if (answer == AnswersFalse) answered = (r.eax & 0xFF) == 0;
            ok = r.drift == 0 && r.keptRegisters && answered;
            at = offset;
        }
    }
    Check(ok, "%s: %s (slot %d, stack at 16n-%u): stack %d bytes off, registers %s, EAX %08X", when, name, slot, at,
          r.drift, r.keptRegisters ? "kept" : "changed", r.eax);
}

// Every fixed-answer operation, through the host's declaration and by hand at
// every stack alignment: the answer, the arguments popped, the registers kept.
void CheckFixedAnswers(VeskModule* m, const char* when) {
    for (const auto& a : kArgumentSets) {
        const int x = static_cast<int>(a[0]), y = static_cast<int>(a[1]), z = static_cast<int>(a[2]);
        Check(m->ModuleHookA() == 0, "%s: ModuleHookA", when);
        Check(m->ModuleHookB() == 0, "%s: ModuleHookB", when);
        Check(m->ModuleHookC(x, y) == 0, "%s: ModuleHookC", when);
        Check(m->ModuleHookD(x, y) == 0, "%s: ModuleHookD", when);
        Check(m->ModuleHookE(x, y) == 0, "%s: ModuleHookE", when);
        Check(m->ModuleHookF(x, y) == 0, "%s: ModuleHookF", when);
        Check(m->ModuleHookG(x, y) == 0, "%s: ModuleHookG", when);
        Check(m->ModuleHookH(x, y) == 0, "%s: ModuleHookH", when);
        Check(m->ModuleHookI(x, y) == 0, "%s: ModuleHookI", when);
        m->ModuleHookJ();
        m->ModuleHookK();
        m->ModuleHookL(x, y);
        Check(m->ModuleHookM(x) == 0, "%s: ModuleHookM", when);
        Check(!m->ModuleHookN(x, y, z), "%s: ModuleHookN", when);
        Check(!m->ModuleHookO(x, y), "%s: ModuleHookO", when);
        m->ModuleHookP(x, y);
        m->ModuleHookQ(x);
    }
    for (const FixedSlot& s : kModuleFixed) CheckByHand(m, s.slot, s.name, s.arguments, s.answer, 0, when);
}

void CheckTablesInDll(const void* object, int slots, const char* what) {
    for (int i = 0; i < slots; ++i) Check(InDll(Slot(object, i)), "%s: slot %d is not in the DLL", what, i);
}

// ---- Handler -------------------------------------------------------------

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

bool LooksLikeClassIdText(const char* t) {
    // The braces and four dashes fix the places: 38 characters, the dashes at 9, 14, 19 and 24
    // counted from the brace at 0. IsHex takes capitals alone, so lower-case text is refused.
    if (Length(t) != 38 || t[0] != '{' || t[37] != '}') return false;
    for (int i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? t[i] != '-' : !IsHex(t[i])) return false;
    }
    return true;
}

// Output buffers are filled with a marker first: a name needs at most 200 bytes, an identifier 39.
char textBuffer[512];

// Finds writes beyond the promised length, as long as they aren't the marker byte 0xCC itself. An
// identifier has 38 characters and its zero, so it is checked from 39 on.
bool UntouchedFrom(int from) {
    for (int i = from; i < static_cast<int>(sizeof textBuffer); ++i)
        if (static_cast<unsigned char>(textBuffer[i]) != 0xCC) return false;
    return true;
}

int listedIndex[3] = {-1, -1, -1};  // catalogue indices of kExamples

void TestHandler() {
    section = "handler";
    AdapterHandler* h = loadedAdapter.CreateAdapterHandler();
    if (!Check(h != nullptr, "CreateAdapterHandler answered null")) return;
    AdapterHandler* h2 = loadedAdapter.CreateAdapterHandler();
    Check(h2 != nullptr && h2 != h, "a second handler is not a distinct object");
    CheckTablesInDll(h, kHandlerSlots, "handler table");

    // This has to be the first section to list plug-ins: the catalogue is shared by all handlers,
    // and a ListPlugins made earlier would spoil the count of 0 expected here and in the call by
    // hand below.
    Check(h->PluginCount() == 0, "PluginCount before the first ListPlugins is %d", h->PluginCount());
    Check(h->HandlerHookA() == 0, "HandlerHookA");
    for (const auto& a : kArgumentSets) {
        const int x = static_cast<int>(a[0]), y = static_cast<int>(a[1]), z = static_cast<int>(a[2]);
        Check(h->HandlerHookB(x, y) == 16, "HandlerHookB(%d, %d) answered %d", x, y, h->HandlerHookB(x, y));
        h->HandlerHookC(x, y, z);
        h->HandlerHookD();
    }
    CheckByHand(h, 1, "HandlerHookA", 0, AnswersZero, 0, "handler");
    CheckByHand(h, 6, "HandlerHookB", 2, AnswersValue, 16, "handler");
    CheckByHand(h, 7, "HandlerHookC", 3, AnswersNothing, 0, "handler");
    CheckByHand(h, 9, "PluginCount", 0, AnswersZero, 0, "handler");
    CheckByHand(h, 12, "HandlerHookD", 0, AnswersNothing, 0, "handler");
    h->ReleaseBlock(nullptr);  // a null block is nothing to give back
    // A block of the adapter's heap goes back to it: a handler (which holds
    // nothing) given back this way is handed out again.
    {
        AddressSet seen;
        for (int i = 0; i < 100; ++i) {
            // At most one such block is out at a time, so a heap that takes it back needs few
            // addresses; blocks that were kept would show a hundred.
            AdapterHandler* block = loadedAdapter.CreateAdapterHandler();
            seen.Add(block);
            h->ReleaseBlock(block);
        }
        Check(seen.Distinct() <= 4, "100 blocks given back with ReleaseBlock came from %d addresses", seen.Distinct());
    }

    Ports ports;
    h->DeclarePorts(12345, &ports);
    if (Check(ports.count == 2, "DeclarePorts made %d calls, want 2", ports.count)) {
        Check(ports.calls[0].which == 'A' && Same(ports.calls[0].kind, "audio") && ports.calls[0].value == 1,
              "first port call %c(\"%s\", %d)", ports.calls[0].which, ports.calls[0].kind, ports.calls[0].value);
        Check(ports.calls[1].which == 'B' && Same(ports.calls[1].kind, "audio") && ports.calls[1].value == 1,
              "second port call %c(\"%s\", %d)", ports.calls[1].which, ports.calls[1].kind, ports.calls[1].value);
    }

    h->ListPlugins();
    const int count = h->PluginCount();
    Check(count >= 3, "PluginCount after ListPlugins is %d", count);
    for (int i = 0; i < count; ++i) {
        char name[256];
        Fill(textBuffer, 0xCC, sizeof textBuffer);
        h->PluginName(i, textBuffer);
        const int n = Length(textBuffer);
        Check(n > 0 && n < 200 && UntouchedFrom(200), "PluginName(%d): %d characters, or written past 200 bytes", i, n);
        Copy(name, textBuffer, sizeof name);

        Fill(textBuffer, 0xCC, sizeof textBuffer);
        h->PluginClassIdText(i, textBuffer);
        Check(LooksLikeClassIdText(textBuffer) && UntouchedFrom(39), "PluginClassIdText(%d) is \"%.40s\"", i, textBuffer);
        char id[64];
        Copy(id, textBuffer, sizeof id);

        Fill(textBuffer, 0xCC, sizeof textBuffer);
        h->PluginNameForClassIdText(0, id, textBuffer);
        Check(Same(textBuffer, name), "PluginNameForClassIdText(%s) is \"%s\", the list says \"%s\"", id, textBuffer, name);

        for (int e = 0; e < 3; ++e) {
            if (Same(id, kExamples[e]->id)) {
                listedIndex[e] = i;
                Check(Same(name, kExamples[e]->name), "%s is listed as \"%s\"", kExamples[e]->id, name);
            }
        }
    }
    for (int e = 0; e < 3; ++e) Check(listedIndex[e] >= 0, "%s is not listed", kExamples[e]->name);
    Check(listedIndex[0] < listedIndex[1] && listedIndex[1] < listedIndex[2], "the examples are listed out of order: %d %d %d",
          listedIndex[0], listedIndex[1], listedIndex[2]);

    Fill(textBuffer, 0xCC, sizeof textBuffer);
    h->PluginNameForClassIdText(0, kUnlistedId, textBuffer);
    Check(Same(textBuffer, "Unknown"), "PluginNameForClassIdText of an unlisted identifier is \"%s\"", textBuffer);
    Check(h->CreateModuleForClassIdText(kUnlistedId) == nullptr, "a module for an unlisted identifier");
    Check(h->CreateModuleForClassIdText("not an identifier") == nullptr, "a module for a text that is no identifier");
    Check(h->CreateModuleForClassIdText("") == nullptr, "a module for an empty text");

    // Handlers share the catalogue; a second scan lists the same entries.
    if (h2) {
        Check(h2->PluginCount() == count, "the second handler counts %d", h2->PluginCount());
        h2->ListPlugins();
        Check(h2->PluginCount() == count, "a second scan counts %d, the first %d", h2->PluginCount(), count);
        for (int e = 0; e < 3; ++e) {
            if (listedIndex[e] < 0) continue;
            h2->PluginClassIdText(listedIndex[e], textBuffer);
            Check(Same(textBuffer, kExamples[e]->id), "after a second scan entry %d is %s", listedIndex[e], textBuffer);
        }
    }

    // delete goes through the virtual destructor, and in Microsoft's ABI that function frees the
    // object itself, so the memory goes back to the DLL's heap. The host's own operator delete
    // must not see a block it didn't allocate, and its counter would show that.
    const long hostDeletes = hostDeleteCount;
    delete h2;
    delete h;
    Check(hostDeleteCount == hostDeletes, "the host's operator delete ran for a handler");
    CheckFloatControl("the handler");
}

// ---- Modules ---------------------------------------------------------------

AdapterHandler* sharedHandler = nullptr;

VeskModule* Create(const Example& e) {
    // Needs sharedHandler, which HostMain sets after TestHandler; a null result is counted as a
    // failure here, so callers just leave.
    VeskModule* m = sharedHandler->CreateModuleForClassIdText(e.id);
    Check(m != nullptr, "no module for %s", e.name);
    return m;
}

// Attaches with a host answer and checks the registration.
AudioCallback Attach(VeskModule* m, Engine& engine, const char* what) {
    const int answer = engine.answer;
    const int before = engine.calls;
    Check(m->AttachToHost(&engine) == answer, "%s: AttachToHost does not answer the host's %d", what, answer);
    Check(engine.calls == before + 1, "%s: %d registrations", what, engine.calls - before);
    Check(Same(engine.lastKind, "audio") && engine.lastValue == 0, "%s: registered \"%s\", %d", what,
          engine.lastKind, engine.lastValue);
    Check(engine.callback != nullptr, "%s: no callback", what);
    Check(InDll(CodeOf(engine.callback)), "%s: the callback is not in the DLL", what);
    return engine.callback;
}

const void* callbackCode = nullptr;

void TestModuleOperations() {
    section = "module";
    // 0 and -1 are there to show that the module doesn't read the answer as success or failure,
    // the last value that all 32 bits come back.
    const int answers[] = {1, 0, -1, 0x5A5A1234};
    for (const Example* e : kExamples) {
        VeskModule* m = Create(*e);
        if (!m) continue;
        CheckTablesInDll(m, kModuleSlots, e->name);
        CheckFixedAnswers(m, e->name);
        for (int answer : answers) {
            Engine engine(answer);
            AudioCallback cb = Attach(m, engine, e->name);
            // The first module's callback becomes the measure for the others, the empty module
            // included: they have to share one member function.
            if (!callbackCode) callbackCode = CodeOf(cb);
            Check(CodeOf(cb) == callbackCode, "%s: another callback address", e->name);
        }
        const long hostDeletes = hostDeleteCount;
        delete m;
        Check(hostDeleteCount == hostDeletes, "%s: the host's operator delete ran for a module", e->name);
    }

    // A module that wraps no plug-in.
    section = "empty module";
    VeskModule* m = loadedAdapter.CreateVeskModule();
    if (!Check(m != nullptr, "CreateVeskModule answered null")) return;
    CheckTablesInDll(m, kModuleSlots, "empty module");
    CheckFixedAnswers(m, "empty module");
    Engine engine(7);
    AudioCallback cb = Attach(m, engine, "empty module");
    Check(CodeOf(cb) == callbackCode, "the empty module registers another callback");
    LoadBlock(0, 64);
    if (cb) RunBlock(m, cb, 32, 2);
    {
        BlockCheck block("the empty module", 32);
        // Unlike a plug-in's block this one is compared with the input itself and not with
        // Through: without a plug-in the values have to come back without a rounding to float.
        for (int i = 0; i < 64; ++i) block.Value(i, blockInput[i]);
    }
    Check(!m->HasEditor(0), "the empty module has an editor");
    HWND parent = HostWindow();
    Check(m->OpenEditor(0, parent) == nullptr && ChildCount(parent) == 0, "the empty module opened an editor");
    m->CloseEditor(0);
    DestroyWindow(parent);
    ByteStream s;
    m->SaveSettings(&s);
    Check(s.size == 0, "the empty module saved %d bytes", s.size);
    // A record with a count of 0 is its header alone; no value is read, so the null pointer is in
    // order.
    KitRecord(s, nullptr, 0);
    m->LoadSettings(&s);  // nothing to load into
    CheckFixedAnswers(m, "empty module after use");
    delete m;
    CheckFloatControl("the modules");
}

// ---- Audio: the graph road (Gain Pan) --------------------------------------

// The callback called by hand at each stack alignment, as a member pointer is
// called: the module in ECX, the block's address on the stack, popped by the callee.
// For a plug-in that multiplies the left channel by `left` and leaves the right.
void CheckCallbackByHand(VeskModule* m, AudioCallback cb, float left, const char* what) {
    for (unsigned offset : kStackOffsets) {
        // The signal starts again at each alignment, so the plug-in must give a block the same
        // result whatever came before it. That suits a fixed gain, but not a delay or a tremolo
        // with depth.
        LoadBlock(0, 512);
        double* buffer = blockBuffer;
        int channels = 2;
        AudioBlock block = {&buffer, 256, &channels};
        const unsigned argument = reinterpret_cast<unsigned>(&block);
        const CallResult r = CallThiscall(CodeOf(cb), m, &argument, 1, offset);
        Check(r.drift == 0 && r.keptRegisters, "%s: the callback at 16n-%u: stack %d bytes off, registers %s", what,
              offset, r.drift, r.keptRegisters ? "kept" : "changed");
        BlockCheck values(what, 256);
        for (int i = 0; i < 512; ++i) values.Value(i, Through(blockInput[i], i % 2 == 0 ? left : 1.0f));
    }
}

void GainPanKnownBlocks(void* p) {
    auto* run = static_cast<ModuleRun*>(p);
    // Frame counts: a full push, one frame, a short one, none, and four pushes' worth.
    const int frameCounts[] = {256, 1, 64, 0, 1024};
    // Expects a module already set to 0 dB and pan 0.5. first carries the signal on, so a block
    // that came back late or twice would hold the wrong values.
    int first = 0;
    for (int frames : frameCounts) {
        const int values = 2 * frames;
        LoadBlock(first, values);
        RunBlock(run->module, run->callback, frames, 2);
        {
            BlockCheck block("Gain Pan at 0 dB, pan 0.5", frames);
            for (int i = 0; i < values; ++i) block.Value(i, Through(blockInput[i], i % 2 == 0 ? 0.5f : 1.0f));
        }
        CheckGuard(values, "Gain Pan");
        first += values;
    }
}

void TestGraphRoad() {
    section = "graph road";
    VeskModule* m = Create(kGainPan);
    if (!m) return;
    Engine engine;
    AudioCallback cb = Attach(m, engine, "Gain Pan");
    ByteStream s;
    m->SaveSettings(&s);
    const float defaults[] = {-6.0f, 0.5f};
    CheckKitRecord(s, defaults, 2, "Gain Pan defaults");

    // As it comes: -6 dB, leaning right, so the left gets half the right's gain.
    LoadBlock(0, 512);
    RunBlock(m, cb, 256, 2);
    {
        // At pan 0.5 the left channel gets half the gain, about 0.2506. The samples go through
        // float on the way, so the result is compared within a millionth; the 1e-9 is for the
        // input of 0.
        const double gain = 0.50118723362727224;  // 10^(-6/20)
        BlockCheck block("Gain Pan as it comes", 256);
        for (int i = 0; i < 512; ++i) {
            const double want = blockInput[i] * (i % 2 == 0 ? gain / 2 : gain);
            block.Value(i, want, 1e-6 * fabs(want) + 1e-9);
        }
    }

    // 0 dB, pan 0.5: the left halved, the right as it came, exactly.
    const float unity[] = {0.0f, 0.5f};
    KitRecord(s, unity, 2);
    const int stored = s.size;
    m->LoadSettings(&s);
    Check(s.sizeCalls >= 1 && s.readCalls == stored, "LoadSettings read %d of %d bytes", s.readCalls, stored);
    s.Clear();
    m->SaveSettings(&s);
    CheckKitRecord(s, unity, 2, "Gain Pan after LoadSettings");

    // The landmarks of the scale, on the right channel.
    LoadBlock(0, 8);
    RunBlock(m, cb, 4, 2);
    Check(blockBuffer[1] == 16383.999984741211, "16384 came back as %.17g", blockBuffer[1]);
    Check(blockBuffer[3] == 32767.0, "32767 came back as %.17g", blockBuffer[3]);
    Check(blockBuffer[5] == 65534.0, "65534 came back as %.17g (not clamped)", blockBuffer[5]);
    Check(blockBuffer[7] == -32767.0, "-32767 came back as %.17g", blockBuffer[7]);

    CheckCallbackByHand(m, cb, 0.5f, "Gain Pan");

    ModuleRun run = {m, cb};
    GainPanKnownBlocks(&run);
    // The same blocks a second time, from a thread other than the one that made the module and has
    // used it so far.
    OnAudioThread(&GainPanKnownBlocks, &run);

    // Modules outlive the handler that made them.
    AdapterHandler* h = loadedAdapter.CreateAdapterHandler();
    VeskModule* m2 = h ? h->CreateModuleForClassIdText(kGainPan.id) : nullptr;
    delete h;
    if (Check(m2 != nullptr, "no module from a second handler")) {
        Engine engine2;
        AudioCallback cb2 = Attach(m2, engine2, "Gain Pan of a deleted handler");
        // s was saved into after a Clear and not read since, so it still stands at its first byte.
        m2->LoadSettings(&s);
        ModuleRun run2 = {m2, cb2};
        GainPanKnownBlocks(&run2);
        delete m2;
    }
    delete m;
    CheckFloatControl("the graph road");
}

// ---- A plug-in in a process of its own ---------------------------------------

void TestIsolatedModule() {
    section = "isolated module";
    // The variable is there for the creation alone and is removed right after, so the modules of
    // later sections are made without it.
    SetEnvironmentVariableA("QUORVEL_OSTRANE_ISOLATION", "isolated");
    VeskModule* m = Create(kGainPan);
    SetEnvironmentVariableA("QUORVEL_OSTRANE_ISOLATION", nullptr);
    if (!m) return;
    Engine engine;
    AudioCallback cb = Attach(m, engine, "isolated Gain Pan");
    ByteStream s;
    m->SaveSettings(&s);
    const float defaults[] = {-6.0f, 0.5f};
    CheckKitRecord(s, defaults, 2, "isolated Gain Pan defaults");
    const float unity[] = {0.0f, 0.5f};
    KitRecord(s, unity, 2);
    const int stored = s.size;
    m->LoadSettings(&s);
    Check(s.readCalls == stored, "isolated LoadSettings read %d of %d bytes", s.readCalls, stored);
    s.Clear();
    m->SaveSettings(&s);
    CheckKitRecord(s, unity, 2, "isolated Gain Pan after LoadSettings");
    Check(m->HasEditor(0) && !m->HasEditor(1), "isolated Gain Pan's pages");
    // The page opens in the server; the module's window here is the host's child.
    HWND parent = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    HWND child = m->OpenEditor(0, parent);
    Check(child != nullptr && GetParent(child) == parent, "isolated Gain Pan: OpenEditor answered no child window");
    m->CloseEditor(0);
    DestroyWindow(parent);
    ModuleRun run = {m, cb};
    OnAudioThread(&GainPanKnownBlocks, &run);
    delete m;
    CheckFloatControl("the isolated module");
}

// ---- Audio: the direct float interface (Tremolo) ----------------------------

void TremoloKnownBlocks(void* p) {
    auto* run = static_cast<ModuleRun*>(p);
    // 20 Hz at full depth: the level goes 1 - (1 - cos(phase)) / 2, down to 0 and
    // back within 2205 frames; the phase runs on across blocks (not across an empty one).
    const double kTwoPi = 6.283185307179586;
    // One period is 44100 / 20 = 2205 frames, and the blocks add up to 2660, so the level goes
    // through its whole range and starts again. The module must be fresh, with its phase at 0.
    const double step = kTwoPi * 20.0 / 44100.0;
    const int frameCounts[] = {256, 256, 0, 256, 100, 256, 256, 256, 256, 256, 256, 256};
    int frame = 0;
    for (int frames : frameCounts) {
        const int values = 2 * frames;
        LoadBlock(2 * frame, values);
        RunBlock(run->module, run->callback, frames, 2);
        {
            BlockCheck block("Tremolo at 20 Hz, full depth", frames);
            for (int f = 0; f < frames; ++f) {
                // frame counts over all the blocks: at frame 0 the cosine is 1 and the level 1;
                // near frame 1102, half a period, the cosine is -1 and the level 0.
                const double level = 1.0 - 0.5 * (1.0 - cos(step * (frame + f)));
                for (int c = 0; c < 2; ++c) {
                    const double in = blockInput[2 * f + c];
                    block.Value(2 * f + c, in * level, 1e-6 * fabs(in) + 1e-6);
                }
            }
        }
        CheckGuard(values, "Tremolo");
        frame += frames;
    }
}

void TestDirectRoad() {
    section = "direct road";
    VeskModule* m = Create(kTremolo);
    if (!m) return;
    ByteStream s;
    m->SaveSettings(&s);
    const float defaults[] = {4.0f, 0.5f};
    CheckKitRecord(s, defaults, 2, "Tremolo defaults");
    const float fast[] = {20.0f, 1.0f};
    KitRecord(s, fast, 2);
    m->LoadSettings(&s);
    s.Clear();
    m->SaveSettings(&s);
    CheckKitRecord(s, fast, 2, "Tremolo after LoadSettings");

    Engine engine;
    AudioCallback cb = Attach(m, engine, "Tremolo");
    // The first frame is at full level: exact.
    LoadBlock(0, 4);
    RunBlock(m, cb, 2, 2);
    // At frame 0 the level is 1, so both channels of the first frame come back as from a plain
    // round trip through float.
    Check(blockBuffer[1] == 16383.999984741211, "Tremolo: 16384 came back as %.17g", blockBuffer[1]);
    Check(blockBuffer[0] == Through(1000.0, 1.0f), "Tremolo: 1000 came back as %.17g", blockBuffer[0]);

    // At no depth the level stays 1: the direct road by hand gives the block back exactly.
    VeskModule* flat = Create(kTremolo);
    if (flat) {
        const float still[] = {20.0f, 0.0f};
        ByteStream record;
        KitRecord(record, still, 2);
        flat->LoadSettings(&record);
        Engine engine3;
        CheckCallbackByHand(flat, Attach(flat, engine3, "Tremolo at no depth"), 1.0f, "Tremolo at no depth");
        delete flat;
    }

    VeskModule* fresh = Create(kTremolo);  // its phase starts at 0
    if (fresh) {
        Engine engine2;
        AudioCallback cb2 = Attach(fresh, engine2, "Tremolo");
        // s holds the fast settings saved by m above. m itself won't do for these blocks: it has
        // played two frames, and its phase is no longer 0.
        fresh->LoadSettings(&s);
        ModuleRun run = {fresh, cb2};
        OnAudioThread(&TremoloKnownBlocks, &run);
        delete fresh;
    }
    delete m;
    CheckFloatControl("the direct road");
}

// ---- Editor and settings (Echo) ---------------------------------------------

const int kEchoDelayFrames = 44;  // 1 ms at 44100 Hz

// A pure delay of 44 frames: each value comes out 44 frames later, nothing else.
void CheckEchoDelay(VeskModule* m, AudioCallback cb, const char* what) {
    // The 30-frame block is shorter than the delay of 44, and the empty one must not move it, so
    // the delay has to carry over from block to block.
    const int frameCounts[] = {256, 30, 256, 0, 100};
    int frame = 0;
    for (int frames : frameCounts) {
        const int values = 2 * frames;
        LoadBlock(2 * frame, values);
        RunBlock(m, cb, frames, 2);
        BlockCheck block(what, frames);
        for (int i = 0; i < values; ++i) {
            // In interleaved values the delay is 88. In the first block value 88 is Signal(0) and
            // those before it are silence; in the second, value 0 is Signal(512 - 88), that is
            // Signal(424), which is no longer in blockInput and so is computed anew.
            const int from = 2 * frame + i - 2 * kEchoDelayFrames;
            block.Value(i, from < 0 ? 0.0 : Through(Signal(from), 1.0f));
        }
        frame += frames;
    }
}

void SetEdit(HWND page, int id, const wchar_t* text) {
    HWND edit = ChildById(page, id);
    if (Check(edit != nullptr, "the page has no control %d", id)) SetWindowTextW(edit, text);
}

// Opens the editor in a real window, checks it and types the settings in.
void EditEcho(VeskModule* m, HWND parent) {
    Check(m->HasEditor(0), "Echo: no editor");
    const unsigned pages[] = {0, 1};
    for (int i = 0; i < 2; ++i) {
        // Slot 20 is HasEditor. The typed call can't tell 1 from another non-zero byte; by hand AL
        // has to be exactly 1 or 0.
        const CallResult r = CallThiscall(Slot(m, 20), m, &pages[i], 1, 8);
        Check(r.drift == 0 && (r.eax & 0xFF) == (i == 0 ? 1u : 0u), "Echo: HasEditor(%u) by hand: stack %d, AL %02X",
              pages[i], r.drift, r.eax & 0xFF);
    }
    Check(!m->HasEditor(1), "Echo: an editor at page 1");
    Check(!m->HasEditor(-1), "Echo: an editor at page -1");
    Check(m->OpenEditor(1, parent) == nullptr && ChildCount(parent) == 0, "Echo: an editor opened at page 1");

    HWND child = m->OpenEditor(0, parent);
    if (!Check(child != nullptr && IsWindow(child), "Echo: OpenEditor answered no window")) return;
    char text[64];
    GetClassNameA(child, text, sizeof text);
    Check(Same(text, "QuorvelDXGUIWnd1"), "editor window class \"%s\"", text);
    GetWindowTextA(child, text, sizeof text);
    Check(Same(text, "ParamWindow"), "editor window title \"%s\"", text);
    Check(GetParent(child) == parent, "the editor window is not a child of the host's");
    const LONG style = GetWindowLongA(child, GWL_STYLE);
    // WS_VISIBLE, 0x10000000, is not among these bits: showing the window is left to the host,
    // which does it below with ShowWindow.
    Check(static_cast<DWORD>(style) == 0x46010000u, "editor window style %08lX (the module does not show it)", style);
    Check(GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY, "editor window without WS_EX_NOPARENTNOTIFY");

    HWND page = GetWindow(child, GW_CHILD);
    if (Check(page != nullptr, "no page inside the editor window")) {
        // IsWindowVisible is false as long as a parent is hidden, and the editor window still is,
        // so the page's own style bit is accepted as well.
        Check(IsWindowVisible(page) || (GetWindowLongA(page, GWL_STYLE) & WS_VISIBLE), "the page is not shown");
        RECT pageRect, childRect;
        GetWindowRect(page, &pageRect);
        GetWindowRect(child, &childRect);
        POINT corner = {childRect.left, childRect.top};
        ScreenToClient(parent, &corner);
        Check(corner.x == 0 && corner.y == 0, "the editor window is at %ld, %ld", corner.x, corner.y);
        const LONG cx = childRect.right - childRect.left, cy = childRect.bottom - childRect.top;
        Check(cx == pageRect.right - pageRect.left && cy == pageRect.bottom - pageRect.top && cx > 0 && cy > 0,
              "editor window %ld x %ld, page %ld x %ld", cx, cy, pageRect.right - pageRect.left,
              pageRect.bottom - pageRect.top);
    }
    ShowWindow(child, SW_SHOW);
    Pump();

    // As a user types: 1 ms delay, no feedback, only the delayed signal.
    if (page) {
        // The texts land in the delay, the feedback and the share of the delayed signal. Nothing
        // is confirmed here: TestEditorAndSettings looks for 1, 0 and 1 in the record saved after
        // the editor is closed.
        SetEdit(page, 1002, L"1");
        SetEdit(page, 1012, L"0");
        SetEdit(page, 1022, L"1");
    }
    Pump();
    CheckFixedAnswers(m, "Echo with its editor open");

    m->CloseEditor(0);
    // The two windows end in different ways: CloseEditor takes away the page, and the outer window
    // stays until the host destroys it. So the order is CloseEditor first, DestroyWindow second.
    Check(page == nullptr || !IsWindow(page), "CloseEditor left the page window");
    Check(IsWindow(child), "CloseEditor destroyed the host's editor window");
    m->CloseEditor(0);  // nothing open: nothing happens
    DestroyWindow(child);

    // Again, in the same parent.
    HWND again = m->OpenEditor(0, parent);
    Check(again != nullptr, "Echo: the editor does not open a second time");
    m->CloseEditor(0);
    if (again) DestroyWindow(again);
    Check(ChildCount(parent) == 0, "windows left in the host's window");
}

void TestEditorAndSettings() {
    section = "editor and settings";
    VeskModule* a = Create(kEcho);
    VeskModule* b = Create(kEcho);
    if (!a || !b) {
        delete a;
        delete b;
        return;
    }
    ByteStream s;
    a->SaveSettings(&s);
    const float defaults[] = {250.0f, 0.4f, 0.4f};
    CheckKitRecord(s, defaults, 3, "Echo defaults");

    HWND parent = HostWindow();
    if (Check(parent != nullptr, "no host window")) {
        EditEcho(a, parent);
        DestroyWindow(parent);
    }
    CheckFixedAnswers(a, "Echo after its editor was closed");

    const float edited[] = {1.0f, 0.0f, 1.0f};
    ByteStream saved;
    a->SaveSettings(&saved);
    CheckKitRecord(saved, edited, 3, "Echo edited on its page");

    // An empty stream leaves the settings as they are.
    ByteStream empty;
    // A size of 0: the module has to take it as nothing to load, not as a record of zeros.
    b->LoadSettings(&empty);
    s.Clear();
    b->SaveSettings(&s);
    CheckKitRecord(s, defaults, 3, "Echo after an empty LoadSettings");

    // Saved from one module, loaded into another.
    saved.Rewind();
    b->LoadSettings(&saved);
    Check(saved.readCalls == saved.size, "LoadSettings read %d of %d bytes", saved.readCalls, saved.size);
    s.Clear();
    b->SaveSettings(&s);
    // Compared byte by byte over the whole block, so the part after the record has to match too.
    Check(s.size == saved.size && SameBytes(s.bytes, saved.bytes, s.size), "the second module saves %d other bytes",
          s.size);

    Engine ea, eb;
    AudioCallback cba = Attach(a, ea, "Echo");
    AudioCallback cbb = Attach(b, eb, "Echo");
    // Neither module has played anything yet, so both delays start from silence, as CheckEchoDelay
    // expects.
    CheckEchoDelay(a, cba, "Echo edited");
    CheckEchoDelay(b, cbb, "Echo loaded");

    delete a;
    delete b;

    // Tremolo has no pages; Gain Pan has one.
    VeskModule* t = Create(kTremolo);
    VeskModule* g = Create(kGainPan);
    parent = HostWindow();
    if (t) {
        Check(!t->HasEditor(0), "Tremolo has an editor");
        Check(t->OpenEditor(0, parent) == nullptr && ChildCount(parent) == 0, "Tremolo opened an editor");
        t->CloseEditor(0);
    }
    if (g) {
        Check(g->HasEditor(0) && !g->HasEditor(1), "Gain Pan's pages");
        HWND child = g->OpenEditor(0, parent);
        Check(child != nullptr, "Gain Pan's editor does not open");
        g->CloseEditor(0);
        if (child) DestroyWindow(child);
    }
    DestroyWindow(parent);
    delete t;
    delete g;
    CheckFloatControl("the editor and the settings");
}

// ---- Destruction through the table -----------------------------------------

void TestDestructorSlots() {
    section = "destructor slots";
    // By hand: the flag is popped and the object's address answered.
    for (unsigned offset : kStackOffsets) {
        // In Microsoft's ABI this table entry takes a flag, whose bit 0 asks it to free the memory
        // too, and answers the object's address. After the call m is compared as a number and not
        // followed, since its memory is gone.
        VeskModule* m = loadedAdapter.CreateVeskModule();
        if (!m) continue;
        const unsigned free = 1;
        CallResult r = CallThiscall(Slot(m, kModuleDestructorSlot), m, &free, 1, offset);
        Check(r.drift == 0, "the module's destructor left the stack %d bytes off", r.drift);
        Check(r.eax == reinterpret_cast<unsigned>(m), "the module's destructor answered %08X for %p", r.eax, m);
        Check(r.keptRegisters, "the module's destructor changed EBX or EDI");

        AdapterHandler* h = loadedAdapter.CreateAdapterHandler();
        if (!h) continue;
        r = CallThiscall(Slot(h, kHandlerDestructorSlot), h, &free, 1, offset);
        Check(r.drift == 0, "the handler's destructor left the stack %d bytes off", r.drift);
        Check(r.eax == reinterpret_cast<unsigned>(h), "the handler's destructor answered %08X for %p", r.eax, h);
    }
    // A module with its plug-in, at the same alignment as the host's own calls.
    VeskModule* m = Create(kGainPan);
    if (m) {
        const unsigned free = 1;
        CallResult r = CallThiscall(Slot(m, kModuleDestructorSlot), m, &free, 1, 4);
        Check(r.drift == 0 && r.eax == reinterpret_cast<unsigned>(m), "Gain Pan's destructor: stack %d, answer %08X",
              r.drift, r.eax);
    }
    // Without bit 0 the object is only destroyed (its block is left to the caller; this one stays).
    VeskModule* kept = loadedAdapter.CreateVeskModule();
    if (kept) {
        const unsigned destroyOnly = 0;
        CallResult r = CallThiscall(Slot(kept, kModuleDestructorSlot), kept, &destroyOnly, 1, 0);
        Check(r.drift == 0 && r.eax == reinterpret_cast<unsigned>(kept), "destroy without free: stack %d, answer %08X",
              r.drift, r.eax);
    }
    CheckFloatControl("the destructor slots");
}

// ---- Thousands of objects ---------------------------------------------------

// {E436EBB3-524F-11CE-9F53-0020AF0BA770}
const CLSID kFilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

void GraphManagerCycle() {
    // Makes and drops the system's filter graph manager by itself, to learn what it costs without
    // the adapter.
    IUnknown* graph = nullptr;
    if (SUCCEEDED(CoCreateInstance(kFilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&graph))))
        graph->Release();
}

void ModuleCycle() {
    VeskModule* m = sharedHandler->CreateModuleForClassIdText(kGainPan.id);
    if (!m) return;
    // Noted while the object lives; a heap that takes freed blocks back hands out the same few
    // addresses again.
    moduleAddresses.Add(m);
    Engine engine;
    m->AttachToHost(&engine);
    LoadBlock(0, 128);
    if (engine.callback) RunBlock(m, engine.callback, 64, 2);
    delete m;
}

void EmptyModuleCycle() {
    VeskModule* m = loadedAdapter.CreateVeskModule();
    moduleAddresses.Add(m);
    delete m;
}

void HandlerCycle() {
    AdapterHandler* h = loadedAdapter.CreateAdapterHandler();
    moduleAddresses.Add(h);
    delete h;
}

struct Growth {
    int pages;
    int handles;
    int distinct;
};

Growth Measure(void (*cycle)(), int count, bool handles) {
    // Twenty rounds first, so that caches and libraries loaded once aren't taken for growth. The
    // address set is emptied after them for the same reason.
    for (int i = 0; i < 20; ++i) cycle();  // what the first ones set up stays
    moduleAddresses = AddressSet();
    const unsigned pages = CommittedPrivatePages();
    const unsigned open = handles ? OpenHandles() : 0;
    for (int i = 0; i < count; ++i) cycle();
    Growth g;
    // Both are made signed before they are subtracted: a process that shrank gives a negative
    // number, not a huge one.
    g.pages = static_cast<int>(CommittedPrivatePages()) - static_cast<int>(pages);
    g.handles = handles ? static_cast<int>(OpenHandles()) - static_cast<int>(open) : 0;
    g.distinct = moduleAddresses.Distinct();
    return g;
}

void TestThousands() {
    section = "thousands";
    const int kCycles = 2000;

    // The graph manager alone, which every module creates once.
    const Growth bare = Measure(&GraphManagerCycle, kCycles, true);
    // The limit is the graph manager's own growth, if there was any, plus 48 pages. Two thousand
    // kept blocks of 300 bytes are 600000 bytes, about 146 pages of 4096, and go well beyond it.
    const Growth modules = Measure(&ModuleCycle, kCycles, true);
    Print("msvc_host: %d graph managers: %+d pages, %+d handles; %d modules: %+d pages, %+d handles, %d addresses\n",
          kCycles, bare.pages, bare.handles, kCycles, modules.pages, modules.handles, modules.distinct);
    // A module's own block is 300-odd bytes: kept ones would add 150 pages here.
    Check(modules.pages <= (bare.pages > 0 ? bare.pages : 0) + 48, "%d modules grew memory by %d pages", kCycles,
          modules.pages);
    // One handle kept by each module would make 2000, so a margin of 8 leaves room for the
    // system's own changes alone.
    Check(modules.handles <= (bare.handles > 0 ? bare.handles : 0) + 8, "%d modules kept %d handles", kCycles,
          modules.handles);
    Check(modules.distinct <= 64, "%d modules at %d addresses: freed blocks are not handed out again", kCycles,
          modules.distinct);

    // Ten thousand rounds make small losses visible: 8 bytes kept each time would be 80000 bytes,
    // about 20 pages, over the limit of 16.
    const Growth empty = Measure(&EmptyModuleCycle, 5 * kCycles, false);
    Print("msvc_host: %d empty modules: %+d pages, %d addresses\n", 5 * kCycles, empty.pages, empty.distinct);
    Check(empty.pages <= 16, "%d empty modules grew memory by %d pages", 5 * kCycles, empty.pages);
    Check(empty.distinct <= 16, "%d empty modules at %d addresses", 5 * kCycles, empty.distinct);

    const Growth handlers = Measure(&HandlerCycle, 5 * kCycles, false);
    Print("msvc_host: %d handlers: %+d pages, %d addresses\n", 5 * kCycles, handlers.pages, handlers.distinct);
    Check(handlers.pages <= 16, "%d handlers grew memory by %d pages", 5 * kCycles, handlers.pages);
    Check(handlers.distinct <= 16, "%d handlers at %d addresses", 5 * kCycles, handlers.distinct);
    CheckFloatControl("thousands of modules");
}

// ---- Unloading and loading again ----------------------------------------------

// Hosts unload an adapter they no longer use and may load it again later.
void TestReload() {
    section = "unload and load again";
    char path[MAX_PATH];
    PathOf("QuorvelOstrane.dll", path);
    // TestExports loaded the DLL once, so one FreeLibrary has to be enough; that GetModuleHandleA
    // then finds nothing shows that no other reference to it was left. The shared handler has to
    // be deleted by now, as the code of its destructor goes with the DLL.
    Check(FreeLibrary(loadedAdapter.dll) != 0, "FreeLibrary failed");
    Check(GetModuleHandleA(path) == nullptr, "the adapter stayed loaded after FreeLibrary");
    // The old pointers lead into unloaded code; cleared, a failed second load is seen by the null
    // check below.
    loadedAdapter = Adapter();
    TestExports();
    section = "unload and load again";
    if (!loadedAdapter.CreateAdapterHandler) return;

    AdapterHandler* h = loadedAdapter.CreateAdapterHandler();
    if (!Check(h != nullptr, "no handler after loading again")) return;
    // The catalogue lived in the first copy of the DLL and has to be gone with it.
    Check(h->PluginCount() == 0, "a fresh catalogue counts %d before ListPlugins", h->PluginCount());
    h->ListPlugins();
    VeskModule* g = h->CreateModuleForClassIdText(kGainPan.id);
    if (Check(g != nullptr, "no Gain Pan module after loading again")) {
        const float unity[] = {0.0f, 0.5f};
        ByteStream record;
        KitRecord(record, unity, 2);
        g->LoadSettings(&record);
        Engine engine;
        CheckCallbackByHand(g, Attach(g, engine, "Gain Pan, loaded again"), 0.5f, "Gain Pan, loaded again");
        delete g;
    }
    VeskModule* e = h->CreateModuleForClassIdText(kEcho.id);
    if (Check(e != nullptr, "no Echo module after loading again")) {
        HWND parent = HostWindow();
        HWND child = e->OpenEditor(0, parent);
        if (Check(child != nullptr && GetWindow(child, GW_CHILD) != nullptr, "Echo's editor after loading again")) {
            ShowWindow(child, SW_SHOW);
            Pump();
            // WM_SETTEXT goes to the window's procedure, which has to be code of the DLL as loaded
            // now. A class left over from the first load would still name an address in the
            // unloaded copy, and this message could end in a crash.
            SendMessageA(child, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("still answering"));
            char text[32] = {};
            GetWindowTextA(child, text, sizeof text);
            Check(Same(text, "still answering"), "the editor window's procedure after loading again");
        }
        e->CloseEditor(0);
        if (child) DestroyWindow(child);
        DestroyWindow(parent);
        delete e;
    }
    delete h;
    CheckFloatControl("loading again");
}

// ---- The DMO road (Parametric EQ) -------------------------------------------

void TestDmoRoad() {
    section = "dmo road";
    if (!CallServer(kParamEq, "DllRegisterServer")) return;
    sharedHandler->ListPlugins();
    const int count = sharedHandler->PluginCount();
    // Exactly 4: the three examples and this one. TestHandler asks for at least 3, but here the
    // machine must have no other plug-ins listed, or the count and the index below shift.
    Check(count == 4, "with the DMO registered the catalogue counts %d", count);
    int index = -1;
    for (int i = 0; i < count; ++i) {
        // 39 bytes are the 38 characters of an identifier and its zero, the least a caller has to
        // offer.
        char id[39] = {};
        sharedHandler->PluginClassIdText(i, id);
        if (Same(id, kParamEq.id)) index = i;
    }
    // Sorted by name among the filters: Echo, Gain Pan, Parametric EQ, Tremolo.
    Check(index == 2, "the DMO is listed at %d", index);
    char name[200] = {};
    if (index >= 0) sharedHandler->PluginName(index, name);
    Check(Same(name, kParamEq.name), "the DMO's name is \"%s\"", name);

    VeskModule* m = Create(kParamEq);
    if (m) {
        CheckTablesInDll(m, kModuleSlots, "DMO module table");
        ByteStream s;
        m->SaveSettings(&s);
        const float defaults[] = {1000.0f, 12.0f, 6.0f};
        CheckKitRecord(s, defaults, 3, "Parametric EQ defaults");
        // A band of 0 dB: the road in place gives the block back as the other roads do.
        const float flat[] = {2000.0f, 6.0f, 0.0f};
        // The third value is the gain of the band; at 0 dB the filter changes nothing, so the
        // exact round trip through float can be expected.
        KitRecord(s, flat, 3);
        m->LoadSettings(&s);
        s.Clear();
        m->SaveSettings(&s);
        CheckKitRecord(s, flat, 3, "Parametric EQ after LoadSettings");
        Engine engine;
        AudioCallback cb = Attach(m, engine, "Parametric EQ");
        LoadBlock(0, 4);
        RunBlock(m, cb, 2, 2);
        Check(blockBuffer[1] == 16383.999984741211, "Parametric EQ: 16384 came back as %.17g", blockBuffer[1]);
        CheckCallbackByHand(m, cb, 1.0f, "Parametric EQ at 0 dB");

        HWND parent = HostWindow();
        Check(m->HasEditor(0) && !m->HasEditor(1), "Parametric EQ: one page");
        HWND child = m->OpenEditor(0, parent);
        Check(child != nullptr && GetWindow(child, GW_CHILD) != nullptr, "Parametric EQ: its page in the editor");
        m->CloseEditor(0);
        if (child) DestroyWindow(child);
        DestroyWindow(parent);
        CheckFixedAnswers(m, "Parametric EQ");
        delete m;
    }
    // After the module is deleted, and listed again at once, so that the catalogue is back at the
    // three examples for what follows.
    CallServer(kParamEq, "DllUnregisterServer");
    sharedHandler->ListPlugins();
    Check(sharedHandler->PluginCount() == 3, "after unregistering the DMO the catalogue counts %d",
          sharedHandler->PluginCount());
    CheckFloatControl("the dmo road");
}

// A fault ends the run with what was being checked, instead of waiting in a debugger.
LONG __stdcall Crashed(EXCEPTION_POINTERS* info) {
    // The crash counts as one more failed check, and exit code 2 tells it from a run that ended
    // with failures, which gives 1.
    Print("FAIL [%s] exception %08lX at %p\n", section, info->ExceptionRecord->ExceptionCode,
          info->ExceptionRecord->ExceptionAddress);
    Print("msvc_host: %d passed, %d failed, then a crash\n", checksPassed, checksFailed + 1);
    ExitProcess(2);
}

}  // namespace

extern "C" void __stdcall HostMain() {
    // The program's entry point, with no C runtime before or behind it: it sets up what it needs
    // itself and leaves through ExitProcess. The fault handler and the float baseline come first,
    // before any plug-in code has run.
    SetUnhandledExceptionFilter(&Crashed);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    floatControl = ReadFloatControl();
    GetModuleFileNameA(nullptr, folder, MAX_PATH);
    // Cuts the program's own name off and keeps the last separator, which PathOf relies on.
    for (int i = Length(folder) - 1; i >= 0 && folder[i] != '\\' && folder[i] != '/'; --i) folder[i] = 0;

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    section = "registration";
    bool registered = true;
    for (const Example* e : kExamples) registered &= CallServer(*e, "DllRegisterServer");

    TestExports();
    if (registered && loadedAdapter.CreateAdapterHandler && loadedAdapter.CreateVeskModule) {
        TestHandler();
        // Made after TestHandler, which expects an empty catalogue. It serves the sections down to
        // TestDmoRoad and has to be deleted before TestReload, which unloads the code of its
        // destructor.
        sharedHandler = loadedAdapter.CreateAdapterHandler();
        if (sharedHandler) {
            sharedHandler->ListPlugins();
            TestModuleOperations();
            TestGraphRoad();
            TestDirectRoad();
            TestIsolatedModule();
            TestEditorAndSettings();
            TestDestructorSlots();
            TestThousands();
            TestDmoRoad();
            delete sharedHandler;
            TestReload();
        }
    }

    section = "registration";
    // Also reached when the sections were skipped, so the examples don't stay registered after
    // such a run.
    for (const Example* e : kExamples) CallServer(*e, "DllUnregisterServer");
    CoUninitialize();
    Print("msvc_host: %d passed, %d failed\n", checksPassed, checksFailed);
    ExitProcess(checksFailed == 0 ? 0 : 1);
}
