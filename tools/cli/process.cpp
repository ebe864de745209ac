// ostrane process: files through a chain of plug-ins, block by block on one
// audio thread, as a host runs its effects. Each file streams from its input
// to its output a block at a time, so its length costs no memory.
#include "tools/cli/command_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/options.h"
#include "tools/cli/plot.h"
#include "tools/cli/plugin_lookup.h"
#include "tools/cli/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cli {

namespace {

// A single file longer than this gets a progress bar; a batch always has one.
constexpr double kProgressSeconds = 10.0;

// A plug-in of the chain: its entry and the preset read for it.
struct Stage {
    const PluginEntry* entry = nullptr;
    std::string presetPath;
    std::vector<unsigned char> preset;
};

// One module of a made chain, with the engine it registered its callback with.
struct ChainModule {
    const PluginEntry* entry = nullptr;
    ModulePtr module;
    ModuleFacts facts;
    vhost::RecordingEngine engine;
};
using Chain = std::vector<std::unique_ptr<ChainModule>>;

// The modules of the chain, presets loaded and attached to their engines.
// False with the reason in error; each module's facts hold what the adapter
// said while it was made and its preset loaded.
bool MakeChain(Session& session, const std::vector<Stage>& stages, Chain& chain, std::string& error) {
    chain.clear();
    for (const Stage& stage : stages) {
        chain.push_back(std::make_unique<ChainModule>());
        ChainModule& link = *chain.back();
        link.entry = stage.entry;
        link.module = session.CreateModule(*stage.entry, &link.facts);
        if (!link.module) {
            error = "the adapter could not make a module for \"" + stage.entry->name + "\" " + stage.entry->id;
            return false;
        }
        if (!stage.presetPath.empty()) {
            LoadSettings(link.module.get(), stage.preset);
            for (auto& line : session.TakeLines()) link.facts.lines.push_back(std::move(line));
            if (const DiagnosticLine* fault = FindFault(link.facts.lines)) {
                error = FaultText(stage.entry->name, *fault, "while it loaded the settings of " + stage.presetPath);
                return false;
            }
        }
        link.module->AttachToHost(&link.engine);
        if (!std::any_of(link.engine.registrations.begin(), link.engine.registrations.end(),
                         [](const auto& r) { return r.kind == "audio"; })) {
            error = "the module for \"" + stage.entry->name + "\" registered no audio callback";
            return false;
        }
    }
    return true;
}

std::vector<DiagnosticLine> ChainLines(const Chain& chain) {
    std::vector<DiagnosticLine> lines;
    for (const auto& link : chain) lines.insert(lines.end(), link->facts.lines.begin(), link->facts.lines.end());
    return lines;
}

// The name of the chain's plug-in the line is about.
std::string NameOf(const std::vector<Stage>& stages, const DiagnosticLine& line) {
    for (const Stage& stage : stages)
        if (SameId(stage.entry->id, line["id"])) return stage.entry->name;
    return line["name"].empty() ? line["id"] : line["name"];
}

double PeakDb(double peak) { return peak > 0.0 ? 20.0 * std::log10(peak / wav::kFullScale) : -INFINITY; }

// One bar over the whole run, on the error output. Lines said meanwhile
// clear it first; it comes back with the next step.
class ProgressBar {
public:
    explicit ProgressBar(bool visible) : shown(visible) {}
    void Update(double fraction) {
        if (!shown) return;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100);
        if (percent == last) return;
        last = percent;
        const int width = 40;
        const int filled = percent * width / 100;
        std::fprintf(stderr, "\rprocessing [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(width - filled, '-').c_str(), percent);
        std::fflush(stderr);
        drawn = true;
    }
    // Before a line is said.
    void Clear() {
        if (!drawn) return;
        std::fprintf(stderr, "\r%s\r", std::string(60, ' ').c_str());
        std::fflush(stderr);
        drawn = false;
        last = -1;
    }
    void Finish() {
        if (shown && drawn) std::fprintf(stderr, "\n");
        std::fflush(stderr);
        drawn = false;
    }

private:
    bool shown;
    int last = -1;
    bool drawn = false;
};

struct Job {
    std::string in;
    std::string out;
};

struct Options {
    double tailSeconds = 0.0;
    int blockFrames = kMostBlockFrames;
    bool quiet = false;
    bool batch = false;
    bool overwrite = false;
    bool allowUnconnected = false;
    std::string plot;
};

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The output's frames: the input's and the tail's, at the input's rate.
uint64_t OutputFrames(const wav::Reader& reader, const Options& options) {
    return reader.Frames() + static_cast<uint64_t>(std::llround(options.tailSeconds * reader.SampleRate()));
}

// Empty when the output fits in a WAV file, else why not.
std::string OutputTooLarge(const wav::Reader& reader, const Options& options) {
    const uint64_t bytes = wav::DataBytes(reader.Channels(), reader.Format(), OutputFrames(reader, options));
    if (bytes <= wav::MostDataBytes(reader.Format())) return {};
    char text[200];
    std::snprintf(text, sizeof text, "the output would hold %.2f GiB of samples, more than a WAV file can (4 GiB)%s",
                  static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0),
                  options.tailSeconds > 0 ? "; a shorter --tail makes it fit" : "");
    return text;
}

