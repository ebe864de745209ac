/*
 * Links an output pin to the input pin downstream, and gives source filters a pin that produces
 * samples on its own thread. VerifyPeer fetches the peer's IMemInputPin, FinishConnection needs it
 * to agree on an allocator, and UndoConnection drops both. ActivatePin and DeactivatePin drive the
 * worker with commands that ThreadMain receives; StreamLoop gets a buffer, has FillSample fill it
 * and delivers it, looking for a command between samples.
 */
#include "framework/output_pin.h"

OutputPinBase::OutputPinBase(FilterBase* filter, CriticalSection* lock, const WCHAR* pinName)
    : PinBase(filter, lock, pinName, PINDIR_OUTPUT) {}

OutputPinBase::~OutputPinBase() {
    allocator.Reset();
    peerInput.Reset();
}

HRESULT OutputPinBase::VerifyPeer(IPin* peer) {
    HRESULT hr = PinBase::VerifyPeer(peer);
    if (FAILED(hr)) return hr;
    hr = peer->QueryInterface(IID_IMemInputPin, peerInput.OutVoid());
    if (FAILED(hr)) {
        peerInput.Abandon();  // a refused query hands out no reference
        return hr;
    }
    return S_OK;
}

HRESULT OutputPinBase::UndoConnection() {
    allocator.Reset();
    peerInput.Reset();
    return S_OK;
}

HRESULT OutputPinBase::FinishConnection(IPin*) {
    if (!peerInput) return E_UNEXPECTED;
    return ChooseAllocator(peerInput.Get(), allocator.Out());
}

HRESULT OutputPinBase::ChooseAllocator(IMemInputPin* peer, IMemAllocator** out) {
    ALLOCATOR_PROPERTIES requested = {0, 0, 0, 0};
    *out = nullptr;
    // The result is ignored because a peer may not implement this, as InputPinBase does not; the
    // zeros then stand, except for the alignment raised to 1 below.
    peer->GetAllocatorRequirements(&requested);
    if (requested.cbAlign == 0) requested.cbAlign = 1;

    // Sizes the allocator just obtained and tells the peer; gives it back on failure.
    auto settle = [&](HRESULT hr) {
        ComPtr<IMemAllocator> obtained;
        // Moving the reference out of the caller's pointer into a local one means a failing step
        // releases it and leaves null behind; only full success puts it back.
        obtained.Adopt(std::exchange(*out, nullptr));
        if (SUCCEEDED(hr)) hr = SizeBuffers(obtained.Get(), &requested);
        if (SUCCEEDED(hr)) hr = peer->NotifyAllocator(obtained.Get(), FALSE);
        if (SUCCEEDED(hr)) *out = obtained.Detach();
        return hr;
    };
    // The peer's allocator first, then one of our own.
    HRESULT hr = settle(peer->GetAllocator(out));
    // Also reached when the peer's allocator was obtained but could not be sized, or when
    // NotifyAllocator failed.
    if (FAILED(hr)) hr = settle(CreateOwnAllocator(out));
    return SUCCEEDED(hr) ? S_OK : hr;
}

HRESULT OutputPinBase::AcquireBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) {
    if (!allocator) return E_NOINTERFACE;
    return allocator->GetBuffer(out, start, end, flags);
}

HRESULT OutputPinBase::DeliverSample(IMediaSample* sample) {
    if (!peerInput) return VFW_E_NOT_CONNECTED;
    return peerInput->Receive(sample);
}

HRESULT OutputPinBase::CreateOwnAllocator(IMemAllocator** out) { return CreateDefaultAllocator(out); }

HRESULT OutputPinBase::SendEndOfStream() {
    if (!connectedPin) return VFW_E_NOT_CONNECTED;
    return connectedPin->EndOfStream();
}

HRESULT OutputPinBase::SendBeginFlush() {
    if (!connectedPin) return VFW_E_NOT_CONNECTED;
    return connectedPin->BeginFlush();
}

HRESULT OutputPinBase::SendEndFlush() {
    if (!connectedPin) return VFW_E_NOT_CONNECTED;
    return connectedPin->EndFlush();
}

HRESULT OutputPinBase::SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    if (!connectedPin) return VFW_E_NOT_CONNECTED;
    return connectedPin->NewSegment(start, stop, rate);
}

HRESULT STDMETHODCALLTYPE OutputPinBase::EndOfStream() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE OutputPinBase::BeginFlush() { return E_UNEXPECTED; }
HRESULT STDMETHODCALLTYPE OutputPinBase::EndFlush() { return E_UNEXPECTED; }

HRESULT OutputPinBase::CommitAllocator() {
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    return allocator->Commit();
}

HRESULT OutputPinBase::DecommitAllocator() {
    // Cleared even when there is no allocator, so an error does not outlast the stop.
    runtimeError = 0;
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    return allocator->Decommit();
}

// ---------------------------------------------------------------------------

SourceStreamPin::SourceStreamPin(HRESULT* result, SourceFilterBase* owner, const WCHAR* pinName)
    : OutputPinBase(owner, owner->SourceLock(), pinName), owner(owner) {
    HRESULT hr = owner->AddStreamPin(this);
    if (result) *result = hr;
}

SourceStreamPin::~SourceStreamPin() { owner->RemoveStreamPin(this); }

