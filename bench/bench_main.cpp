// The benchmark program: every row in one run, a table on the console and
// results.tsv (name, repetitions, minimum and median in microseconds) in the
// results folder. Rows whose code or plug-in is missing print "n/a".
#include "bench/bench.h"
#include "bench/call_counter.h"
#include "bench/isolation.h"
#include "bench/stages.h"
#include "bench/threads.h"
#include "platform/guarded_calls.h"

#include "graph/stream_format.h"
#include "platform/media_type.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace bench {
namespace {

// noinline keeps this a real call, so the floor is timed as a function and not folded into the
// timing loop. n counts values, not frames. Scaling down and up again brings 16384 to about
// 0.50002 and back to 16384 within float precision, so repeated calls on one buffer neither grow
// nor fade.
__attribute__((noinline)) void ConvertBlock(double* host, float* floats, int n) {
    for (int i = 0; i < n; ++i) floats[i] = static_cast<float>(host[i] * kDownScale);
    // The empty asm with a memory clobber makes the compiler treat the floats as read here.
    // Without it the two loops could be merged or the intermediate store dropped.
    asm volatile("" ::: "memory");
    for (int i = 0; i < n; ++i) host[i] = floats[i] * kUpScale;
    // The same barrier for the doubles: the results count as used, so the second loop can't be
    // removed when nobody reads the buffer afterwards.
    asm volatile("" ::: "memory");
}

}  // namespace

// 512 is 256 frames times 2 channels. host is overwritten with the round-trip result; floats needs
// room for 512 values.
void FloorConvert(double* host, float* floats) { ConvertBlock(host, floats, 512); }

