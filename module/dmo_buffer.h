// The media buffers the DMO road hands a DirectX Media Object: made once, at
// the module's creation, with their memory, and reused for every block.
#pragma once

#include "platform/platform.h"

class DmoBuffer final : public IMediaBuffer {
public:
    // A buffer of maxLength bytes (16-byte aligned) with one reference, the
    // caller's; null when there is no memory.
    static DmoBuffer* Create(DWORD maxLength);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE SetLength(DWORD length) override;
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* out) override;
    HRESULT STDMETHODCALLTYPE GetBufferAndLength(BYTE** buffer, DWORD* length) override;

    BYTE* Data() const { return memory; }
    DWORD Length() const { return length; }
    // What GetMaxLength answers, at most the bytes made: the road sets it to
    // the block's size, so that output beyond the block stays in the DMO.
    void Limit(DWORD bytes) { maxLength = bytes < capacity ? bytes : capacity; }
    // References held now; 1 when only the road holds it.
    LONG References() const { return refCount; }
    // A DMO still holds the buffer and the road lets it go: the buffer and this
    // code stay for good (the library is pinned), whatever the DMO does later.
    static void LeaveHeld(DmoBuffer* buffer);

private:
    DmoBuffer(BYTE* memory, DWORD capacity) : memory(memory), capacity(capacity), maxLength(capacity) {}
    ~DmoBuffer();
    DmoBuffer(const DmoBuffer&) = delete;
    DmoBuffer& operator=(const DmoBuffer&) = delete;

    BYTE* memory;
    DWORD capacity;
    volatile DWORD maxLength;
    volatile DWORD length = 0;
    volatile LONG refCount = 1;
};
