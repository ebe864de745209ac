// The private graph's own sink: a renderer whose input pin takes whatever the
// plug-in delivers and copies the floats into a buffer bound before each block.
#pragma once

#include "framework/renderer.h"

class CaptureSinkFilter : public RendererBase {
public:
    explicit CaptureSinkFilter(IUnknown* outer);
    ~CaptureSinkFilter() override;

    // Where the next deliveries go: channels × frameCapacity floats. Resets
    // the count of floats written. A buffer (not a detach) also forgets an end
    // of stream received before, so that the plug-in's later output is taken.
    // Bound and unbound under the lock the copy runs under: a delivery from a
    // thread of the plug-in's own is either wholly within the push or dropped.
    void BindOutputBuffer(float* buffer, int channels, int frameCapacity);
    // Ends the push: waits for a copy under way, then nothing is bound.
    // Answers the floats written while it was bound.
    int UnbindOutputBuffer();
    // 2 channels for a non-zero byte, else 1.
    void SetOutputChannels(BYTE stereo);
    // Names the plug-in in the line said when a delivery comes with no push.
    void Identify(const CLSID& pluginClass);

    // Running without a clock: admission and the copy under the filter lock
    // alone, the sample's type looked at only when it says it changed and
    // differs from the connection's. Everything else takes the renderer's path.
    HRESULT HandleSample(IMediaSample* sample) override;

    void OnSampleHeldWhilePaused(IMediaSample* sample) override;
    HRESULT OnConnectionBroken() override;
    HRESULT OnConnectionComplete(IPin* receivePin) override;
    // Appends the sample's whole floats after those already written, as far
    // as they fit. Always S_OK.
    HRESULT RenderSample(IMediaSample* sample) override;
    HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) override;

    float* OutputBuffer() const { return outputBuffer; }
    int FrameCapacity() const { return frameCapacity; }
    int Filled() const { return filled; }
    int Channels() const { return channels; }

private:
    // The fast path's answer, or kTakeRendererPath.
    HRESULT RenderUnclocked(IMediaSample* sample);

    // Nothing is bound until the first BindOutputBuffer: no room to write.
    float* outputBuffer = nullptr;
    int frameCapacity = 0;
    int filled = 0;
    int channels = 2;
    CLSID plugin = GUID_NULL;
    bool saidUnbound = false;  // a delivery with no push was said
};

// The filter with no reference held, or null (result E_OUTOFMEMORY).
CaptureSinkFilter* CreateCaptureSinkFilter(IUnknown* outer, HRESULT* result);