namespace {

// Rows in the order they were added, n/a rows included. Summary reads them through Find and
// WriteResults writes them out, so both must run after the last Add.
std::vector<Row> measuredRows;
// Filled by IsolationRows in Main and read by Summary for the figures that are no row: the 99th
// percentile, the late blocks and the late lines.
IsolationFigures isolation;
// Free text lines gathered while rows run. Summary prints them last, which keeps them out of the
// live table.
std::vector<std::string> notes;
std::set<std::string> onlyRows;  // rows asked for on the command line; empty = all

// A filter matches by prefix: the argument "graph_block" selects graph_block_64 as well as
// graph_block_256_grabber. A full name therefore also selects the longer names that begin with it.
bool Wanted(const std::string& name) {
    if (onlyRows.empty()) return true;
    // compare with a length longer than the name compares just what is there, so a filter longer
    // than the name is unequal and no range check is needed.
    for (const auto& w : onlyRows)
        if (name.compare(0, w.size(), w) == 0) return true;
    return false;
}

// The one gate for rows: a row nobody asked for is dropped here, so callers may pass rows without
// asking Wanted first. They ask it themselves where the measuring or the set-up takes time.
void Add(Row row) {
    if (!Wanted(row.name)) return;
    if (row.measured)
        std::printf("  %-34s %10ld %12.2f %12.2f\n", row.name.c_str(), row.repetitions, row.minimumUs,
                    row.medianUs);
    else
        std::printf("  %-34s %10s %12s %12s  (%s)\n", row.name.c_str(), "n/a", "n/a", "n/a", row.note.c_str());
    // Rows can take seconds, so the line is flushed to show progress even when the output goes to
    // a pipe or a file.
    std::fflush(stdout);
    // The row is moved last, since the printing above still reads its name and note.
    measuredRows.push_back(std::move(row));
}

// Null covers both a row that never ran and one that was added as n/a, so a caller needs a single
// test. The pointer leads into measuredRows and is invalid after the next Add that makes the
// vector grow.
const Row* Find(const std::string& name) {
    for (const auto& r : measuredRows)
        if (r.name == name && r.measured) return &r;
    return nullptr;
}

// ---- Floors: the work a block cannot avoid ----

alignas(16) double hostBuffer[1024];
// Scratch for the float side of the conversion; the stereo block of 256 frames uses the first 512
// values.
alignas(16) float floatBuffer[1024];
// Target of the copy floor. PairRows copies into it again, so that its ratios rest on the same
// work as the floor_memcpy row.
alignas(16) double copyBuffer[1024];

// Fills interleaved samples with a sine of half the 16-bit range. The channel number shifts the
// phase, so channels differ: at frame 0 channel 0 is 0 and channel 1 is 16384 * sin(1), about
// 13787. samples must hold frames * channels values.
void FillSignal(double* samples, int frames, int channels) {
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[i * channels + c] = 16384.0 * std::sin(0.01 * i + c);
}

// n counts doubles, so 512 means 4096 bytes. noinline and the barrier keep the copy from being
// dropped although nothing reads the target.
__attribute__((noinline)) void CopyBlock(double* to, const double* from, int n) {
    std::memcpy(to, from, n * sizeof(double));
    asm volatile("" ::: "memory");
}

// One guarded call with nothing in it: what the guard adds to each call it
// wraps (each road makes one per block), timed without a plug-in's noise.
__attribute__((noinline)) void EmptyBody() { asm volatile("" ::: "memory"); }

// Asks Wanted before anything else, because the guard object below is built on the first pass
// through its declaration.
void GuardCallRow() {
    if (!Wanted("guard_call")) return;
    // Static, so the lambda can use it without a capture and its construction stays outside the
    // timed calls.
    static GuardedCalls calls;
    Add(Measure("guard_call", [] { calls.Call("bench", [] { EmptyBody(); }); }));
}

// Runs before the other rows in Main because it fills hostBuffer, which PairRows copies later. The
// fill is therefore done even when no floor row was asked for.
void FloorRows() {
    FillSignal(hostBuffer, 256, 2);
    if (Wanted("floor_convert")) Add(Measure("floor_convert", [] { FloorConvert(hostBuffer, floatBuffer); }));
    if (Wanted("floor_memcpy")) Add(Measure("floor_memcpy", [] { CopyBlock(copyBuffer, hostBuffer, 512); }));
    // What each copy of the stereo float type costs: the push makes one per
    // block, and a plug-in that asks the sample for its type another.
    if (Wanted("floor_type_copy")) {
        // Filled once outside the measurement; the timed body is one copy and its deletion, so
        // memory does not pile up over the repetitions.
        static StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        Add(Measure("floor_type_copy", [] { DeleteMediaTypeCopy(CreateMediaTypeCopy(format.Type())); }));
    }
}

// ---- Blocks through the exported DLL ----

struct BlockRun {
    VeskModule* module = nullptr;
    std::vector<double> samples;
    int frames = 0;
};

// Times one plug-in alone through the exported adapter. Whatever is missing turns into an n/a row
// with the first reason found, so the caller can hand the result straight to Add. missing is the
// reason used when the plug-in has no identifier at all.
Row BlockRow(HostSide& host, const std::string& name, const std::string& classIdText, int frames,
             const std::string& missing, int channels = 2) {
    // The row returned here is dropped again by Add; the test comes first so that no module is
    // created for an unwanted row.
    if (!Wanted(name)) return NotAvailable(name, "not asked for");
    if (!host.Ready()) return NotAvailable(name, host.loadError);
    if (classIdText.empty()) return NotAvailable(name, missing);
    if (host.FindPlugin(classIdText) < 0) return NotAvailable(name, "plug-in not in the catalogue");
    vesk::ModulePtr module(host.CreateAttached(classIdText));
    if (!module) return NotAvailable(name, "no module for the plug-in");
    // Sized for two channels whatever channels says. A mono run uses the first half: 256 of 512
    // values.
    std::vector<double> samples(frames * 2);
    FillSignal(samples.data(), frames, channels);
    Row row;
    bool called = true;
    // The lambda writes to locals of this function, and they are read right after it. This relies
    // on Run returning only when the work on the audio thread is done.
    host.audio->Run([&] {
        // One trial call first: false means there is no callback to time, and measuring would only
        // give the cost of a refusal.
        called = host.engine.ProcessInterleaved(module.get(), samples.data(), frames, channels);
        if (called)
            row = Measure(name,
                          [&] { host.engine.ProcessInterleaved(module.get(), samples.data(), frames, channels); });
    });
    // The module is released here, after the audio thread has finished with it and before either
    // return.
    module.reset();
    if (!called) return NotAvailable(name, "no audio callback registered");
    return row;
}

// direct_block and graph_block_256 in alternating batches, so that both see
// the same load on a shared machine; their ratio is the median of the ratios
// of the batches timed side by side.
double pairRatio = 0;
// Zero means that no side-by-side run took place. Summary then falls back to the medians of the
// separately timed rows.
long pairRounds = 0;
// Each of the two against floor_memcpy's copy timed in the same rounds.
double directToCopyRatio = 0, graphToCopyRatio = 0;

// Answers why a plug-in can't be run, or an empty string when it can. The order matters: the
// handler must exist before FindPlugin may ask it for the catalogue.
std::string BlockMissing(HostSide& host, const std::string& classIdText, const std::string& missing) {
    if (!host.Ready()) return host.loadError;
    if (classIdText.empty()) return missing;
    if (host.FindPlugin(classIdText) < 0) return "plug-in not in the catalogue";
    return std::string();
}

// Rows compared side by side: 200 warm-up calls, batches of 400 us, at most
// 400 rounds in 1.2 s.
constexpr Budget kSideBySide = {.seconds = 1.2, .batchUs = 400, .minBatches = 5, .maxBatches = 400, .warmup = 200};

// Adds direct_block and graph_block_256. When both modules exist they are timed in the same rounds
// together with the plain copy, which also yields the three ratios for Summary; otherwise each is
// tried alone.
void PairRows(HostSide& host, const PluginSet& plugins) {
    const std::string directWhy = BlockMissing(host, plugins.direct, plugins.why);
    const std::string graphWhy = BlockMissing(host, plugins.passThrough, plugins.why);
    vesk::ModulePtr direct(directWhy.empty() ? host.CreateAttached(plugins.direct) : nullptr);
    vesk::ModulePtr graph(graphWhy.empty() ? host.CreateAttached(plugins.passThrough) : nullptr);
    // With one module missing there is nothing to compare. The other is given up too, and BlockRow
    // makes its own, so the plug-in that does work still gets its row.
    if (!direct || !graph) {
        direct.reset();
        graph.reset();
        Add(BlockRow(host, "direct_block", plugins.direct, 256, plugins.why));
        Add(BlockRow(host, "graph_block_256", plugins.passThrough, 256, plugins.why));
        return;
    }
    // Both modules answer through the one registered callback of the DLL.
    std::vector<double> a(512), b(512);
    // Each road processes its own buffer, so neither sees samples the other has changed, and both
    // start from the same signal.
    FillSignal(a.data(), 256, 2);
    FillSignal(b.data(), 256, 2);
    Row rowDirect, rowGraph;
    host.audio->Run([&] {
        auto callDirect = [&] { host.engine.ProcessInterleaved(direct.get(), a.data(), 256, 2); };
        auto callGraph = [&] { host.engine.ProcessInterleaved(graph.get(), b.data(), 256, 2); };
        // Uses the global buffers, with the same 512 doubles as the floor_memcpy row.
        auto callCopy = [] { CopyBlock(copyBuffer, hostBuffer, 512); };
        const auto timed = MeasureSideBySide(kSideBySide, false, callDirect, callGraph, callCopy);
        // The index follows the order in which the calls were passed: 0 direct, 1 graph, 2 copy.
        // RowOf below goes by the same numbers.
        const auto& td = timed.perCallUs[0];
        const auto& tg = timed.perCallUs[1];
        const auto& tc = timed.perCallUs[2];
        std::vector<double> ratios, directToCopy, graphToCopy;
        // Dividing within a round cancels load that hits both roads. With 4 us direct and 6 us
        // graph the ratio is 1.5; if the machine slows to half speed they become 8 and 12, still
        // 1.5.
        for (long r = 0; r < timed.rounds; ++r) {
            ratios.push_back(tg[r] / td[r]);
            directToCopy.push_back(td[r] / tc[r]);
            graphToCopy.push_back(tg[r] / tc[r]);
        }
        rowDirect = timed.RowOf(0, "direct_block");
        rowGraph = timed.RowOf(1, "graph_block_256");
        pairRatio = Median(ratios);
        directToCopyRatio = Median(directToCopy);
        graphToCopyRatio = Median(graphToCopy);
        pairRounds = timed.rounds;
    });
    // Both modules end on this thread once Run has returned, so the audio thread no longer calls
    // into them.
    direct.reset();
    graph.reset();
    // Added in pairs even if just one was asked for; Add drops the unwanted one.
    Add(rowDirect);
    Add(rowGraph);
}

// The DMO road beside the direct one, in the same rounds: a pass-through test
// DMO in place (dmo_block_256) and through its buffers (dmo_block_256_buffers)
// against a direct-road module; the ratio is the median of the rounds' ratios.
double dmoRatio = 0, dmoBuffersRatio = 0;
// Number of rounds behind the two DMO ratios. It stays zero when DmoRows gave up, and Summary then
// prints n/a instead of a ratio.
long dmoRounds = 0;

// Works like PairRows, but without a fallback to separate rows: the direct module is the divisor
// of both ratios, and all three modules must exist before anything is timed.
void DmoRows(HostSide& host, const PluginSet& plugins) {
    // The registration may give no reason of its own, and an n/a row should still say something.
    const std::string missing = plugins.why.empty() ? "test DMO not registered" : plugins.why;
    const std::string directWhy = BlockMissing(host, plugins.direct, missing);
    const std::string dmoWhy = BlockMissing(host, plugins.dmo, missing);
    const std::string buffersWhy = BlockMissing(host, plugins.dmoBuffers, missing);
    if (!directWhy.empty() || !dmoWhy.empty() || !buffersWhy.empty()) {
        Add(NotAvailable("dmo_block_256", !dmoWhy.empty() ? dmoWhy : directWhy));
        Add(NotAvailable("dmo_block_256_buffers", !buffersWhy.empty() ? buffersWhy : directWhy));
        return;
    }
    vesk::ModulePtr direct(host.CreateAttached(plugins.direct));
    vesk::ModulePtr dmo(host.CreateAttached(plugins.dmo));
    vesk::ModulePtr buffers(host.CreateAttached(plugins.dmoBuffers));
    // The plug-ins can be in the catalogue and still fail to give a module. The ones that were
    // created are released by their pointers on return.
    if (!direct || !dmo || !buffers) {
        Add(NotAvailable("dmo_block_256", "no module"));
        Add(NotAvailable("dmo_block_256_buffers", "no module"));
        return;
    }
    std::vector<double> a(512), b(512), c(512);
    FillSignal(a.data(), 256, 2);
    FillSignal(b.data(), 256, 2);
    FillSignal(c.data(), 256, 2);
    Row rowDmo, rowBuffers;
    host.audio->Run([&] {
        auto callDirect = [&] { host.engine.ProcessInterleaved(direct.get(), a.data(), 256, 2); };
        auto callDmo = [&] { host.engine.ProcessInterleaved(dmo.get(), b.data(), 256, 2); };
        auto callBuffers = [&] { host.engine.ProcessInterleaved(buffers.get(), c.data(), 256, 2); };
        const auto timed = MeasureSideBySide(kSideBySide, false, callDirect, callDmo, callBuffers);
        std::vector<double> inPlace, throughBuffers;
        // Both ratios share the direct time of the same round as divisor: 4 us direct, 5 us in
        // place and 7 us through buffers give 1.25 and 1.75.
        for (long r = 0; r < timed.rounds; ++r) {
            inPlace.push_back(timed.perCallUs[1][r] / timed.perCallUs[0][r]);
            throughBuffers.push_back(timed.perCallUs[2][r] / timed.perCallUs[0][r]);
        }
        rowDmo = timed.RowOf(1, "dmo_block_256");
        rowBuffers = timed.RowOf(2, "dmo_block_256_buffers");
        dmoRatio = Median(inPlace);
        dmoBuffersRatio = Median(throughBuffers);
        dmoRounds = timed.rounds;
    });
    direct.reset();
    dmo.reset();
    buffers.reset();
    Add(rowDmo);
    Add(rowBuffers);
}

// What the fault guard costs a block: the same road through the adapter as
// shipped and through its copy built without the guard (bench/CMakeLists.txt),
// modules of the same plug-in on the same audio thread, in alternating
// batches. guard_<row> is the median over the rounds of the difference of the
// two per-block times (minimum: the difference of the two best rounds).
struct GuardCost {
    // False keeps Summary from printing the zeros below as if they had been timed.
    bool measured = false;
    double guardedUs = 0, unguardedUs = 0, differenceUs = 0;
};
// Keyed by the plain road name, such as "direct_block", without the guard_ prefix. Summary looks
// it up by the same names.
std::map<std::string, GuardCost> guardCost;

std::string UnguardedAdapterPath() {
    return vhost::ProgramFolder() + BENCH_UNGUARDED_NAME;
}

// Adds two rows per road: the block time without the guard, and the cost of the guard. It needs
// the same plug-in in both adapters, so a road missing in either gives two n/a rows while the
// other road still runs.
void GuardRows(HostSide& host, const PluginSet& plugins) {
    struct Road {
        const char* row;
        // A reference into plugins, which the caller keeps alive for the whole call.
        const std::string& id;
    } roads[] = {{"direct_block", plugins.direct}, {"graph_block_256", plugins.passThrough}};
    // Any of the four row names is reason enough to go on. Otherwise the second adapter is not
    // even loaded.
    bool wanted = false;
    for (const Road& road : roads)
        wanted = wanted || Wanted(std::string("guard_") + road.row) || Wanted(std::string(road.row) + "_unguarded");
    if (!wanted) return;

    // A second host side with its own library, handler and engine. Its audio pointer stays null:
    // both adapters are driven from host.audio, so the thread is no difference between them.
    HostSide bare;
    const std::string path = UnguardedAdapterPath();
    if (path.empty())
        bare.loadError = "the unguarded adapter is not built";
    else
        bare.Open(path, "no adapter handler in the unguarded adapter");
    // The second adapter keeps its own catalogue and has to list the plug-ins itself before
    // BlockMissing can find them in it.
    if (bare.Ready()) bare.handler->ListPlugins();

    for (const Road& road : roads) {
        const std::string unguardedName = std::string(road.row) + "_unguarded";
        const std::string guardName = std::string("guard_") + road.row;
        // The normal adapter is asked first, so a plug-in missing in both is explained by its
        // reason. An empty text after both questions means that both can run it.
        std::string why = BlockMissing(host, road.id, plugins.why);
        if (why.empty()) why = BlockMissing(bare, road.id, plugins.why);
        vesk::ModulePtr guarded(why.empty() ? host.CreateAttached(road.id) : nullptr);
        vesk::ModulePtr unguarded(why.empty() ? bare.CreateAttached(road.id) : nullptr);
        if (!guarded || !unguarded) {
            if (why.empty()) why = "no module for the plug-in";
            Add(NotAvailable(unguardedName, why));
            Add(NotAvailable(guardName, why));
            continue;
        }
        std::vector<double> a(512), b(512);
        FillSignal(a.data(), 256, 2);
        FillSignal(b.data(), 256, 2);
        Row rowBare, rowGuard;
        GuardCost cost;
        host.audio->Run([&] {
            auto callGuarded = [&] { host.engine.ProcessInterleaved(guarded.get(), a.data(), 256, 2); };
            // Goes through the second adapter's own engine, since the module was attached to that
            // one by CreateAttached.
            auto callBare = [&] { bare.engine.ProcessInterleaved(unguarded.get(), b.data(), 256, 2); };
            const auto timed = MeasureSideBySide(kSideBySide, true, callGuarded, callBare);
            const auto& tg = timed.perCallUs[0];
            const auto& tb = timed.perCallUs[1];
            std::vector<double> difference;
            // Guarded minus unguarded within one round: 5.2 us and 5.0 us give 0.2 us. A single
            // round may come out negative, and the median takes that in.
            for (long r = 0; r < timed.rounds; ++r) difference.push_back(tg[r] - tb[r]);
            rowBare = timed.RowOf(1, unguardedName);
            // Starts as the guarded module's row; its two times are then replaced by differences
            // while the repetitions stay. rowBare must be set before, because its minimum is
            // subtracted below.
            rowGuard = timed.RowOf(0, guardName);
            // The smallest round difference is noise, often below zero; the
            // difference of the two best rounds is the cost at its least, and a
            // cost below zero means the two are equal within what can be seen.
            rowGuard.minimumUs = std::max(0.0, rowGuard.minimumUs - rowBare.minimumUs);
            rowGuard.medianUs = Median(difference);
            cost.measured = true;
            // Taken from the rounds again, since rowGuard's median already holds the difference by
            // now.
            cost.guardedUs = Median(tg);
            cost.unguardedUs = rowBare.medianUs;
            cost.differenceUs = rowGuard.medianUs;
        });
        guarded.reset();
        unguarded.reset();
        Add(rowBare);
        Add(rowGuard);
        // Stored even when Add dropped the rows, so Summary can report a road whose row was not
        // selected.
        guardCost[road.row] = cost;
    }
    // Ends the handler while the engine and the library still exist. Left to the destructor, the
    // engine would go first, as it is declared after the handler.
    bare.handler.reset();
}

// Calls of the adapter per block, counted through its import table.
struct PerBlock {
    // False for a plug-in that could not run; the figures below then mean nothing, and both
    // Summary and WriteResults skip them.
    bool measured = false;
    int blocks = 0;
    std::vector<std::pair<std::string, double>> calls;  // function, calls per block (non-zero only)
    // Totals over the functions of one kind, divided by the number of blocks, so fractions are
    // normal: 500 calls in 2000 blocks give 0.25.
    double kernelObject = 0, userLock = 0, allocation = 0;
    double kernelUsMin = 0, kernelUsMedian = 0;  // time inside kernel object calls per block
    double blockUsMedian = 0;                    // the block itself, counted and timed
};

// Runs the same module twice over 2000 blocks: first counting calls, then also timing the kernel
// object calls. The imports must have been hooked by HookAdapter before, or there is nothing to
// count.
PerBlock CountPerBlock(HostSide& host, const std::string& classIdText, int frames) {
    PerBlock out;
    if (!host.Ready() || classIdText.empty() || host.FindPlugin(classIdText) < 0) return out;
    vesk::ModulePtr module(host.CreateAttached(classIdText));
    if (!module) return out;
    std::vector<double> samples(frames * 2);
    FillSignal(samples.data(), frames, 2);
    const int blocks = 2000;
    host.audio->Run([&] {
        // Fifty blocks outside the count, so that work done just for the first blocks does not
        // show up as a cost per block.
        for (int i = 0; i < 50; ++i) host.engine.ProcessInterleaved(module.get(), samples.data(), frames, 2);
        // Reset before enabling and disable before reading, so the counts cover exactly the 2000
        // blocks between the two switches.
        ResetCounts();
        EnableCounting(true);
        for (int i = 0; i < blocks; ++i) host.engine.ProcessInterleaved(module.get(), samples.data(), frames, 2);
        EnableCounting(false);
        for (const auto& c : Counts())
            if (c.count) out.calls.push_back({c.name, static_cast<double>(c.count) / blocks});
        // The sums by kind come from the same pass as the single functions above, before the next
        // ResetCounts clears them.
        out.kernelObject = static_cast<double>(TotalOf(CallKind::KernelObject)) / blocks;
        out.userLock = static_cast<double>(TotalOf(CallKind::UserLock)) / blocks;
        out.allocation = static_cast<double>(TotalOf(CallKind::Allocation)) / blocks;

        // Time inside the kernel object calls, in batches of blocks.
        std::vector<double> kernel, whole;
        // 2000 blocks in batches of 50 make 40 samples, enough for a minimum and a median; one
        // block alone would be short against the clock reads around it.
        const int perBatch = 50;
        for (int b = 0; b < blocks / perBatch; ++b) {
            // Each batch starts from zero, so KernelMicroseconds below holds the time of this
            // batch alone.
            ResetCounts();
            EnableKernelTiming(true);
            EnableCounting(true);
            double t0 = NowUs();
            for (int i = 0; i < perBatch; ++i)
                host.engine.ProcessInterleaved(module.get(), samples.data(), frames, 2);
            double t1 = NowUs();
            EnableCounting(false);
            EnableKernelTiming(false);
            // Divided by the batch size like the whole time below, so the two can be set side by
            // side as a share of one block.
            kernel.push_back(KernelMicroseconds() / perBatch);
            whole.push_back((t1 - t0) / perBatch);
        }
        out.kernelUsMin = *std::min_element(kernel.begin(), kernel.end());
        out.kernelUsMedian = Median(kernel);
        out.blockUsMedian = Median(whole);
    });
    // Released after counting was switched off, so tearing the module down is not part of the
    // figures.
    module.reset();
    out.blocks = blocks;
    out.measured = true;
    return out;
}

// Keyed by row name. Filled by CountRows and empty when that did not run; Summary therefore uses
// find and prints n/a for a missing key.
std::map<std::string, PerBlock> perBlock;

// Points the adapter's imports at the counting wrappers, once.
bool HookAdapter(HostSide& host, std::string* error) {
    // Shared by CountRows and ScanRow, whichever comes first. The outcome is kept, a failure too,
    // so a later caller gets the same answer and reason without a second attempt.
    static int state = 0;  // 0 not tried, 1 hooked, -1 failed
    static std::string failure;
    if (state == 0) {
        if (!host.Ready()) failure = host.loadError;
        // Without a handler the && stops before the library is touched, and the state becomes -1
        // with the load error as the reason.
        state = host.Ready() && HookModuleImports(host.library.Module(), &failure) ? 1 : -1;
    }
    // error may be null, for callers that just want to know whether counting works.
    if (state < 0 && error) *error = failure;
    return state > 0;
}

// The adapter's calls during one run of `call`, as a line for the report.
template <class Call>
std::string CountOnce(Call&& call) {
    // Counts and both time totals are cleared first; what remains afterwards belongs to this one
    // run.
    ResetCounts();
    EnableKernelTiming(true);
    EnableCounting(true);
    double t0 = NowUs();
    call();
    // Read before the switches below, so turning the counting off is not in the time.
    double t1 = NowUs();
    EnableCounting(false);
    EnableKernelTiming(false);
    char text[600];
    int used = std::snprintf(text, sizeof text,
                             "%.0f us: %ld kernel object calls (%.0f us), %ld registry calls (%.0f us), "
                             "%ld lock calls, %ld allocations;",
                             t1 - t0, TotalOf(CallKind::KernelObject), KernelMicroseconds(),
                             TotalOf(CallKind::Registry), RegistryMicroseconds(), TotalOf(CallKind::UserLock),
                             TotalOf(CallKind::Allocation));
    for (const auto& c : Counts())
        if (c.count && used < static_cast<int>(sizeof text) - 40)
            used += std::snprintf(text + used, sizeof text - used, " %s %ld", c.name, c.count);
    return text;
}

// Fills perBlock for the roads and adds the row for the time inside kernel object calls. Main
// calls it after the block and module timings, because from here on the adapter's imports lead
// through the counting wrappers.
void CountRows(HostSide& host, const PluginSet& plugins) {
    std::string error;
    if (!HookAdapter(host, &error)) {
        notes.push_back("calls per block: n/a (" + error + ")");
        return;
    }
    perBlock["direct_block"] = CountPerBlock(host, plugins.direct, 256);
    perBlock["graph_block_256"] = CountPerBlock(host, plugins.passThrough, 256);
    perBlock["graph_block_256_grabber"] = CountPerBlock(host, plugins.grabber, 256);
    perBlock["dmo_block_256"] = CountPerBlock(host, plugins.dmo, 256);
    perBlock["dmo_block_256_buffers"] = CountPerBlock(host, plugins.dmoBuffers, 256);
    if (!plugins.passThrough.empty() && host.FindPlugin(plugins.passThrough) >= 0) {
        host.CreateAttached(plugins.passThrough).reset();  // warm-up
        notes.push_back("module_cycle, one cycle: " + CountOnce([&] {
            // Creates and releases the module within one statement, so the count covers the whole
            // life of a module.
            host.CreateAttached(plugins.passThrough).reset();
        }));
    }

    // The reference stays valid, since a std::map does not move its entries when others are added.
    const PerBlock& g = perBlock["graph_block_256"];
    if (g.measured) {
        Row r;
        r.name = "graph_block_256.kernel_calls";
        // The times come from 40 batches of 50 blocks, which is the same 2000 blocks as the
        // counting pass.
        r.repetitions = g.blocks;
        r.minimumUs = g.kernelUsMin;
        r.medianUs = g.kernelUsMedian;
        r.measured = true;
        Add(r);
    } else {
        Add(NotAvailable("graph_block_256.kernel_calls", "graph path not available"));
    }
}

// ---- Module creation and scans ----

void ModuleCycleRow(HostSide& host, const PluginSet& plugins) {
    // Times creating, attaching and releasing one module, without processing a block.
    const char* name = "module_cycle";
    if (!Wanted(name)) return;
    if (!host.Ready()) return Add(NotAvailable(name, host.loadError));
    if (plugins.passThrough.empty()) return Add(NotAvailable(name, plugins.why));
    // A trial creation, released at the end of this test. Without it, a plug-in that gives no
    // module would be timed as a very fast cycle.
    if (!host.CreateAttached(plugins.passThrough))
        return Add(NotAvailable(name, "no module for the pass-through plug-in"));
    // One cycle is far more work than one block, so three warm-up calls and at most 200 batches
    // within a second take the place of the default budget.
    Budget b;
    b.seconds = 1.0;
    b.warmup = 3;
    b.batchUs = 0;
    b.maxBatches = 200;
    Add(Measure(name, [&] {
        host.CreateAttached(plugins.passThrough).reset();
    }, b));
}

// The platform's own walk of the filter category, as the scan makes it: the
// device enumerator, and per filter its moniker, its property bag and the two
// name reads (friendly name and identifier). Answers the filters walked.
int PlatformWalk() {
    // Runs on the calling thread, which must have COM initialised; main does that before Main
    // starts.
    ICreateDevEnum* devices = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&devices))))
        return 0;
    IEnumMoniker* filters = nullptr;
    int walked = 0;
    // The test is for S_OK and not SUCCEEDED: an empty category answers S_FALSE, which counts as
    // success but leaves no enumerator.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &filters, 0) == S_OK && filters) {
        IMoniker* moniker = nullptr;
        // Asked for one moniker at a time; Next answers S_FALSE at the end, which also ends the
        // loop.
        while (filters->Next(1, &moniker, nullptr) == S_OK) {
            IPropertyBag* bag = nullptr;
            if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
                // The values are read and thrown away; the reading is the cost to be measured.
                for (const wchar_t* property : {L"FriendlyName", L"CLSID"}) {
                    VARIANT value;
                    VariantInit(&value);
                    // Asks the bag for a string. A successful Read leaves one that belongs to the
                    // caller, which VariantClear frees.
                    value.vt = VT_BSTR;
                    if (SUCCEEDED(bag->Read(property, &value, nullptr))) VariantClear(&value);
                }
                bag->Release();
            }
            moniker->Release();
            // Counts a filter even when its property bag could not be opened.
            ++walked;
        }
        filters->Release();
    }
    devices->Release();
    return walked;
}

