#include "graph/graph_host.h"

#include "framework/object_base.h"
#include "graph/capture_sink_filter.h"
#include "graph/push_source_filter.h"
#include "platform/diagnostics.h"

#include <cstring>

// Every call into the graph (the plug-in, its pins, the own filters, the graph
// manager) goes through the guarded calls: after a landing nothing of the graph
// is called again. The references are held by the fields' GuardedRef owners,
// outside every guarded body (a landing skips destructors); the bodies see
// plain pointers only.

namespace {

IBaseFilter* SourceFilter(const GuardedRef<PushSourceFilter>& source) {
    return source ? source->BaseFilter() : nullptr;
}
IBaseFilter* SinkFilter(const GuardedRef<CaptureSinkFilter>& sink) { return sink ? sink->BaseFilter() : nullptr; }

// What a call answers when it was cut off, or not made because the plug-in failed.
constexpr HRESULT kNotCalled = E_ABORT;

int Channels(bool stereo) { return stereo ? 2 : 1; }

const char* SubtypeWord(bool floatSubtype) { return floatSubtype ? "float" : "null"; }

// A `graph` line: the step of the graph that could not be made, with the
// platform's answer where there is one.
void GraphStep(const CLSID& plugin, const char* step) {
    diag::Line(diag::event::kGraph).ClassId(diag::key::kId, plugin).Text(diag::key::kStep, step).Emit();
}
void GraphStep(const CLSID& plugin, const char* step, HRESULT answer) {
    diag::Line(diag::event::kGraph)
        .ClassId(diag::key::kId, plugin)
        .Text(diag::key::kStep, step)
        .Result(answer)
        .Emit();
}

}  // namespace

const GraphHost::Layout GraphHost::kFallbackLayouts[8] = {
    {true, true, false},  {true, false, false},  {false, true, false},  {false, false, false},
    {true, true, true},   {true, false, true},   {false, true, true},   {false, false, true},
};

GraphHost::GraphHost() : GraphHost(ownCalls) {}

GraphHost::GraphHost(GuardedCalls& moduleCalls) : calls(moduleCalls) {}

GraphHost::~GraphHost() {
    if (calls.Failed()) {
        Abandon();
        return;
    }
    if (connected) StopGraph();
    ReleaseGraph();
}

void GraphHost::Abandon() {
    // The failed plug-in may still hold and call the own filters.
    if (source || sink) KeepLibraryMapped();
    built = false;
    connected = false;
    graph.Abandon();
    sourceOut.Abandon();
    pluginIn.Abandon();
    pluginOut.Abandon();
    sinkIn.Abandon();
    source.Abandon();
    sink.Abandon();
    plugin.Abandon();
}

HRESULT GraphHost::Guarded(const char* call, HRESULT (*body)(void*), void* context) {
    HRESULT hr = kNotCalled;
    calls.Call(call, [&] { hr = body(context); });
    return hr;
}

void GraphHost::Release(IUnknown* object) {
    if (object) calls.Call("Release", [object] { object->Release(); });
}

HRESULT GraphHost::Connect(IPin* from, IPin* to) {
    return Guarded("Connect", [&] { return from->Connect(to, format.Type()); });
}

HRESULT GraphHost::Disconnect(IPin* pin) {
    return Guarded("Disconnect", [&] { return pin->Disconnect(); });
}

bool GraphHost::Accepts(IPin* pin) {
    // Only exactly S_OK counts as accepted.
    return Guarded("QueryAccept", [&] { return pin->QueryAccept(format.Type()); }) == S_OK;
}

IPin* GraphHost::FirstPin(IBaseFilter* filter) {
    if (!filter) return nullptr;
    IEnumPins* pins = nullptr;
    if (FAILED(Guarded("EnumPins", [&] { return filter->EnumPins(&pins); })) || !pins) return nullptr;
    IPin* pin = nullptr;
    ULONG fetched = 0;
    const HRESULT hr = Guarded("Next", [&] {
        pins->Reset();
        return pins->Next(1, &pin, &fetched);
    });
    Release(pins);
    if (hr != S_OK || fetched == 0) {
        if (pin && fetched) Release(pin);
        return nullptr;
    }
    return pin;
}

