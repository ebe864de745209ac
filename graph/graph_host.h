// The private three-filter graph that carries a module's audio through its
// plug-in: own push source -> plug-in -> own capture sink. The pins are
// connected here directly and every block is pushed synchronously.
#pragma once

#include "graph/stream_format.h"
#include "platform/guarded_calls.h"
#include "platform/platform.h"

#include <utility>

class PushSourceFilter;
class CaptureSinkFilter;

class GraphHost {
public:
    // Frames that one ProcessBlock handles at most: the graph road's one frame
    // limit, which the module's pieces are cut to as well.
    static constexpr int kMaxFrames = 256;

    // With guarded calls of its own, or the module's, so that a fault anywhere
    // fails both.
    GraphHost();
    explicit GraphHost(GuardedCalls& moduleCalls);
    // Gives back whatever is still held (the module stops and releases first);
    // after a fault, nothing (see Abandon).
    ~GraphHost();
    GraphHost(const GraphHost&) = delete;
    GraphHost& operator=(const GraphHost&) = delete;

    // Takes over the reference given.
    void BuildGraph(IBaseFilter* pluginFilter);
    void FindPins();
    void ProbeFormats();
    // One attempt at both links in one layout; the subtype is the null one
    // unless floatSubtype. A refusal sends a `refused` line.
    bool ConnectGraph(bool inStereo, bool outStereo, bool floatSubtype = false);
    // Connects the asked layout, or when the plug-in refuses it the first of
    // the fallback layouts that it takes (kFallbackLayouts), and runs the
    // plug-in and the sink. 0, or -1 when nothing connected.
    int StartGraph(bool inStereo, bool outStereo);
    // Pushes frames of input floats (already scaled to +-1.0, as many channels
    // as the input link runs) through the plug-in and writes its output, as
    // many channels as the output link runs. The plug-in may work on the input
    // in place. False when nothing was pushed (not built, not connected, no
    // memory input pin, too many frames): output is untouched. Output values
    // the plug-in did not deliver are written as 0.0.
    bool ProcessBlock(float* input, float* output, int frames);
    int StopGraph();
    // Takes the filters out of the graph manager and gives back every
    // reference, in the order the fields are declared.
    void ReleaseGraph();
    // Forgets every reference without a call: what a failed plug-in's graph
    // holds is left as the fault left it (the landing may have cut off a
    // filter inside a call, with its lock held).
    void Abandon();

private:
    // Declared before the references, which give themselves back through it
    // until their own end.
    GuardedCalls ownCalls;
    GuardedCalls& calls;

public:
    bool built = false;
    bool inputAcceptsMono = false;
    bool outputAcceptsMono = false;
    bool inputAcceptsStereo = false;
    bool outputAcceptsStereo = false;
    bool inputStereo = false;
    bool outputStereo = false;
    bool connected = false;
    // The subtype both links run with: GUID_NULL or MEDIASUBTYPE_IEEE_FLOAT.
    GUID subtype = GUID_NULL;
    // Names the plug-in in the diagnostic lines; the module sets it before BuildGraph.
    CLSID pluginClass = GUID_NULL;
    // One reference each, given back by ReleaseGraph in this order: the graph
    // manager (once the filters are out of it), the four pins, the own source
    // and sink (which end with their last reference), then the plug-in.
    GuardedRef<IGraphBuilder> graph{calls};
    GuardedRef<IPin> sourceOut{calls};
    GuardedRef<IPin> pluginIn{calls};
    GuardedRef<IPin> pluginOut{calls};
    GuardedRef<IPin> sinkIn{calls};
    GuardedRef<PushSourceFilter> source{calls};
    GuardedRef<CaptureSinkFilter> sink{calls};
    GuardedRef<IBaseFilter> plugin{calls};
    StreamFormat format;

    struct Layout {
        bool inStereo, outStereo, floatSubtype;
    };
    // Tried in this order after the asked layout is refused: stereo/stereo,
    // stereo/mono, mono/stereo, mono/mono with the null subtype, then the same
    // four with the float subtype.
    static const Layout kFallbackLayouts[8];

private:
    void FillFormat(bool stereo, bool floatSubtype = false);
    void ReportBuild(HRESULT sourceResult, HRESULT sinkResult);
    void DisconnectAll();

    // The guarded forms of the calls into the graph: each answers what the call
    // answered, or E_ABORT when it was cut off or not made.
    HRESULT Guarded(const char* call, HRESULT (*body)(void*), void* context);
    template <class F>
    HRESULT Guarded(const char* call, F&& body) {
        using Fn = std::remove_reference_t<F>;
        return Guarded(call, [](void* c) { return (*static_cast<Fn*>(c))(); }, &body);
    }
    // A reference taken and given back within one call.
    void Release(IUnknown* object);
    HRESULT Connect(IPin* from, IPin* to);
    HRESULT Disconnect(IPin* pin);
    bool Accepts(IPin* pin);
    // The filter's first pin with a reference, or null.
    IPin* FirstPin(IBaseFilter* filter);

    HRESULT pinWalkResult = S_OK;  // the plug-in's EnumPins answer
    HRESULT lastRefusal = S_OK;    // the answer of the latest refused attempt
    bool inputTakesSamples = true; // the plug-in's input pin answers IMemInputPin
};
