/*
 * Holds the state of a media sample over memory that someone else owns, so one object can be aimed
 * at a new area for each use. One flag word, sampleFlags, decides which stored times and type
 * count as set: setters change a value together with its bit, and getters test the bit before they
 * read the field. GetProperties and SetProperties move the same state in bulk, as a record that
 * may be cut short. Nothing here takes a lock, so callers order their own accesses.
 */
#include "graph/external_buffer_sample.h"

#include "framework/object_base.h"
#include "platform/media_type.h"

#include <cstddef>
#include <cstring>

namespace {
// Unlike MediaTimeValid, these are the platform's own bits, so they pass through the property
// records unchanged.
constexpr DWORD kSampleSplicePoint = AM_SAMPLE_SPLICEPOINT;
constexpr DWORD kSamplePreroll = AM_SAMPLE_PREROLL;
constexpr DWORD kSampleDiscontinuity = AM_SAMPLE_DATADISCONTINUITY;
constexpr DWORD kSampleTypeChanged = AM_SAMPLE_TYPECHANGED;
constexpr DWORD kSampleTimeValid = AM_SAMPLE_TIMEVALID;
constexpr DWORD kSampleStopValid = AM_SAMPLE_STOPVALID;
// Every flag SetProperties accepts.
constexpr DWORD kAcceptedFlags = 0x1DF;

// Size of the record up to and including a member.
#define RECORD_END(member) (offsetof(AM_SAMPLE2_PROPERTIES, member) + sizeof(AM_SAMPLE2_PROPERTIES::member))
}  // namespace

// The whole area counts as valid data from the start. The reference count starts at zero: the
// first AddRef makes it 1, and the matching Release destroys the sample.
ExternalBufferSample::ExternalBufferSample(BYTE* data, LONG length)
    : buffer(data), actualLength(length), bufferSize(length) {}

ExternalBufferSample::~ExternalBufferSample() = default;

HRESULT STDMETHODCALLTYPE ExternalBufferSample::QueryInterface(REFIID iid, void** out) {
    // IMediaSample2 extends IMediaSample, which extends IUnknown, so one pointer serves all three
    // ids.
    if (IsEqualIID(iid, IID_IMediaSample) || IsEqualIID(iid, IID_IMediaSample2) || IsEqualIID(iid, IID_IUnknown))
        return ReturnInterface(static_cast<IMediaSample2*>(this), out);
    if (!out) return E_POINTER;
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE ExternalBufferSample::AddRef() { return InterlockedIncrement(&refCount); }

ULONG STDMETHODCALLTYPE ExternalBufferSample::Release() {
    LONG count;
    if (refCount == 1) {
        refCount = 0;
        count = 0;
    } else {
        count = InterlockedDecrement(&refCount);
    }
    // Tested through the local: once the count has dropped, another holder may delete the object,
    // so refCount must not be read again.
    if (count != 0) return count;
    if (sampleFlags & kSampleTypeChanged) SetMediaType(nullptr);
    sampleFlags = 0;
    typeSpecificFlags = 0;
    streamId = 0;
    // A sample that ends by its count must therefore come from new, and no member may be touched
    // after this.
    delete this;
    return 0;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::GetPointer(BYTE** out) {
    if (!out) return E_POINTER;
    *out = buffer;
    // Detached (the push ended): an error, so that a plug-in that kept the
    // sample writes through no pointer.
    return buffer ? S_OK : VFW_E_BUFFER_NOTSET;
}

LONG STDMETHODCALLTYPE ExternalBufferSample::GetSize() { return bufferSize; }

// The flags are tested before the pointers. With a start of 500 and no stop, the answer is 500 to
// 501 and VFW_S_NO_STOP_TIME, which is a success code: SUCCEEDED alone does not prove a real stop.
HRESULT STDMETHODCALLTYPE ExternalBufferSample::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!(sampleFlags & (kSampleStopValid | kSampleTimeValid))) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (!start || !end) return E_POINTER;
    if (sampleFlags & kSampleStopValid) {
        *start = startTime;
        *end = endTime;
        return S_OK;
    }
    *start = startTime;
    *end = startTime + 1;
    return VFW_S_NO_STOP_TIME;
}