void GraphHost::FillFormat(bool stereo, bool floatSubtype) {
    FillStreamFormat(&format, SampleKind::Float32, stereo ? 2 : 1, TRUE, FALSE);
    // The format block stays as it is; only the subtype names the samples.
    if (floatSubtype) format.Type()->subtype = MEDIASUBTYPE_IEEE_FLOAT;
}

void GraphHost::BuildGraph(IBaseFilter* pluginFilter) {
    if (plugin || graph || source || sink) ReleaseGraph();
    if (calls.Failed()) return;
    built = false;

    HRESULT sourceResult = S_OK;
    PushSourceFilter* const madeSource = CreatePushSourceFilter(nullptr, &sourceResult);
    HRESULT sinkResult = S_OK;
    CaptureSinkFilter* const madeSink = CreateCaptureSinkFilter(nullptr, &sinkResult);
    // Own references, so that the filters end with the graph host on every path
    // (also when no pin of theirs is ever taken).
    if (madeSource) madeSource->AddRef();
    if (madeSink) madeSink->AddRef();
    source.Adopt(madeSource);
    sink.Adopt(madeSink);
    if (sink) sink->Identify(pluginClass);

    FillFormat(true);
    plugin.Adopt(pluginFilter);
    FindPins();
    if (calls.Failed()) return;
    ReportBuild(sourceResult, sinkResult);
    if (calls.Failed()) return;

    HRESULT made = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(graph.Out()));
    if (FAILED(made) || !graph) {
        graph.Abandon();  // a failed creation hands out no reference
        GraphStep(pluginClass, "graph-manager", FAILED(made) ? made : E_POINTER);
        return;
    }
    if (plugin) Guarded("AddFilter", [&] { return graph->AddFilter(plugin.Get(), L"filter"); });
    if (sink) Guarded("AddFilter", [&] { return graph->AddFilter(SinkFilter(sink), L"renderer"); });
    if (source) Guarded("AddFilter", [&] { return graph->AddFilter(SourceFilter(source), L"source"); });
    if (calls.Failed()) return;

    if (sourceOut && sinkIn && pluginIn && pluginOut) {
        ProbeFormats();
        built = true;
    }
}

// What is missing for a graph, said once at building.
void GraphHost::ReportBuild(HRESULT sourceResult, HRESULT sinkResult) {
    if (!plugin) return;
    // Without the plug-in's pin walk no pin is looked for at all.
    if (FAILED(pinWalkResult)) {
        GraphStep(pluginClass, "enum-pins", pinWalkResult);
        return;
    }
    if (!source || !sink || !sourceOut || !sinkIn) {
        HRESULT failed = FAILED(sourceResult) ? sourceResult : FAILED(sinkResult) ? sinkResult : E_OUTOFMEMORY;
        GraphStep(pluginClass, "own-filters", failed);
    }
    if (!pluginIn) GraphStep(pluginClass, "input-pin");
    if (!pluginOut) GraphStep(pluginClass, "output-pin");
    if (pluginIn) {
        // Asked again for every block; said here once.
        IMemInputPin* memory = nullptr;
        const HRESULT found = Guarded("QueryInterface", [&] {
            return pluginIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory));
        });
        if (calls.Failed()) return;
        inputTakesSamples = found >= 0 && memory;
        if (memory) Release(memory);
        if (!inputTakesSamples) diag::Line(diag::event::kNoMemoryInput).ClassId(diag::key::kId, pluginClass).Emit();
    }
}