// The pin test's registry calls alone, for each identifier text: its class key,
// the Pins key, and the four pin names, each key closed that was opened.
void PinTests(const std::vector<std::string>& idTexts) {
    // Opened once and used as the parent for all identifiers, so the loop pays for the relative
    // opens alone.
    HKEY classes = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS) return;
    for (const std::string& id : idTexts) {
        HKEY filter = nullptr;
        // An identifier without a class key is passed over; nothing was opened for it, so nothing
        // has to be closed.
        if (RegOpenKeyExA(classes, id.c_str(), 0, KEY_READ, &filter) != ERROR_SUCCESS) continue;
        HKEY pins = nullptr;
        if (RegOpenKeyExA(filter, "Pins", 0, KEY_READ, &pins) == ERROR_SUCCESS) {
            // All four names are tried even after a hit, so the cost does not depend on which of
            // them exists.
            for (const char* pin : {"In", "Out", "Input", "Output"}) {
                HKEY key = nullptr;
                if (RegOpenKeyExA(pins, pin, 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
            }
            RegCloseKey(pins);
        }
        RegCloseKey(filter);
    }
    RegCloseKey(classes);
}

// The adapter's scan beside its two parts timed alone, round by round:
// scan_1000 against what the platform's walk and the pin test cost together.
double scanToPartsRatio = 0;
// Zero unless the comparison for 1000 filters or more ran; Summary prints its scan line only when
// it is above zero.
long scanRounds = 0;

// Registers count filters, checks that the adapter sees them and times its scan. Below 1000 the
// scan is timed alone; from 1000 on it is compared with the platform walk and the pin test.
void ScanRow(HostSide& host, int count) {
    std::string name = "scan_" + std::to_string(count);
    if (!Wanted(name)) return;
    if (!host.Ready()) return Add(NotAvailable(name, host.loadError));
    // Holds the registrations until it is reset near the end. Listing right after it brings the
    // new filters into the catalogue.
    auto registered = RegisterScanFilters(count);
    host.handler->ListPlugins();
    // The machine may have filters of its own, so more than count is fine. Fewer means that the
    // scan would be timed over less than its name says.
    if (host.handler->PluginCount() < count) {
        Add(NotAvailable(name, "the catalogue lists " + std::to_string(host.handler->PluginCount()) +
                                   " of " + std::to_string(count) + " filters"));
    } else if (count < 1000) {
        Add(MeasureEach(name, [&] { host.handler->ListPlugins(); }, 15));
    } else {
        // The identifiers are collected beforehand, so PinTests is timed for its registry calls
        // and not for asking the handler. They include the filters that were there already, as the
        // scan does.
        std::vector<std::string> idTexts;
        for (int i = 0; i < host.handler->PluginCount(); ++i) {
            char text[64] = "";
            host.handler->PluginClassIdText(i, text);
            idTexts.push_back(text);
        }
        auto scan = [&] { host.handler->ListPlugins(); };
        auto platform = [] { PlatformWalk(); };
        auto pins = [&] { PinTests(idTexts); };
        std::vector<double> times[3], ratios;
        // One untimed run of each part, so the first round does not pay for cold caches.
        scan();
        platform();
        pins();
        for (int round = 0; round < 5; ++round) {
            double t[3];
            int part = 0;
            const std::function<void()> calls[3] = {scan, platform, pins};
            // The three parts run one after another within a round, so a slow spell of the machine
            // tends to hit them together and weighs less in the ratio.
            for (const auto& call : calls) {
                const double t0 = NowUs();
                call();
                t[part] = NowUs() - t0;
                times[part].push_back(t[part]);
                ++part;
            }
            // A scan of 1.1 s beside a walk of 0.6 s and a pin test of 0.4 s gives 1.1: ten
            // percent on top of the parts.
            ratios.push_back(t[0] / (t[1] + t[2]));
        }
        const char* names[3] = {"scan_1000", "scan_1000_platform", "scan_1000_pins"};
        for (int part = 0; part < 3; ++part) {
            Row r;
            r.name = names[part];
            r.repetitions = static_cast<long>(times[part].size());
            r.minimumUs = *std::min_element(times[part].begin(), times[part].end());
            r.medianUs = Median(times[part]);
            r.measured = true;
            Add(r);
        }
        scanToPartsRatio = Median(ratios);
        scanRounds = static_cast<long>(ratios.size());
    }
    // Comes after the timed rounds, so the hooking done here does not enter their times. A null
    // error means that a failed hook just leaves the note out.
    if (count >= 1000 && HookAdapter(host, nullptr))
        notes.push_back(name + ", one scan: " + CountOnce([&] { host.handler->ListPlugins(); }));
    // The registrations end first and the listing follows; in the other order the catalogue would
    // still name filters that are gone.
    registered.reset();
    host.handler->ListPlugins();
}

// ---- The command-line host on a file ----

bool WriteWav(const std::string& path, int seconds) {
    // Writes a 16-bit stereo PCM file with a different tone per channel. 60 seconds are 2,646,000
    // frames and 10,584,000 data bytes, well within the 32-bit sizes of the format.
    const int rate = 44100, channels = 2;
    const uint32_t frames = static_cast<uint32_t>(rate) * seconds;
    const uint32_t dataBytes = frames * channels * 2;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // Writes the bytes as they lie in memory, which is the little-endian order a WAV file needs on
    // this platform.
    auto u32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the format chunk
    // and 8 for the data chunk's header make 36, plus the samples.
    u32(36 + dataBytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The 16 bytes of the format chunk follow in fixed order: PCM, channels, frames per second,
    // bytes per second (176,400), bytes per frame (4) and bits per sample.
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * 2);
    u16(channels * 2);
    u16(16);
    std::fwrite("data", 1, 4, f);
    u32(dataBytes);
    std::vector<int16_t> chunk;
    chunk.reserve(rate * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        chunk.push_back(static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * 440 * t)));
        chunk.push_back(static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * 660 * t)));
        // The chunk holds one second, 88,200 values. Writing it out when full keeps memory flat
        // however long the file is.
        if (chunk.size() >= static_cast<size_t>(rate * channels)) {
            std::fwrite(chunk.data(), 2, chunk.size(), f);
            chunk.clear();
        }
    }
    // Writes what is left after the last full second; for whole seconds the chunk is empty here
    // and nothing is written.
    std::fwrite(chunk.data(), 2, chunk.size(), f);
    // Buffered data may reach the disk only now, so a failing close counts as a failed file.
    return std::fclose(f) == 0;
}