// A null start clears both times, whatever end is. A null end drops an earlier stop as well, so
// that GetTime cannot pair the new start with an old stop.
HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (!start) {
        sampleFlags &= ~(kSampleTimeValid | kSampleStopValid);
    } else if (!end) {
        startTime = *start;
        sampleFlags = (sampleFlags | kSampleTimeValid) & ~kSampleStopValid;
    } else {
        startTime = *start;
        endTime = *end;
        sampleFlags |= kSampleTimeValid | kSampleStopValid;
    }
    return S_OK;
}

// S_FALSE is a success code too, so callers must compare with S_OK; the same holds for IsPreroll
// and IsDiscontinuity.
HRESULT STDMETHODCALLTYPE ExternalBufferSample::IsSyncPoint() { return (sampleFlags & kSampleSplicePoint) ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetSyncPoint(BOOL flag) {
    sampleFlags = flag ? (sampleFlags | kSampleSplicePoint) : (sampleFlags & ~kSampleSplicePoint);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::IsPreroll() { return (sampleFlags & kSamplePreroll) ? S_OK : S_FALSE; }

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetPreroll(BOOL flag) {
    sampleFlags = flag ? (sampleFlags | kSamplePreroll) : (sampleFlags & ~kSamplePreroll);
    return S_OK;
}

LONG STDMETHODCALLTYPE ExternalBufferSample::GetActualDataLength() { return actualLength; }

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetActualDataLength(LONG length) {
    // The full area is allowed. After a detach the size is 0, and every positive length is
    // refused.
    if (length > bufferSize) return VFW_E_BUFFER_OVERFLOW;
    actualLength = length;
    return S_OK;
}

// The caller receives its own copy and must free it. S_FALSE with a null type means no change, not
// a failure.
HRESULT STDMETHODCALLTYPE ExternalBufferSample::GetMediaType(AM_MEDIA_TYPE** out) {
    if (!out) return E_POINTER;
    // A type-changed flag set without a type attaches nothing to copy.
    if (!(sampleFlags & kSampleTypeChanged) || !mediaType) {
        *out = nullptr;
        return S_FALSE;
    }
    *out = CreateMediaTypeCopy(mediaType.Get());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetMediaType(AM_MEDIA_TYPE* type) {
    // A type whose format block has the size of the attached one's is copied
    // into the blocks held: the push attaches the connection type to every
    // sample, and the audio thread must not allocate. (AssignMediaType leaves
    // the type given alone when it is that very block, as GetProperties hands
    // it out.)
    if (type && mediaType && type->cbFormat == mediaType.Get()->cbFormat) {
        AssignMediaType(mediaType.Get(), type);
        sampleFlags |= kSampleTypeChanged;
        return S_OK;
    }
    // Copied before the attached type is freed: the type given may be that
    // very block.
    mediaType.Adopt(type ? CreateMediaTypeCopy(type) : nullptr);
    if (!type) {
        sampleFlags &= ~kSampleTypeChanged;
        return S_OK;
    }
    // The earlier type is already gone here. The bit goes too, or GetProperties would announce a
    // type change with a null type.
    if (!mediaType) {
        sampleFlags &= ~kSampleTypeChanged;
        return E_OUTOFMEMORY;
    }
    sampleFlags |= kSampleTypeChanged;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::IsDiscontinuity() {
    return (sampleFlags & kSampleDiscontinuity) ? S_OK : S_FALSE;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetDiscontinuity(BOOL flag) {
    sampleFlags = flag ? (sampleFlags | kSampleDiscontinuity) : (sampleFlags & ~kSampleDiscontinuity);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::GetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!(sampleFlags & MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
    if (!start || !end) return E_POINTER;
    *start = mediaStart;
    *end = mediaStart + static_cast<LONGLONG>(mediaEndDelta);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetMediaTime(LONGLONG* start, LONGLONG* end) {
    if (!start) {
        sampleFlags &= ~MediaTimeValid;
        return S_OK;
    }
    mediaStart = *start;
    // A start without an end is a zero-length span.
    LONGLONG stop = end ? *end : *start;
    // Only the span is kept, in 32 bits: 1000 to 1480 stores 480. Subtracting the low halves also
    // works across a 32-bit boundary: 0xFFFFFFF0 to 0x100000010 gives 0x20.
    mediaEndDelta = static_cast<LONG>(static_cast<DWORD>(stop) - static_cast<DWORD>(*start));
    sampleFlags |= MediaTimeValid;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::GetProperties(DWORD size, BYTE* out) {
    if (size == 0) return S_OK;
    if (!out) return E_POINTER;
    // A smaller size gets the front of the record, and cbData says how much: 8 bytes carry cbData
    // and the type-specific flags alone.
    DWORD n = size < sizeof(AM_SAMPLE2_PROPERTIES) ? size : sizeof(AM_SAMPLE2_PROPERTIES);
    AM_SAMPLE2_PROPERTIES props;
    props.cbData = n;
    props.dwTypeSpecificFlags = typeSpecificFlags;
    props.dwSampleFlags = sampleFlags & ~MediaTimeValid;
    props.lActual = actualLength;
    props.tStart = startTime;
    props.tStop = endTime;
    props.dwStreamId = streamId;
    // This is the sample's own block, not a copy: the caller must not free it, and it may change
    // with the next SetMediaType.
    props.pMediaType = (sampleFlags & kSampleTypeChanged) ? mediaType.Get() : nullptr;
    props.pbBuffer = buffer;
    props.cbBuffer = bufferSize;
    std::memcpy(out, &props, n);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ExternalBufferSample::SetProperties(DWORD size, const BYTE* record) {
    if (size < sizeof(DWORD)) return S_OK;
    if (!record) return E_POINTER;
    AM_SAMPLE2_PROPERTIES props;
    std::memset(&props, 0, sizeof(props));
    std::memcpy(&props.cbData, record, sizeof(DWORD));
    // The shorter of the two sizes counts. With size 48 and cbData 16, the record ends after
    // lActual and the times stay as they are.
    if (props.cbData < size) size = props.cbData;
    if (size > sizeof(AM_SAMPLE2_PROPERTIES) || props.cbData > sizeof(AM_SAMPLE2_PROPERTIES)) return E_INVALIDARG;
    std::memcpy(&props, record, size);

    // A member counts only when it lies wholly inside the record: 20 bytes cut tStart in half, so
    // it is not given.
    auto given = [size](size_t end) { return size >= end; };
    const bool flagsGiven = given(RECORD_END(dwSampleFlags));
    const bool typeGiven = given(RECORD_END(pMediaType)) && flagsGiven && (props.dwSampleFlags & kSampleTypeChanged);

    if (flagsGiven) {
        if (props.dwSampleFlags & ~kAcceptedFlags) return E_INVALIDARG;
        // Turning the time bit on needs a record that reaches tStop, which covers tStart too;
        // otherwise stale times would become valid.
        if ((props.dwSampleFlags & kSampleTimeValid) && !(sampleFlags & kSampleTimeValid) && !given(RECORD_END(tStop)))
            return E_INVALIDARG;
    }
    // The data area can be confirmed here but not moved; after construction only AttachBuffer does
    // that.
    if (given(RECORD_END(pbBuffer)) && props.pbBuffer && props.pbBuffer != buffer) return E_INVALIDARG;
    if (given(RECORD_END(cbBuffer))) {
        if (props.cbBuffer != 0 && props.cbBuffer != bufferSize) return E_INVALIDARG;
        if (props.cbBuffer < props.lActual) return E_INVALIDARG;
    }
    // The copy is the last step that can fail and comes before any member changes, so an error
    // leaves the sample as it was.
    AM_MEDIA_TYPE* newType = nullptr;
    if (typeGiven) {
        if (!props.pMediaType) return E_POINTER;
        newType = CreateMediaTypeCopy(props.pMediaType);
        if (!newType) return E_OUTOFMEMORY;
    }

    if (given(RECORD_END(dwStreamId))) streamId = props.dwStreamId;
    if (flagsGiven) {
        // The record cannot carry the private media time bit, so it is kept from the old flags.
        // Without the type bit, a type already held stays but is hidden from the getters.
        sampleFlags = props.dwSampleFlags | (sampleFlags & MediaTimeValid);
        typeSpecificFlags = props.dwTypeSpecificFlags;
    } else if (given(RECORD_END(dwTypeSpecificFlags))) {
        typeSpecificFlags = props.dwTypeSpecificFlags;
    }
    if (given(RECORD_END(lActual))) actualLength = props.lActual;
    if (given(RECORD_END(tStop))) endTime = props.tStop;
    if (given(RECORD_END(tStart))) startTime = props.tStart;
    if (typeGiven) mediaType.Adopt(newType);
    return S_OK;
}

// Flags, times and type survive, so a reused sample keeps its earlier settings until the setters
// change them.
HRESULT ExternalBufferSample::AttachBuffer(BYTE* data, LONG length) {
    buffer = data;
    bufferSize = length;
    actualLength = length;
    return S_OK;
}
