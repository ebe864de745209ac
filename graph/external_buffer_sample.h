// A media sample that points into a caller's buffer. It never allocates or
// owns its data area and keeps its own reference count.
#pragma once

#include "platform/media_type.h"
#include "platform/platform.h"

class ExternalBufferSample : public IMediaSample2 {
public:
    ExternalBufferSample(BYTE* data, LONG length);
    // The owner may destroy the sample directly; the data area is not freed.
    virtual ~ExternalBufferSample();
    ExternalBufferSample(const ExternalBufferSample&) = delete;
    ExternalBufferSample& operator=(const ExternalBufferSample&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IMediaSample
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** out) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL flag) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL flag) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) override;
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** out) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL flag) override;
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) override;
    // IMediaSample2
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* out) override;
    HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* record) override;

    // Aims the sample at a data area that is all valid data; (null, 0) detaches it.
    HRESULT AttachBuffer(BYTE* data, LONG length);

    // Private flag: media times are set. Never reported or accepted.
    static constexpr DWORD MediaTimeValid = 0x20;  // NOLINT(readability-identifier-naming): the design's name

    LONG ReferenceCount() const { return refCount; }

private:
    DWORD sampleFlags = 0;
    DWORD typeSpecificFlags = 0;
    BYTE* buffer;
    LONG actualLength;
    LONG bufferSize;
    REFERENCE_TIME startTime;
    REFERENCE_TIME endTime;
    LONGLONG mediaStart;
    LONG mediaEndDelta;
    MediaTypeCopy mediaType;
    DWORD streamId = 0;
    volatile LONG refCount = 0;
};