// Runs a program to its end with its output going to `outputPath` (or
// discarded); its exit code, or -1.
long RunProgram(const std::string& commandLine, const std::string& outputPath = std::string()) {
    // The handle must be inheritable, and CreateProcessA must be told to pass handles on; without
    // both, the child could not use it for its output.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE null = outputPath.empty()
                      ? CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr)
                      : CreateFileA(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0,
                                    nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = null;
    si.hStdOutput = null;
    si.hStdError = null;
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a pointer to non-const text, so it gets a copy of its own.
    std::string line = commandLine;
    BOOL ok = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // The child holds its own inherited handle by now. This one is closed whether or not the start
    // worked.
    if (null != INVALID_HANDLE_VALUE) CloseHandle(null);
    if (!ok) return -1;
    // Waits without a limit, so a program that never ends holds up the whole run.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(code);
}

// Times the command-line host on a 60-second file, process start and file work included. The
// plug-ins must be registered in a way another process can see, so Main registers them again
// before this call.
void FileRow(const PluginSet& plugins) {
    const char* name = "file_60s";
    if (!Wanted(name)) return;
    std::string cli = FindCommandLineHost();
    if (cli.empty()) return Add(NotAvailable(name, "command-line host not built"));
    if (plugins.passThrough.empty()) return Add(NotAvailable(name, plugins.why));
    std::string folder = FolderOfResults();
    // The folder is joined without a separator, so FolderOfResults has to end with one.
    std::string in = folder + "bench_60s.wav", out = folder + "bench_60s_out.wav";
    if (!WriteWav(in, 60)) return Add(NotAvailable(name, "cannot write " + in));
    // The paths are quoted because they may contain spaces; the identifier text goes in bare.
    std::string command = "\"" + cli + "\" process --plugin " + plugins.passThrough + " \"" + in + "\" \"" +
                          out + "\"";
    std::string report = folder + "bench_60s_report.txt";
    // This first run is not timed. It shows that the command works and leaves its report to be
    // read below; the timed runs discard their output.
    long code = RunProgram(command, report);
    if (code != 0) {
        DeleteFileA(in.c_str());
        return Add(NotAvailable(name, "process answered " + std::to_string(code)));
    }
    // The command's own account of its processing loop, without start-up and file work.
    double audioSeconds = 0, loopSeconds = 0;
    if (FILE* f = std::fopen(report.c_str(), "rb")) {
        std::string text;
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
        std::fclose(f);
        // The last match is used, so earlier progress lines with the same word do not matter. If
        // the format does not fit, loopSeconds stays zero and the second note is left out.
        size_t at = text.rfind("processed ");
        if (at != std::string::npos)
            std::sscanf(text.c_str() + at, "processed %lf s of audio in %lf s", &audioSeconds, &loopSeconds);
    }
    DeleteFileA(report.c_str());
    // Whole runs of the program are timed, with their exit codes ignored, since the run above has
    // already succeeded.
    Row row = MeasureEach(name, [&] { RunProgram(command); }, 3, 0);
    DeleteFileA(in.c_str());
    DeleteFileA(out.c_str());
    char text[160];
    // 60e6 is the length of the audio in microseconds: a median of 500,000 us gives a factor of
    // 120.
    std::snprintf(text, sizeof text, "file_60s: real-time factor %.1f (60 s of stereo audio in %.3f s, median)",
                  60e6 / row.medianUs, row.medianUs / 1e6);
    notes.push_back(text);
    if (loopSeconds > 0) {
        std::snprintf(text, sizeof text,
                      "file_60s: its processing loop alone, as the command reports it: %.3f s, real-time factor %.0f",
                      loopSeconds, audioSeconds / loopSeconds);
        notes.push_back(text);
    }
    Add(row);
}

