// The catalogue's growable lists: contiguous arrays of plain values that
// never throw; an append that cannot get memory reports false.
#pragma once

#include "platform/platform.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace catalogue {

template <class T>
class GrowableList {
    static_assert(std::is_trivially_copyable_v<T>, "elements are moved with memcpy");

public:
    GrowableList() = default;
    GrowableList(const GrowableList&) = delete;
    GrowableList& operator=(const GrowableList&) = delete;
    ~GrowableList() { Release(); }

    int Count() const { return count_; }
    int Capacity() const { return capacity_; }
    T& operator[](int i) { return data_[i]; }
    const T& operator[](int i) const { return data_[i]; }

    // Makes room for `extra` more entries. A full list grows to
    // count + max(count, extra), so one-at-a-time appends give 1, 2, 4, 8...
    bool Reserve(int extra) {
        if (count_ + extra <= capacity_) return true;
        int capacity = count_ + (count_ > extra ? count_ : extra);
        T* data = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(capacity)));
        if (!data) return false;
        if (count_) std::memcpy(data, data_, sizeof(T) * static_cast<size_t>(count_));
        std::free(data_);
        data_ = data;
        capacity_ = capacity;
        return true;
    }
    // Appends into room already reserved.
    void Push(const T& value) { data_[count_++] = value; }
    bool Append(const T& value) {
        if (!Reserve(1)) return false;
        Push(value);
        return true;
    }
    void Exchange(int i, int j) {
        T t = data_[i];
        data_[i] = data_[j];
        data_[j] = t;
    }
    // Drops the entries and keeps the storage.
    void Clear() { count_ = 0; }
    void Release() {
        std::free(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }

private:
    T* data_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

// Names owned by the list: each a private copy of length + 2 bytes.
class NameList {
public:
    NameList() = default;
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;
    ~NameList() { Release(); }

    int Count() const { return names_.Count(); }
    int Capacity() const { return names_.Capacity(); }
    const char* operator[](int i) const { return names_[i]; }
    bool Reserve(int extra) { return names_.Reserve(extra); }
    // A copy for the list; null when there is no memory for it.
    static char* Copy(const char* name) {
        size_t length = std::strlen(name);
        auto* copy = static_cast<char*>(std::malloc(length + 2));
        if (copy) {
            std::memcpy(copy, name, length + 1);
            copy[length + 1] = 0;
        }
        return copy;
    }
    // Takes ownership of a copy, into room already reserved.
    void Push(char* copy) { names_.Push(copy); }
    bool Append(const char* name) {
        if (!names_.Reserve(1)) return false;
        char* copy = Copy(name);
        if (!copy) return false;
        names_.Push(copy);
        return true;
    }
    void Exchange(int i, int j) { names_.Exchange(i, j); }
    // Frees the copies and keeps the storage.
    void Clear() {
        for (int i = 0; i < names_.Count(); ++i) std::free(names_[i]);
        names_.Clear();
    }
    void Release() {
        Clear();
        names_.Release();
    }

private:
    GrowableList<char*> names_;
};

using ClassIdList = GrowableList<CLSID>;

}  // namespace catalogue
