// Root of every reference-counted framework object handed to other components.
#pragma once

#include "platform/platform.h"

// Objects constructed and not yet destroyed, module-wide.
extern volatile LONG liveObjects;

// The automation library, loaded on first use and given back when the last
// framework object ends. Answers null when it cannot be loaded.
HMODULE LoadAutomationLibrary();
// True while the automation library is held (for tests).
bool AutomationLibraryLoaded();

// Keeps this library mapped for the rest of the process (it is pinned once):
// called when an object of ours stays held outside after its module ended, so
// that its code is there when the holder calls it, after the host unloaded us.
void KeepLibraryMapped();

// Hands out an interface with a reference added.
HRESULT ReturnInterface(IUnknown* iface, void** out);

// The platform's default memory allocator, in-process.
HRESULT CreateDefaultAllocator(IMemAllocator** out);

// The first three virtual methods form the object's own (non-delegating)
// IUnknown; the virtual destructor follows. Further interfaces route their
// IUnknown methods to Outer().
class ObjectBase {
public:
    explicit ObjectBase(IUnknown* outer);
    ObjectBase(const ObjectBase&) = delete;
    ObjectBase& operator=(const ObjectBase&) = delete;

    virtual HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out);
    virtual ULONG STDMETHODCALLTYPE AddReference();
    virtual ULONG STDMETHODCALLTYPE ReleaseReference();
    virtual ~ObjectBase();

    // The object's own IUnknown (its primary table).
    IUnknown* PrimaryUnknown() { return reinterpret_cast<IUnknown*>(this); }
    // The outer unknown when aggregated, else the object itself.
    IUnknown* Outer() const { return outer; }
    LONG ReferenceCount() const { return refCount; }

protected:
    IUnknown* outer;
    volatile LONG refCount = 0;
};

// The three IUnknown methods of a further interface of an ObjectBase-derived class.
#define OBJECT_ROUTED_UNKNOWN                                                             \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {           \
        return Outer()->QueryInterface(iid, out);                                         \
    }                                                                                     \
    ULONG STDMETHODCALLTYPE AddRef() override { return Outer()->AddRef(); }               \
    ULONG STDMETHODCALLTYPE Release() override { return Outer()->Release(); }