// What a run through the chain gave, besides the output file.
struct RunResult {
    double elapsed = 0.0;  // in the plug-ins' calls
    double inputPeak = 0.0, outputPeak = 0.0;
    bool unchanged = true;  // the output holds the input within float precision, and silence after it
    bool readFailed = false;
    bool writeFailed = false;
    std::exception_ptr exception;  // thrown on the audio thread (out of memory, say)
};

// The chain's audio through the file in host blocks, from the reader to the
// writer: a block of it is held at a time. Stereo on the host's side always:
// mono files go to both channels and come back as their mean.
RunResult RunThrough(const Chain& chain, wav::Reader& reader, wav::Writer& writer, uint64_t frames,
                     const Options& options, plot::Trace* inputTrace, plot::Trace* outputTrace,
                     vhost::HostThread& audioThread, ProgressBar& progress, double doneBefore, double share) {
    RunResult result;
    const int channels = reader.Channels();
    const uint64_t inFrames = reader.Frames();
    const size_t blockFrames = static_cast<size_t>(options.blockFrames);
    constexpr double kTolerance = 0.01;  // about -130 dBFS
    audioThread.Run([&] {
        try {
            LARGE_INTEGER frequency, started, finished;
            QueryPerformanceFrequency(&frequency);
            LONGLONG ticks = 0;
            double input[2 * kMostBlockFrames];
            double block[2 * kMostBlockFrames];
            double output[2 * kMostBlockFrames];
            for (uint64_t start = 0; start < frames; start += blockFrames) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(blockFrames, frames - start));
                size_t got = 0;
                if (start < inFrames) {
                    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, inFrames - start));
                    got = reader.Read(input, wanted);
                    if (got != wanted) {
                        result.readFailed = true;
                        return;
                    }
                }
                for (size_t f = 0; f < n; ++f) {
                    double l = 0.0, r = 0.0;
                    if (f < got) {
                        l = input[f * channels];
                        r = channels == 2 ? input[f * channels + 1] : l;
                    }
                    block[2 * f] = l;
                    block[2 * f + 1] = r;
                }
                // The chain in order, each module on the previous one's output.
                QueryPerformanceCounter(&started);
                for (const auto& link : chain)
                    link->engine.ProcessInterleaved(link->module.get(), block, static_cast<int>(n), 2);
                QueryPerformanceCounter(&finished);
                ticks += finished.QuadPart - started.QuadPart;
                for (size_t f = 0; f < n; ++f) {
                    if (channels == 2) {
                        output[2 * f] = block[2 * f];
                        output[2 * f + 1] = block[2 * f + 1];
                    } else {
                        output[f] = 0.5 * (block[2 * f] + block[2 * f + 1]);
                    }
                }
                for (size_t i = 0; i < n * channels; ++i) {
                    const double in = i < got * channels ? input[i] : 0.0;
                    result.inputPeak = std::max(result.inputPeak, std::fabs(in));
                    result.outputPeak = std::max(result.outputPeak, std::fabs(output[i]));
                    if (std::fabs(output[i] - in) > kTolerance) result.unchanged = false;
                }
                if (inputTrace && got) inputTrace->Add(input, got);
                if (outputTrace) outputTrace->Add(output, n);
                if (!writer.Write(output, n)) {
                    result.writeFailed = true;
                    return;
                }
                progress.Update(doneBefore + share * static_cast<double>(start + n) / static_cast<double>(frames));
            }
            result.elapsed = static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
        } catch (...) {
            result.exception = std::current_exception();
        }
    });
    return result;
}