// ---- Report ----

void Summary() {
    // Derives the ratios and checks them against their targets. It measures nothing itself, and a
    // figure whose row is absent is printed as n/a or left out.
    std::printf("\n");
    const Row* graph = Find("graph_block_256");
    const Row* direct = Find("direct_block");
    if (graph && direct) {
        // Prefers the median of the per-round ratios. Rows that were timed one after the other may
        // have seen different load, so their quotient is only the fallback.
        double ratio = pairRounds ? pairRatio : graph->medianUs / direct->medianUs;
        std::printf("ratio graph_block_256 / direct_block: %.2f (median of %ld side-by-side batches; "
                    "minimums %.2f, medians %.2f)   target within 2x: %s\n",
                    ratio, pairRounds, graph->minimumUs / direct->minimumUs, graph->medianUs / direct->medianUs,
                    ratio <= 2.0 ? "met" : "MISSED");
    } else {
        std::printf("ratio graph_block_256 / direct_block: n/a\n");
    }
    // The rounds alone are not enough: Find is also null when the row was not selected on the
    // command line.
    if (dmoRounds && Find("dmo_block_256")) {
        std::printf("ratio dmo_block_256 / direct_block: %.2f (median of %ld side-by-side batches)   "
                    "target at most 1.5x: %s\n",
                    dmoRatio, dmoRounds, dmoRatio <= 1.5 ? "met" : "MISSED");
        std::printf("ratio dmo_block_256_buffers / direct_block: %.2f (same batches)\n", dmoBuffersRatio);
    } else {
        std::printf("ratio dmo_block_256 / direct_block: n/a\n");
    }
    // The audio road against the copy of a block that no road can avoid.
    const Row* memcpyFloor = Find("floor_memcpy");
    const Row* convertFloor = Find("floor_convert");
    if (convertFloor && memcpyFloor)
        std::printf("floor_convert: %.3f us, %.1fx floor_memcpy (%.3f us) (medians)\n", convertFloor->medianUs,
                    convertFloor->medianUs / memcpyFloor->medianUs, memcpyFloor->medianUs);
    // most is the largest allowed multiple of floor_memcpy; 0 means that the ratio is printed
    // without a target.
    struct Target {
        const char* row;
        double most;
    };
    for (Target t : {Target{"direct_block", 6}, Target{"graph_block_256", 13}, Target{"direct_block_mono", 0},
                     Target{"graph_block_256_mono", 0}}) {
        const Row* r = Find(t.row);
        if (!r || !memcpyFloor) {
            std::printf("ratio %s / floor_memcpy: n/a\n", t.row);
            continue;
        }
        // Kept for the text in brackets even when the side-by-side ratio decides, so that the two
        // can be compared.
        const double ofRows = r->medianUs / memcpyFloor->medianUs;
        const double fastest = r->minimumUs / memcpyFloor->minimumUs;
        // The pair's rows were timed in rounds beside the copy itself: the
        // median of those rounds' ratios, which a busy machine moves least.
        double sideBySide = 0;
        // Just these two rows were timed beside the copy. The mono rows keep 0 here and use the
        // quotient of the medians.
        if (pairRounds && std::string(t.row) == "direct_block") sideBySide = directToCopyRatio;
        if (pairRounds && std::string(t.row) == "graph_block_256") sideBySide = graphToCopyRatio;
        // The value held against the target; how then says which of the two sources it came from.
        const double ratio = sideBySide > 0 ? sideBySide : ofRows;
        char how[160];
        if (sideBySide > 0)
            std::snprintf(how, sizeof how, "median of %ld side-by-side rounds; rows' medians %.1f, minimums %.1f",
                          pairRounds, ofRows, fastest);
        else
            std::snprintf(how, sizeof how, "medians; minimums %.1f", fastest);
        if (t.most > 0)
            std::printf("ratio %s / floor_memcpy: %.1f (%s)   target at most %.0fx: %s\n", t.row, ratio, how, t.most,
                        ratio <= t.most ? "met" : "MISSED");
        else
            std::printf("ratio %s / floor_memcpy: %.1f (%s)\n", t.row, ratio, how);
    }
    const int cores = CoreCount();
    const Row* one = Find("graph_threads_1");
    // The largest usable count leaves one core for the rest of the machine: with 8 cores a count
    // of 4 fits and 8 does not. Zero means that none fits, and the ratios below become n/a.
    int largest = 0;
    for (int n : kThreadCounts)
        if (n <= cores - 1) largest = n;
    const Row* many = largest ? Find("graph_threads_" + std::to_string(largest)) : nullptr;
    std::printf("graph_threads (mean block time per module, median of rounds):");
    for (int n : kThreadCounts) {
        const Row* r = Find("graph_threads_" + std::to_string(n));
        if (r)
            std::printf(" %d: %.2f us", n, r->medianUs);
        else
            std::printf(" %d: n/a", n);
    }
    std::printf("\n");
    // With 1 as the only count that fits, both pointers lead to the same row and the ratio is
    // 1.00.
    if (one && many)
        std::printf("ratio graph_threads_%d / graph_threads_1: %.2f (medians; minimums %.2f; %d cores, the largest "
                    "count not above %d)   target at most 1.5x: %s\n",
                    largest, many->medianUs / one->medianUs, many->minimumUs / one->minimumUs, cores, cores - 1,
                    many->medianUs / one->medianUs <= 1.5 ? "met" : "MISSED");
    else
        std::printf("ratio graph_threads / graph_threads_1: n/a (%d cores)\n", cores);
    // What the machine itself gives that many threads at once, for comparison.
    const Row* floorOne = Find("floor_convert_threads_1");
    // The same count as for the modules above, so the two ratios can be read against each other.
    const Row* floorMany = largest ? Find("floor_convert_threads_" + std::to_string(largest)) : nullptr;
    if (floorOne && floorMany)
        std::printf("ratio floor_convert_threads_%d / floor_convert_threads_1: %.2f (medians; minimums %.2f): "
                    "the machine's own scaling\n",
                    largest, floorMany->medianUs / floorOne->medianUs, floorMany->minimumUs / floorOne->minimumUs);

    if (const Row* call = Find("guard_call"))
        std::printf("guard_call: one guarded call of an empty body %.3f us (median; minimum %.3f us); each road "
                    "makes one guarded call per block\n",
                    call->medianUs, call->minimumUs);
    for (const char* road : {"direct_block", "graph_block_256"}) {
        auto it = guardCost.find(road);
        // An entry is missing when GuardRows did not get as far as timing the road.
        if (it == guardCost.end() || !it->second.measured) {
            std::printf("guard_%s: n/a\n", road);
            continue;
        }
        const GuardCost& c = it->second;
        // The share is taken of the guarded time: 0.2 us of 5.2 us is 3.8%. The test for zero
        // avoids a division by it.
        std::printf("guard_%s: the fault guard costs %.3f us per block (guarded %.3f us, unguarded %.3f us; "
                    "medians of side-by-side rounds), %.1f%% of the block\n",
                    road, c.differenceUs, c.guardedUs, c.unguardedUs,
                    c.guardedUs > 0 ? 100.0 * c.differenceUs / c.guardedUs : 0.0);
    }
    // An isolated module against the bare round trip and the in-process road.
    const Row* ipc = Find("floor_ipc");
    const Row* paced = Find("isolated_block_256_paced");
    const Row* directRow = Find("direct_block");
    if (const Row* isolated = Find("isolated_block_256"); isolated && ipc)
        std::printf("isolated_block_256: %.1f us back to back (median), floor_ipc %.1f us: %.1f us over the round "
                    "trip\n",
                    isolated->medianUs, ipc->medianUs, isolated->medianUs - ipc->medianUs);
    if (paced && ipc && directRow) {
        // With 20 us for the round trip and 4 us for the direct block the bound is 36 us. The
        // fixed limits below follow from the length of a block: 256 frames at 44100 Hz last about
        // 5805 us, of which 10% is about 580 and a quarter about 1450.
        const double bound = 1.5 * (ipc->medianUs + directRow->medianUs);
        std::printf("isolated_block_256_paced: median %.1f us   target at most 1.5x (floor_ipc + direct_block) = "
                    "%.1f us: %s; at most 580 us (10%% of the block): %s\n",
                    paced->medianUs, bound, paced->medianUs <= bound ? "met" : "MISSED",
                    paced->medianUs <= 580 ? "met" : "MISSED");
        std::printf("isolated_block_256_paced_p99: %.1f us   target at most 1450 us (25%% of the block): %s\n",
                    isolation.pacedP99Us, isolation.pacedP99Us <= 1450 ? "met" : "MISSED");
        if (const Row* ipcPaced = Find("floor_ipc_paced"))
            std::printf("isolated_block_256_paced: %.2fx (floor_ipc_paced + direct_block) = %.1f us: the bare round "
                        "trip at the same pace costs %.1f us\n",
                        paced->medianUs / (ipcPaced->medianUs + directRow->medianUs),
                        ipcPaced->medianUs + directRow->medianUs, ipcPaced->medianUs);
        std::printf("isolated_block_256_paced: %ld of %ld blocks past their deadline, %ld late lines\n",
                    isolation.pastDeadline, isolation.pacedBlocks, isolation.lateLines);
    } else {
        std::printf("isolated_block_256_paced: n/a\n");
    }
    const Row* cycle = Find("module_cycle");
    if (cycle)
        std::printf("module_cycle: %.3f ms (median)   target under 10 ms: %s\n", cycle->medianUs / 1000,
                    cycle->medianUs < 10000 ? "met" : "MISSED");
    else
        std::printf("module_cycle: n/a\n");
    // All three rows and the rounds are needed; the ratio printed is the one from the rounds, not
    // the quotient of the medians shown beside it.
    const Row* scan = Find("scan_1000");
    const Row* walk = Find("scan_1000_platform");
    const Row* pins = Find("scan_1000_pins");
    if (scan && walk && pins && scanRounds)
        std::printf("scan_1000: %.3f s, %.2fx (scan_1000_platform %.3f s + scan_1000_pins %.3f s) (medians; the ratio "
                    "the median of %ld side-by-side rounds)   target at most 1.2x: %s\n",
                    scan->medianUs / 1e6, scanToPartsRatio, walk->medianUs / 1e6, pins->medianUs / 1e6, scanRounds,
                    scanToPartsRatio <= 1.2 ? "met" : "MISSED");
    else
        std::printf("scan_1000: n/a\n");

    // The same keys as in CountRows; a road added there has to be added here to be printed.
    for (const char* key :
         {"direct_block", "graph_block_256", "graph_block_256_grabber", "dmo_block_256", "dmo_block_256_buffers"}) {
        auto it = perBlock.find(key);
        if (it == perBlock.end() || !it->second.measured) {
            std::printf("%s: calls per block n/a\n", key);
            continue;
        }
        const PerBlock& p = it->second;
        std::printf("%s: per block %.2f kernel object calls (%.2f us of %.2f us), %.2f lock calls, "
                    "%.2f allocations\n   ",
                    key, p.kernelObject, p.kernelUsMedian, p.blockUsMedian, p.userLock, p.allocation);
        for (const auto& c : p.calls) std::printf(" %s %.2f", c.first.c_str(), c.second);
        if (p.calls.empty()) std::printf(" (no calls)");
        std::printf("\n");
    }
    // Filled by the stage rows. The heading explains that the stages are differences of nested
    // times, so it is printed only when there are lines to explain.
    if (!stageNotes.empty()) {
        std::printf("graph_block_256 stages (convert = callback - push, push_receive = push - sink_receive,\n"
                    "admit_render_wait = sink_receive - sink_copy):\n");
        for (const auto& n : stageNotes) std::printf("%s\n", n.c_str());
    }
    for (const auto& n : notes) std::printf("%s\n", n.c_str());
}

