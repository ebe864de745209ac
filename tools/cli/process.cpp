// ostrane process: files through a chain of plug-ins, block by block on one
// audio thread, as a host runs its effects.
#include "tools/cli/commands.h"
#include "tools/cli/plot.h"
#include "tools/cli/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace cli {

namespace {

constexpr int kMostBlockFrames = 256;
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

double PeakDb(const std::vector<double>& samples) {
    double peak = 0.0;
    for (double v : samples) peak = std::max(peak, std::fabs(v));
    return peak > 0.0 ? 20.0 * std::log10(peak / wav::kFullScale) : -INFINITY;
}

// Whether the output holds the input within float precision, and silence after it.
bool Unchanged(const wav::Audio& input, const wav::Audio& output) {
    constexpr double kTolerance = 0.01;  // about -130 dBFS
    for (size_t i = 0; i < output.samples.size(); ++i) {
        const double in = i < input.samples.size() ? input.samples[i] : 0.0;
        if (std::fabs(output.samples[i] - in) > kTolerance) return false;
    }
    return true;
}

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

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The chain's audio through the file, in host blocks. Stereo on the host's
// side always: mono files go to both channels and come back as their mean.
struct RunResult {
    wav::Audio output;
    double elapsed = 0.0;
};

RunResult RunThrough(const Chain& chain, const wav::Audio& input, const Options& options, vhost::HostThread& audioThread,
                     ProgressBar& progress, double doneBefore, double share) {
    RunResult result;
    const int channels = input.channels;
    const size_t inFrames = input.Frames();
    const size_t frames = inFrames + static_cast<size_t>(std::llround(options.tailSeconds * input.sampleRate));
    wav::Audio& output = result.output;
    output.channels = channels;
    output.sampleRate = input.sampleRate;
    output.format = input.format;
    output.samples.assign(frames * channels, 0.0);

    LARGE_INTEGER frequency, started, finished;
    QueryPerformanceFrequency(&frequency);
    const size_t blockFrames = static_cast<size_t>(options.blockFrames);
    audioThread.Run([&] {
        double block[2 * kMostBlockFrames];
        QueryPerformanceCounter(&started);
        for (size_t start = 0; start < frames; start += blockFrames) {
            const int n = static_cast<int>(std::min(blockFrames, frames - start));
            for (int f = 0; f < n; ++f) {
                const size_t at = start + f;
                double l = 0.0, r = 0.0;
                if (at < inFrames) {
                    l = input.samples[at * channels];
                    r = channels == 2 ? input.samples[at * channels + 1] : l;
                }
                block[2 * f] = l;
                block[2 * f + 1] = r;
            }
            // The chain in order, each module on the previous one's output.
            for (const auto& link : chain) link->engine.ProcessInterleaved(link->module.get(), block, n, 2);
            for (int f = 0; f < n; ++f) {
                const size_t at = start + f;
                if (channels == 2) {
                    output.samples[at * 2] = block[2 * f];
                    output.samples[at * 2 + 1] = block[2 * f + 1];
                } else {
                    output.samples[at] = 0.5 * (block[2 * f] + block[2 * f + 1]);
                }
            }
            progress.Update(doneBefore + share * static_cast<double>(start + n) / frames);
        }
        QueryPerformanceCounter(&finished);
    });
    result.elapsed = static_cast<double>(finished.QuadPart - started.QuadPart) / frequency.QuadPart;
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
    if (!OnlyOptions(args, {"--plugin", "--preset", "--tail", "--quiet", "--block-frames", "--out-dir", "--overwrite",
                            "--plot", "--allow-unconnected"},
                     error))
        return UsageError(error);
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
    if (!options.plot.empty() && jobs.size() != 1) return UsageError("--plot draws one file: give one input");

    if (args.Has("--tail")) {
        const std::string t = args.Option("--tail");
        char* end = nullptr;
        options.tailSeconds = std::strtod(t.c_str(), &end);
        if (end == t.c_str() || *end || !(options.tailSeconds >= 0.0) || options.tailSeconds > 3600.0)
            return UsageError("--tail needs a number of seconds from 0 to 3600");
    }
    if (args.Has("--block-frames") && !ParseCount(args.Option("--block-frames"), 1, kMostBlockFrames, options.blockFrames))
        return UsageError("--block-frames needs a whole number of frames from 1 to 256");

    std::vector<Stage> stages(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        stages[i].presetPath = links[i].preset;
        if (!links[i].preset.empty() && !wav::ReadBytes(links[i].preset, stages[i].preset, error)) {
            Error("cannot read the preset: " + error);
            return kExitFailure;
        }
    }

    // A single file is read before the adapter is loaded: a bad one costs no scan.
    wav::Audio single;
    if (!options.batch) {
        wav::ParseResult read = wav::ReadFile(jobs[0].in, single);
        if (!read.ok) {
            Error(jobs[0].in + ": " + read.error);
            return kExitFailure;
        }
        if (!read.warning.empty()) Warning(jobs[0].in + ": " + read.warning);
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
            std::printf("%s: %.2f s, %d channel%s, %u Hz, %s\n", jobs[0].in.c_str(), single.Seconds(), single.channels,
                        single.channels == 1 ? "" : "s", single.sampleRate, wav::FormatName(single.format));
        }
        for (const auto& link : chain) std::printf("plug-in: %s %s\n", link->entry->name.c_str(), link->entry->id.c_str());
        if (options.blockFrames != kMostBlockFrames)
            std::printf("host blocks of %d frame%s\n", options.blockFrames, options.blockFrames == 1 ? "" : "s");
        if (!options.batch && single.sampleRate != 44100)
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
    const bool showProgress =
        !options.quiet && (options.batch || single.Seconds() + options.tailSeconds > kProgressSeconds);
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
        wav::Audio input;
        if (options.batch) {
            if (!options.overwrite && GetFileAttributesA(job.out.c_str()) != INVALID_FILE_ATTRIBUTES) {
                fail(job.out + " exists (--overwrite replaces it)");
                continue;
            }
            wav::ParseResult read = wav::ReadFile(job.in, input);
            if (!read.ok) {
                fail(read.error);
                continue;
            }
            if (!read.warning.empty() && !options.quiet) {
                progress.Clear();
                Warning(job.in + ": " + read.warning);
            }
        } else {
            input = std::move(single);
        }
        // Each file gets the chain as it was set up: no echo of the last one rings into it.
        if (i > 0) {
            chain.clear();
            std::vector<DiagnosticLine> ending = session.TakeLines();  // a fault while the last chain ended, say
            if (!ending.empty() && !options.quiet) {
                progress.Clear();
                PrintLines(ending);
            }
            if (!MakeChain(session, stages, chain, error)) {
                progress.Clear();
                PrintLines(ChainLines(chain));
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

        RunResult run = RunThrough(chain, input, options, audioThread, progress, done, share);
        // A fault while the audio ran leaves output that is only partly processed.
        std::vector<DiagnosticLine> during = session.TakeLines();
        const DiagnosticLine* fault = FindFault(during);
        if (!during.empty() && (!options.quiet || fault)) {
            progress.Clear();
            PrintLines(during);
        }
        if (fault) {
            fail(FaultText(NameOf(stages, *fault), *fault, "while the audio ran: nothing was written for it"));
            continue;
        }

        const wav::Audio& output = run.output;
        size_t clipped = 0;
        std::vector<unsigned char> bytes = wav::Encode(output, &clipped);
        std::vector<unsigned char> png;
        if (!options.plot.empty()) {
            vhost::Picture picture = plot::Draw(input, output, BaseName(job.in) + " through " + ChainTitle(chain));
            png = picture.Empty() ? std::vector<unsigned char>() : vhost::EncodePng(picture);
            if (png.empty()) {
                fail("the picture could not be drawn");
                continue;
            }
        }
        std::vector<FileToWrite> files = {{job.out, &bytes}};
        if (!png.empty()) files.push_back({options.plot, &png});
        if (!WriteFilesAtomically(files, error)) {
            fail(error);
            continue;
        }
        ++written;
        audioSeconds += output.Seconds();
        elapsedSeconds += run.elapsed;
        if (options.quiet) continue;

        const bool unchanged = Unchanged(input, output);
        progress.Clear();
        if (options.batch) {
            std::printf("%s -> %s: %.2f s, %d channel%s, %u Hz, %s, peak %.1f dBFS (input %.1f dBFS)%s%s\n",
                        job.in.c_str(), job.out.c_str(), output.Seconds(), output.channels,
                        output.channels == 1 ? "" : "s", output.sampleRate, wav::FormatName(output.format),
                        PeakDb(output.samples), PeakDb(input.samples), unchanged ? "; the output is the input unchanged" : "",
                        clipped ? "; some samples were clipped" : "");
        } else {
            std::printf("wrote %s: %.2f s, peak %.1f dBFS (input %.1f dBFS)\n", job.out.c_str(), output.Seconds(),
                        PeakDb(output.samples), PeakDb(input.samples));
            if (!png.empty()) std::printf("drew %s\n", options.plot.c_str());
            if (unchanged) {
                const bool one = chain.size() == 1;
                std::string why;
                if (AnyUnconnected(chain)) {
                    why = one ? "the plug-in is not connected" : "a plug-in of the chain is not connected";
                } else {
                    why = one ? "the plug-in did nothing to it" : "the plug-ins did nothing to it";
                    if (!AllReported(chain)) why += ", or could not be connected";  // the adapter did not say
                }
                std::printf("note: the output is the input unchanged (%s)\n", why.c_str());
            }
            if (clipped)
                std::printf("warning: %u samples were beyond full scale and were clipped\n", static_cast<unsigned>(clipped));
        }
        std::fflush(stdout);
    }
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
