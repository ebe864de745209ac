// The sending end of a connection, and the source stream pin whose worker
// thread fills and delivers samples while its filter is paused or running.
#pragma once

#include "framework/filter_base.h"
#include "framework/pin_base.h"
#include "framework/threads.h"
#include "platform/owned.h"

// Agrees an allocator with the peer's IMemInputPin when it connects, then
// delivers samples, end of stream, flushes and segments to the peer.
class OutputPinBase : public PinBase {
public:
    OutputPinBase(FilterBase* filter, CriticalSection* lock, const WCHAR* pinName);
    ~OutputPinBase() override;

    HRESULT VerifyPeer(IPin* peer) override;
    HRESULT UndoConnection() override;
    HRESULT FinishConnection(IPin* peer) override;

    // Peer's allocator first, then an own one; each sized by SizeBuffers.
    virtual HRESULT ChooseAllocator(IMemInputPin* peer, IMemAllocator** out);
    // Every derived pin sizes the buffers itself.
    virtual HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) = 0;
    virtual HRESULT AcquireBuffer(IMediaSample** out, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
    virtual HRESULT DeliverSample(IMediaSample* sample);
    virtual HRESULT CreateOwnAllocator(IMemAllocator** out);
    virtual HRESULT SendEndOfStream();
    virtual HRESULT SendBeginFlush();
    virtual HRESULT SendEndFlush();
    virtual HRESULT SendNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

    // An output pin receives none of these.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    HRESULT CommitAllocator();
    HRESULT DecommitAllocator();

    IMemAllocator* Allocator() const { return allocator.Get(); }
    IMemInputPin* PeerInput() const { return peerInput.Get(); }

protected:
    ComPtr<IMemAllocator> allocator;
    ComPtr<IMemInputPin> peerInput;
};

// Commands the filter sends to a source stream pin's worker.
enum WorkerCommand : DWORD {
    InitCommand = 0,
    PauseCommand = 1,
    RunCommand = 2,
    StopCommand = 3,
    ExitCommand = 4,
};

// An output pin of a SourceFilterBase that streams from a worker thread
// while its filter is active. It adds itself to its owner's pins.
class SourceStreamPin : public WorkerThread, public OutputPinBase {
public:
    SourceStreamPin(HRESULT* result, SourceFilterBase* owner, const WCHAR* pinName);
    ~SourceStreamPin() override;

    // Worker operations.
    DWORD ThreadMain() override;
    // S_OK: deliver the sample; S_FALSE: end of stream; an error: stop with an error.
    virtual HRESULT FillSample(IMediaSample* sample) = 0;
    virtual HRESULT OnWorkerStart();
    virtual HRESULT OnWorkerStop();
    virtual HRESULT OnStreamStart();
    virtual HRESULT StreamLoop();
    virtual HRESULT SingleMediaType(AM_MEDIA_TYPE* out);

    HRESULT VerifyMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT ProposeMediaType(int position, AM_MEDIA_TYPE* out) override;
    HRESULT ActivatePin() override;
    HRESULT DeactivatePin() override;

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* out) override;

    SourceFilterBase* Owner() const { return owner; }

protected:
    SourceFilterBase* owner;
};
