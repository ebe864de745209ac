#include "graph/capture_sink_filter.h"

#include <cstring>
#include <new>

CaptureSinkFilter::CaptureSinkFilter(IUnknown* outer) : RendererBase(GUID_NULL, outer) {}

CaptureSinkFilter::~CaptureSinkFilter() = default;

void CaptureSinkFilter::BindOutputBuffer(float* buffer, int channelCount, int capacity) {
    // A block starts: an end of stream the plug-in sent during an earlier one
    // would make the renderer refuse every later sample, so it is forgotten.
    if (buffer && endOfStream) ClearEndOfStream();
    outputBuffer = buffer;
    filled = 0;
    frameCapacity = capacity;
    channels = channelCount;
}

void CaptureSinkFilter::SetOutputChannels(BYTE stereo) { channels = stereo ? 2 : 1; }

void CaptureSinkFilter::OnSampleHeldWhilePaused(IMediaSample*) {}

HRESULT CaptureSinkFilter::OnConnectionBroken() { return S_OK; }

HRESULT CaptureSinkFilter::OnConnectionComplete(IPin*) { return S_OK; }

HRESULT CaptureSinkFilter::RenderSample(IMediaSample* sample) {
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
