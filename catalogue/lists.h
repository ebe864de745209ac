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

    int Count() const { return count; }
    int Capacity() const { return capacity; }
    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }

    // Makes room for `extra` more entries. A full list grows to
    // count + max(count, extra), so one-at-a-time appends give 1, 2, 4, 8...
    bool Reserve(int extra) {
        if (count + extra <= capacity) return true;
        int grownCapacity = count + (count > extra ? count : extra);
        T* grown = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(grownCapacity)));
        if (!grown) return false;
        if (count) std::memcpy(grown, data, sizeof(T) * static_cast<size_t>(count));
        std::free(data);
        data = grown;
        capacity = grownCapacity;
        return true;
    }
    // Appends into room already reserved.
    void Push(const T& value) { data[count++] = value; }
    bool Append(const T& value) {
        if (!Reserve(1)) return false;
        Push(value);
        return true;
    }
    void Exchange(int i, int j) {
        T t = data[i];
        data[i] = data[j];
        data[j] = t;
    }
    // Drops the entries and keeps the storage.
    void Clear() { count = 0; }
    void Release() {
        std::free(data);
        data = nullptr;
        count = capacity = 0;
    }

private:
    T* data = nullptr;
    int count = 0;
    int capacity = 0;
};

// Names owned by the list: each a private copy of length + 2 bytes.
class NameList {
public:
    NameList() = default;
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;
    ~NameList() { Release(); }

    int Count() const { return names.Count(); }
    int Capacity() const { return names.Capacity(); }
    const char* operator[](int i) const { return names[i]; }
    bool Reserve(int extra) { return names.Reserve(extra); }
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
    void Push(char* copy) { names.Push(copy); }
    bool Append(const char* name) {
        if (!names.Reserve(1)) return false;
        char* copy = Copy(name);
        if (!copy) return false;
        names.Push(copy);
        return true;
    }
    void Exchange(int i, int j) { names.Exchange(i, j); }
    // Frees the copies and keeps the storage.
    void Clear() {
        for (int i = 0; i < names.Count(); ++i) std::free(names[i]);
        names.Clear();
    }
    void Release() {
        Clear();
        names.Release();
    }

private:
    GrowableList<char*> names;
};

using ClassIdList = GrowableList<CLSID>;

}  // namespace catalogue
