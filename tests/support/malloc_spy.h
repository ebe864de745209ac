// Counts the component runtime's task-memory calls through its own malloc spy.
#pragma once

#include "platform/platform.h"

namespace spy {

// COM calls the Pre and Post hooks around its task-memory calls, on whichever thread makes them,
// hence the interlocked counters. The hooks hand pointers and sizes through unchanged, so watching
// does not alter the allocations.
class TaskMemorySpy final : public IMallocSpy {
public:
    // Counting only between Start and Stop; the spy stays registered for the process.
    void Start() {
        // Both counters are cleared before counting starts, so a call on another thread is not
        // counted and then wiped.
        allocs = 0;
        frees = 0;
        counting = true;
    }
    void Stop() { counting = false; }
    volatile LONG allocs = 0;
    volatile LONG frees = 0;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
            *out = static_cast<IMallocSpy*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the spy is never destroyed; references do not govern its life.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override {
        if (counting) InterlockedIncrement(&allocs);
        return request;
    }
    void* STDMETHODCALLTYPE PostAlloc(void* actual) override { return actual; }
    void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
        // Freeing null releases nothing, so it is left out.
        if (counting && request) InterlockedIncrement(&frees);
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest, BOOL) override {
        // A reallocation counts as an allocation with no matching free: allocating, resizing and
        // freeing one block gives allocs 2 and frees 1.
        if (counting) InterlockedIncrement(&allocs);
        *newRequest = request;
        return size;
    }
    void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

    // The process's spy, registered on first use.
    static TaskMemorySpy& Registered() {
        // The static initialiser runs once even when threads race here, so the spy is registered a
        // single time. A refused registration still returns an object, whose counters then stay at
        // zero; check registered first.
        static TaskMemorySpy* instance = [] {
            auto* s = new TaskMemorySpy();  // lives as long as the process: the runtime may still call it
            s->registered = SUCCEEDED(CoRegisterMallocSpy(s));
            return s;
        }();
        return *instance;
    }
    bool registered = false;

private:
    volatile bool counting = false;
};

}  // namespace spy
