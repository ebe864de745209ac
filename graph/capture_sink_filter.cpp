#include "graph/capture_sink_filter.h"

#include "platform/diagnostics.h"

#include <cstring>
#include <new>

CaptureSinkFilter::CaptureSinkFilter(IUnknown* outer) : RendererBase(GUID_NULL, outer) {}

CaptureSinkFilter::~CaptureSinkFilter() = default;

namespace {
// RenderUnclocked's answer when the sample is for the renderer's own path.
constexpr HRESULT kTakeRendererPath = S_FALSE;
}  // namespace

// The copy runs in RenderSample under interfaceLock (on either path), so
// binding under it waits for a copy another thread has under way.
void CaptureSinkFilter::BindOutputBuffer(float* buffer, int channelCount, int capacity) {
    ScopedLock hold(&interfaceLock);
    // A block starts: an end of stream the plug-in sent during an earlier one
    // would make the renderer refuse every later sample, so it is forgotten.
    if (buffer && endOfStream) ClearEndOfStream();
    outputBuffer = buffer;
    filled = 0;
    frameCapacity = capacity;
    channels = channelCount;
}

int CaptureSinkFilter::UnbindOutputBuffer() {
    ScopedLock hold(&interfaceLock);
    const int written = filled;
    outputBuffer = nullptr;
    frameCapacity = 0;
    filled = 0;
    return written;
}

void CaptureSinkFilter::SetOutputChannels(BYTE stereo) { channels = stereo ? 2 : 1; }

void CaptureSinkFilter::Identify(const CLSID& pluginClass) { plugin = pluginClass; }

HRESULT CaptureSinkFilter::HandleSample(IMediaSample* sample) {
    {
        ScopedLock hold(&interfaceLock);
        const HRESULT hr = RenderUnclocked(sample);
        if (hr != kTakeRendererPath) return hr;
    }
    return RendererBase::HandleSample(sample);
}

// Under interfaceLock, which every state change, flush and end of stream takes
// first: what admission checks cannot change until the copy is done.
HRESULT CaptureSinkFilter::RenderUnclocked(IMediaSample* sample) {
    if (clock || state != State_Running || !streaming || !sample || !inputPin) return kTakeRendererPath;
    // Stopped, flushing, or a type refused before: the renderer's path refuses it.
    if (inputPin->CheckReceiveAllowed() != S_OK || heldSample || endOfStream) return kTakeRendererPath;
    IMediaSample2* properties = nullptr;
    if (FAILED(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&properties))) || !properties)
        return kTakeRendererPath;
    AM_SAMPLE2_PROPERTIES props;
    const HRESULT read = properties->GetProperties(sizeof props, reinterpret_cast<BYTE*>(&props));
    properties->Release();
    if (FAILED(read)) return kTakeRendererPath;
    // A type that differs from the connection's is checked and adopted there.
    if ((props.dwSampleFlags & AM_SAMPLE_TYPECHANGED) &&
        (!props.pMediaType || !MediaTypesEqual(props.pMediaType, &inputPin->ConnectionType())))
        return kTakeRendererPath;
    if (positionObject) positionObject->RecordSampleTime(sample);
    REFERENCE_TIME start = 0, end = 0;
    // An end before the start: dropped, as the renderer drops it.
    if (FAILED(ReadSampleTimes(sample, &start, &end))) return S_OK;
    signalTime = props.tStop;
    OnBeforeRender(sample);
    RenderSample(sample);
    OnAfterRender(sample);
    return S_OK;
}

void CaptureSinkFilter::OnSampleHeldWhilePaused(IMediaSample*) {}

HRESULT CaptureSinkFilter::OnConnectionBroken() { return S_OK; }

HRESULT CaptureSinkFilter::OnConnectionComplete(IPin*) { return S_OK; }

// Runs under interfaceLock, on both paths.
HRESULT CaptureSinkFilter::RenderSample(IMediaSample* sample) {
    if (!outputBuffer) {
        // No push under way: the delivery is dropped, and said once.
        if (!saidUnbound) {
            saidUnbound = true;
            diag::Line(diag::event::kUnboundDelivery).ClassId(diag::key::kId, plugin).Emit();
        }
        return S_OK;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return S_OK;
    LONG size = sample->GetSize();
    if (size == 0) return S_OK;
    LONG length = sample->GetActualDataLength();
    if (length == 0) return S_OK;
    ULONG count = static_cast<ULONG>(length) / 4;
    // A valid length that claims more than the sample's own area (or is
    // negative) is never read beyond that area.
    ULONG areaFloats = size > 0 ? static_cast<ULONG>(size) / 4 : 0;
    if (count > areaFloats) count = areaFloats;
    long room = static_cast<long>(channels) * frameCapacity - filled;
    if (room <= 0 || !outputBuffer || !data) return S_OK;
    if (count > static_cast<ULONG>(room)) count = static_cast<ULONG>(room);
    std::memcpy(outputBuffer + filled, data, count * sizeof(float));
    filled += static_cast<int>(count);
    return S_OK;
}

HRESULT CaptureSinkFilter::AcceptInputType(const AM_MEDIA_TYPE*) { return S_OK; }

CaptureSinkFilter* CreateCaptureSinkFilter(IUnknown* outer, HRESULT* result) {
    auto* filter = new (std::nothrow) CaptureSinkFilter(outer);
    if (!filter && result) *result = E_OUTOFMEMORY;
    return filter;
}
