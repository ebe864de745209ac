// Small owners for what must be given back on every path.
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
    static ComPtr Adopt(T* p) { ComPtr c; c.ptr_ = p; return c; }
    // Adds a reference of its own.
    static ComPtr Share(T* p) { if (p) p->AddRef(); return Adopt(p); }
    ComPtr(const ComPtr& o) : ptr_(o.ptr_) { if (ptr_) ptr_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept { std::swap(ptr_, o.ptr_); return *this; }
    ~ComPtr() { Reset(); }

    void Reset() { if (T* p = std::exchange(ptr_, nullptr)) p->Release(); }
    T* Get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    // Out-parameter form: drops what is held first.
    T** Out() { Reset(); return &ptr_; }
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(ptr_, nullptr); }

    template <class U>
    ComPtr<U> As(REFIID iid) const {
        ComPtr<U> r;
        if (ptr_) ptr_->QueryInterface(iid, r.OutVoid());
        return r;
    }

private:
    T* ptr_ = nullptr;
};

// An open registry key, closed when the owner ends.
class RegKey {
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& o) noexcept : key_(std::exchange(o.key_, nullptr)) {}
    RegKey& operator=(RegKey&& o) noexcept { if (this != &o) { Close(); key_ = std::exchange(o.key_, nullptr); } return *this; }
    ~RegKey() { Close(); }

    // Opens sub under parent for reading; true on success.
    bool Open(HKEY parent, const char* sub, REGSAM access = KEY_READ) {
        Close();
        return RegOpenKeyExA(parent, sub, 0, access, &key_) == ERROR_SUCCESS;
    }
    void Close() { if (HKEY k = std::exchange(key_, nullptr)) RegCloseKey(k); }
    HKEY Get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// A block of the component runtime's task memory.
template <class T>
class TaskMem {
public:
    TaskMem() = default;
    explicit TaskMem(T* p) : ptr_(p) {}
    TaskMem(const TaskMem&) = delete;
    TaskMem& operator=(const TaskMem&) = delete;
    TaskMem(TaskMem&& o) noexcept : ptr_(std::exchange(o.ptr_, nullptr)) {}
    ~TaskMem() { Reset(); }
    void Reset(T* p = nullptr) { if (ptr_) CoTaskMemFree(ptr_); ptr_ = p; }
    T* Get() const { return ptr_; }
    T** Out() { Reset(); return &ptr_; }
    T* Detach() { return std::exchange(ptr_, nullptr); }
    T& operator[](size_t i) const { return ptr_[i]; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// A BSTR read from a property bag, freed when the owner ends.
class OwnedVariant {
public:
    OwnedVariant() { VariantInit(&v_); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    ~OwnedVariant() { VariantClear(&v_); }
    VARIANT* Get() { return &v_; }

private:
    VARIANT v_;
};
