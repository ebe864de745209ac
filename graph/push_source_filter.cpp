#include "graph/push_source_filter.h"

#include "framework/object_base.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr LONG kPushBufferBytes = 8192;
constexpr ULONG kHeldFormatBytes = sizeof(WAVEFORMATEX);  // 18
}  // namespace

PushSourcePin::PushSourcePin(HRESULT* result, PushSourceFilter* owner)
    : SourceStreamPin(result, owner, L"Output") {
    std::memset(&ownFormat, 0, sizeof(ownFormat));
    std::memset(ownFormatSpare, 0, sizeof(ownFormatSpare));
    ResetMediaType(&ownType);
    ownType.pbFormat = reinterpret_cast<BYTE*>(&ownFormat);
}

PushSourcePin::~PushSourcePin() = default;

HRESULT PushSourcePin::VerifyMediaType(const AM_MEDIA_TYPE*) {
    ScopedLock hold(lock);
    return S_OK;
}

HRESULT PushSourcePin::AdoptMediaType(const AM_MEDIA_TYPE* type) {
    ScopedLock hold(lock);
    // Only the first 18 bytes of the format block are kept, and never more
    // than the block holds.
    ULONG held = 0;
    std::memset(&ownFormat, 0, sizeof(ownFormat));
    if (type->pbFormat) {
        held = std::min<ULONG>(type->cbFormat, kHeldFormatBytes);
        std::memcpy(&ownFormat, type->pbFormat, held);
    }
    ownType = *type;
    // The copy holds no reference, so it must not carry the object on.
    ownType.pUnk = nullptr;
    ownType.cbFormat = held;
    ownType.pbFormat = reinterpret_cast<BYTE*>(&ownFormat);
    return S_OK;
}

HRESULT PushSourcePin::ProposeMediaType(int position, AM_MEDIA_TYPE*) {
    ScopedLock hold(lock);
    return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT PushSourcePin::SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) {
    ScopedLock hold(lock);
    requested->cBuffers = 1;
    requested->cbBuffer = kPushBufferBytes;
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = allocator->SetProperties(requested, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cbBuffer < kPushBufferBytes) return E_FAIL;
    return S_OK;
}

HRESULT PushSourcePin::FillSample(IMediaSample*) { return S_FALSE; }

// ---------------------------------------------------------------------------

PushSourceFilter::PushSourceFilter(IUnknown* outer, HRESULT* result)
    : SourceFilterBase(outer, GUID_NULL) {
    ScopedLock hold(&sourceLock);
    pin = new (std::nothrow) PushSourcePin(result, this);
    if (streamPinCount == 0) {
        // A pin that could not join the array is not kept.
        delete pin;
        pin = nullptr;
        if (result) *result = E_OUTOFMEMORY;
        return;
    }
    sample = ComPtr<ExternalBufferSample>::Share(new (std::nothrow) ExternalBufferSample(nullptr, 0));
    if (!sample && result) *result = E_OUTOFMEMORY;
}

// The sample's reference goes before the pins (with the filter base). A
// plug-in that still holds the sample calls its code later.
PushSourceFilter::~PushSourceFilter() {
    if (sample && sample->ReferenceCount() > 1) KeepLibraryMapped();
}

void PushSourceFilter::SetDownstreamInput(IMemInputPin* input) { downstream = input; }

HRESULT PushSourceFilter::PushBlock(float* data, int frames) {
    // Before a push can go anywhere there must be a sample and a peer.
    if (!sample || !pin || !downstream) return S_OK;
    LONG bytes = frames * static_cast<LONG>(static_cast<WORD>(pin->OwnFormat().nChannels)) * 4;
    sample->AttachBuffer(reinterpret_cast<BYTE*>(data), bytes);
    sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&pin->OwnType()));
    sample->SetActualDataLength(bytes);
    // The filter's own reference carries the sample through the call.
    downstream->Receive(sample.Get());
    DetachSample();
    return S_OK;
}

void PushSourceFilter::DetachSample() {
    if (sample) sample->AttachBuffer(nullptr, 0);
}

PushSourceFilter* CreatePushSourceFilter(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) PushSourceFilter(outer, result);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}
