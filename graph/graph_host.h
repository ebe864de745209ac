// The private three-filter graph that carries a module's audio through its
// plug-in: own push source -> plug-in -> own capture sink. The pins are
// connected here directly and every block is pushed synchronously.
#pragma once

#include "graph/stream_format.h"
#include "platform/platform.h"

class PushSourceFilter;
class CaptureSinkFilter;

class GraphHost {
public:
    // Frames that one ProcessBlock handles at most.
    static constexpr int MaxFrames = 512;

    GraphHost();
    // Gives back whatever is still held (the module stops and releases first).
    ~GraphHost();
    GraphHost(const GraphHost&) = delete;
    GraphHost& operator=(const GraphHost&) = delete;

    void BuildGraph(IBaseFilter* pluginFilter);
    void FindPins();
    void ProbeFormats();
    bool ConnectGraph(bool inStereo, bool outStereo);
    // 0, or -1 when connecting failed.
    int StartGraph(bool inStereo, bool outStereo);
    // Pushes frames of input floats (already scaled to +-1.0, as many channels
    // as the input link runs) through the plug-in and writes its output, as
    // many channels as the output link runs. The plug-in may work on the input
    // in place. False when nothing was pushed (not built, not connected, no
    // memory input pin, too many frames): output is untouched. Output values
    // the plug-in did not deliver are written as 0.0.
    bool ProcessBlock(float* input, float* output, int frames);
    int StopGraph();
    void ReleaseGraph();

    bool built = false;
    bool inputAcceptsMono = false;
    bool outputAcceptsMono = false;
    bool inputAcceptsStereo = false;
    bool outputAcceptsStereo = false;
    bool inputStereo = false;
    bool outputStereo = false;
    bool connected = false;
    IBaseFilter* plugin = nullptr;
    PushSourceFilter* source = nullptr;
    CaptureSinkFilter* sink = nullptr;
    IGraphBuilder* graph = nullptr;
    IPin* sourceOut = nullptr;
    IPin* pluginIn = nullptr;
    IPin* pluginOut = nullptr;
    IPin* sinkIn = nullptr;
    StreamFormat format;

private:
    void FillFormat(bool stereo);
    void DisconnectAll();
    void ReleasePins();
};
