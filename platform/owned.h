// Small owners for what must be given back on every path: an interface
// reference, a kernel handle, a registry key, a block of task memory and a
// variant. Each gives back what it holds when it is reset or ends.
//
// A fault guard's body holds no owner: a landing skips destructors. Owners the
// body fills live outside it, and the body only writes into them.
#pragma once

#include "platform/platform.h"
#include <utility>

// One interface reference, released when the owner ends.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already holds.
    static ComPtr Adopt(T* p) {
        ComPtr c;
        c.pointer = p;
        return c;
    }
    // Adds a reference of its own.
    static ComPtr Share(T* p) {
        if (p) p->AddRef();
        return Adopt(p);
    }
    ComPtr(const ComPtr& o) : pointer(o.pointer) {
        if (pointer) pointer->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : pointer(std::exchange(o.pointer, nullptr)) {}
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
    T* Get() const { return pointer; }
    T* operator->() const { return pointer; }
    explicit operator bool() const { return pointer != nullptr; }
    // Out-parameter form: drops what is held first.
    T** Out() {
        Reset();
        return &pointer;
    }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(pointer, nullptr); }
    // Lets the reference go without a release: a faulted plug-in may still use it.
    void Abandon() { pointer = nullptr; }

    template <class U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> r;
        if (pointer) pointer->QueryInterface(iid, r.OutVoid());
        return r;
    }

private:
    T* pointer = nullptr;
};

// A kernel handle, closed when the owner ends. Take moves it out in one
// interlocked step, for a handle that two threads may reach for at once.
class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE h) : handle(h) {}
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    ~OwnedHandle() { Reset(); }

    // Closes what is held and holds h.
    void Reset(HANDLE h = nullptr) {
        if (HANDLE old = Take()) CloseHandle(old);
        handle = h;
    }
    HANDLE Take() { return InterlockedExchangePointer(&handle, nullptr); }
    HANDLE Get() const { return handle; }
    explicit operator bool() const { return handle != nullptr; }

private:
    HANDLE volatile handle = nullptr;
};

// An open registry key, closed when the owner ends.
class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() { Close(); }

    // Opens sub under parent for reading; true on success, and empty otherwise.
    bool Open(HKEY parent, const char* sub) {
        Close();
        HKEY opened = nullptr;
        if (RegOpenKeyExA(parent, sub, 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
        key = opened;
        return true;
    }
    // Emptied before the close, as ComPtr::Reset.
    void Close() {
        if (HKEY k = std::exchange(key, nullptr)) RegCloseKey(k);
    }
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
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    ~OwnedBlock() { Reset(); }

    // Gives back what is held and holds p (which may be made from it before).
    void Reset(T* p = nullptr) {
        if (T* old = std::exchange(pointer, p)) Free(old);
    }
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
    OwnedVariant() { VariantInit(&value); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() { VariantClear(&value); }

    // Cleared whole: VariantClear leaves a freed text's address behind, which
    // a read cut off by a fault would otherwise free again.
    void Clear() {
        VariantClear(&value);
        VariantInit(&value);
    }
    // Forgets the contents unfreed (what a failed read left is not its own).
    void Forget() { VariantInit(&value); }
    VARIANT* Get() { return &value; }
    VARIANT* operator->() { return &value; }

private:
    VARIANT value;
};
