/*
 * Takes samples on one input pin, holds one at a time and renders it when it falls due. A sample
 * goes from the pin's Receive to HandleSample, which admits it, waits for its render signal, then
 * presents and drops it, all on the sender's thread. That thread waits with neither lock held, so
 * Stop, Pause, Run and flushes can get in and let it wait or release it through senderRelease.
 * stateSettled tells GetState whether a state change has finished. End of stream is remembered
 * while a sample is held, then reported as EC_COMPLETE, at once or from a timer.
 */
#include "framework/renderer.h"

#include "framework/threads.h"

#include <cwchar>
#include <new>

// ---------------------------------------------------------------------------
// The input pin

RendererInputPin::RendererInputPin(RendererBase* renderer, const WCHAR* pinName)
    : InputPinBase(renderer, renderer->InterfaceLock(), pinName), renderer(renderer) {}

HRESULT RendererInputPin::ActivatePin() { return renderer->OnPinActivated(); }
HRESULT RendererInputPin::DeactivatePin() { return renderer->OnPinDeactivated(); }
HRESULT RendererInputPin::VerifyMediaType(const AM_MEDIA_TYPE* type) { return renderer->AcceptInputType(type); }

// The pin takes the type first, so the renderer is not told of one the pin refused.
HRESULT RendererInputPin::AdoptMediaType(const AM_MEDIA_TYPE* type) {
    HRESULT hr = PinBase::AdoptMediaType(type);
    if (FAILED(hr)) return hr;
    return renderer->OnMediaTypeSet(type);
}

// The renderer goes first because it can refuse: OnConnectionBroken fails unless the filter is
// stopped, and the pin then stays connected. Its S_FALSE for an unconnected pin is no failure and
// passes on to the base.
HRESULT RendererInputPin::UndoConnection() {
    HRESULT hr = renderer->OnConnectionBroken();
    if (FAILED(hr)) return hr;
    return PinBase::UndoConnection();
}

HRESULT RendererInputPin::FinishConnection(IPin* peer) {
    HRESULT hr = renderer->OnConnectionComplete(peer);
    if (FAILED(hr)) return hr;
    return PinBase::FinishConnection(peer);
}

HRESULT STDMETHODCALLTYPE RendererInputPin::QueryId(LPWSTR* out) {
    if (!out) return E_POINTER;
    // Two characters and the terminator take 6 bytes, so 8 are enough. COM's task allocator is
    // used because the caller frees the string.
    auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(8));
    if (!text) return E_OUTOFMEMORY;
    CopyWideText(text, L"In");
    *out = text;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RendererInputPin::EndOfStream() {
    ScopedLockPair hold(renderer->InterfaceLock(), renderer->RendererLock());
    HRESULT hr = CheckReceiveAllowed();
    if (hr != S_OK) return hr;
    hr = renderer->HandleEndOfStream();
    if (FAILED(hr)) return hr;
    return BaseEndOfStream();
}

HRESULT STDMETHODCALLTYPE RendererInputPin::BeginFlush() {
    ScopedLock interfaceHold(renderer->InterfaceLock());
    {
        // OnFlushBegin waits for the sender under both locks. That can end because HandleSample
        // sets inReceive to 0 before it asks for either lock again.
        ScopedLock rendererHold(renderer->RendererLock());
        BeginFlushStep();
        renderer->OnFlushBegin();
    }
    // Without the renderer lock: clearing waits for a pending timer, whose
    // callback takes that lock.
    return renderer->ClearEndOfStream();
}

HRESULT STDMETHODCALLTYPE RendererInputPin::EndFlush() {
    ScopedLockPair hold(renderer->InterfaceLock(), renderer->RendererLock());
    HRESULT hr = renderer->OnFlushEnd();
    if (FAILED(hr)) return hr;
    return EndFlushStep();
}

HRESULT STDMETHODCALLTYPE RendererInputPin::Receive(IMediaSample* sample) { return renderer->HandleSample(sample); }

// ---------------------------------------------------------------------------
// Construction, lookup and pins

RendererBase::RendererBase(REFCLSID classId, IUnknown* outer) : FilterBase(outer, &interfaceLock, classId) {
    // No state change is pending yet, so GetState must not wait.
    stateSettled.Set();
}

