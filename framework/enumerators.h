// Pin and media type enumerators handed out by filters and pins.
#pragma once

#include "framework/object_base.h"
#include "platform/owned.h"

class FilterBase;
class PinBase;

// A doubly linked list of plain object pointers; it neither owns nor counts them.
class ObjectList {
public:
    struct Node {
        Node* previous;
        Node* next;
        void* object;
    };

    ObjectList() = default;
    ~ObjectList() { RemoveAllObjects(); }
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    // The new node, or null when it cannot be allocated (the list is unchanged).
    Node* AppendObject(void* object);
    Node* FindObject(void* object) const;
    void RemoveAllObjects();
    bool AppendList(const ObjectList& other);
    Node* Head() const { return head; }
    Node* Tail() const { return tail; }
    int Count() const { return count; }

private:
    Node* head = nullptr;
    Node* tail = nullptr;
    int count = 0;
};

// Created with one reference; holds one on its filter.
class PinEnumerator : public ObjectBase, public IEnumPins {
public:
    PinEnumerator(FilterBase* filter, const PinEnumerator* source);
    ~PinEnumerator() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** out) override;

    int Position() const { return position; }

private:
    bool OutOfSync() const;

    int position = 0;
    int pinCount = 0;
    ComPtr<FilterBase> filter;
    LONG pinVersion = 0;
    ObjectList returnedPins;
};

// Created with one reference; holds one on its pin (which counts on the filter).
class MediaTypeEnumerator : public ObjectBase, public IEnumMediaTypes {
public:
    MediaTypeEnumerator(PinBase* pin, const MediaTypeEnumerator* source);
    ~MediaTypeEnumerator() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override;

    int Position() const { return position; }

private:
    bool OutOfSync() const;

    int position = 0;
    ComPtr<PinBase> pin;
    LONG typeVersion = 0;
};
