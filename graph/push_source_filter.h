// The private graph's own source: one output pin that connects to the
// plug-in's input, and a direct push of a block of floats into that input.
#pragma once

#include "framework/filter_base.h"
#include "framework/output_pin.h"
#include "graph/external_buffer_sample.h"
#include "platform/owned.h"

class PushSourceFilter;

// The filter's only pin, "Output" (identifier 1). It accepts every media type,
// proposes none, and keeps a copy of the type it adopted for the pushes.
class PushSourcePin : public SourceStreamPin {
public:
    PushSourcePin(HRESULT* result, PushSourceFilter* owner);
    ~PushSourcePin() override;

    HRESULT VerifyMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT AdoptMediaType(const AM_MEDIA_TYPE* type) override;
    HRESULT ProposeMediaType(int position, AM_MEDIA_TYPE* out) override;
    HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) override;
    // The filter is never paused or run; a worker that did start would have
    // nothing to stream and ends the stream at once.
    HRESULT FillSample(IMediaSample* sample) override;

    const AM_MEDIA_TYPE& OwnType() const { return ownType; }
    const WAVEFORMATEX& OwnFormat() const { return ownFormat; }

private:
    AM_MEDIA_TYPE ownType;
    WAVEFORMATEX ownFormat;
    BYTE ownFormatSpare[2];
};

class PushSourceFilter : public SourceFilterBase {
public:
    PushSourceFilter(IUnknown* outer, HRESULT* result);
    ~PushSourceFilter() override;

    // The plug-in input that the next PushBlock delivers to. No reference is
    // taken: the caller keeps it alive until after that push.
    void SetDownstreamInput(IMemInputPin* input);
    // Wraps frames × channels floats in the filter's one sample and hands it
    // to the downstream input's Receive on this thread. Always S_OK.
    HRESULT PushBlock(float* data, int frames);
    // Points the sample at no data (plain stores): after a push cut off by a
    // fault, a plug-in that kept the sample finds no caller's block in it.
    void DetachSample();

    PushSourcePin* OutputPin() const { return pin; }
    ExternalBufferSample* Sample() const { return sample.Get(); }

private:
    // One lasting reference of the filter's own: a plug-in that keeps the
    // sample beyond the filter keeps it alive, and the last reference ends it.
    ComPtr<ExternalBufferSample> sample;
    PushSourcePin* pin = nullptr;  // owned by the filter's pin array
    IMemInputPin* downstream = nullptr;
};

// The filter with no reference held, or null (result E_OUTOFMEMORY).
PushSourceFilter* CreatePushSourceFilter(IUnknown* outer, HRESULT* result);