RendererBase::~RendererBase() {
    // A timer left pending would fire into a destroyed renderer.
    KillEndOfStreamTimer();
    // Gives back the timer resolution if streaming is still on.
    RendererBase::EndStreaming();
    RendererBase::DropHeldSample();
    // The position object was built on the pin's interface, so it goes before the pin.
    positionObject.reset();
    inputPin.reset();
}

HRESULT STDMETHODCALLTYPE RendererBase::LookupInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IMediaPosition) || IsEqualIID(iid, IID_IMediaSeeking))
        return FindPositionInterface(iid, out);
    return FilterBase::LookupInterface(iid, out);
}

int RendererBase::PinCount() { return 1; }

// Null means an index other than 0 or a failed allocation; FindPin, which passes 0, therefore
// reports null as out of memory.
PinBase* RendererBase::PinAt(int index) {
    ScopedLock hold(&interfaceLock);
    if (index != 0) return nullptr;
    if (!inputPin) inputPin.reset(new (std::nothrow) RendererInputPin(this, L"In"));
    return inputPin.get();
}

HRESULT STDMETHODCALLTYPE RendererBase::FindPin(LPCWSTR id, IPin** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!id || wcscmp(id, L"In") != 0) return VFW_E_NOT_FOUND;
    PinBase* pin = PinAt(0);
    if (!pin) return E_OUTOFMEMORY;
    return ReturnInterface(pin->Pin(), reinterpret_cast<void**>(out));
}

// ---------------------------------------------------------------------------
// State machine

