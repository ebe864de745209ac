// test_plugins.dll: the plug-ins that fault, keep samples, or end the stream.
#include "tests/plugins/test_filter.h"
#include "tests/plugins/hostile_plugins.h"
#include "tests/support/faults.h"
#include "tests/support/stack_overflow.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <stdexcept>
#include <vector>

using namespace testplugins;

namespace {

// Shared by all the classes here and, through HostileState, by the tests. Zeroed, it arms nothing,
// because failAt counts from 1.
HostileProbe hostile = {};

// A process that cannot reach the probe (the command-line host, run by a test)
// sets the failure up front: TEST_PLUGINS_HOSTILE="call,kind,at[,trace]" in its environment.
struct HostileFromEnvironment {
    // Runs as the module is loaded, before a plug-in can be created, so even the first constructor
    // call can be made to fail.
    HostileFromEnvironment() {
        char text[64] = {};
        const DWORD n = GetEnvironmentVariableA("TEST_PLUGINS_HOSTILE", text, sizeof text);
        // 0 means the variable is unset or empty. A result as large as the buffer is the size that
        // would have been needed, and the text cannot be used then.
        if (n == 0 || n >= sizeof text) return;
        long values[4] = {};
        char* p = text;
        // strtol leaves p behind the number it read, and the comma is stepped over. Missing fields
        // read as 0, so "3,2,1" gives 3, 2, 1 and no trace.
        for (long& value : values) {
            value = std::strtol(p, &p, 10);
            if (*p == ',') ++p;
        }
        hostile.failCall = values[0];
        hostile.failKind = values[1];
        hostile.failAt = values[2];
        hostile.traceBlocks = values[3];
    }
} hostileFromEnvironment;

using stackoverflow::Recurse;

// Blocks of the C runtime's heap, half of them freed, written over far past
// the first (the headers and free-list links of the others), then the rest
// freed and more asked for.
void DamageHeap() {
    constexpr int kBlocks = 16;
    unsigned char* blocks[kBlocks];
    for (auto& block : blocks) block = static_cast<unsigned char*>(std::malloc(32));
    for (int i = 0; i < kBlocks; i += 2) std::free(blocks[i]);
    // The volatile pointer keeps the compiler from relating the write to the 32 bytes it was
    // allocated with. The write covers 32 * 24 = 768 bytes.
    unsigned char* volatile target = blocks[1];
    std::memset(target, 0xA5, 32 * 24);
    for (int i = 1; i < kBlocks; i += 2) std::free(blocks[i]);
    // Asks for sizes from 32 to 152 bytes, to make the heap use its damaged lists. The damage need
    // not show during this call.
    for (int i = 0; i < kBlocks; ++i) std::free(std::malloc(32 + 8 * i));
}

void LoopForever() {
    // The volatile counter gives the loop an effect, so the compiler may not remove it.
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
}

// Counts the call and fails there when the probe says so; true when the call
// is to answer a failure instead (HostileAnswersFailure).
bool Reached(HostileCall call) {
    // Calls are counted whether or not a failure is set, so the tests can also use the probe to
    // see how often a method was reached.
    const LONG n = ++hostile.calls[call];
    // Fails on one call and not on later ones: with failAt 3 the third call fails and the fourth
    // works again.
    if (hostile.failCall != call || hostile.failAt == 0 || n != hostile.failAt) return false;
    // Counted before failing, because most kinds never come back to this function.
    ++hostile.failures;
    switch (hostile.failKind) {
        case HostileAnswersFailure:
            // SaveState and LoadState act on this answer. The other callers ignore it and carry on
            // as usual.
            return true;
        case HostileCppThrow: {
            // What Microsoft's compiler raises for a throw: the magic number, the object, its type.
            ULONG_PTR arguments[3] = {0x19930520, 0, 0};
            RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, arguments);
            break;
        }
        case HostileFloatUnit:
            faults::FaultWithTheFloatUnitChanged();
            break;
        case HostileIllegalInstruction:
            faults::IllegalInstruction();
            break;
        case HostileDivideByZero:
            faults::DivideByZero();
            break;
        case HostileStackOverflow:
            Recurse(0);
            break;
        case HostileHeapDamage:
            DamageHeap();
            break;
        case HostileEndlessLoop:
            LoopForever();
            break;
        case HostileSleep:
            // Ten seconds late, the call then goes on and does its normal work.
            Sleep(10000);
            break;
        case HostileExitProcess:
            // Ends the whole host process, with a code by which a test can recognise this exit.
            ExitProcess(kHostileExitCode);
            break;
        case HostileGccThrow:
            throw std::runtime_error("a plug-in's own exception");
        // A kind without a case of its own ends in the null write, so a failure that was set
        // cannot pass unnoticed.
        default:
            faults::WriteThroughNull();
            break;
    }
    // Reached by the kinds that return, such as the sleep, after which the caller continues.
    return false;
}

