// ostrane process: files through a chain of plug-ins, block by block on one
// audio thread, as a host runs its effects. The steps: plan the jobs and
// check them before the adapter loads (process_plan.h), make the chain
// (chain.h), then each file: its input, a fresh chain, the run through it
// (run_through.h), its output and picture put in place, its report; then the
// totals.
#include "isolation/choice.h"
#include "tools/cli/chain.h"
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/part_file.h"
#include "tools/cli/plot.h"
#include "tools/cli/process_plan.h"
#include "tools/cli/progress_bar.h"
#include "tools/cli/run_through.h"
#include "tools/cli/wav_file.h"
#include "tools/cli/wide_text.h"
#include "tools/host/system_message.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

namespace {

// On a terminal, a single file longer than this gets a progress bar; a batch always has one.
constexpr double kProgressSeconds = 10.0;

double PeakDb(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak / wav::kFullScale) : -INFINITY; }

bool ShowProgress(const ProcessPlan& plan, const wav::Reader& reader) {
    if (plan.progress != ProgressWish::Terminal) return plan.progress == ProgressWish::Always;
    if (plan.quiet || !_isatty(_fileno(stderr))) return false;
    return plan.Batch() || (reader.LengthKnown() && reader.Seconds() + plan.tailSeconds > kProgressSeconds);
}

double Now() {
    LARGE_INTEGER frequency, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The batch's share of each file is its size, known before it is read.
std::vector<double> JobShares(const std::vector<Job>& jobs) {
    std::vector<double> weights;
    double total = 0;
    for (const auto& job : jobs) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        const double size = GetFileAttributesExW(Wide(job.in).c_str(), GetFileExInfoStandard, &data)
                                ? static_cast<double>(data.nFileSizeLow) + 4294967296.0 * data.nFileSizeHigh
                                : 0.0;
        weights.push_back(std::max(size, 1.0));
        total += weights.back();
    }
    for (double& weight : weights) weight /= total;
    return weights;
}