void GraphHost::FindPins() {
    pinWalkResult = S_OK;
    inputTakesSamples = true;
    if (!plugin) return;
    IEnumPins* pins = nullptr;
    pinWalkResult = Guarded("EnumPins", [&] { return plugin->EnumPins(&pins); });
    if (SUCCEEDED(pinWalkResult) && !pins) pinWalkResult = E_POINTER;
    if (FAILED(pinWalkResult)) return;
    Guarded("Reset", [&] { return pins->Reset(); });
    while (!calls.Failed()) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        Guarded("Next", [&] { return pins->Next(1, &pin, &fetched); });
        if (fetched == 0 || !pin) break;
        PIN_DIRECTION direction = static_cast<PIN_DIRECTION>(-1);
        Guarded("QueryDirection", [&] { return pin->QueryDirection(&direction); });
        // With several pins of one direction the last one enumerated wins.
        if (direction == PINDIR_INPUT) {
            pluginIn.Adopt(pin);
        } else if (direction == PINDIR_OUTPUT) {
            pluginOut.Adopt(pin);
        } else {
            Release(pin);
        }
    }
    Release(pins);
    if (calls.Failed()) return;

    sourceOut.Reset();
    sourceOut.Adopt(FirstPin(SourceFilter(source)));
    sinkIn.Reset();
    sinkIn.Adopt(FirstPin(SinkFilter(sink)));
}

void GraphHost::ProbeFormats() {
    FillFormat(true);
    inputAcceptsStereo = Accepts(pluginIn.Get());
    FillFormat(false);
    inputAcceptsMono = Accepts(pluginIn.Get());

    FillFormat(inputAcceptsStereo);
    Connect(sourceOut.Get(), pluginIn.Get());
    FillFormat(true);
    outputAcceptsStereo = Accepts(pluginOut.Get());
    Disconnect(sourceOut.Get());
    Disconnect(pluginIn.Get());

    FillFormat(!inputAcceptsMono);
    Connect(sourceOut.Get(), pluginIn.Get());
    FillFormat(false);
    outputAcceptsMono = Accepts(pluginOut.Get());
    Disconnect(sourceOut.Get());
    Disconnect(pluginIn.Get());
}

void GraphHost::DisconnectAll() {
    if (sourceOut) Disconnect(sourceOut.Get());
    if (pluginIn) Disconnect(pluginIn.Get());
    if (pluginOut) Disconnect(pluginOut.Get());
    if (sinkIn) Disconnect(sinkIn.Get());
}

bool GraphHost::ConnectGraph(bool inStereo, bool outStereo, bool floatSubtype) {
    if (!sourceOut || !pluginIn || !pluginOut || !sinkIn || !sink) return false;
    auto refused = [&](const char* link, HRESULT answer) {
        lastRefusal = answer;
        diag::Line(diag::event::kRefused)
            .ClassId(diag::key::kId, pluginClass)
            .Text(diag::key::kLink, link)
            .Number(diag::key::kIn, Channels(inStereo))
            .Number(diag::key::kOut, Channels(outStereo))
            .Text(diag::key::kSubtype, SubtypeWord(floatSubtype))
            .Result(answer)
            .Emit();
    };
    FillFormat(inStereo, floatSubtype);
    HRESULT r = Connect(sourceOut.Get(), pluginIn.Get());
    if (calls.Failed()) return false;  // a fault is no refusal
    if (r < 0) {
        refused("input", r);
        return false;
    }
    sink->SetOutputChannels(outStereo);
    FillFormat(outStereo, floatSubtype);
    // The plug-in's output makes the second connection; positive codes are success.
    r = Connect(pluginOut.Get(), sinkIn.Get());
    if (calls.Failed()) return false;
    if (r >= 0) return true;
    refused("output", r);
    DisconnectAll();
    return false;
}

