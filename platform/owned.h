// Small owners for what must be given back on every path: an interface
// reference, a kernel handle, a registry key, a block of memory and a
// variant. Every owner speaks the same verbs:
//   Reset()   gives back what is held (and is what the owner's end does);
//   Adopt(x)  gives back what is held and takes over x, which the caller held;
//   Detach()  lets go without giving back and hands what was held to the caller;
//   Abandon() lets go without giving back, where nobody takes it over (what a
//             faulted plug-in may still use, what a failed call left behind);
//   Get()     the thing held, still owned.
// Every owner moves (the moved-from one is empty) and none copies, except
// ComPtr, whose copy adds a reference. The locks stay put (platform/locks.h).
//
// A fault guard's body holds no owner: a landing skips destructors. Owners the
// body fills live outside it, and the body only writes into them.
#pragma once

#include "platform/platform.h"
#include <cstddef>
#include <cstring>
#include <utility>

// One interface reference, released when the owner ends.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Adds a reference of its own.
    static ComPtr Share(T* p) {
        if (p) p->AddRef();
        ComPtr c;
        c.pointer = p;
        return c;
    }
    ComPtr(const ComPtr& o) : pointer(o.pointer) {
        if (pointer) pointer->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : pointer(o.Detach()) {}
    // The new reference is taken before the old one is given back.
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(pointer, o.pointer);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Emptied before the release, so that the release never sees itself held.
    void Reset() {
        if (T* p = std::exchange(pointer, nullptr)) p->Release();
    }
    void Adopt(T* p) {
        Reset();
        pointer = p;
    }
    T* Detach() { return std::exchange(pointer, nullptr); }
    void Abandon() { pointer = nullptr; }
    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    // Out-parameter form: gives back what is held first.
    T** Out() {
        Reset();
        return &pointer;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }

    template <class U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> r;
        if (pointer) pointer->QueryInterface(iid, r.OutVoid());
        return r;
    }

private:
    T* pointer = nullptr;
};

// A kernel handle, closed when the owner ends. Detach moves it out in one
// interlocked step, for a handle that two threads may reach for at once.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    OwnedHandle(OwnedHandle&& o) noexcept : handle(o.Detach()) {}
    OwnedHandle& operator=(OwnedHandle&& o) noexcept {
        if (this != &o) Adopt(o.Detach());
        return *this;
    }
    ~OwnedHandle() { Reset(); }

    void Reset() {
        if (HANDLE old = Detach()) CloseHandle(old);
    }
    void Adopt(HANDLE h) {
        Reset();
        handle = h;
    }
    HANDLE Detach() { return InterlockedExchangePointer(&handle, nullptr); }
    void Abandon() { Detach(); }
    HANDLE Get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    HANDLE volatile handle = nullptr;
};

// An open registry key, closed when the owner ends.
class RegKey {
public:
    RegKey() = default;
    RegKey(RegKey&& o) noexcept : key(o.Detach()) {}
    RegKey& operator=(RegKey&& o) noexcept {
        if (this != &o) Adopt(o.Detach());
        return *this;
    }
    ~RegKey() { Reset(); }

    // Opens sub under parent for reading; true on success, and empty otherwise.
    bool Open(HKEY parent, const char* sub) {
        Reset();
        HKEY opened = nullptr;
        if (RegOpenKeyExA(parent, sub, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        key = opened;
        return true;
    }
    // Emptied before the close, as ComPtr::Reset.
    void Reset() {
        if (HKEY k = Detach()) RegCloseKey(k);
    }
    void Adopt(HKEY k) {
        Reset();
        key = k;
    }
    HKEY Detach() { return std::exchange(key, nullptr); }
    void Abandon() { key = nullptr; }
    HKEY Get() const { return key; }
    explicit operator bool() const { return key != nullptr; }

private:
    HKEY key = nullptr;
};

// A block of memory given back by Free when the owner ends.
template <class T, auto Free>
class OwnedBlock {
public:
    OwnedBlock() = default;
    explicit OwnedBlock(T* p) : pointer(p) {}
    OwnedBlock(OwnedBlock&& o) noexcept : pointer(o.Detach()) {}
    OwnedBlock& operator=(OwnedBlock&& o) noexcept {
        if (this != &o) Adopt(o.Detach());
        return *this;
    }
    ~OwnedBlock() { Reset(); }

    void Reset() {
        if (T* old = Detach()) Free(old);
    }
    // Takes over p, which may be made from the block held before.
    void Adopt(T* p) {
        if (T* old = std::exchange(pointer, p)) Free(old);
    }
    T* Detach() { return std::exchange(pointer, nullptr); }
    void Abandon() { pointer = nullptr; }
    T* Get() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }

private:
    T* pointer = nullptr;
};

// A block of the component runtime's task memory.
template <class T>
using TaskMem = OwnedBlock<T, &CoTaskMemFree>;

// A variant (a text read from a property bag), cleared when the owner ends.
class OwnedVariant {
public:
    OwnedVariant() { Empty(value); }
    OwnedVariant(OwnedVariant&& o) noexcept : value(o.value) { Empty(o.value); }
    OwnedVariant& operator=(OwnedVariant&& o) noexcept {
        if (this != &o) {
            Reset();
            value = o.value;
            Empty(o.value);
        }
        return *this;
    }
    ~OwnedVariant() { Reset(); }

    // Cleared whole: VariantClear leaves a freed text's address behind, which
    // a read cut off by a fault would otherwise free again.
    void Reset() {
        VariantClear(&value);
        Empty(value);
    }
    // Hands the contents to the caller, who clears them.
    VARIANT Detach() {
        VARIANT held = value;
        Empty(value);
        return held;
    }
    // What a failed read left is not its own.
    void Abandon() { Empty(value); }
    // Also the out-parameter of a read.
    VARIANT* Get() { return &value; }
    VARIANT* operator->() { return &value; }

private:
    // VariantInit promises only the type: every byte is cleared here, so that
    // no address of a freed value stays behind.
    static void Empty(VARIANT& v) {
        std::memset(&v, 0, sizeof v);
        VariantInit(&v);
    }

    VARIANT value;
};
