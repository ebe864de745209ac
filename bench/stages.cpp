// The stages of one 256-frame graph block, timed on the adapter's own objects
// (linked into this program, driven as the DLL drives them): the whole
// callback, the push with the plug-in, the sink's receive of the plug-in's
// delivery, and the sink's copy. Each stage is the difference of two of these.
#include "bench/stages.h"
#include "bench/call_counter.h"

#include "catalogue/catalogue.h"
#include "graph/capture_sink_filter.h"
#include "graph/external_buffer_sample.h"
#include "graph/graph_host.h"
#include "graph/push_source_filter.h"
#include "module/effect_module.h"
#include "platform/owned.h"

#include <memory>

#include <cstdio>

namespace bench {

std::vector<std::string> stageNotes;

namespace {

// Minimum is taken from minimum and median from median, so the result is an estimate and not the
// time of a real call; noise can push a very short stage below zero.
Row Difference(const std::string& name, const Row& whole, const Row& part) {
    Row r;
    r.name = name;
    r.repetitions = std::min(whole.repetitions, part.repetitions);
    r.minimumUs = whole.minimumUs - part.minimumUs;
    r.medianUs = whole.medianUs - part.medianUs;
    r.measured = true;
    return r;
}

// Adapter calls per call of `call`, counted on this program's own import table.
template <class Call>
std::string CallsPer(Call&& call) {
    // Averaged over 500 calls, 1000 counted calls show as 2.00, while a single allocation in the
    // whole run shows as 0.00.
    const int n = 500;
    ResetCounts();
    EnableCounting(true);
    for (int i = 0; i < n; ++i) call();
    EnableCounting(false);
    char text[400];
    int used = std::snprintf(text, sizeof text, "kernel %.2f, locks %.2f, allocations %.2f:",
                             double(TotalOf(CallKind::KernelObject)) / n, double(TotalOf(CallKind::UserLock)) / n,
                             double(TotalOf(CallKind::Allocation)) / n);
    // Lists only functions that were called, and stops adding once fewer than about 40 of the 400
    // characters are left. snprintf returns the length it wanted, so an entry that was cut short
    // also pushes used past the limit and ends the list.
    for (const auto& c : Counts())
        if (c.count && used < static_cast<int>(sizeof text) - 40)
            used += std::snprintf(text + used, sizeof text - used, " %s %.2f", c.name, double(c.count) / n);
    return text;
}

}  // namespace

std::vector<Row> StageRows(const PluginSet& plugins) {
    const char* names[] = {"graph_block_256.convert", "graph_block_256.push_receive",
                           "graph_block_256.admit_render_wait", "graph_block_256.sink_copy"};
    auto unavailable = [&](const std::string& why) {
        std::vector<Row> rows;
        for (const char* n : names) rows.push_back(NotAvailable(n, why));
        return rows;
    };
    if (plugins.passThrough.empty()) return unavailable(plugins.why);

    catalogue::ScanEffectFilters();
    std::unique_ptr<EffectModule> module(
        static_cast<EffectModule*>(::CreateModuleForClassIdText(plugins.passThrough.c_str())));
    if (!module) return unavailable("no module for the pass-through plug-in");
    GraphHost* graph = module->graphHost.get();
    if (!graph || !graph->built || !graph->connected || module->HasDirectProcess()) {
        return unavailable("the pass-through plug-in's graph is not running");
    }

    std::vector<Row> rows;
    std::vector<Row> raw;
    // The timed and counted calls all run on this one thread, which is started for the
    // multithreaded apartment.
    vhost::HostThread audio(COINIT_MULTITHREADED);
    audio.Run([&] {
        alignas(16) static double host[512];
        alignas(16) static float in[512];
        alignas(16) static float out[512];
        // i % 7 - 3 runs from -3 to 3, so the samples step between -16000 and 16000, and the
        // floats made from them between about -0.488 and 0.488.
        for (int i = 0; i < 512; ++i) host[i] = 16000.0 * ((i % 7) - 3) / 3.0;
        for (int i = 0; i < 512; ++i) in[i] = static_cast<float>(host[i] / 32767.0);
        double* buffer = host;
        int32_t channels = 2;
        AudioBlock block{&buffer, 256, &channels};

        ComPtr<IMemInputPin> pluginInput, sinkInput;
        graph->pluginIn->QueryInterface(IID_IMemInputPin, pluginInput.OutVoid());
        graph->sinkIn->QueryInterface(IID_IMemInputPin, sinkInput.OutVoid());
        // Leaves rows empty, which is what the check after module.reset() turns into n/a rows.
        if (!pluginInput || !sinkInput) return;

        // A sample like the one the plug-in hands on: the floats, with the connection type attached.
        auto* sample = new ExternalBufferSample(nullptr, 0);
        sample->AddRef();
        // 2048 bytes are the whole of in: 256 frames of two channels at 4 bytes a float.
        sample->AttachBuffer(reinterpret_cast<BYTE*>(in), 2048);
        sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(&graph->source->OutputPin()->OwnType()));

        auto whole = [&] { module->ProcessAudio(&block); };
        // Push, receive and copy each bind the output buffer first, so the cost of binding cancels
        // out in the differences between them and remains only in the sink_copy row.
        auto push = [&] {
            graph->sink->BindOutputBuffer(out, 2, 256);
            graph->source->PushBlock(in, 256);
        };
        auto receive = [&] {
            graph->sink->BindOutputBuffer(out, 2, 256);
            sinkInput->Receive(sample);
        };
        auto copy = [&] {
            graph->sink->BindOutputBuffer(out, 2, 256);
            graph->sink->RenderSample(sample);
        };

        Row tWhole = Measure("graph_block_256.stage_callback", whole);
        // Names the plug-in's pin as the target for the bare pushes. It is repeated after each run
        // of the whole callback, here and in the counting below, so that push does not depend on
        // where the callback left the source pointing.
        graph->source->SetDownstreamInput(pluginInput.Get());
        Row tPush = Measure("graph_block_256.stage_push", push);
        Row tReceive = Measure("graph_block_256.stage_sink_receive", receive);
        Row tCopy = Measure("graph_block_256.stage_sink_copy", copy);
        raw = {tWhole, tPush, tReceive, tCopy};

        // The four timings nest, so the rows add up to the whole callback. Timings of 20, 14, 6
        // and 2 us give stages of 6, 8, 4 and 2 us, 20 in all. The order of subtraction has to
        // follow the nesting.
        rows.push_back(Difference(names[0], tWhole, tPush));
        rows.push_back(Difference(names[1], tPush, tReceive));
        rows.push_back(Difference(names[2], tReceive, tCopy));
        Row sinkCopy = tCopy;
        sinkCopy.name = names[3];
        rows.push_back(sinkCopy);

        // Counted after the timing: the counting wrappers cost a little even when off.
        if (HookModuleImports(GetModuleHandleA(nullptr))) {
            stageNotes.push_back("  per call of the whole callback: " + CallsPer(whole));
            graph->source->SetDownstreamInput(pluginInput.Get());
            stageNotes.push_back("  per push with the plug-in:      " + CallsPer(push));
            stageNotes.push_back("  per sink receive:               " + CallsPer(receive));
            stageNotes.push_back("  per sink copy:                  " + CallsPer(copy));
        }

        // The floats belong to this function and not to the sample, so they are detached before
        // the reference is given up.
        sample->AttachBuffer(nullptr, 0);
        sample->Release();
    });
    // The graph pointer leads into the module and must not be used from here on. The pin
    // references taken in the lambda are already released.
    module.reset();
    if (rows.empty()) return unavailable("the graph's pins offer no memory input");
    // Rebuilds the list so that the raw timings stand ahead of the call counts, which the lambda
    // has already put into stageNotes.
    std::vector<std::string> notes;
    char text[200];
    for (const auto& r : raw) {
        std::snprintf(text, sizeof text, "  %-34s %10ld %12.2f %12.2f", r.name.c_str(), r.repetitions, r.minimumUs,
                      r.medianUs);
        notes.push_back(text);
    }
    notes.insert(notes.end(), stageNotes.begin(), stageNotes.end());
    stageNotes = notes;
    return rows;
}

}  // namespace bench
