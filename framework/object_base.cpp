/*
 * Counts references for framework objects and keeps a module-wide count of live ones, whose fall
 * to zero gives back the automation library. An object's own count starts at zero, so the first
 * reference has to be added after construction; ReleaseReference deletes the object when the last
 * one goes.
 */
#include "framework/object_base.h"

volatile LONG liveObjects = 0;

namespace {
HMODULE volatile automationLibrary = nullptr;
}

HMODULE LoadAutomationLibrary() {
    if (!automationLibrary) automationLibrary = LoadLibraryA("OleAut32.dll");
    return automationLibrary;
}

bool AutomationLibraryLoaded() { return automationLibrary != nullptr; }

void KeepLibraryMapped() {
    static volatile LONG pinned = 0;
    // The exchange returns the old value: 0 on the first call, which goes on to pin the module,
    // and 1 afterwards.
    if (InterlockedExchange(&pinned, 1)) return;
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&KeepLibraryMapped), &self);
}

HRESULT ReturnInterface(IUnknown* iface, void** out) {
    if (!out) return E_POINTER;
    *out = iface;
    iface->AddRef();
    return S_OK;
}

HRESULT CreateDefaultAllocator(IMemAllocator** out) {
    return CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                            reinterpret_cast<void**>(out));
}

ObjectBase::ObjectBase(IUnknown* outerUnknown) {
    InterlockedIncrement(&liveObjects);
    outer = outerUnknown ? outerUnknown : PrimaryUnknown();
}

ObjectBase::~ObjectBase() {
    if (InterlockedDecrement(&liveObjects) == 0 && automationLibrary) {
        FreeLibrary(automationLibrary);
        automationLibrary = nullptr;
    }
}

HRESULT STDMETHODCALLTYPE ObjectBase::LookupInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Answers with the object's own table even when aggregated, because the outer object controls
    // its lifetime through it.
    if (IsEqualIID(iid, IID_IUnknown)) return ReturnInterface(PrimaryUnknown(), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ObjectBase::AddReference() {
    LONG count = InterlockedIncrement(&refCount);
    return count > 1 ? count : 1;
}

ULONG STDMETHODCALLTYPE ObjectBase::ReleaseReference() {
    LONG count = InterlockedDecrement(&refCount);
    if (count != 0) return count > 1 ? count : 1;
    // References taken and given back during destruction must not start another.
    refCount = 1;
    // A nested AddReference and ReleaseReference now go 1, 2, 1; starting from 0 they would end at
    // 0 and delete again.
    delete this;
    return 0;
}
