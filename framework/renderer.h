// Base of a filter with one input pin that consumes samples: its state
// machine, admission, scheduling against the reference clock (or at once
// without one), the render wait, end of stream with its delayed completion,
// flushing, and the position object made on demand.
#pragma once

#include "framework/filter_base.h"
#include "framework/input_pin.h"
#include "framework/position.h"
#include "platform/locks.h"
#include "platform/owned.h"

#include <memory>

class RendererBase;

// The renderer's one input pin, named "In"; it hands samples, end of stream,
// flushes, activation and the connection steps to its renderer.
class RendererInputPin : public InputPinBase {
public:
    RendererInputPin(RendererBase* renderer, const WCHAR* pinName);

    HRESULT ActivatePin() override;
    HRESULT DeactivatePin() override;
    HRESULT VerifyMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT AdoptMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT UndoConnection() override;
    HRESULT FinishConnection(IPin* peer) override;

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* out) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;

protected:
    RendererBase* renderer;
};

class RendererBase : public FilterBase {
public:
    RendererBase(REFCLSID classId, IUnknown* outer);
    ~RendererBase() override;

    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override;
    int PinCount() override;
    // Creates the input pin on first use.
    PinBase* PinAt(int index) override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE* out) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** out) override;

    // Operations derived classes may replace.
    virtual HRESULT FindPositionInterface(REFIID iid, void** out);
    virtual HRESULT SetSenderMayWait(BOOL mayWait);
    virtual HRESULT AwaitRenderSignal();
    virtual HRESULT SettleStateChange(FILTER_STATE oldState);
    virtual void OnSampleHeldWhilePaused(IMediaSample* sample);
    virtual void OnBeforeRender(IMediaSample* sample);
    virtual void OnAfterRender(IMediaSample* sample);
    virtual HRESULT OnStreamingBegun();
    virtual HRESULT OnStreamingEnded();
    virtual void OnBeforeWait();
    virtual void OnAfterWait();
    virtual void OnPreRender();
    // True when the sample is due now or a clock advise was set for it.
    virtual bool ScheduleRender(IMediaSample* sample);
    // S_OK: render now; S_FALSE: ask the clock; a failure rejects the sample.
    virtual HRESULT ReadSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end);
    virtual HRESULT DecideImmediateRender(IMediaSample* sample, REFERENCE_TIME start, REFERENCE_TIME end);
    virtual HRESULT IssueEndOfStream();
    virtual HRESULT ClearEndOfStream();
    virtual HRESULT HandleEndOfStream();
    virtual HRESULT CancelClockAdvise();
    virtual HRESULT DropHeldSample();
    virtual HRESULT OnPinActivated();
    virtual HRESULT OnPinDeactivated();
    virtual HRESULT BeginStreaming();
    virtual HRESULT EndStreaming();
    virtual HRESULT OnFlushBegin();
    virtual HRESULT OnFlushEnd();
    virtual HRESULT OnConnectionBroken();
    virtual HRESULT OnMediaTypeSet(const AM_MEDIA_TYPE* type);
    virtual HRESULT OnConnectionComplete(IPin* receivePin);
    virtual HRESULT AdmitSample(IMediaSample* sample);
    // The receive entry from the pin.
    virtual HRESULT HandleSample(IMediaSample* sample);
    virtual bool HasHeldSample();
    // The held sample with a reference added, or null.
    virtual IMediaSample* GetHeldSample();
    virtual HRESULT PresentSample(IMediaSample* sample);
    virtual HRESULT RenderSample(IMediaSample* sample) = 0;
    virtual HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) = 0;

    // Spins until no sender is between admission and presentation.
    void WaitReceiveIdle();
    void ClearAdviseToken();
    void KillEndOfStreamTimer();
    void OnEndOfStreamTimer();
    static void CALLBACK EndOfStreamTimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
    HRESULT DeliverCompletion();

    RendererInputPin* InputPin() { return inputPin.get(); }
    CriticalSection* InterfaceLock() { return &interfaceLock; }
    CriticalSection* RendererLock() { return &rendererLock; }

protected:
    bool PinConnected() const { return inputPin && inputPin->IsConnected(); }

    std::unique_ptr<RendererPositionPassThrough> positionObject;
    SignalEvent renderSignal{false};
    SignalEvent senderRelease{true};
    // A sample found due while its own sender admits it is signalled here, in
    // user space, instead of in renderSignal: only that sender consumes the
    // signal, later in the same receive, so no kernel call is needed.
    volatile LONG renderDue = 0;
    bool admitting = false;           // ScheduleRender runs inside AdmitSample
    bool renderSignalRaised = false;  // renderSignal may be set: set, or handed to the clock
    volatile LONG senderMayWait = 1;  // senderRelease is clear
    SignalEvent stateSettled{true};
    bool streaming = false;
    DWORD_PTR adviseToken = 0;
    ComPtr<IMediaSample> heldSample;
    bool endOfStream = false;
    bool completionSent = false;
    std::unique_ptr<RendererInputPin> inputPin;
    // The lock order, stated here once for the framework: a thread that holds
    // several locks took them in this order, and while it holds one it takes
    // none that stands before it.
    //   interfaceLock, the filter lock (FilterBase's filterLock, the pin's lock)
    //   -> rendererLock (the streaming state, the held sample, end of stream)
    //   -> timeLock, the position object's (position.h).
    // A source filter's sourceLock stands where the filter lock does, and its
    // stream pin's worker's accessLock (threads.h) after it. The end-of-stream
    // timer's callback takes rendererLock, so the timer is killed (which waits
    // for a callback that runs) without rendererLock held.
    CriticalSection interfaceLock;
    CriticalSection rendererLock;
    volatile LONG inReceive = 0;
    REFERENCE_TIME signalTime = 0;
    volatile UINT endOfStreamTimer = 0;
};
