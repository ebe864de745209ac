/*
 * Implements a reference-counted COM media buffer over one aligned block of memory. Create gives
 * the first reference, and the Release that drops the last one frees object and block together.
 */
#include "module/dmo_buffer.h"

#include "framework/object_base.h"

#include <malloc.h>
#include <new>

DmoBuffer* DmoBuffer::Create(DWORD maxLength) {
    // Zero bytes still asks for one, so that a null result can only mean failure.
    auto* memory = static_cast<BYTE*>(_aligned_malloc(maxLength ? maxLength : 1, 16));
    if (!memory) return nullptr;
    auto* buffer = new (std::nothrow) DmoBuffer(memory, maxLength);
    // No object exists yet to free the block in its destructor.
    if (!buffer) _aligned_free(memory);
    return buffer;
}

DmoBuffer::~DmoBuffer() { _aligned_free(memory); }

HRESULT STDMETHODCALLTYPE DmoBuffer::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaBuffer)) {
        *out = static_cast<IMediaBuffer*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE DmoBuffer::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

ULONG STDMETHODCALLTYPE DmoBuffer::Release() {
    // The result is kept in a local, because the object may be gone after the delete.
    const LONG left = InterlockedDecrement(&refCount);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE DmoBuffer::SetLength(DWORD newLength) {
    // Checked against the current limit, which Limit may have set below the bytes allocated.
    if (newLength > maxLength) return E_INVALIDARG;
    length = newLength;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DmoBuffer::GetMaxLength(DWORD* out) {
    if (!out) return E_POINTER;
    *out = maxLength;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE DmoBuffer::GetBufferAndLength(BYTE** buffer, DWORD* out) {
    // Either pointer may be null, but not both.
    if (!buffer && !out) return E_POINTER;
    if (buffer) *buffer = memory;
    if (out) *out = length;
    return S_OK;
}

// The road's reference is deliberately not released, so the count stays above zero when the DMO
// drops its own.
void DmoBuffer::LeaveHeld(DmoBuffer* buffer) {
    if (!buffer) return;
    // The DMO may call the buffer after the host unloaded the adapter: its code stays mapped.
    KeepLibraryMapped();
}