std::string ChainTitle(const Chain& chain) {
    std::string title;
    for (const auto& link : chain) title += (title.empty() ? "" : " > ") + link->entry->name;
    return title;
}

// Says why each unconnected module of the chain is so; true when there is one.
bool ReportUnconnected(const Chain& chain, bool allowed) {
    bool any = false;
    for (const auto& link : chain) {
        if (!link->facts.Unconnected()) continue;
        any = true;
        const std::string what = "\"" + link->entry->name + "\" " + link->entry->id +
                                 " could not be connected: its audio needs the adapter's graph, and the plug-in took "
                                 "none of the formats offered";
        if (allowed) {
            Warning(what + "; its audio passes through unchanged (--allow-unconnected)");
        } else {
            Error(what + ":");
            for (const auto* line : link->facts.Lines("refused")) std::fprintf(stderr, "  %s\n", line->text.c_str());
            for (const auto* line : link->facts.Lines("graph")) std::fprintf(stderr, "  %s\n", line->text.c_str());
            for (const auto* line : link->facts.Lines("no-memory-input")) std::fprintf(stderr, "  %s\n", line->text.c_str());
            std::fprintf(stderr, "nothing was written; --allow-unconnected processes anyway, passing its audio through\n");
        }
    }
    return any;
}

bool AnyUnconnected(const Chain& chain) {
    return std::any_of(chain.begin(), chain.end(), [](const auto& l) { return l->facts.Unconnected(); });
}

bool AllReported(const Chain& chain) {
    return std::all_of(chain.begin(), chain.end(), [](const auto& l) { return l->facts.reported; });
}

}  // namespace

