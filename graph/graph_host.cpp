#include "graph/graph_host.h"

#include "graph/capture_sink_filter.h"
#include "graph/push_source_filter.h"
#include "platform/diagnostics.h"
#include "platform/owned.h"

#include <cstring>

namespace {

// First pin of a filter, with a reference, or null.
IPin* FirstPin(IBaseFilter* filter) {
    if (!filter) return nullptr;
    ComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Out())) || !pins) return nullptr;
    pins->Reset();
    IPin* pin = nullptr;
    ULONG fetched = 0;
    if (pins->Next(1, &pin, &fetched) != S_OK || fetched == 0) {
        if (pin && fetched) pin->Release();
        return nullptr;
    }
    return pin;
}

IBaseFilter* SourceFilter(PushSourceFilter* source) { return source ? source->BaseFilter() : nullptr; }
IBaseFilter* SinkFilter(CaptureSinkFilter* sink) { return sink ? sink->BaseFilter() : nullptr; }

void ReleasePin(IPin*& pin) {
    if (pin) pin->Release();
    pin = nullptr;
}

int Channels(bool stereo) { return stereo ? 2 : 1; }

const char* SubtypeWord(bool floatSubtype) { return floatSubtype ? "float" : "null"; }

}  // namespace

const GraphHost::Layout GraphHost::FallbackLayouts[8] = {
    {true, true, false},  {true, false, false},  {false, true, false},  {false, false, false},
    {true, true, true},   {true, false, true},   {false, true, true},   {false, false, true},
};

GraphHost::GraphHost() = default;

GraphHost::~GraphHost() {
    if (connected) StopGraph();
    ReleaseGraph();
}

void GraphHost::FillFormat(bool stereo, bool floatSubtype) {
    FillStreamFormat(&format, SampleKind::Float32, stereo ? 2 : 1, TRUE, FALSE);
    // The format block stays as it is; only the subtype names the samples.
    if (floatSubtype) format.Type()->subtype = MEDIASUBTYPE_IEEE_FLOAT;
}

void GraphHost::BuildGraph(IBaseFilter* pluginFilter) {
    if (plugin || graph || source || sink) ReleaseGraph();
    built = false;

    HRESULT sourceResult = S_OK;
    source = CreatePushSourceFilter(nullptr, &sourceResult);
    HRESULT sinkResult = S_OK;
    sink = CreateCaptureSinkFilter(nullptr, &sinkResult);
    // Own references, so that the filters end with the graph host on every path
    // (also when no pin of theirs is ever taken).
    if (source) SourceFilter(source)->AddRef();
    if (sink) SinkFilter(sink)->AddRef();

    FillFormat(true);
    plugin = pluginFilter;
    FindPins();
    ReportBuild(sourceResult, sinkResult);

    HRESULT made = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                    reinterpret_cast<void**>(&graph));
    if (FAILED(made) || !graph) {
        graph = nullptr;
        diag::Line("graph")
            .ClassId("id", pluginClass)
            .Text("step", "graph-manager")
            .Result(FAILED(made) ? made : E_POINTER)
            .Emit();
        return;
    }
    if (plugin) graph->AddFilter(plugin, L"filter");
    if (sink) graph->AddFilter(SinkFilter(sink), L"renderer");
    if (source) graph->AddFilter(SourceFilter(source), L"source");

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
        diag::Line("graph").ClassId("id", pluginClass).Text("step", "enum-pins").Result(pinWalkResult).Emit();
        return;
    }
    if (!source || !sink || !sourceOut || !sinkIn) {
        HRESULT failed = FAILED(sourceResult) ? sourceResult : FAILED(sinkResult) ? sinkResult : E_OUTOFMEMORY;
        diag::Line("graph").ClassId("id", pluginClass).Text("step", "own-filters").Result(failed).Emit();
    }
    if (!pluginIn) diag::Line("graph").ClassId("id", pluginClass).Text("step", "input-pin").Emit();
    if (!pluginOut) diag::Line("graph").ClassId("id", pluginClass).Text("step", "output-pin").Emit();
    if (pluginIn) {
        // Asked again for every block; said here once.
        ComPtr<IMemInputPin> memory;
        inputTakesSamples = pluginIn->QueryInterface(IID_IMemInputPin, memory.OutVoid()) >= 0 && memory;
        if (!inputTakesSamples) diag::Line("no-memory-input").ClassId("id", pluginClass).Emit();
    }
}

void GraphHost::FindPins() {
    pinWalkResult = S_OK;
    inputTakesSamples = true;
    if (!plugin) return;
    ComPtr<IEnumPins> pins;
    pinWalkResult = plugin->EnumPins(pins.Out());
    if (SUCCEEDED(pinWalkResult) && !pins) pinWalkResult = E_POINTER;
    if (FAILED(pinWalkResult)) return;
    pins->Reset();
    for (;;) {
        IPin* pin = nullptr;
        ULONG fetched = 0;
        pins->Next(1, &pin, &fetched);
        if (fetched == 0 || !pin) break;
        PIN_DIRECTION direction = static_cast<PIN_DIRECTION>(-1);
        pin->QueryDirection(&direction);
        // With several pins of one direction the last one enumerated wins.
        if (direction == PINDIR_INPUT) {
            ReleasePin(pluginIn);
            pluginIn = pin;
        } else if (direction == PINDIR_OUTPUT) {
            ReleasePin(pluginOut);
            pluginOut = pin;
        } else {
            pin->Release();
        }
    }
    pins.Reset();

    ReleasePin(sourceOut);
    sourceOut = FirstPin(SourceFilter(source));
    ReleasePin(sinkIn);
    sinkIn = FirstPin(SinkFilter(sink));
}