// A plug-in's own trace of its blocks, as some write it: no line end.
void TraceBlock(HostileCall call) {
    if (!hostile.traceBlocks) return;
    char text[48];
    // The trace comes before Reached has counted the block, hence the 1 added: the first block
    // prints 1. Calling the two in the other order would shift the numbers.
    std::snprintf(text, sizeof text, "Test Hostile block %ld", hostile.calls[call] + 1);
    OutputDebugStringA(text);
}

void Scale(float* data, LONG values, float level) {
    for (LONG i = 0; i < values; ++i) data[i] *= level;
}

plugkit::FilterSetup HostileSetup(bool direct) {
    plugkit::FilterSetup s = Named(direct ? CLSID_HostileDirect : CLSID_Hostile,
                                   direct ? L"Test Hostile Direct" : L"Test Hostile");
    s.parameters = {{L"Level", 0.0f, 2.0f, 0.5f}};
    s.pages = {CLSID_HostilePage};
    s.directProcess = direct;
    return s;
}

class Hostile : public plugkit::AudioFilter {
public:
    explicit Hostile(bool direct = false) : AudioFilter(plugkit::Defaults(HostileSetup(direct))) {
        // The base is complete by now. If a C++ exception leaves here, the base is destroyed but
        // ~Hostile does not run, so filtersDestroyed does not count this object.
        Reached(HostileCreate);
    }
    ~Hostile() override {
        // Counted first, so the destruction is on record even when the next line fails.
        ++hostile.filtersDestroyed;
        Reached(HostileDestroy);
    }

    STDMETHODIMP EnumPins(IEnumPins** out) override {
        // The overrides that only forward follow this pattern: count and perhaps fail first, then
        // call the base. A failure therefore strikes before the base has changed anything.
        Reached(HostileEnumPins);
        return AudioFilter::EnumPins(out);
    }
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override {
        // A filter leaving its graph is told so with a null graph, which is counted as a call of
        // its own.
        Reached(graph ? HostileJoinGraph : HostileLeaveGraph);
        return AudioFilter::JoinFilterGraph(graph, name);
    }
    STDMETHODIMP Run(REFERENCE_TIME start) override {
        Reached(HostileRun);
        return AudioFilter::Run(start);
    }
    STDMETHODIMP Stop() override {
        Reached(HostileStop);
        return AudioFilter::Stop();
    }
    STDMETHODIMP GetPages(CAUUID* pages) override {
        Reached(HostileGetPages);
        return AudioFilter::GetPages(pages);
    }

protected:
    HRESULT QueryAcceptAnswer(PIN_DIRECTION direction, int pin, const AM_MEDIA_TYPE* type) override {
        Reached(HostileQueryAccept);
        return AudioFilter::QueryAcceptAnswer(direction, pin, type);
    }
    void InputConnecting(int, const AM_MEDIA_TYPE*) override { Reached(HostileReceiveConnection); }
    HRESULT BeforeOutputConnect(IPin*, const AM_MEDIA_TYPE*) override {
        Reached(HostileConnect);
        return S_OK;
    }
    HRESULT QueryExtra(REFIID iid, void** out) override {
        if (iid != IID_OptionalInterfaceA) return E_NOINTERFACE;
        Reached(HostileQueryInterface);
        *out = &optional;
        // The facet is a member of the filter, so the reference has to be one on the filter, which
        // keeps both alive.
        AddRef();
        return S_OK;
    }
    void Process(float* data, LONG frames, int channels) override {
        TraceBlock(HostileReceive);
        // Comes before the scaling, so a failure leaves the data of the block as it arrived.
        Reached(HostileReceive);
        Scale(data, frames * channels, Param(0));
    }
    HRESULT DirectProcess(LONG, LONG, float* buffer, LONG frames) override {
        TraceBlock(HostileProcessFloatBlock);
        Reached(HostileProcessFloatBlock);
        // The buffer is taken as interleaved stereo: 480 frames are 960 values. A null buffer or a
        // count of zero or less is skipped and still answered with S_OK.
        if (buffer && frames > 0) Scale(buffer, frames * 2, Param(0));
        return S_OK;
    }
    ULONG StateSizeMax() override {
        Reached(HostileGetSizeMax);
        return AudioFilter::StateSizeMax();
    }
    HRESULT SaveState(IStream* stream) override {
        // The count comes first, but the state is still written in full before E_FAIL is answered.
        // The host thus meets a failure with a filled stream; LoadState works the same way.
        const bool fails = Reached(HostileSave);
        const HRESULT hr = AudioFilter::SaveState(stream);
        return fails ? E_FAIL : hr;
    }
    HRESULT LoadState(IStream* stream) override {
        const bool fails = Reached(HostileLoad);
        const HRESULT hr = AudioFilter::LoadState(stream);
        return fails ? E_FAIL : hr;
    }

private:
    Facet optional{*static_cast<IBaseFilter*>(this)};
};