DWORD SourceStreamPin::ThreadMain() {
    for (;;) {
        DWORD command = WaitCommand();
        if (command == InitCommand) break;
        ReplyCommand(static_cast<DWORD>(E_UNEXPECTED));
    }
    HRESULT hr = OnWorkerStart();
    if (FAILED(hr)) {
        OnWorkerStop();
        ReplyCommand(static_cast<DWORD>(hr));
        return 1;
    }
    ReplyCommand(S_OK);

    DWORD command;
    do {
        command = WaitCommand();
        switch (command) {
        case PauseCommand:
        case RunCommand:
            // Answered before streaming starts, because StreamLoop can run until a stop or the end
            // of data, and ActivatePin waits for the reply with the lock held.
            ReplyCommand(S_OK);
            StreamLoop();
            break;
        case StopCommand:
        case ExitCommand:
            ReplyCommand(S_OK);
            break;
        default:
            ReplyCommand(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    } while (command != ExitCommand);

    return FAILED(OnWorkerStop()) ? 1 : 0;
}

HRESULT SourceStreamPin::OnWorkerStart() { return S_OK; }
HRESULT SourceStreamPin::OnWorkerStop() { return S_OK; }
HRESULT SourceStreamPin::OnStreamStart() { return S_OK; }
HRESULT SourceStreamPin::SingleMediaType(AM_MEDIA_TYPE*) { return E_UNEXPECTED; }

HRESULT SourceStreamPin::StreamLoop() {
    OnStreamStart();
    for (;;) {
        DWORD command;
        while (!PeekCommand(&command)) {
            IMediaSample* sample = nullptr;
            if (FAILED(AcquireBuffer(&sample, nullptr, nullptr, 0))) {
                // No buffer, as after a decommit: the short sleep avoids a busy loop, and the next
                // peek can find StopCommand.
                Sleep(1);
                continue;
            }
            HRESULT hr = FillSample(sample);
            if (hr == S_OK) {
                HRESULT delivered = DeliverSample(sample);
                sample->Release();
                // The peer refused, for example with S_FALSE during a flush. No end of stream is
                // sent, and ThreadMain waits for the next command.
                if (delivered != S_OK) return S_OK;
                continue;
            }
            sample->Release();
            // Sent for every result but S_OK. S_FALSE is the normal end of data; another value is
            // also reported to the graph as EC_ERRORABORT.
            SendEndOfStream();
            if (hr == S_FALSE) return S_OK;
            owner->SendFilterEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        switch (command) {
        case PauseCommand:
        case RunCommand:
            ReplyCommand(S_OK);
            break;
        case StopCommand:
            // Not answered here: PeekCommand leaves the command in place, so WaitCommand in
            // ThreadMain takes it up and replies.
            return S_FALSE;
        default:
            ReplyCommand(static_cast<DWORD>(E_UNEXPECTED));
            break;
        }
    }
}

HRESULT SourceStreamPin::VerifyMediaType(const AM_MEDIA_TYPE* type) {
    ScopedLock hold(lock);
    MediaTypeValue fresh;
    SingleMediaType(&fresh);
    return MediaTypesEqual(&fresh, type) ? S_OK : E_FAIL;
}

HRESULT SourceStreamPin::ProposeMediaType(int position, AM_MEDIA_TYPE* out) {
    ScopedLock hold(lock);
    if (position < 0) return E_INVALIDARG;
    // There is one type, at position 0. This answer for later positions is a success code, so a
    // FAILED test does not detect the end.
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    return SingleMediaType(out);
}

HRESULT SourceStreamPin::ActivatePin() {
    ScopedLock hold(lock);
    if (owner->FilterIsActive()) return S_FALSE;
    if (!IsConnected()) return S_OK;
    // Committed before the worker starts, because StreamLoop asks for buffers at once. InitCommand
    // goes before PauseCommand because ThreadMain rejects other commands until it arrives.
    HRESULT hr = CommitAllocator();
    if (FAILED(hr)) return hr;
    if (!StartThread()) return E_FAIL;
    hr = SendCommand(InitCommand);
    if (FAILED(hr)) return hr;
    return SendCommand(PauseCommand);
}

HRESULT SourceStreamPin::DeactivatePin() {
    ScopedLock hold(lock);
    if (!IsConnected()) return S_OK;
    // Decommitting first frees a worker waiting in GetBuffer, so it can notice StopCommand. Stop
    // must come before Exit, since StreamLoop answers ExitCommand with E_UNEXPECTED. The lock is
    // held throughout, so code on the worker must not wait for it.
    HRESULT hr = DecommitAllocator();
    if (FAILED(hr)) return hr;
    if (!HasThread()) return S_OK;
    hr = SendCommand(StopCommand);
    if (FAILED(hr)) return hr;
    hr = SendCommand(ExitCommand);
    if (FAILED(hr)) return hr;
    JoinThread();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SourceStreamPin::QueryId(LPWSTR* out) {
    if (!out) return E_POINTER;
    int index = owner->StreamPinIndex(Pin());
    if (index == -1) return VFW_E_NOT_FOUND;
    // Eight bytes are four wide characters, room for three digits and the terminator. Index 0
    // becomes "1", matching FindPin, and the caller frees the block with CoTaskMemFree.
    auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(8));
    if (!text) return E_OUTOFMEMORY;
    // FormatIntWide writes into 32 wide characters; the block holds four.
    WCHAR digits[32];
    FormatIntWide(index + 1, digits);
    CopyWideTextBounded(text, digits, 4);
    *out = text;
    return S_OK;
}