int GraphHost::StartGraph(bool inStereo, bool outStereo) {
    inputStereo = inStereo;
    outputStereo = outStereo;
    subtype = GUID_NULL;
    lastRefusal = S_OK;
    connected = ConnectGraph(inStereo, outStereo);
    const bool pins = sourceOut && pluginIn && pluginOut && sinkIn && sink;
    // Refused: every other layout in the fixed order, whatever the probe said.
    // The own source connects only to an input that takes samples, in no layout else.
    for (const Layout& layout : kFallbackLayouts) {
        if (connected || !pins || !inputTakesSamples || calls.Failed()) break;
        if (!layout.floatSubtype && layout.inStereo == inStereo && layout.outStereo == outStereo) continue;
        if (ConnectGraph(layout.inStereo, layout.outStereo, layout.floatSubtype)) {
            connected = true;
            inputStereo = layout.inStereo;
            outputStereo = layout.outStereo;
            subtype = layout.floatSubtype ? MEDIASUBTYPE_IEEE_FLOAT : GUID_NULL;
        }
    }
    if (!connected) {
        if (pins && !calls.Failed())
            GraphStep(pluginClass, "connect", lastRefusal);
        return -1;
    }
    Guarded("Run", [&] { return plugin->Run(0); });
    Guarded("Run", [&] { return SinkFilter(sink)->Run(0); });
    return 0;
}

bool GraphHost::ProcessBlock(float* input, float* output, int frames) {
    if (!built || !connected || calls.Failed()) return false;
    if (frames < 0 || frames > kMaxFrames) return false;

    const int outChannels = outputStereo ? 2 : 1;
    IMemInputPin* memory = nullptr;
    HRESULT found = E_NOINTERFACE;
    int delivered = 0;
    const char* volatile step = "QueryInterface";
    const bool completed = calls.CallSequence(step, [&] {
        found = pluginIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory));
        if (found < 0 || !memory) return;
        source->SetDownstreamInput(memory);
        sink->BindOutputBuffer(output, outChannels, frames);
        step = "Receive";
        source->PushBlock(input, frames);
        // Waits for a copy another thread of the plug-in has under way.
        delivered = sink->UnbindOutputBuffer();
        step = "Release";
        memory->Release();
    });
    // The arrays end with this call: what the plug-in delivers later is written
    // nowhere and a sample it kept points nowhere, also after a landing (our
    // own objects; a lock the landing left held is this thread's own).
    if (!completed) {
        sink->UnbindOutputBuffer();
        source->DetachSample();
    }
    if (!completed || found < 0 || !memory) return false;

    // What the plug-in did not deliver within the push is silence.
    const int outCount = outChannels * frames;
    if (delivered < outCount) std::memset(output + delivered, 0, (outCount - delivered) * sizeof(float));
    return true;
}

int GraphHost::StopGraph() {
    if (plugin) Guarded("Stop", [&] { return plugin->Stop(); });
    if (sink) Guarded("Stop", [&] { return SinkFilter(sink)->Stop(); });
    DisconnectAll();
    connected = false;
    return 0;
}

void GraphHost::ReleaseGraph() {
    built = false;
    if (calls.Failed()) {
        Abandon();
        return;
    }
    if (graph) {
        if (plugin) Guarded("RemoveFilter", [&] { return graph->RemoveFilter(plugin.Get()); });
        if (sink) Guarded("RemoveFilter", [&] { return graph->RemoveFilter(SinkFilter(sink)); });
        if (source) Guarded("RemoveFilter", [&] { return graph->RemoveFilter(SourceFilter(source)); });
        Guarded("Abort", [&] { return graph->Abort(); });
    }
    graph.Reset();
    sourceOut.Reset();
    pluginIn.Reset();
    pluginOut.Reset();
    sinkIn.Reset();
    // Held outside beyond our own reference: they outlive the module.
    if ((source && source->ReferenceCount() > 1) || (sink && sink->ReferenceCount() > 1)) KeepLibraryMapped();
    source.Reset();
    sink.Reset();
    plugin.Reset();
    // Whatever a landing on the way left is not given back.
    if (calls.Failed()) Abandon();
}