int CommandProcess(const Args& args) {
    std::string error;
    std::vector<Link> links;
    if (!Links(args, links, error)) return UsageError(error);
    if (links.empty()) return UsageError("process needs --plugin NAME");

    Options options;
    options.quiet = args.Has("--quiet");
    options.overwrite = args.Has("--overwrite");
    options.allowUnconnected = args.Has("--allow-unconnected");
    options.plot = args.Option("--plot");
    const std::string outDir = args.Option("--out-dir");
    options.batch = !outDir.empty();

    std::vector<Job> jobs;
    if (options.batch) {
        if (args.positional.empty()) return UsageError("process --out-dir needs one or more input files");
        std::set<std::string> names;
        for (const auto& in : args.positional) {
            const std::string name = BaseName(in);
            if (name.empty()) return UsageError("\"" + in + "\" names no file");
            if (!names.insert(Lower(name)).second)
                return UsageError("two inputs are named " + name + ": their outputs would be one file in " + outDir);
            std::string dir = outDir;
            if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
            jobs.push_back({in, dir + name});
        }
    } else {
        if (args.positional.size() != 2)
            return UsageError("process needs an input and an output file (or inputs and --out-dir DIR)");
        if (options.overwrite) return UsageError("--overwrite goes with --out-dir");
        jobs.push_back({args.positional[0], args.positional[1]});
    }
    if (!options.plot.empty()) {
        if (jobs.size() != 1) return UsageError("--plot draws one file: give one input");
        // The picture must not take the place of the audio.
        if (SamePath(options.plot, jobs[0].out)) return UsageError("--plot names the output file " + jobs[0].out);
        if (SamePath(options.plot, jobs[0].in)) return UsageError("--plot names the input file " + jobs[0].in);
    }

    options.tailSeconds = args.Number("--tail", 0.0);
    options.blockFrames = static_cast<int>(args.Number("--block-frames", kMostBlockFrames));

    std::vector<Stage> stages(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        stages[i].presetPath = links[i].preset;
        if (!links[i].preset.empty() && !wav::ReadBytes(links[i].preset, stages[i].preset, error)) {
            Error("cannot read the preset: " + error);
            return kExitFailure;
        }
    }

    // A single file's header is read before the adapter is loaded: a bad one costs no scan.
    wav::Reader reader;
    if (!options.batch) {
        wav::ParseResult read = reader.Open(jobs[0].in);
        if (!read.ok) {
            Error(jobs[0].in + ": " + read.error);
            return kExitFailure;
        }
        if (!read.warning.empty()) Warning(jobs[0].in + ": " + read.warning);
        const std::string tooLarge = OutputTooLarge(reader, options);
        if (!tooLarge.empty()) {
            Error(jobs[0].in + ": " + tooLarge);
            return kExitFailure;
        }
    }

    Session session;
    if (!OpenSession(args, session)) return kExitFailure;
    for (size_t i = 0; i < links.size(); ++i) {
        stages[i].entry = session.Find(links[i].plugin, error);
        if (!stages[i].entry) {
            Error(error);
            return kExitFailure;
        }
    }

    // The first chain tells whether the plug-ins can run at all.
    Chain chain;
    const bool made = MakeChain(session, stages, chain, error);
    if (!options.quiet || !made) PrintLines(ChainLines(chain));
    if (!made) {
        Error(error);
        return kExitFailure;
    }
    if (ReportUnconnected(chain, options.allowUnconnected) && !options.allowUnconnected) return kExitFailure;
    if (options.batch) {
        DWORD attributes = GetFileAttributesA(outDir.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES && !CreateDirectoryA(outDir.c_str(), nullptr)) {
            Error("cannot make the folder " + outDir + " (error " + std::to_string(GetLastError()) + ")");
            return kExitFailure;
        }
        attributes = GetFileAttributesA(outDir.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            Error(outDir + " is no folder");
            return kExitFailure;
        }
    }

    if (!options.quiet) {
        if (!options.batch) {
            std::printf("%s: %.2f s, %d channel%s, %u Hz, %s\n", jobs[0].in.c_str(), reader.Seconds(),
                        reader.Channels(), reader.Channels() == 1 ? "" : "s", reader.SampleRate(),
                        wav::FormatName(reader.Format()));
        }
        for (const auto& link : chain) std::printf("plug-in: %s %s\n", link->entry->name.c_str(), link->entry->id.c_str());
        if (options.blockFrames != kMostBlockFrames)
            std::printf("host blocks of %d frame%s\n", options.blockFrames, options.blockFrames == 1 ? "" : "s");
        if (!options.batch && reader.SampleRate() != 44100)
            std::printf("note: the plug-ins run at 44100 Hz; times in their settings are at that rate\n");
        // What the modules save now shows whether the plug-ins took the files.
        for (size_t i = 0; i < stages.size(); ++i) {
            if (stages[i].presetPath.empty()) continue;
            const std::vector<unsigned char> savedBack = SaveSettings(chain[i]->module.get());
            std::fflush(stdout);
            if (ShowLinesFaulted(session, stages[i].entry->name,
                                 "while it saved its settings after loading " + stages[i].presetPath +
                                     ": nothing was processed"))
                return kExitFailure;
            SayWhetherTaken(stages[i].entry->name, stages[i].presetPath, stages[i].preset, savedBack);
        }
        std::fflush(stdout);
    }

    // The batch's share of each file is its size, known before it is read.
    std::vector<double> weights;
    double total = 0;
    for (const auto& job : jobs) {
        WIN32_FILE_ATTRIBUTE_DATA data = {};
        double size = GetFileAttributesExA(job.in.c_str(), GetFileExInfoStandard, &data)
                          ? static_cast<double>(data.nFileSizeLow) + 4294967296.0 * data.nFileSizeHigh
                          : 0.0;
        weights.push_back(std::max(size, 1.0));
        total += weights.back();
    }
    const bool showProgress = !options.quiet &&
                              (options.batch || reader.Seconds() + options.tailSeconds > kProgressSeconds);
    ProgressBar progress(showProgress);
    vhost::HostThread audioThread;
    std::set<std::string> said;  // adapter lines already shown
    for (const auto& line : ChainLines(chain)) said.insert(line.text);

    int failed = 0, written = 0;
    double audioSeconds = 0, elapsedSeconds = 0, done = 0;
    for (size_t i = 0; i < jobs.size(); done += weights[i] / total, ++i) {
        const Job& job = jobs[i];
        const double share = weights[i] / total;
        auto fail = [&](const std::string& why) {
            progress.Clear();
            Error(job.in + ": " + why);
            ++failed;
            progress.Update(done + share);
        };
        // Shows what the adapter said since the last step; answers its fault line, if any.
        auto takeLines = [&]() -> std::optional<DiagnosticLine> {
            const std::vector<DiagnosticLine> lines = session.TakeLines();
            const DiagnosticLine* fault = FindFault(lines);
            if (!lines.empty() && (!options.quiet || fault)) {
                progress.Clear();
                PrintLines(lines);
            }
            if (!fault) return std::nullopt;
            return *fault;
        };

        try {
            if (options.batch) {
                if (!options.overwrite && GetFileAttributesA(job.out.c_str()) != INVALID_FILE_ATTRIBUTES) {
                    fail(job.out + " exists (--overwrite replaces it)");
                    continue;
                }
                wav::ParseResult read = reader.Open(job.in);
                if (!read.ok) {
                    fail(read.error);
                    continue;
                }
                if (!read.warning.empty() && !options.quiet) {
                    progress.Clear();
                    Warning(job.in + ": " + read.warning);
                }
                const std::string tooLarge = OutputTooLarge(reader, options);
                if (!tooLarge.empty()) {
                    fail(tooLarge);
                    continue;
                }
            }
            // Each file gets the chain as it was set up: no echo of the last one rings into it.
            if (chain.empty()) {
                if (!MakeChain(session, stages, chain, error)) {
                    progress.Clear();
                    PrintLines(ChainLines(chain));
                    chain.clear();
                    takeLines();  // a fault while the failed chain ended, say
                    fail(error);
                    continue;
                }
                std::vector<DiagnosticLine> fresh;
                for (const auto& line : ChainLines(chain))
                    if (said.insert(line.text).second) fresh.push_back(line);
                if (!fresh.empty() && !options.quiet) {
                    progress.Clear();
                    PrintLines(fresh);
                }
                if (AnyUnconnected(chain) && !options.allowUnconnected) {
                    progress.Clear();
                    ReportUnconnected(chain, false);
                    fail("not processed: a plug-in of the chain could not be connected");
                    continue;
                }
            }

            const std::string title = BaseName(job.in) + " through " + ChainTitle(chain);
            const bool unconnectedRan = AnyUnconnected(chain), reportedRan = AllReported(chain);
            // The output streams into its temporary file; the picture follows it.
            const uint64_t frames = OutputFrames(reader, options);
            PartFile output, picture;
            if (!output.Create(job.out, {options.plot, job.in}, error)) {
                fail(error);
                continue;
            }
            wav::Writer writer;
            if (!writer.Begin(output, reader.Channels(), reader.SampleRate(), reader.Format(), frames)) {
                fail("cannot write " + job.out);
                continue;
            }
            std::unique_ptr<plot::Trace> inputTrace, outputTrace;
            if (!options.plot.empty()) {
                inputTrace = std::make_unique<plot::Trace>(reader.Channels(), reader.SampleRate(), reader.Frames(),
                                                           frames);
                outputTrace = std::make_unique<plot::Trace>(reader.Channels(), reader.SampleRate(), frames, frames);
            }
            const RunResult run = RunThrough(chain, reader, writer, frames, options, inputTrace.get(),
                                             outputTrace.get(), audioThread, progress, done, share);
            reader.Close();  // the output may take the input's place
            // A fault while the audio ran leaves output that is only partly processed.
            const std::optional<DiagnosticLine> during = takeLines();
            // The modules end with the file; a fault as they do fails it too.
            chain.clear();
            const std::optional<DiagnosticLine> ending = takeLines();
            if (run.exception) std::rethrow_exception(run.exception);
            if (during) {
                fail(FaultText(NameOf(stages, *during), *during, "while the audio ran: nothing was written for it"));
                continue;
            }
            if (ending) {
                fail(FaultText(NameOf(stages, *ending), *ending, "as its module ended: nothing was written for it"));
                continue;
            }
            if (run.readFailed) {
                fail("cannot read it to its end: nothing was written for it");
                continue;
            }
            if (run.writeFailed || !writer.Finish() || !output.Close(error)) {
                fail("cannot write " + job.out + " (is the disk full?)");
                continue;
            }
            std::vector<PartFile*> files = {&output};
            if (!options.plot.empty()) {
                inputTrace->Finish();
                outputTrace->Finish();
                const vhost::Picture drawn = plot::Draw(*inputTrace, *outputTrace, title);
                const std::vector<unsigned char> png = drawn.Empty() ? std::vector<unsigned char>()
                                                                     : vhost::EncodePng(drawn);
                if (png.empty()) {
                    fail("the picture could not be drawn");
                    continue;
                }
                if (!picture.Create(options.plot, {job.out, job.in}, error) || !picture.Write(png.data(), png.size()) ||
                    !picture.Close(error)) {
                    fail("cannot write " + options.plot + ": nothing was written for it");
                    continue;
                }
                files.push_back(&picture);
            }
            // The output and its picture together, or neither.
            if (!PutInPlace(files, error)) {
                fail(error + ": nothing was written for it");
                continue;
            }
            const double seconds = reader.SampleRate() ? static_cast<double>(frames) / reader.SampleRate() : 0.0;
            const size_t clipped = writer.Clipped();
            ++written;
            audioSeconds += seconds;
            elapsedSeconds += run.elapsed;
            if (options.quiet) continue;

            progress.Clear();
            if (options.batch) {
                std::printf("%s -> %s: %.2f s, %d channel%s, %u Hz, %s, peak %.1f dBFS (input %.1f dBFS)%s%s\n",
                            job.in.c_str(), job.out.c_str(), seconds, reader.Channels(),
                            reader.Channels() == 1 ? "" : "s", reader.SampleRate(), wav::FormatName(reader.Format()),
                            PeakDb(run.outputPeak), PeakDb(run.inputPeak),
                            run.unchanged ? "; the output is the input unchanged" : "",
                            clipped ? "; some samples were clipped" : "");
            } else {
                std::printf("wrote %s: %.2f s, peak %.1f dBFS (input %.1f dBFS)\n", job.out.c_str(), seconds,
                            PeakDb(run.outputPeak), PeakDb(run.inputPeak));
                if (files.size() > 1) std::printf("drew %s\n", options.plot.c_str());
                if (run.unchanged) {
                    const bool one = stages.size() == 1;
                    std::string why;
                    if (unconnectedRan) {
                        why = one ? "the plug-in is not connected" : "a plug-in of the chain is not connected";
                    } else {
                        why = one ? "the plug-in did nothing to it" : "the plug-ins did nothing to it";
                        if (!reportedRan) why += ", or could not be connected";  // the adapter did not say
                    }
                    std::printf("note: the output is the input unchanged (%s)\n", why.c_str());
                }
                if (clipped)
                    std::printf("warning: %u samples were beyond full scale and were clipped\n",
                                static_cast<unsigned>(clipped));
            }
            std::fflush(stdout);
        } catch (const std::bad_alloc&) {
            chain.clear();
            takeLines();
            fail("out of memory: nothing was written for it");
        } catch (const std::exception& e) {
            chain.clear();
            takeLines();
            fail(std::string("failed (") + e.what() + "): nothing was written for it");
        }
    }
    reader.Close();
    chain.clear();
    progress.Finish();
    if (!options.quiet) PrintLines(session.TakeLines());

    if (!options.quiet && written > 0) {
        std::string files;
        if (options.batch)
            files = std::to_string(written) + " of " + std::to_string(jobs.size()) + " file" + (jobs.size() == 1 ? "" : "s") +
                    (failed ? " (" + std::to_string(failed) + " failed)" : "") + ": ";
        if (elapsedSeconds > 0.0)
            std::printf("processed %s%.2f s of audio in %.3f s (%.1fx real time)\n", files.c_str(), audioSeconds,
                        elapsedSeconds, audioSeconds / elapsedSeconds);
        else
            std::printf("processed %s%.2f s of audio in %.3f s\n", files.c_str(), audioSeconds, elapsedSeconds);
    } else if (!options.quiet && options.batch) {
        std::printf("processed none of %u file%s\n", static_cast<unsigned>(jobs.size()), jobs.size() == 1 ? "" : "s");
    }
    return failed ? kExitFailure : 0;
}

}  // namespace cli