HRESULT STDMETHODCALLTYPE RendererBase::Stop() {
    ScopedLock hold(&interfaceLock);
    if (state == State_Stopped) return S_OK;
    if (!PinConnected()) {
        state = State_Stopped;
        return S_OK;
    }
    FilterBase::Stop();
    // Decommitting wakes a source that is blocked waiting for a free buffer.
    if (IMemAllocator* allocator = inputPin->Allocator()) allocator->Decommit();
    EndStreaming();
    // Must come before WaitReceiveIdle: a sender waiting for its render signal leaves once it is
    // released here, and without that the wait below would not end.
    SetSenderMayWait(FALSE);
    // Kills the timer, so it must be called without rendererLock; EndStreaming has already let go
    // of it.
    ClearEndOfStream();
    CancelClockAdvise();
    stateSettled.Set();
    WaitReceiveIdle();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE RendererBase::Pause() {
    ScopedLock hold(&interfaceLock);
    FILTER_STATE oldState = state;
    // A repeated Pause answers afresh: S_FALSE while the first sample is still awaited, S_OK once
    // one is held or the stream has ended.
    if (oldState == State_Paused) return SettleStateChange(State_Paused);
    if (!PinConnected()) {
        state = State_Paused;
        return SettleStateChange(State_Paused);
    }
    HRESULT hr = FilterBase::Pause();
    if (FAILED(hr)) return hr;
    // With streaming off, new samples are admitted without a schedule and PresentSample declines
    // to draw.
    EndStreaming();
    SetSenderMayWait(TRUE);
    CancelClockAdvise();
    // Just the timer goes; endOfStream stays, so the next Run can issue the completion again.
    KillEndOfStreamTimer();
    if (IMemAllocator* allocator = inputPin->Allocator()) allocator->Commit();
    // A sender released by Stop returns without dropping its sample. Left here, that sample would
    // make AdmitSample refuse the first new one.
    if (oldState == State_Stopped) DropHeldSample();
    return SettleStateChange(oldState);
}

HRESULT STDMETHODCALLTYPE RendererBase::Run(REFERENCE_TIME start) {
    ScopedLock hold(&interfaceLock);
    FILTER_STATE oldState = state;
    if (oldState == State_Running) return S_OK;
    if (!PinConnected()) {
        // No sample can arrive without a connection, so completion is reported at once.
        SendFilterEvent(EC_COMPLETE, 0, 0);
        state = State_Running;
        return S_OK;
    }
    // Running does not depend on a first sample, so a GetState still waiting for a pause to finish
    // is let go.
    stateSettled.Set();
    HRESULT hr = FilterBase::Run(start);
    if (FAILED(hr)) return hr;
    SetSenderMayWait(TRUE);
    if (IMemAllocator* allocator = inputPin->Allocator()) allocator->Commit();
    if (oldState == State_Stopped) DropHeldSample();
    return BeginStreaming();
}

// Waits without interfaceLock, so state changes can go on meanwhile. On a timeout the state is
// still written, and the answer is a success code that marks it as unfinished.
HRESULT STDMETHODCALLTYPE RendererBase::GetState(DWORD timeout, FILTER_STATE* out) {
    if (!out) return E_POINTER;
    DWORD waited = WaitWithMessages(stateSettled.Get(), timeout, nullptr, 0);
    *out = state;
    return waited == WAIT_TIMEOUT ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

// Decides whether a pause is complete. From stopped with a connected pin and no end of stream,
// stateSettled is cleared and S_FALSE returned until HandleSample holds a sample. From running
// with a sample already held, the answer is S_OK at once.
HRESULT RendererBase::SettleStateChange(FILTER_STATE oldState) {
    if (!PinConnected() || endOfStream) {
        stateSettled.Set();
        return S_OK;
    }
    if (HasHeldSample() && oldState != State_Stopped) {
        stateSettled.Set();
        return S_OK;
    }
    stateSettled.Clear();
    return S_FALSE;
}

HRESULT RendererBase::SetSenderMayWait(BOOL mayWait) {
    if (mayWait == TRUE) {
        // The flag is 1 only while the event is clear: here the event is cleared first, and on
        // release the flag drops first. AwaitRenderSignal can thus trust a 0 without looking at
        // the event.
        senderRelease.Clear();
        InterlockedExchange(&senderMayWait, 1);
    } else {
        InterlockedExchange(&senderMayWait, 0);
        senderRelease.Set();
    }
    return S_OK;
}

HRESULT RendererBase::BeginStreaming() {
    ScopedLock hold(&rendererLock);
    if (streaming) return S_OK;
    streaming = true;
    // Asks for 1 ms timer resolution while streaming; EndStreaming must give back the same value.
    timeBeginPeriod(1);
    OnStreamingBegun();
    // A sample admitted while paused has no schedule, so its waiting sender is woken now. Without
    // a held sample, an end of stream that came during the pause is issued instead.
    if (heldSample) {
        renderSignalRaised = true;
        renderSignal.Set();
        return S_OK;
    }
    return IssueEndOfStream();
}

HRESULT RendererBase::EndStreaming() {
    ScopedLock hold(&rendererLock);
    // Reset even when not streaming, so a Run after a pause at the end of the stream reports
    // completion again.
    completionSent = false;
    if (streaming) {
        streaming = false;
        OnStreamingEnded();
        timeEndPeriod(1);
    }
    return S_OK;
}

// Call after SetSenderMayWait(FALSE), or a sender waiting for its render time keeps this spinning.
void RendererBase::WaitReceiveIdle() {
    while (inReceive) {
        MSG msg;
        // Peeking lets messages sent from other threads be handled, so a sender that is blocked on
        // one can move on.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
        Sleep(1);
    }
    // Peeking marks posted messages as seen, and a later message wait would not wake for them. A
    // fresh WM_NULL makes the queue count as new again.
    if (HIWORD(GetQueueStatus(QS_POSTMESSAGE)) & QS_POSTMESSAGE)
        PostThreadMessageA(GetCurrentThreadId(), WM_NULL, 0, 0);
}

// ---------------------------------------------------------------------------
// Receive path

HRESULT RendererBase::HandleSample(IMediaSample* sample) {
    HRESULT hr = AdmitSample(sample);
    // A sample rejected for its times or a failed clock advise is skipped with S_OK, so the source
    // carries on; other failures go back to it.
    if (FAILED(hr)) return hr == VFW_E_SAMPLE_REJECTED ? S_OK : hr;

    if (state == State_Paused) {
        OnPreRender();
        // Stop spins on inReceive while holding interfaceLock, so it must be 0 before this thread
        // asks for that lock, or both would wait forever.
        inReceive = 0;
        {
            ScopedLock interfaceHold(&interfaceLock);
            // Stop may have run in the gap above.
            if (state == State_Stopped) return S_OK;
            // Back in the receive: the sender goes on to wait, and Stop or a flush must wait for
            // it.
            inReceive = 1;
            ScopedLock rendererHold(&rendererLock);
            OnSampleHeldWhilePaused(sample);
        }
        // The held sample completes the pause.
        stateSettled.Set();
    }

    if (FAILED(AwaitRenderSignal())) {
        inReceive = 0;
        return S_OK;
    }
    OnPreRender();
    inReceive = 0;

    ScopedLock interfaceHold(&interfaceLock);
    if (state == State_Stopped) return S_OK;
    ScopedLock rendererHold(&rendererLock);
    // The sample may be null here if a flush dropped it after the wait; PresentSample then does
    // nothing.
    PresentSample(heldSample.Get());
    DropHeldSample();
    // Comes after the sample is presented, so completion follows the last picture or sound.
    IssueEndOfStream();
    // Clears any leftover signal, which would otherwise release the next sample too early.
    CancelClockAdvise();
    return S_OK;
}

HRESULT RendererBase::AdmitSample(IMediaSample* sample) {
    ScopedLock interfaceHold(&interfaceLock);
    // Set under interfaceLock, so Stop either sees this sender or has finished before it enters.
    inReceive = 1;
    if (!inputPin || inputPin->ValidateSample(sample) != S_OK) {
        inReceive = 0;
        return E_FAIL;
    }
    const AM_SAMPLE2_PROPERTIES& props = inputPin->SampleProps();
    if (props.pMediaType) inputPin->AdoptMediaType(props.pMediaType);

    ScopedLock rendererHold(&rendererLock);
    // One sample is held at a time, and none is taken after end of stream. stateSettled is set so
    // that a waiting GetState is not left hanging.
    if (heldSample || endOfStream) {
        stateSettled.Set();
        inReceive = 0;
        return E_UNEXPECTED;
    }
    if (positionObject) positionObject->RecordSampleTime(sample);
    admitting = true;
    // While not streaming the sample is admitted unscheduled; BeginStreaming signals it later.
    const bool scheduled = !streaming || ScheduleRender(sample);
    admitting = false;
    if (!scheduled) {
        inReceive = 0;
        return VFW_E_SAMPLE_REJECTED;
    }
    // The last sample's stop time is when end of stream falls due.
    signalTime = props.tStop;
    heldSample = ComPtr<IMediaSample>::Share(sample);
    return S_OK;
}

bool RendererBase::ScheduleRender(IMediaSample* sample) {
    if (!sample) return false;
    REFERENCE_TIME start = 0, end = 0;
    HRESULT hr = ReadSampleTimes(sample, &start, &end);
    if (FAILED(hr)) return false;
    if (hr == S_OK || !clock) {
        if (admitting) {
            InterlockedExchange(&renderDue, 1);
        } else {
            renderSignalRaised = true;
            renderSignal.Set();
        }
        return true;
    }
    // Noted before the call because the clock may set the event before AdviseTime returns.
    renderSignalRaised = true;
    DWORD_PTR token = 0;
    // Times are in units of 100 ns. With startTime 50000000 and start 10000000 the event is set at
    // clock time 60000000, one second after the run began.
    hr = clock->AdviseTime(startTime, start, reinterpret_cast<HEVENT>(renderSignal.Get()), &token);
    if (FAILED(hr)) return false;
    adviseToken = token;
    return true;
}

// A sample without times, or a filter without a clock, renders at once. An end equal to the start
// is accepted; an earlier one rejects the sample.
HRESULT RendererBase::ReadSampleTimes(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* end) {
    if (FAILED(sample->GetTime(start, end))) return S_OK;
    if (*end < *start) return VFW_E_START_TIME_AFTER_END;
    if (!clock) return S_OK;
    return DecideImmediateRender(sample, *start, *end);
}

HRESULT RendererBase::DecideImmediateRender(IMediaSample*, REFERENCE_TIME, REFERENCE_TIME) { return S_FALSE; }

HRESULT RendererBase::AwaitRenderSignal() {
    OnBeforeWait();
    if (renderDue) {
        // Due since admission: the wait would end at once, on the release
        // first when a state change asked for it (the signal then stays).
        if (!senderMayWait) {
            OnAfterWait();
            return VFW_E_STATE_CHANGED;
        }
        if (InterlockedCompareExchange(&renderDue, 0, 1) == 1) {
            OnAfterWait();
            ClearAdviseToken();
            return S_OK;
        }
        // Cancelled meanwhile by a state change: wait as for any other sample.
    }
    // When both are signalled the wait reports the lower index, so a release wins over rendering.
    HANDLE handles[2] = {senderRelease.Get(), renderSignal.Get()};
    DWORD waited;
    do {
        waited = WaitForMultipleObjects(2, handles, FALSE, 10000);
    } while (waited == WAIT_TIMEOUT);
    OnAfterWait();
    if (waited == WAIT_OBJECT_0) return VFW_E_STATE_CHANGED;
    // The advise has fired, so its token is forgotten; CancelClockAdvise must not unadvise it
    // later.
    ClearAdviseToken();
    return S_OK;
}

void RendererBase::ClearAdviseToken() { adviseToken = 0; }

// Withdraws a pending render in its three forms: the clock advise, renderDue and renderSignal.
// S_OK means an advise was outstanding, S_FALSE that there was none.
HRESULT RendererBase::CancelClockAdvise() {
    HRESULT hr = S_FALSE;
    if (adviseToken) {
        // Unadvised before the event is cleared, so the clock does not set it again afterwards.
        if (clock) clock->Unadvise(adviseToken);
        adviseToken = 0;
        hr = S_OK;
    }
    if (renderDue) InterlockedExchange(&renderDue, 0);
    if (renderSignalRaised) {
        renderSignalRaised = false;
        renderSignal.Clear();
    }
    return hr;
}

HRESULT RendererBase::PresentSample(IMediaSample* sample) {
    if (!sample || !streaming) return S_FALSE;
    OnBeforeRender(sample);
    RenderSample(sample);
    OnAfterRender(sample);
    return S_OK;
}

HRESULT RendererBase::DropHeldSample() {
    // HandleSample and OnFlushBegin already hold this lock; the same thread enters it again.
    ScopedLock hold(&rendererLock);
    heldSample.Reset();
    return S_OK;
}

bool RendererBase::HasHeldSample() {
    ScopedLock hold(&rendererLock);
    return static_cast<bool>(heldSample);
}

IMediaSample* RendererBase::GetHeldSample() {
    ScopedLock hold(&rendererLock);
    IMediaSample* const held = heldSample.Get();
    // Referenced under the lock, so the sender cannot drop the sample first. The caller must
    // release it.
    if (held) held->AddRef();
    return held;
}

void RendererBase::OnSampleHeldWhilePaused(IMediaSample*) {}
void RendererBase::OnBeforeRender(IMediaSample*) {}
void RendererBase::OnAfterRender(IMediaSample*) {}
HRESULT RendererBase::OnStreamingBegun() { return S_OK; }
HRESULT RendererBase::OnStreamingEnded() { return S_OK; }
// Runs on the sender's thread without locks, and OnAfterWait follows on each way out of
// AwaitRenderSignal.
void RendererBase::OnBeforeWait() {}
void RendererBase::OnAfterWait() {}
// Called without locks, and twice for a sample that arrives while paused: before it is held and
// again before it is presented.
void RendererBase::OnPreRender() {}
HRESULT RendererBase::OnPinActivated() { return S_OK; }
HRESULT RendererBase::OnMediaTypeSet(const AM_MEDIA_TYPE*) { return S_OK; }
HRESULT RendererBase::OnConnectionComplete(IPin*) { return S_OK; }

// ---------------------------------------------------------------------------
// End of stream

HRESULT RendererBase::HandleEndOfStream() {
    if (state == State_Stopped) return S_OK;
    endOfStream = true;
    // HandleSample issues the end of stream once this sample is done.
    if (heldSample) return S_OK;
    // No sample will come to complete a pause, so it counts as complete now.
    stateSettled.Set();
    if (streaming) IssueEndOfStream();
    return S_OK;
}

HRESULT RendererBase::IssueEndOfStream() {
    // Completion is sent once per streaming period, with one timer pending at most. Callers hold
    // rendererLock.
    if (!endOfStream || completionSent || endOfStreamTimer != 0) return S_OK;
    if (clock) {
        REFERENCE_TIME due = signalTime + startTime;
        REFERENCE_TIME now = 0;
        // A clock that cannot tell the time is taken to say "due now".
        if (FAILED(clock->GetTime(&now))) now = due;
        // 10000 units make a millisecond. With due 130000000 and now 129000000 the delay is 100
        // and a timer is set; with now 129700000 it is 30 and completion goes out at once, as it
        // does when due has passed.
        LONG delay = static_cast<LONG>((due - now) / 10000);
        if (delay >= 50) {
            UINT id = timeSetEvent(static_cast<UINT>(delay), 10, EndOfStreamTimerProc,
                                   reinterpret_cast<DWORD_PTR>(this), TIME_ONESHOT | TIME_KILL_SYNCHRONOUS);
            if (id != 0) {
                // Stored before rendererLock is released, so the callback, which takes that lock,
                // finds it. If no timer could be made, completion is delivered at once.
                endOfStreamTimer = id;
                return S_OK;
            }
        }
    }
    return DeliverCompletion();
}

void CALLBACK RendererBase::EndOfStreamTimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<RendererBase*>(user)->OnEndOfStreamTimer();
}

void RendererBase::OnEndOfStreamTimer() {
    ScopedLock hold(&rendererLock);
    // Zero means the timer was killed while this callback waited for the lock.
    if (endOfStreamTimer != 0) {
        // Must be 0 first, or IssueEndOfStream would return at once. It measures the delay again
        // and sets a new timer if 50 ms or more remain.
        endOfStreamTimer = 0;
        IssueEndOfStream();
    }
}

HRESULT RendererBase::DeliverCompletion() {
    ScopedLock hold(&rendererLock);
    // completionSent stays false here, so a later BeginStreaming can still issue the completion.
    if (!streaming) return S_OK;
    endOfStreamTimer = 0;
    if (positionObject) positionObject->MarkStreamEndTime();
    completionSent = true;
    return SendFilterEvent(EC_COMPLETE, 0, 0);
}

HRESULT RendererBase::ClearEndOfStream() {
    KillEndOfStreamTimer();
    ScopedLock hold(&rendererLock);
    signalTime = 0;
    endOfStream = false;
    completionSent = false;
    return S_OK;
}

void RendererBase::KillEndOfStreamTimer() {
    // The id is taken in one step, so two callers cannot kill the same timer.
    UINT id = static_cast<UINT>(InterlockedExchange(reinterpret_cast<volatile LONG*>(&endOfStreamTimer), 0));
    if (id != 0) timeKillEvent(id);
}

// ---------------------------------------------------------------------------
// Flushing, deactivation, disconnection, position

HRESULT RendererBase::OnFlushBegin() {
    // The flush discards the sample that completed the pause, so the pause is unfinished until
    // another arrives.
    if (state == State_Paused) stateSettled.Clear();
    SetSenderMayWait(FALSE);
    CancelClockAdvise();
    DropHeldSample();
    WaitReceiveIdle();
    return S_OK;
}

HRESULT RendererBase::OnFlushEnd() {
    if (positionObject) positionObject->ForgetSampleTime();
    SetSenderMayWait(TRUE);
    return S_OK;
}

HRESULT RendererBase::OnPinDeactivated() {
    if (positionObject) positionObject->ForgetSampleTime();
    DropHeldSample();
    return S_OK;
}

// S_FALSE means there was nothing to break; a filter that is not stopped refuses.
HRESULT RendererBase::OnConnectionBroken() {
    if (!PinConnected()) return S_FALSE;
    if (state != State_Stopped) return VFW_E_NOT_STOPPED;
    ClearEndOfStream();
    DropHeldSample();
    return S_OK;
}

HRESULT RendererBase::FindPositionInterface(REFIID iid, void** out) {
    ScopedLock hold(&interfaceLock);
    if (positionObject) return positionObject->LookupInterface(iid, out);
    HRESULT hr = S_OK;
    PinBase* pin = PinAt(0);
    std::unique_ptr<RendererPositionPassThrough> created(
        new (std::nothrow) RendererPositionPassThrough(Outer(), &hr, pin ? pin->Pin() : nullptr));
    if (!created) return E_OUTOFMEMORY;
    // Stored only after it was built without failure, so a failed try leaves nothing behind and
    // the next request tries again.
    if (FAILED(hr)) return E_NOINTERFACE;
    positionObject = std::move(created);
    // positionObject is set now, so this second call goes straight to the lookup.
    return FindPositionInterface(iid, out);
}