// Writes two tables into the folder and answers false as soon as one can't be opened. Main turns
// that into the exit code.
bool WriteResults(const std::string& folder) {
    std::string path = folder + "results.tsv";
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "name\trepetitions\tmin_us\tmedian_us\n");
    for (const auto& r : measuredRows) {
        // Rows without a measurement are written too, so the file keeps a line for them and a
        // reader can tell "not available" from "not run".
        if (r.measured)
            std::fprintf(f, "%s\t%ld\t%.3f\t%.3f\n", r.name.c_str(), r.repetitions, r.minimumUs, r.medianUs);
        else
            std::fprintf(f, "%s\tn/a\tn/a\tn/a\n", r.name.c_str());
    }
    std::fclose(f);

    // Written even when no calls were counted; it then holds nothing but the heading.
    path = folder + "calls.tsv";
    f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "row\tfunction\tcalls_per_block\n");
    // The map gives its rows sorted by name, not in the order they were measured.
    for (const auto& [row, p] : perBlock) {
        if (!p.measured) continue;
        std::fprintf(f, "%s\tkernel object calls\t%.3f\n", row.c_str(), p.kernelObject);
        std::fprintf(f, "%s\tlock calls\t%.3f\n", row.c_str(), p.userLock);
        std::fprintf(f, "%s\tallocations\t%.3f\n", row.c_str(), p.allocation);
        for (const auto& c : p.calls) std::fprintf(f, "%s\t%s\t%.3f\n", row.c_str(), c.first.c_str(), c.second);
    }
    std::fclose(f);
    return true;
}

}  // namespace