class HostileDirect final : public Hostile {
public:
    // A class of its own, because the class table creates its objects without arguments.
    HostileDirect() : Hostile(true) {}
};

class HostilePage final : public plugkit::ParameterPage {
public:
    HostilePage() : ParameterPage(L"Hostile parameters") { Reached(HostilePageCreate); }

    STDMETHODIMP SetPageSite(IPropertyPageSite* newSite) override {
        Reached(HostileSetPageSite);
        // A null site, which takes the page's site away, is not recorded, so the last real one can
        // still be looked up afterwards.
        if (newSite) hostile.lastSite = newSite;
        return ParameterPage::SetPageSite(newSite);
    }
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override {
        Reached(HostileSetObjects);
        return ParameterPage::SetObjects(count, objects);
    }
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override {
        Reached(HostileGetPageInfo);
        return ParameterPage::GetPageInfo(info);
    }
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override {
        Reached(HostileActivate);
        return ParameterPage::Activate(parent, rect, modal);
    }
    STDMETHODIMP Show(UINT command) override {
        Reached(HostileShow);
        return ParameterPage::Show(command);
    }
    STDMETHODIMP Deactivate() override {
        Reached(HostileDeactivate);
        return ParameterPage::Deactivate();
    }
};

// Whether the block at p is still the live object it was when kept: an
// allocated block of the C runtime's heap with the same table.
bool StillAlive(IMediaSample* p, void* table) {
    HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    // The order matters: the table is read only once the heap has confirmed the block, since
    // reading freed memory could itself fault. The table then shows whether something of another
    // kind has taken the place.
    return HeapValidate(heap, 0, p) && *reinterpret_cast<void**>(p) == table;
}

// Keeps the latest input sample with a reference of its own, as a plug-in may.
IMediaSample* latestKept = nullptr;  // the sample a keeper holds now, no reference of its own

class KeepsSample : public plugkit::AudioFilter {
public:
    KeepsSample() : KeepsSample(CLSID_KeepsSample, L"Test Keeps Sample") {}
    ~KeepsSample() override { GiveBack(); }

    void GiveBack() {
        if (!kept) return;
        // A sample that has gone is counted and not touched, because releasing it would call into
        // freed memory.
        if (StillAlive(kept, keptTable)) {
            kept->Release();
            ++hostile.keptReleased;
        } else {
            ++hostile.keptFreedEarly;
        }
        // Another keeper may have taken a newer sample since, so the shared pointer is cleared
        // only if it still names this one.
        if (latestKept == kept) latestKept = nullptr;
        // Makes a second call do nothing, as when the destructor runs after LetGo.
        kept = nullptr;
    }

protected:
    KeepsSample(const GUID& clsid, const wchar_t* name) : AudioFilter(plugkit::Defaults(Named(clsid, name))) {}

    void Process(float* data, LONG frames, int channels) override { Scale(data, frames * channels, 0.5f); }
    HRESULT DeliverProcessed(IMediaSample* sample, float* data, LONG frames, int channels) override {
        // A sample delivered again is held already, so it gets no second reference.
        if (sample != kept) {
            sample->AddRef();
            ++hostile.samplesKept;
            GiveBack();
            kept = sample;
            // A COM object begins with the pointer to its method table. It is noted while the
            // sample is known to be alive, for StillAlive to compare later.
            keptTable = *reinterpret_cast<void**>(sample);
            latestKept = sample;
        }
        Reached(HostileReceive);  // may fail with the sample kept
        return AudioFilter::DeliverProcessed(sample, data, frames, channels);
    }

private:
    IMediaSample* kept = nullptr;
    void* keptTable = nullptr;
};

