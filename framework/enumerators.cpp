/*
 * Hands a filter's pins, and a pin's media types, to COM callers in steps, with a small linked
 * list remembering which pins were already given out. Each enumerator stores a position and the
 * version number its owner had when it was created or last synchronised, and compares the two
 * before it moves. When the pin version has changed, the pin enumerator's Next restarts by itself,
 * while its Skip and Clone fail until Next or Reset synchronises again. The media type enumerator
 * refuses Next, Skip and Clone until Reset.
 */
#include "framework/enumerators.h"

#include "framework/filter_base.h"
#include "framework/pin_base.h"
#include "platform/media_type.h"

#include <new>

ObjectList::Node* ObjectList::AppendObject(void* object) {
    Node* node = new (std::nothrow) Node{tail, nullptr, object};
    // Allocated before any link changes, so a failed allocation leaves the list as it was.
    if (!node) return nullptr;
    if (tail) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    ++count;
    return node;
}

ObjectList::Node* ObjectList::FindObject(void* object) const {
    for (Node* node = head; node; node = node->next) {
        if (node->object == object) return node;
    }
    return nullptr;
}

// Frees the nodes only; the objects they point to are not touched or released.
void ObjectList::RemoveAllObjects() {
    Node* node = head;
    while (node) {
        Node* next = node->next;
        delete node;
        node = next;
    }
    head = tail = nullptr;
    count = 0;
}

// On failure the entries copied so far stay. The other list must not be this one, since each
// append would lengthen the walk.
bool ObjectList::AppendList(const ObjectList& other) {
    for (Node* node = other.head; node; node = node->next) {
        if (!AppendObject(node->object)) return false;
    }
    return true;
}

PinEnumerator::PinEnumerator(FilterBase* owner, const PinEnumerator* source)
    : ObjectBase(nullptr) {
    // The creator's reference, which is why Clone returns the new object without another AddRef.
    AddReference();
    filter = ComPtr<FilterBase>::Share(owner);
    if (source) {
        // A clone takes over the source's version and returned pins too, so it continues from the
        // same point and skips the same pins.
        position = source->position;
        pinCount = source->pinCount;
        pinVersion = source->pinVersion;
        returnedPins.AppendList(source->returnedPins);
    } else {
        pinVersion = filter->PinVersion();
        pinCount = filter->PinCount();
    }
}

PinEnumerator::~PinEnumerator() = default;

HRESULT STDMETHODCALLTYPE PinEnumerator::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumPins) || IsEqualIID(iid, IID_IUnknown))
        return ReturnInterface(static_cast<IEnumPins*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

bool PinEnumerator::OutOfSync() const { return filter->PinVersion() != pinVersion; }

HRESULT STDMETHODCALLTYPE PinEnumerator::Next(ULONG count, IPin** pins, ULONG* fetched) {
    if (!pins) return E_POINTER;
    if (fetched) {
        *fetched = 0;
    } else if (count > 1) {
        // Without fetched, the caller could not learn how many of several slots were filled; for
        // one pin the result code tells.
        return E_INVALIDARG;
    }
    if (OutOfSync()) {
        // Start over, but hand out no pin twice.
        pinVersion = filter->PinVersion();
        pinCount = filter->PinCount();
        position = 0;
    }
    LONGLONG left = pinCount - position;
    // With 4 pins, position 1 and count 5, left is 3, so at most three pins are handed out and the
    // result is S_FALSE.
    LONGLONG n = static_cast<LONGLONG>(count) < left ? static_cast<LONGLONG>(count) : left;
    if (n <= 0) return S_FALSE;
    ULONG k = 0;
    while (position != pinCount) {
        PinBase* pin = filter->PinAt(position);
        ++position;
        if (!pin) {
            // A failure hands out nothing: give back what this call took.
            for (ULONG i = 0; i < k; ++i) {
                pins[i]->Release();
                pins[i] = nullptr;
            }
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        // A skipped pin does not use up n. If A was returned, and C then joins A and B, Next(2)
        // restarts at 0, passes over A and gives B and C.
        if (returnedPins.FindObject(pin)) continue;
        pins[k] = pin->Pin();
        pin->Pin()->AddRef();
        ++k;
        returnedPins.AppendObject(pin);
        if (--n == 0) break;
    }
    if (fetched) *fetched = k;
    return k == count ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE PinEnumerator::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    // Position never passes pinCount here. With 4 pins and position 1, Skip(3) reaches the end,
    // while Skip(4) moves nothing.
    if (count > static_cast<ULONG>(pinCount - position)) return S_FALSE;
    position += static_cast<int>(count);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinEnumerator::Reset() {
    pinVersion = filter->PinVersion();
    pinCount = filter->PinCount();
    position = 0;
    // Unlike the restart inside Next, an explicit Reset makes pins already returned available
    // again.
    returnedPins.RemoveAllObjects();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PinEnumerator::Clone(IEnumPins** out) {
    if (!out) return E_POINTER;
    if (OutOfSync()) {
        *out = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* copy = new (std::nothrow) PinEnumerator(filter.Get(), this);
    *out = copy;
    return copy ? S_OK : E_OUTOFMEMORY;
}

MediaTypeEnumerator::MediaTypeEnumerator(PinBase* owner, const MediaTypeEnumerator* source)
    : ObjectBase(nullptr) {
    AddReference();
    pin = ComPtr<PinBase>::Share(owner);
    if (source) {
        position = source->position;
        typeVersion = source->typeVersion;
    } else {
        typeVersion = pin->MediaTypeVersion();
    }
}

MediaTypeEnumerator::~MediaTypeEnumerator() = default;

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IEnumMediaTypes) || IsEqualIID(iid, IID_IUnknown))
        return ReturnInterface(static_cast<IEnumMediaTypes*>(this), out);
    *out = nullptr;
    return E_NOINTERFACE;
}

bool MediaTypeEnumerator::OutOfSync() const { return pin->MediaTypeVersion() != typeVersion; }

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    if (!types) return E_POINTER;
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    if (fetched) {
        *fetched = 0;
    } else if (count > 1) {
        return E_INVALIDARG;
    }
    ULONG k = 0;
    while (count > 0) {
        MediaTypeValue scratch;
        int i = position++;
        // The end shows only when the pin declines an index. With two types, Next(3) fills two
        // slots, count stays 1 and the result is S_FALSE.
        if (pin->ProposeMediaType(i, &scratch) != S_OK) break;
        auto* block = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
        types[k] = block;
        if (!block) break;
        // The block takes over the format block and the unknown reference.
        *block = scratch;
        // Cleared so that scratch no longer refers to what the caller's block now owns.
        scratch.cbFormat = 0;
        scratch.pbFormat = nullptr;
        scratch.pUnk = nullptr;
        ++k;
        --count;
    }
    if (fetched) *fetched = k;
    return count == 0 ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Skip(ULONG count) {
    if (OutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    position += static_cast<int>(count);
    MediaTypeValue scratch;
    // Probes the last type skipped: from position 0, Skip(2) asks for index 1. The position stays
    // advanced even when the answer is S_FALSE.
    return pin->ProposeMediaType(position - 1, &scratch) == S_OK ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Reset() {
    position = 0;
    typeVersion = pin->MediaTypeVersion();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE MediaTypeEnumerator::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    if (OutOfSync()) {
        *out = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    auto* copy = new (std::nothrow) MediaTypeEnumerator(pin.Get(), this);
    *out = copy;
    return copy ? S_OK : E_OUTOFMEMORY;
}