void GraphHost::ProbeFormats() {
    // Only exactly S_OK counts as accepted.
    FillFormat(true);
    inputAcceptsStereo = pluginIn->QueryAccept(format.Type()) == S_OK;
    FillFormat(false);
    inputAcceptsMono = pluginIn->QueryAccept(format.Type()) == S_OK;

    FillFormat(inputAcceptsStereo);
    sourceOut->Connect(pluginIn, format.Type());
    FillFormat(true);
    outputAcceptsStereo = pluginOut->QueryAccept(format.Type()) == S_OK;
    sourceOut->Disconnect();
    pluginIn->Disconnect();

    FillFormat(!inputAcceptsMono);
    sourceOut->Connect(pluginIn, format.Type());
    FillFormat(false);
    outputAcceptsMono = pluginOut->QueryAccept(format.Type()) == S_OK;
    sourceOut->Disconnect();
    pluginIn->Disconnect();
}

void GraphHost::DisconnectAll() {
    if (sourceOut) sourceOut->Disconnect();
    if (pluginIn) pluginIn->Disconnect();
    if (pluginOut) pluginOut->Disconnect();
    if (sinkIn) sinkIn->Disconnect();
}

bool GraphHost::ConnectGraph(bool inStereo, bool outStereo, bool floatSubtype) {
    if (!sourceOut || !pluginIn || !pluginOut || !sinkIn || !sink) return false;
    auto refused = [&](const char* link, HRESULT answer) {
        lastRefusal = answer;
        diag::Line("refused")
            .ClassId("id", pluginClass)
            .Text("link", link)
            .Number("in", Channels(inStereo))
            .Number("out", Channels(outStereo))
            .Text("subtype", SubtypeWord(floatSubtype))
            .Result(answer)
            .Emit();
    };
    FillFormat(inStereo, floatSubtype);
    HRESULT r = sourceOut->Connect(pluginIn, format.Type());
    if (r < 0) {
        refused("input", r);
        return false;
    }
    sink->SetOutputChannels(outStereo);
    FillFormat(outStereo, floatSubtype);
    // The plug-in's output makes the second connection; positive codes are success.
    r = pluginOut->Connect(sinkIn, format.Type());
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
    for (const Layout& layout : FallbackLayouts) {
        if (connected || !pins || !inputTakesSamples) break;
        if (!layout.floatSubtype && layout.inStereo == inStereo && layout.outStereo == outStereo) continue;
        if (ConnectGraph(layout.inStereo, layout.outStereo, layout.floatSubtype)) {
            connected = true;
            inputStereo = layout.inStereo;
            outputStereo = layout.outStereo;
            subtype = layout.floatSubtype ? MEDIASUBTYPE_IEEE_FLOAT : GUID_NULL;
        }
    }
    if (!connected) {
        if (pins) diag::Line("graph").ClassId("id", pluginClass).Text("step", "connect").Result(lastRefusal).Emit();
        return -1;
    }
    plugin->Run(0);
    SinkFilter(sink)->Run(0);
    return 0;
}

bool GraphHost::ProcessBlock(float* input, float* output, int frames) {
    if (!built || !connected) return false;
    if (frames < 0 || frames > MaxFrames) return false;

    IMemInputPin* memory = nullptr;
    if (pluginIn->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&memory)) < 0 || !memory)
        return false;
    const int outChannels = outputStereo ? 2 : 1;
    source->SetDownstreamInput(memory);
    sink->BindOutputBuffer(output, outChannels, frames);
    source->PushBlock(input, frames);
    const int delivered = sink->Filled();
    // The array ends with this call: what the plug-in delivers later is written nowhere.
    sink->BindOutputBuffer(nullptr, outChannels, 0);
    memory->Release();

    // What the plug-in did not deliver within the push is silence.
    const int outCount = outChannels * frames;
    if (delivered < outCount) std::memset(output + delivered, 0, (outCount - delivered) * sizeof(float));
    return true;
}

int GraphHost::StopGraph() {
    if (plugin) plugin->Stop();
    if (sink) SinkFilter(sink)->Stop();
    DisconnectAll();
    connected = false;
    return 0;
}

void GraphHost::ReleasePins() {
    ReleasePin(sourceOut);
    ReleasePin(pluginIn);
    ReleasePin(pluginOut);
    ReleasePin(sinkIn);
}

void GraphHost::ReleaseGraph() {
    built = false;
    if (graph) {
        if (plugin) graph->RemoveFilter(plugin);
        if (sink) graph->RemoveFilter(SinkFilter(sink));
        if (source) graph->RemoveFilter(SourceFilter(source));
        graph->Abort();
        graph->Release();
        graph = nullptr;
    }
    ReleasePins();
    if (source) SourceFilter(source)->Release();
    if (sink) SinkFilter(sink)->Release();
    source = nullptr;
    sink = nullptr;
    if (plugin) plugin->Release();
    plugin = nullptr;
}
