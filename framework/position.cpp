/*
 * Answers seeking and position requests for a renderer by passing them to whatever its input pin
 * is connected to. The peer is looked up afresh for each forwarded call, so a reconnection needs
 * no notice here. Automation calls are served from type information that is loaded on first use
 * and then kept. The renderer variant also records sample times under its own lock, which lets the
 * current position be answered from the last recorded sample, with the upstream answer as the
 * fallback.
 */
#include "framework/position.h"

namespace {

// A NaN is the one value that differs from itself, so the second test catches it. Negative rates
// such as -1.0 are let through for upstream to judge.
bool RefusedRate(double rate) { return rate == 0.0 || rate != rate; }

// Packs a Win32 error into an HRESULT: error 126 (0x7E) gives 0x8007007E. The high bit is set
// whatever the error, so the result counts as a failure even when the last error is 0.
HRESULT LastErrorResult() { return static_cast<HRESULT>(0x80070000u | (GetLastError() & 0xFFFFu)); }

using LoadRegTypeLibProc = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, ITypeLib**);
using LoadTypeLibProc = HRESULT(WINAPI*)(LPCOLESTR, ITypeLib**);

}  // namespace

PositionPassThrough::PositionPassThrough(IUnknown* outer, HRESULT* result, IPin* pin)
    : ObjectBase(outer), pin(pin) {
    // Result is written only on failure, so the caller must initialise it. The object is still
    // constructed with a null pin, which is why the upstream lookups test for one.
    if (!pin && result) *result = E_POINTER;
}

PositionPassThrough::~PositionPassThrough() = default;

HRESULT STDMETHODCALLTYPE PositionPassThrough::LookupInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IMediaSeeking)) return ReturnInterface(Seeking(), out);
    if (IsEqualIID(iid, IID_IMediaPosition)) return ReturnInterface(Position(), out);
    return ObjectBase::LookupInterface(iid, out);
}

