// Seeking and position requests passed upstream on behalf of a renderer, and
// the renderer's variant that answers the current position from the last
// sample it admitted.
#pragma once

#include "framework/object_base.h"
#include "platform/locks.h"
#include "platform/owned.h"

// Aggregated into its renderer: IUnknown of both interfaces goes to the outer
// unknown. IDispatch is only reachable as the first part of IMediaPosition.
class PositionPassThrough : public ObjectBase, public IMediaSeeking, public IMediaPosition {
public:
    // A null pin stores E_POINTER in result.
    PositionPassThrough(IUnknown* outer, HRESULT* result, IPin* pin);
    ~PositionPassThrough() override;

    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override;

    OBJECT_ROUTED_UNKNOWN

    // IMediaSeeking
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                           DWORD stopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) override;
    // The media times of what was rendered last; E_FAIL here.
    virtual HRESULT ReadRenderedTime(LONGLONG* start, LONGLONG* end);

    // IDispatch, served from the platform's type library.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** out) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override;
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) override;
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) override;
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) override;
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) override;
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) override;
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME time) override;
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override;
    HRESULT STDMETHODCALLTYPE get_Rate(double* rate) override;
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* canSeek) override;
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* canSeek) override;

    IMediaSeeking* Seeking() { return static_cast<IMediaSeeking*>(this); }
    IMediaPosition* Position() { return static_cast<IMediaPosition*>(this); }

protected:
    HRESULT GetUpstreamSeeking(IMediaSeeking** out);
    HRESULT GetUpstreamPosition(IMediaPosition** out);
    HRESULT LoadPositionTypeInfo(UINT index, LCID locale, ITypeInfo** out);

    ComPtr<ITypeInfo> typeInfo;
    IPin* pin;  // not held: the renderer's own pin, which counts on the renderer
};

// Remembers the media times of the sample its renderer admitted last.
class RendererPositionPassThrough : public PositionPassThrough {
public:
    RendererPositionPassThrough(IUnknown* outer, HRESULT* result, IPin* pin);
    ~RendererPositionPassThrough() override;

    HRESULT ReadRenderedTime(LONGLONG* start, LONGLONG* end) override;

    HRESULT RecordSampleTime(IMediaSample* sample);
    HRESULT ForgetSampleTime();
    HRESULT MarkStreamEndTime();

    bool TimeRecorded();

protected:
    // Last in the lock order (RendererBase's locks, renderer.h).
    CriticalSection timeLock;
    REFERENCE_TIME recordedStart = 0;
    REFERENCE_TIME recordedStop = 0;
    bool noTimeRecorded = true;
};
