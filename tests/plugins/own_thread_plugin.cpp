// A plug-in that delivers from a thread of its own, as filters with an output
// queue do, timed so that its thread's copy into the sink straddles the end of
// the push: the block it delivers ends on a page without access, and a
// vectored handler holds the reader there until the test lets it go on.
#include "tests/plugins/test_filter.h"

using namespace testplugins;

namespace {

constexpr DWORD kPage = 4096;
constexpr DWORD kHoldMs = 1000;  // longest hold: a sink that waits for the copy ends it

// A sample of the plug-in's own over `bytes` of data that end `bytes / 2`
// into the page at `held`.
class HeldSample final : public IMediaSample2 {
public:
    HeldSample(BYTE* data, LONG bytes) : data(data), bytes(bytes) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IMediaSample2)) {
            *out = static_cast<IMediaSample2*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&references); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&references); }  // owned by its filter
    STDMETHODIMP GetPointer(BYTE** out) override {
        if (!out) return E_POINTER;
        *out = data;
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return bytes; }
    STDMETHODIMP GetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    STDMETHODIMP SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
    STDMETHODIMP IsSyncPoint() override { return S_OK; }
    STDMETHODIMP SetSyncPoint(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return bytes; }
    STDMETHODIMP SetActualDataLength(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** out) override {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
    STDMETHODIMP GetProperties(DWORD size, BYTE* out) override {
        if (!out) return E_POINTER;
        AM_SAMPLE2_PROPERTIES props = {};
        props.cbData = std::min<DWORD>(size, sizeof props);
        props.dwSampleFlags = AM_SAMPLE_SPLICEPOINT;
        props.lActual = bytes;
        props.pbBuffer = data;
        props.cbBuffer = bytes;
        CopyMemory(out, &props, props.cbData);
        return S_OK;
    }
    STDMETHODIMP SetProperties(DWORD, const BYTE*) override { return E_NOTIMPL; }

private:
    BYTE* data;
    LONG bytes;
    volatile LONG references = 1;
};

class OwnThread;
OwnThread* volatile current = nullptr;  // the one whose thread the handler holds

class OwnThread final : public TestFilter {
public:
    OwnThread() : TestFilter(Named(CLSID_OwnThread, L"Test Own Thread")) {
        pages = static_cast<BYTE*>(VirtualAlloc(nullptr, 2 * kPage, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        copyHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        letGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        current = this;
        handler = AddVectoredExceptionHandler(1, &OwnThread::Hold);
    }
    ~OwnThread() override {
        Finish();
        if (handler) RemoveVectoredExceptionHandler(handler);
        if (current == this) current = nullptr;
        delete sample;
        CloseHandle(copyHeld);
        CloseHandle(letGo);
        if (pages) VirtualFree(pages, 0, MEM_RELEASE);
    }

    // Opens the page, lets the thread deliver twice more, and waits for it.
    LONG Finish() {
        SetEvent(letGo);
        if (thread) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
            thread = nullptr;
        }
        if (peer) {
            peer->Release();
            peer = nullptr;
        }
        return threadDeliveries;
    }

protected:
    // On the pushing thread, inside Receive: the block goes to the own thread,
    // and Receive returns once that thread's copy is under way and held.
    HRESULT Send(IMediaSample*, float* block, LONG frames, int channels) override {
        const LONG bytes = frames * channels * static_cast<LONG>(sizeof(float));
        if (thread || !pages || bytes < 8 || bytes > static_cast<LONG>(2 * kPage) || !Output() || !Output()->Peer())
            return S_OK;
        if (FAILED(Output()->Peer()->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&peer)))) return S_OK;
        BYTE* data = pages + kPage - bytes / 2;
        CopyMemory(data, block, static_cast<SIZE_T>(bytes));
        DWORD old = 0;
        VirtualProtect(pages + kPage, kPage, PAGE_NOACCESS, &old);
        sample = new HeldSample(data, bytes);
        thread = CreateThread(nullptr, 0, &OwnThread::Deliveries, this, 0, nullptr);
        if (thread) WaitForSingleObject(copyHeld, 5000);
        return S_OK;
    }

private:
    static DWORD WINAPI Deliveries(void* p) {
        auto* self = static_cast<OwnThread*>(p);
        self->threadId = GetCurrentThreadId();
        self->Deliver();  // held at the page until let go
        WaitForSingleObject(self->letGo, INFINITE);
        self->Deliver();  // after the push
        self->Deliver();
        return 0;
    }
    void Deliver() {
        ++seen.deliveries;
        ++threadDeliveries;
        peer->Receive(sample);
    }

    // The reader of the held page, on the own thread: held until let go (or
    // kHoldMs), then the page is opened and the read goes on.
    static LONG CALLBACK Hold(EXCEPTION_POINTERS* info) {
        OwnThread* self = current;
        if (!self || info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
        const ULONG_PTR address = info->ExceptionRecord->ExceptionInformation[1];
        const auto page = reinterpret_cast<ULONG_PTR>(self->pages + kPage);
        if (GetCurrentThreadId() != self->threadId || address < page || address >= page + kPage)
            return EXCEPTION_CONTINUE_SEARCH;
        SetEvent(self->copyHeld);
        WaitForSingleObject(self->letGo, kHoldMs);
        DWORD old = 0;
        VirtualProtect(self->pages + kPage, kPage, PAGE_READWRITE, &old);
        return EXCEPTION_CONTINUE_EXECUTION;
    }

    BYTE* pages = nullptr;
    HANDLE copyHeld = nullptr;
    HANDLE letGo = nullptr;
    HANDLE thread = nullptr;
    volatile DWORD threadId = 0;
    void* handler = nullptr;
    HeldSample* sample = nullptr;
    IMemInputPin* peer = nullptr;
    LONG threadDeliveries = 0;
};

const plugkit::ClassEntry kOwnThreadClasses[] = {
    {&CLSID_OwnThread, &plugkit::Create<OwnThread>},
};

const ClassGroup kGroup(kOwnThreadClasses);

}  // namespace

extern "C" __declspec(dllexport) LONG OwnThreadFinish(void) {
    OwnThread* self = current;
    return self ? self->Finish() : -1;
}