// The batch's folder, made when missing; says why not.
bool MakeOutDir(const std::string& outDir) {
    DWORD attributes = GetFileAttributesW(Wide(outDir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(Wide(outDir).c_str(), nullptr)) {
        Error("cannot make the folder " + outDir + " (" + vhost::SystemMessage(GetLastError()) + ")");
        return false;
    }
    attributes = GetFileAttributesW(Wide(outDir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Error(outDir + " is no folder");
        return false;
    }
    return true;
}

// The files one job writes: the output streams into its temporary file (or
// the standard output), the picture follows it. Both are discarded unless
// put in place.
struct JobFiles {
    PartFile output;
    wav::StreamSink standardOutput{stdout};
    PartFile picture;
    wav::Writer writer;
    std::unique_ptr<plot::Trace> inputTrace, outputTrace;
};

// A plug-in of the chain as a file met it, for its record.
struct ChainFacts {
    std::string name;
    std::string id;
    ModuleFacts facts;
};

// What the chain was when a file ran through it, for its report.
struct ChainState {
    bool unconnected = false;
    bool reported = false;
};

// A process run once its plan is checked, its presets read and its stages
// found: the chain, the files one after another, and the totals.
class ProcessRun {
public:
    ProcessRun(Session& session, const ProcessPlan& plan, const std::vector<Stage>& stages, wav::Reader& reader)
        : session(session), plan(plan), stages(stages), reader(reader), progress(ShowProgress(plan, reader)),
          results(plan.ToStandardOutput() ? stderr : stdout), people(!plan.quiet && !plan.json) {}

    int Run() {
        if (!StartChain()) return kExitFailure;
        if (plan.Batch() && !MakeOutDir(plan.outDir)) return kExitFailure;
        if (people) SayWhatRuns();
        if (!SayPresetsTaken()) return kExitFailure;
        RunJobs();
        Finish();
        return failed ? kExitFailure : 0;
    }

private:
    // The first chain tells whether the plug-ins can run at all.
    bool StartChain() {
        std::string error;
        const bool made = MakeChain(session, stages, chain, error);
        if (!plan.quiet || !made) PrintLines(ChainLines(chain));
        if (!made) {
            Error(error);
            return false;
        }
        for (const auto& line : ChainLines(chain)) said.insert(line.text);
        return !(ReportUnconnected(chain, plan.allowUnconnected) && !plan.allowUnconnected);
    }

    void SayWhatRuns() {
        if (!plan.Batch()) {
            char length[40] = "a stream of no length given";
            if (reader.LengthKnown()) std::snprintf(length, sizeof length, "%.2f s", reader.Seconds());
            std::fprintf(results, "%s: %s, %d channel%s, %u Hz, %s\n", plan.jobs[0].in.c_str(), length,
                         reader.Channels(), reader.Channels() == 1 ? "" : "s", reader.SampleRate(),
                         wav::FormatName(reader.Format()));
        }
        for (const auto& link : chain) std::fprintf(results, "plug-in: %s %s\n", link->entry->name.c_str(), link->entry->id.c_str());
        if (plan.blockFrames != kMostBlockFrames)
            std::fprintf(results, "host blocks of %d frame%s\n", plan.blockFrames, plan.blockFrames == 1 ? "" : "s");
        std::fflush(results);
    }

    // What the modules save now shows whether the plug-ins took the files;
    // with --preset-strict, other settings saved back fail the run (quiet too);
    // one with --param took its values (the chain checked), after its file.
    bool SayPresetsTaken() {
        if (!people && !plan.presetStrict) return true;
        for (size_t i = 0; i < stages.size(); ++i) {
            if (!stages[i].values.empty()) {
                if (people) SayParamsTaken(stages[i]);
                continue;
            }
            if (stages[i].presetPath.empty()) continue;
            const std::vector<unsigned char> savedBack = SaveSettings(chain[i]->module.get());
            std::fflush(results);
            if (ShowLinesFaulted(session, stages[i].entry->name,
                                 "while it saved its settings after loading " + stages[i].presetPath +
                                     ": nothing was processed"))
                return false;
            if (!people && savedBack == stages[i].preset) continue;
            if (!SayWhetherTaken(stages[i].entry->name, stages[i].presetPath, stages[i].preset, savedBack,
                                 plan.presetStrict, results) &&
                plan.presetStrict) {
                Error("nothing was processed");
                return false;
            }
        }
        std::fflush(results);
        return true;
    }

    void SayParamsTaken(const Stage& stage) const {
        std::string set;
        for (const ParamValue& value : stage.values) {
            const MediaParam* param = FindParam(stage.params, value.index);
            if (!param) continue;
            set += (set.empty() ? "" : ", ") + param->name + "=" + param->ValueText(value.value) +
                   (param->unit.empty() || !param->texts.empty() ? "" : " " + param->unit);
        }
        std::fprintf(results, "parameters of %s: %s, taken (its settings carry them)%s\n", stage.entry->name.c_str(),
                     set.c_str(), stage.presetPath.empty() ? "" : (", after " + stage.presetPath).c_str());
    }

    void RunJobs() {
        const std::vector<double> shares = JobShares(plan.jobs);
        vhost::HostThread audioThread;
        done = 0;
        for (size_t i = 0; i < plan.jobs.size(); done += shares[i], ++i) {
            job = &plan.jobs[i];
            share = shares[i];
            RunGuarded(audioThread);
        }
    }

    // A file that throws fails alone.
    void RunGuarded(vhost::HostThread& audioThread) {
        try {
            RunFile(audioThread);
        } catch (const std::bad_alloc&) {
            chain.clear();
            TakeLines();
            Fail("out of memory: nothing was written for it");
        } catch (const std::exception& e) {
            chain.clear();
            TakeLines();
            Fail(std::string("failed (") + e.what() + "): nothing was written for it");
        }
    }

    void RunFile(vhost::HostThread& audioThread) {
        const double started = Now();
        if (plan.Batch() && !OpenBatchInput()) return;
        // Each file gets the chain as it was set up: no echo of the last one rings into it.
        if (chain.empty() && !FreshChain()) return;
        const std::string title = BaseName(job->in) + " through " + ChainTitle(chain);
        const ChainState ran = {AnyUnconnected(chain), AllReported(chain)};
        std::vector<ChainFacts> met;
        for (const auto& link : chain) met.push_back({link->entry->name, link->entry->id, link->facts});
        const uint64_t frames = OutputFrames(reader, plan.tailSeconds);
        JobFiles files;
        if (!BeginOutput(files, frames)) return;
        const uint64_t tailFrames = static_cast<uint64_t>(std::llround(plan.tailSeconds * reader.SampleRate()));
        const FileRun file = {reader,
                              files.writer,
                              frames,
                              tailFrames,
                              static_cast<size_t>(plan.blockFrames),
                              files.inputTrace.get(),
                              files.outputTrace.get(),
                              [this](double fraction) { progress.Update(done + share * fraction); }};
        const RunResult run = RunThrough(chain, file, audioThread);
        reader.Close();  // the output may take the input's place
        if (!EndChain(run) || !PutOutputInPlace(files, run, title)) return;
        const double seconds =
            reader.SampleRate() ? static_cast<double>(files.writer.FramesWritten()) / reader.SampleRate() : 0.0;
        const double wall = Now() - started;
        ++written;
        audioSeconds += seconds;
        elapsedSeconds += run.elapsed;
        wallSeconds += wall;
        WarnBeyondFullScale(files.writer);
        if (plan.json) RecordFile(run, files.writer, met, wall);
        if (people) ReportFile(run, seconds, ran);
    }

    // A batch's next input, opened; false, said, when it fails.
    bool OpenBatchInput() {
        if (!plan.overwrite && GetFileAttributesW(Wide(job->out).c_str()) != INVALID_FILE_ATTRIBUTES) {
            Fail(job->out + " exists (--overwrite replaces it)");
            return false;
        }
        const wav::ParseResult read = reader.Open(job->in);
        if (!read.ok) {
            Fail(read.error);
            return false;
        }
        if (!read.warning.empty()) {
            progress.Clear();
            Warning(job->in + ": " + read.warning);
        }
        const std::string rate = RateRefusal(reader.SampleRate());
        if (!rate.empty() && !plan.keepRate) {
            Fail(rate + "; --keep-rate processes it as it is");
            return false;
        }
        if (!rate.empty()) {
            progress.Clear();
            Warning(job->in + ": " + rate + " (--keep-rate)");
        }
        return true;
    }

    // The chain made again for the next file; false, said, when it cannot
    // be made or does not connect.
    bool FreshChain() {
        std::string error;
        if (!MakeChain(session, stages, chain, error)) {
            progress.Clear();
            PrintLines(ChainLines(chain));
            chain.clear();
            TakeLines();  // a fault while the failed chain ended, say
            Fail(error);
            return false;
        }
        ShowFreshLines();
        if (!AnyUnconnected(chain) || plan.allowUnconnected) return true;
        progress.Clear();
        ReportUnconnected(chain, false);
        Fail("not processed: a plug-in of the chain could not be connected");
        return false;
    }

    // What the adapter said about the new chain that it has not said before.
    void ShowFreshLines() {
        std::vector<DiagnosticLine> fresh;
        for (const auto& line : ChainLines(chain))
            if (said.insert(line.text).second) fresh.push_back(line);
        if (fresh.empty() || plan.quiet) return;
        progress.Clear();
        PrintLines(fresh);
    }

    bool BeginOutput(JobFiles& files, uint64_t frames) {
        std::string error;
        if (!plan.plot.empty() && frames == wav::Writer::kUnknownLength) {
            Fail("--plot needs an input whose length is known: the standard input gave none");
            return false;
        }
        wav::ByteSink* sink = &files.output;
        if (plan.ToStandardOutput()) {
            _setmode(_fileno(stdout), _O_BINARY);
            sink = &files.standardOutput;
        } else if (!files.output.Create(job->out, {plan.plot, job->in}, error)) {
            Fail(error);
            return false;
        }
        // Each file's dither starts from the seed: a file comes out the same in a batch or alone.
        const wav::Dither dither(plan.ditherSeed);
        if (!files.writer.Begin(*sink, reader.Channels(), reader.SampleRate(), plan.OutputFormat(reader.Format()),
                                frames, plan.dither ? &dither : nullptr)) {
            Fail("cannot write " + job->out);
            return false;
        }
        if (!plan.plot.empty()) {
            files.inputTrace = std::make_unique<plot::Trace>(reader.Channels(), reader.SampleRate(), reader.Frames(),
                                                             frames);
            files.outputTrace = std::make_unique<plot::Trace>(reader.Channels(), reader.SampleRate(), frames, frames);
        }
        return true;
    }

    // The modules end with the file. A fault while the audio ran leaves
    // output that is only partly processed, and a fault as they end fails
    // the file too.
    bool EndChain(const RunResult& run) {
        const std::optional<DiagnosticLine> during = TakeLines();
        chain.clear();
        const std::optional<DiagnosticLine> ending = TakeLines();
        if (run.exception) std::rethrow_exception(run.exception);
        if (during)
            Fail(FaultText(NameOf(stages, *during), *during, "while the audio ran: nothing was written for it"));
        else if (ending)
            Fail(FaultText(NameOf(stages, *ending), *ending, "as its module ended: nothing was written for it"));
        return !during && !ending;
    }

    // The output and its picture together, or neither.
    bool PutOutputInPlace(JobFiles& files, const RunResult& run, const std::string& title) {
        std::string error;
        if (run.readFailed) {
            Fail("cannot read it to its end: nothing was written for it");
            return false;
        }
        if (plan.ToStandardOutput()) {
            if (run.writeFailed || !files.writer.Finish() || std::fflush(stdout) != 0) {
                Fail("cannot write the standard output");
                return false;
            }
        } else if (run.writeFailed || !files.writer.Finish() || !files.output.Close(error)) {
            Fail("cannot write " + job->out + " (is the disk full?)");
            return false;
        }
        std::vector<PartFile*> placed;
        if (!plan.ToStandardOutput()) placed.push_back(&files.output);
        if (!plan.plot.empty()) {
            if (!WritePicture(files, title)) return false;
            placed.push_back(&files.picture);
        }
        if (placed.empty() || PutInPlace(placed, error)) return true;
        Fail(error + ": nothing was written for it");
        return false;
    }

    bool WritePicture(JobFiles& files, const std::string& title) {
        files.inputTrace->Finish();
        files.outputTrace->Finish();
        const vhost::Picture drawn = plot::Draw(*files.inputTrace, *files.outputTrace, title);
        const std::vector<unsigned char> png = drawn.Empty() ? std::vector<unsigned char>() : vhost::EncodePng(drawn);
        if (png.empty()) {
            Fail("the picture could not be drawn");
            return false;
        }
        std::string error;
        PartFile& picture = files.picture;
        if (!picture.Create(plan.plot, {job->out, job->in}, error) || !picture.Write(png.data(), png.size()) ||
            !picture.Close(error)) {
            Fail("cannot write " + plan.plot + ": nothing was written for it");
            return false;
        }
        return true;
    }

    void ReportFile(const RunResult& run, double seconds, const ChainState& ran) {
        progress.Clear();
        const wav::SampleFormat format = plan.OutputFormat(reader.Format());
        if (plan.Batch()) {
            std::fprintf(results, "%s -> %s: %.2f s, %d channel%s, %u Hz, %s, peak %.1f dBFS (input %.1f dBFS)%s\n",
                         job->in.c_str(), job->out.c_str(), seconds, reader.Channels(),
                         reader.Channels() == 1 ? "" : "s", reader.SampleRate(), wav::FormatName(format),
                         PeakDb(run.outputPeak), PeakDb(run.inputPeak),
                         run.unchanged ? "; the output is the input unchanged" : "");
        } else {
            std::fprintf(results, "wrote %s: %.2f s, peak %.1f dBFS (input %.1f dBFS)%s%s\n", job->out.c_str(),
                         seconds, PeakDb(run.outputPeak), PeakDb(run.inputPeak), plan.formatGiven ? ", " : "",
                         plan.formatGiven ? wav::FormatName(format) : "");
            if (!plan.plot.empty()) std::fprintf(results, "drew %s\n", plan.plot.c_str());
            if (run.unchanged)
                std::fprintf(results, "note: the output is the input unchanged (%s)\n", UnchangedWhy(ran).c_str());
        }
        std::fflush(results);
    }

    // What is beyond full scale, per channel, on the error output: with
    // --quiet and in batches too.
    void WarnBeyondFullScale(const wav::Writer& writer) {
        const uint64_t left = writer.BeyondFullScale(0), right = reader.Channels() == 2 ? writer.BeyondFullScale(1) : 0;
        if (left + right == 0) return;
        std::string text = job->out + ": " + std::to_string(left + right) +
                           (wav::IsFloat(plan.OutputFormat(reader.Format()))
                                ? " samples are beyond full scale, kept in the float output"
                                : " samples were beyond full scale and were clipped");
        if (reader.Channels() == 2) text += " (left " + std::to_string(left) + ", right " + std::to_string(right) + ")";
        progress.Clear();
        Warning(text);
    }

    // The file's JSON record, a line of its own.
    void RecordFile(const RunResult& run, const wav::Writer& writer, const std::vector<ChainFacts>& met, double wall) {
        const wav::SampleFormat format = plan.OutputFormat(reader.Format());
        JsonWriter w(true);
        w.BeginObject().Key("input").String(job->in).Key("output").String(job->out);
        w.Key("rate").Number(reader.SampleRate()).Key("channels").Number(reader.Channels());
        w.Key("bits").String(wav::BitsName(format));
        w.Key("frames").Number(static_cast<long long>(writer.FramesWritten()));
        w.Key("peak_dbfs").BeginArray();
        for (int c = 0; c < reader.Channels(); ++c) w.Real(PeakDb(run.channelPeaks[c]), 2);
        w.EndArray().Key("beyond_full_scale").BeginArray();
        for (int c = 0; c < reader.Channels(); ++c) w.Number(static_cast<long long>(writer.BeyondFullScale(c)));
        w.EndArray().Key("clipped").Bool(writer.Clipped() > 0);
        w.Key("plugins").BeginArray();
        for (const ChainFacts& plugin : met) {
            w.BeginObject().Key("name").String(plugin.name).Key("id").String(plugin.id);
            FactsJson(w, plugin.facts);
            w.EndObject();
        }
        w.EndArray();
        w.Key("wall_seconds").Real(wall, 6).Key("plugin_seconds").Real(run.elapsed, 6);
        w.Key("result").String("written").EndObject();
        progress.Clear();
        std::fputs(w.Text().c_str(), results);
        std::fflush(results);
    }

    std::string UnchangedWhy(const ChainState& ran) const {
        const bool one = stages.size() == 1;
        if (ran.unconnected) return one ? "the plug-in is not connected" : "a plug-in of the chain is not connected";
        std::string why = one ? "the plug-in did nothing to it" : "the plug-ins did nothing to it";
        if (!ran.reported) why += ", or could not be connected";  // the adapter did not say
        return why;
    }

    void Finish() {
        reader.Close();
        chain.clear();
        progress.Finish();
        if (plan.quiet) return;
        PrintLines(session.TakeLines());
        if (people) ReportTotals();
    }

    void ReportTotals() const {
        const size_t jobs = plan.jobs.size();
        if (written == 0) {
            if (plan.Batch())
                std::fprintf(results, "processed none of %u file%s\n", static_cast<unsigned>(jobs),
                             jobs == 1 ? "" : "s");
            return;
        }
        std::string files;
        if (plan.Batch())
            files = std::to_string(written) + " of " + std::to_string(jobs) + " file" + (jobs == 1 ? "" : "s") +
                    (failed ? " (" + std::to_string(failed) + " failed)" : "") + ": ";
        // The wall time of the files' runs, reading and writing included; the plug-ins' share of it.
        std::fprintf(results, "processed %s%.2f s of audio in %.3f s (%.3f s in the plug-ins, %.1fx real time)\n",
                     files.c_str(), audioSeconds, wallSeconds, elapsedSeconds,
                     wallSeconds > 0.0 ? audioSeconds / wallSeconds : 0.0);
        std::fflush(results);
    }

    // The file failed: said, counted, and the bar moves past it.
    void Fail(const std::string& why) {
        progress.Clear();
        Error(job->in + ": " + why);
        ++failed;
        if (plan.json) {
            JsonWriter w(true);
            w.BeginObject().Key("input").String(job->in).Key("output").String(job->out);
            w.Key("result").String("failed").Key("error").String(why).EndObject();
            std::fputs(w.Text().c_str(), results);
            std::fflush(results);
        }
        progress.Update(done + share);
    }

    // Shows what the adapter said since the last step; answers its fault line, if any.
    std::optional<DiagnosticLine> TakeLines() {
        const std::vector<DiagnosticLine> lines = session.TakeLines();
        const DiagnosticLine* fault = FindFault(lines);
        if (!lines.empty() && (!plan.quiet || fault)) {
            progress.Clear();
            PrintLines(lines);
        }
        if (!fault) return std::nullopt;
        return *fault;
    }

    Session& session;
    const ProcessPlan& plan;
    const std::vector<Stage>& stages;
    wav::Reader& reader;  // a single file's, opened before the adapter loaded; a batch's next file
    Chain chain;          // empty between files, until the next one needs it
    ProgressBar progress;
    std::FILE* results;  // the standard output, or the error output when the audio goes there
    bool people;         // the lines for people: not with --quiet, nor with --json
    std::set<std::string> said;  // adapter lines already shown
    const Job* job = nullptr;    // the file running, its place in the bar: done before it, its share
    double done = 0.0;
    double share = 0.0;
    int failed = 0;
    int written = 0;
    double audioSeconds = 0.0;
    double elapsedSeconds = 0.0;  // in the plug-ins
    double wallSeconds = 0.0;
};

}  // namespace

int CommandProcess(const Args& args) {
    ProcessPlan plan;
    std::string error;
    if (!PlanProcess(args, plan, error)) return UsageError(error);
    // The adapter reads the override when it makes each module.
    if (args.Has("--isolate")) SetEnvironmentVariableA(isolation::kOverrideVariable, "isolated");
    std::vector<Stage> stages;
    if (!ReadStages(plan.links, stages)) return kExitFailure;
    // A single file's header is read before the adapter is loaded: a bad one costs no scan.
    wav::Reader reader;
    if (!plan.Batch() && !OpenSingleInput(plan, reader)) return kExitFailure;
    Session session;
    if (!OpenSession(args, session) || !FindStages(session, plan.links, stages)) return kExitFailure;
    if (const int code = SetParams(stages)) return code;
    ProcessRun run(session, plan, stages, reader);
    return run.Run();
}

}  // namespace cli