// Plain pointers, good because each keeper in the list holds a reference to itself until
// HostileReleaseKept lets it go.
std::vector<class Outlives*> outlivingKeepers;

// Holds itself from its first Run, so that it outlives its module.
class Outlives final : public KeepsSample {
public:
    Outlives() : KeepsSample(CLSID_Outlives, L"Test Outlives") {}

    STDMETHODIMP Run(REFERENCE_TIME start) override {
        // Only the first Run takes the reference and enters the list. A second one would never be
        // given back, as LetGo releases just one.
        if (!holdsItself) {
            holdsItself = true;
            AddRef();
            outlivingKeepers.push_back(this);
            ++hostile.keepersAlive;
        }
        return KeepsSample::Run(start);
    }

    void LetGo() {
        GiveBack();
        --hostile.keepersAlive;
        // Must come last: this may be the final reference, and the object may be gone when the
        // call returns.
        Release();
    }

private:
    bool holdsItself = false;
};

class EndsStream final : public plugkit::AudioFilter {
public:
    EndsStream() : AudioFilter(plugkit::Defaults(Named(CLSID_EndsStream, L"Test Ends Stream"))) {}

protected:
    void Process(float* data, LONG frames, int channels) override { Scale(data, frames * channels, 0.5f); }
    HRESULT DeliverProcessed(IMediaSample* sample, float* data, LONG frames, int channels) override {
        HRESULT hr = AudioFilter::DeliverProcessed(sample, data, frames, channels);
        // Every block is counted, connected or not, so equality holds once and the end is sent at
        // most once. A setting of 0 never matches, as the first block is already 1.
        if (++blocks == hostile.endOfStreamAfter && Output() && Output()->Peer()) {
            // Sent after the block itself has gone downstream. The answer is kept for the test,
            // while the caller gets the result of the block.
            hostile.lastEndOfStreamResult = Output()->Peer()->EndOfStream();
            ++hostile.endOfStreamsSent;
        }
        return hr;
    }

private:
    LONG blocks = 0;
};

const plugkit::ClassEntry kHostileClasses[] = {
    {&CLSID_Hostile, &plugkit::Create<Hostile>},
    {&CLSID_HostileDirect, &plugkit::Create<HostileDirect>},
    {&CLSID_HostilePage, &plugkit::Create<HostilePage>},
    {&CLSID_KeepsSample, &plugkit::Create<KeepsSample>},
    {&CLSID_Outlives, &plugkit::Create<Outlives>},
    {&CLSID_EndsStream, &plugkit::Create<EndsStream>},
};

const ClassGroup kGroup(kHostileClasses);

}  // namespace

extern "C" {

__declspec(dllexport) HostileProbe* HostileState(void) { return &hostile; }

// Adds no reference: the pointer is good only as long as the keeper holds the sample.
__declspec(dllexport) IMediaSample* HostileKeptSample(void) { return latestKept; }

__declspec(dllexport) void HostileWriteKept(void) {
    if (!latestKept) return;
    BYTE* data = nullptr;
    const HRESULT hr = latestKept->GetPointer(&data);
    // Stored before the check, so a refusal can be seen by the test as well.
    hostile.keptPointerAnswer = hr;
    if (FAILED(hr)) return;
    const LONG size = latestKept->GetSize();
    // Success with a null pointer is counted and not written through, so the call returns and the
    // test can read the count.
    if (!data) {
        ++hostile.keptWritesThroughNull;
        return;
    }
    // A negative size would turn into a huge one in the cast, so only sizes above zero are filled.
    if (size > 0) {
        FillMemory(data, static_cast<SIZE_T>(size), 0x5A);
        hostile.keptBytesWritten += size;
    }
}

__declspec(dllexport) LONG HostileReleaseKept(void) {
    std::vector<Outlives*> outliving;
    // Empties the shared list before any keeper is let go, because LetGo may destroy them. A
    // second call finds nothing and returns 0.
    outliving.swap(outlivingKeepers);
    for (Outlives* keeper : outliving) keeper->LetGo();
    return static_cast<LONG>(outliving.size());
}

}  // extern "C"