// Sets up the host side, runs the rows in a fixed order, then reports. The order matters in
// places: floors first, call counting after the block timings, and scans while the test plug-ins
// are not registered.
int Main(int argc, char** argv) {
    // Must come before the first row, because Wanted treats an empty set as a request for all
    // rows.
    for (int i = 1; i < argc; ++i) onlyRows.insert(argv[i]);
    std::string folder = FolderOfResults();
    // The result is not looked at: the call also fails when the folder already exists, and a
    // folder that can't be used shows up in WriteResults.
    CreateDirectoryA(folder.c_str(), nullptr);

    HostSide host;
    host.Open(vhost::DefaultAdapterPath(), "no adapter handler");
    // Created even if the adapter did not load, so code that needs an audio thread finds one; the
    // rows check Ready for the rest.
    host.audio = std::make_unique<vhost::HostThread>(COINIT_MULTITHREADED);

    PluginSet plugins;
    // Registered before the listing below, so the adapter's catalogue contains the test plug-ins
    // when the rows look them up.
    auto registered = RegisterPlugins(&plugins);
    if (host.Ready()) host.handler->ListPlugins();

    std::printf("cores: %d\n", CoreCount());
    std::printf("  %-34s %10s %12s %12s\n", "name", "reps", "min us", "median us");
    FloorRows();
    const std::string grabberMissing = "sample grabber not registered";
    if (Wanted("direct_block") || Wanted("graph_block_256")) PairRows(host, plugins);
    // No question to Wanted is needed for these: BlockRow asks before it creates anything, and Add
    // drops the answer.
    Add(BlockRow(host, "graph_block_64", plugins.passThrough, 64, plugins.why));
    Add(BlockRow(host, "graph_block_1024", plugins.passThrough, 1024, plugins.why));
    Add(BlockRow(host, "graph_block_256_grabber", plugins.grabber, 256, grabberMissing));
    Add(BlockRow(host, "graph_block_256_mono", plugins.passThrough, 256, plugins.why, 1));
    Add(BlockRow(host, "direct_block_mono", plugins.direct, 256, plugins.why, 1));
    if (Wanted("dmo_block_256") || Wanted("dmo_block_256_buffers")) DmoRows(host, plugins);
    GuardCallRow();
    GuardRows(host, plugins);
    // Also fills isolation, which Summary reads. The returned rows live until the loop ends, so
    // moving them out one by one is fine.
    if (Wanted("floor_ipc") || Wanted("isolated_block_256"))
        for (auto& r : IsolationRows(host, plugins, &isolation)) Add(std::move(r));
    for (auto& r : StageRows(plugins)) Add(std::move(r));
    bool threadsWanted = false;
    for (int n : kThreadCounts) threadsWanted = threadsWanted || Wanted("graph_threads_" + std::to_string(n));
    // The thread rows come as one group, so a request for one count runs them all, and Add keeps
    // the ones asked for.
    if (threadsWanted)
        for (auto& r : ThreadRows(host, plugins)) Add(std::move(r));
    bool floorThreadsWanted = false;
    for (int n : kThreadCounts)
        floorThreadsWanted = floorThreadsWanted || Wanted("floor_convert_threads_" + std::to_string(n));
    if (floorThreadsWanted)
        for (auto& r : FloorThreadRows()) Add(std::move(r));
    ModuleCycleRow(host, plugins);
    // Comes after the block and module rows because it redirects the adapter's imports, and their
    // times would otherwise include the counting wrappers.
    if (Wanted("graph_block_256.kernel_calls")) CountRows(host, plugins);
    // The test plug-ins go before the scans, so the catalogue consists of the scan filters and
    // what the machine has itself.
    registered.reset();
    ScanRow(host, 100);
    ScanRow(host, 1000);
    // Registered again for FileRow. The call fills plugins anew, and the listing after it brings
    // the catalogue up to date.
    registered = RegisterPlugins(&plugins);
    if (host.Ready()) host.handler->ListPlugins();
    FileRow(plugins);
    registered.reset();

    // Called when the last row is in, since it holds pointers into measuredRows that a further Add
    // could invalidate.
    Summary();
    bool written = WriteResults(folder);
    std::printf("\nresults: %sresults.tsv%s\n", folder.c_str(), written ? "" : " (could not be written)");

    // The handler ends while its engine, library and audio thread are still there; the thread
    // follows. The order of the members alone would end the engine and the thread first.
    host.handler.reset();
    host.audio.reset();
    return written ? 0 : 1;
}

}  // namespace bench

int main(int argc, char** argv) {
    // The program also serves as the other end of the interprocess rows. An answer of zero or more
    // is the exit code of such a run, which must not start the benchmark itself; a negative one
    // means a normal start.
    if (const int peer = bench::IpcPeer(argc, argv); peer >= 0) return peer;
    // The main thread gets a single-threaded apartment, while the audio thread made in Main is
    // told to use the multithreaded one.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = bench::Main(argc, argv);
    // Main has returned and its host side and registrations are gone, so their COM objects are
    // released before COM is shut down on this thread.
    CoUninitialize();
    return result;
}