// Finds the interface on the peer of the renderer's pin. No pin, no connection and a peer without
// the interface all give E_NOTIMPL, so callers cannot tell these cases apart. On success the
// caller owns a reference.
HRESULT PositionPassThrough::GetUpstreamSeeking(IMediaSeeking** out) {
    *out = nullptr;
    IPin* peer = nullptr;
    if (!pin || FAILED(pin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(out));
    // The interface obtained above holds its own reference, so the peer's can go at once.
    peer->Release();
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// Follows the same path and rules as GetUpstreamSeeking, for IMediaPosition.
HRESULT PositionPassThrough::GetUpstreamPosition(IMediaPosition** out) {
    *out = nullptr;
    IPin* peer = nullptr;
    if (!pin || FAILED(pin->ConnectedTo(&peer)) || !peer) return E_NOTIMPL;
    HRESULT hr = peer->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(out));
    peer->Release();
    if (FAILED(hr) || !*out) {
        *out = nullptr;
        return E_NOTIMPL;
    }
    return S_OK;
}

// Each seeking method finds the upstream interface, calls the same method
// and gives the interface back.
#define FORWARD_SEEKING(call)                          \
    IMediaSeeking* upstream = nullptr;                 \
    HRESULT hr = GetUpstreamSeeking(&upstream);        \
    if (FAILED(hr)) return hr;                         \
    hr = upstream->call;                               \
    upstream->Release();                               \
    return hr;

// The counterpart for IMediaPosition. It declares locals and ends in a return, so it must be the
// last thing in a method body; checks such as the one on the rate go before it.
#define FORWARD_POSITION(call)                         \
    IMediaPosition* upstream = nullptr;                \
    HRESULT hr = GetUpstreamPosition(&upstream);       \
    if (FAILED(hr)) return hr;                         \
    hr = upstream->call;                               \
    upstream->Release();                               \
    return hr;

HRESULT STDMETHODCALLTYPE PositionPassThrough::GetCapabilities(DWORD* capabilities) {
    FORWARD_SEEKING(GetCapabilities(capabilities))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::CheckCapabilities(DWORD* capabilities) {
    FORWARD_SEEKING(CheckCapabilities(capabilities))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::IsFormatSupported(const GUID* format) {
    FORWARD_SEEKING(IsFormatSupported(format))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::QueryPreferredFormat(GUID* format) {
    FORWARD_SEEKING(QueryPreferredFormat(format))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetTimeFormat(GUID* format) { FORWARD_SEEKING(GetTimeFormat(format)) }
HRESULT STDMETHODCALLTYPE PositionPassThrough::IsUsingTimeFormat(const GUID* format) {
    FORWARD_SEEKING(IsUsingTimeFormat(format))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::SetTimeFormat(const GUID* format) {
    FORWARD_SEEKING(SetTimeFormat(format))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetDuration(LONGLONG* duration) {
    FORWARD_SEEKING(GetDuration(duration))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetStopPosition(LONGLONG* stop) {
    FORWARD_SEEKING(GetStopPosition(stop))
}

HRESULT STDMETHODCALLTYPE PositionPassThrough::GetCurrentPosition(LONGLONG* current) {
    // The virtual call gives a renderer the chance to answer from its last recorded sample. The
    // base version fails, so a plain pass-through always asks upstream, as does a renderer with no
    // time recorded.
    if (SUCCEEDED(ReadRenderedTime(current, nullptr))) return S_OK;
    FORWARD_SEEKING(GetCurrentPosition(current))
}

HRESULT STDMETHODCALLTYPE PositionPassThrough::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                                 LONGLONG source, const GUID* sourceFormat) {
    FORWARD_SEEKING(ConvertTimeFormat(target, targetFormat, source, sourceFormat))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                            DWORD stopFlags) {
    FORWARD_SEEKING(SetPositions(current, currentFlags, stop, stopFlags))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetPositions(LONGLONG* current, LONGLONG* stop) {
    FORWARD_SEEKING(GetPositions(current, stop))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
    FORWARD_SEEKING(GetAvailable(earliest, latest))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::SetRate(double rate) {
    // Zero and NaN are refused before the peer is looked up, so they give E_INVALIDARG even on an
    // unconnected pin, where other rates give E_NOTIMPL.
    if (RefusedRate(rate)) return E_INVALIDARG;
    FORWARD_SEEKING(SetRate(rate))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetRate(double* rate) { FORWARD_SEEKING(GetRate(rate)) }
HRESULT STDMETHODCALLTYPE PositionPassThrough::GetPreroll(LONGLONG* preroll) { FORWARD_SEEKING(GetPreroll(preroll)) }

HRESULT PositionPassThrough::ReadRenderedTime(LONGLONG*, LONGLONG*) { return E_FAIL; }

HRESULT STDMETHODCALLTYPE PositionPassThrough::get_Duration(REFTIME* length) { FORWARD_POSITION(get_Duration(length)) }
HRESULT STDMETHODCALLTYPE PositionPassThrough::put_CurrentPosition(REFTIME time) {
    FORWARD_POSITION(put_CurrentPosition(time))
}
// Unlike GetCurrentPosition, this goes straight upstream and does not consult the recorded sample
// time.
HRESULT STDMETHODCALLTYPE PositionPassThrough::get_CurrentPosition(REFTIME* time) {
    FORWARD_POSITION(get_CurrentPosition(time))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::get_StopTime(REFTIME* time) { FORWARD_POSITION(get_StopTime(time)) }
HRESULT STDMETHODCALLTYPE PositionPassThrough::put_StopTime(REFTIME time) { FORWARD_POSITION(put_StopTime(time)) }
HRESULT STDMETHODCALLTYPE PositionPassThrough::get_PrerollTime(REFTIME* time) {
    FORWARD_POSITION(get_PrerollTime(time))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::put_PrerollTime(REFTIME time) {
    FORWARD_POSITION(put_PrerollTime(time))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::put_Rate(double rate) {
    if (RefusedRate(rate)) return E_INVALIDARG;
    FORWARD_POSITION(put_Rate(rate))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::get_Rate(double* rate) { FORWARD_POSITION(get_Rate(rate)) }
HRESULT STDMETHODCALLTYPE PositionPassThrough::CanSeekForward(LONG* canSeek) {
    FORWARD_POSITION(CanSeekForward(canSeek))
}
HRESULT STDMETHODCALLTYPE PositionPassThrough::CanSeekBackward(LONG* canSeek) {
    FORWARD_POSITION(CanSeekBackward(canSeek))
}

#undef FORWARD_SEEKING
#undef FORWARD_POSITION

HRESULT STDMETHODCALLTYPE PositionPassThrough::GetTypeInfoCount(UINT* count) {
    if (!count) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PositionPassThrough::GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) {
    return LoadPositionTypeInfo(index, locale, out);
}

HRESULT STDMETHODCALLTYPE PositionPassThrough::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID locale,
                                                             DISPID* ids) {
    // Names are resolved by the type information of IMediaPosition, so the identifiers returned
    // here are the ones Invoke expects.
    ITypeInfo* info = nullptr;
    HRESULT hr = LoadPositionTypeInfo(0, locale, &info);
    if (FAILED(hr)) return hr;
    hr = info->GetIDsOfNames(names, count, ids);
    info->Release();
    return hr;
}

HRESULT STDMETHODCALLTYPE PositionPassThrough::Invoke(DISPID member, REFIID iid, LCID locale, WORD flags,
                                                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                                      UINT* argError) {
    // IDispatch reserves this parameter, and it must be IID_NULL.
    if (!IsEqualIID(iid, IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* info = nullptr;
    HRESULT hr = Position()->GetTypeInfo(0, locale, &info);
    if (FAILED(hr)) return hr;
    // The type information calls through the interface it describes, so it must be handed the
    // IMediaPosition pointer and not another base of this object.
    hr = info->Invoke(Position(), member, flags, params, result, exception, argError);
    info->Release();
    return hr;
}

// Returns the type information of IMediaPosition, with a reference for the caller. Index 0 is the
// one entry, matching the count of 1 from GetTypeInfoCount. After the first successful load the
// kept copy is returned whatever the locale; a failed load keeps nothing, so the next call tries
// again.
HRESULT PositionPassThrough::LoadPositionTypeInfo(UINT index, LCID locale, ITypeInfo** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (index != 0) return TYPE_E_ELEMENTNOTFOUND;
    if (!typeInfo) {
        HMODULE automation = LoadAutomationLibrary();
        if (!automation) return LastErrorResult();
        ITypeLib* library = nullptr;
        // The loader functions are looked up at run time, and a missing one is reported through
        // the last error.
        auto loadRegistered =
            reinterpret_cast<LoadRegTypeLibProc>(reinterpret_cast<void*>(GetProcAddress(automation, "LoadRegTypeLib")));
        if (!loadRegistered) return LastErrorResult();
        // Version 1.0 of the registered library is tried first. If that fails, control.tlb is
        // loaded by name, and the result of that second attempt is what the caller sees.
        HRESULT hr = loadRegistered(LIBID_QuartzTypeLib, 1, 0, locale, &library);
        if (FAILED(hr)) {
            library = nullptr;
            auto loadFile =
                reinterpret_cast<LoadTypeLibProc>(reinterpret_cast<void*>(GetProcAddress(automation, "LoadTypeLib")));
            if (!loadFile) return LastErrorResult();
            hr = loadFile(L"control.tlb", &library);
            if (FAILED(hr)) return hr;
        }
        ITypeInfo* info = nullptr;
        hr = library->GetTypeInfoOfGuid(IID_IMediaPosition, &info);
        library->Release();
        if (FAILED(hr)) return hr;
        // The reference that came with info is kept by typeInfo, so it is not released here; the
        // AddRef below is for the caller.
        typeInfo.Adopt(info);
    }
    typeInfo->AddRef();
    *out = typeInfo.Get();
    return S_OK;
}

// ---------------------------------------------------------------------------

RendererPositionPassThrough::RendererPositionPassThrough(IUnknown* outer, HRESULT* result, IPin* pin)
    : PositionPassThrough(outer, result, pin) {}

RendererPositionPassThrough::~RendererPositionPassThrough() = default;

bool RendererPositionPassThrough::TimeRecorded() {
    ScopedLock hold(&timeLock);
    return !noTimeRecorded;
}

// Converts the recorded media times into the time format in use, which a null target format stands
// for. End may be null, as it is when GetCurrentPosition calls. The conversion goes upstream while
// timeLock is held, and if it fails GetCurrentPosition falls back to asking for the position
// there.
HRESULT RendererPositionPassThrough::ReadRenderedTime(LONGLONG* start, LONGLONG* end) {
    ScopedLock hold(&timeLock);
    if (noTimeRecorded) return E_FAIL;
    HRESULT hr = Seeking()->ConvertTimeFormat(start, nullptr, recordedStart, &TIME_FORMAT_MEDIA_TIME);
    if (end && SUCCEEDED(hr)) hr = Seeking()->ConvertTimeFormat(end, nullptr, recordedStop, &TIME_FORMAT_MEDIA_TIME);
    return hr;
}

HRESULT RendererPositionPassThrough::RecordSampleTime(IMediaSample* sample) {
    ScopedLock hold(&timeLock);
    // The times are read into locals first, so a sample without media times leaves the previous
    // record untouched.
    LONGLONG start = 0, stop = 0;
    HRESULT hr = sample->GetMediaTime(&start, &stop);
    if (FAILED(hr)) return hr;
    recordedStart = start;
    recordedStop = stop;
    noTimeRecorded = false;
    return S_OK;
}

HRESULT RendererPositionPassThrough::ForgetSampleTime() {
    ScopedLock hold(&timeLock);
    recordedStart = 0;
    recordedStop = 0;
    // The flag is what marks the record as empty, because zero is also a valid sample time. From
    // here on the current position comes from upstream again.
    noTimeRecorded = true;
    return S_OK;
}

HRESULT RendererPositionPassThrough::MarkStreamEndTime() {
    // Without a recorded sample there is nothing to move to the end, and the position stays an
    // upstream matter.
    if (!TimeRecorded()) return E_FAIL;
    LONGLONG stop = 0;
    // The stop position is fetched before timeLock is taken, so the lock is not held during this
    // upstream call.
    HRESULT hr = Seeking()->GetStopPosition(&stop);
    if (FAILED(hr)) return hr;
    ScopedLock hold(&timeLock);
    // Both ends move to the stop position: a record of 4000 to 5000 with a stop of 9000 becomes
    // 9000 to 9000, so the position reads as the end of the stream and not as the start of the
    // last sample.
    recordedStart = stop;
    recordedStop = stop;
    return hr;
}
