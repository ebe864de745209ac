/*
 * Turns parsed arguments into a ProcessPlan, or into one error text for the first rule found
 * broken. PlanProcess reads the links and plain options, then makes the jobs from a batch folder
 * or from a pair of names; the checks after that look at the finished jobs, so they cannot run
 * earlier. The plan is filled in place and may be half filled after a false return. The functions
 * below it serve the run itself, once there is a reader to ask for its rate and length.
 */
#include "tools/cli/process_plan.h"

#include "tools/cli/command_support.h"
#include "tools/cli/part_file.h"
#include "tools/cli/plugin_lookup.h"

#include <fcntl.h>
#include <io.h>

#include <cmath>
#include <cstdio>
#include <set>

namespace cli {

namespace {

// A batch: each output is the folder with its input's file name, and no two
// inputs share one (as the file system compares names, and by identity where
// the files exist).
bool PlanBatch(const std::vector<std::string>& inputs, ProcessPlan& plan, std::string& error) {
    if (inputs.empty()) {
        error = "process --out-dir needs one or more input files";
        return false;
    }
    std::string dir = plan.outDir;
    // A folder given with either slash at its end is joined as it is. back() needs a non-empty
    // string, which holds because PlanProcess comes here only when Batch() is true.
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    for (const auto& in : inputs) {
        if (in == kStandardStream) {
            error = "the standard input (-) is no file of a batch: --out-dir takes files";
            return false;
        }
        const std::string name = BaseName(in);
        if (name.empty()) {
            error = "\"" + in + "\" names no file";
            return false;
        }
        plan.jobs.push_back({in, dir + name});
    }
    // Each job is compared with the earlier ones only, so a pair is looked at once: four inputs
    // make six comparisons.
    for (size_t i = 0; i < plan.jobs.size(); ++i)
        for (size_t j = 0; j < i; ++j) {
            if (!SameFile(plan.jobs[i].out, plan.jobs[j].out)) continue;
            // a\x.wav and b\x.wav are reported as one name, x.wav; two spellings of one name are
            // both given, the earlier input's first.
            const std::string a = BaseName(plan.jobs[j].in), b = BaseName(plan.jobs[i].in);
            error = "two inputs are named " + a + (a == b ? "" : " and " + b) + ": they would have one output, " +
                    plan.jobs[i].out;
            return false;
        }
    return true;
}

// No output may take an input's place, by any name of it or link to it.
bool CheckOutputsAreNoInputs(const ProcessPlan& plan, std::string& error) {
    // Each output is held against the inputs of all jobs, not just its own, since a batch could
    // otherwise write over a file that a later job has still to read. A standard stream is no file
    // and is passed over.
    for (const Job& job : plan.jobs)
        for (const Job& input : plan.jobs) {
            if (job.out == kStandardStream || input.in == kStandardStream || !SameFile(job.out, input.in)) continue;
            error = "the output " + job.out + " is the input " + input.in;
            return false;
        }
    return true;
}

// Leaves exactly one job, which the plan's stream questions and OpenSingleInput count on when they
// read jobs[0].
bool PlanSingle(const std::vector<std::string>& files, ProcessPlan& plan, std::string& error) {
    if (files.size() != 2) {
        error = "process needs an input and an output file (or inputs and --out-dir DIR)";
        return false;
    }
    if (plan.overwrite) {
        error = "--overwrite goes with --out-dir";
        return false;
    }
    plan.jobs.push_back({files[0], files[1]});
    return true;
}

// Outputs are WAV files: a name for another kind would get WAV data.
bool CheckOutputNames(const ProcessPlan& plan, std::string& error) {
    for (const Job& job : plan.jobs) {
        if (job.out == kStandardStream) continue;
        const std::string name = BaseName(job.out);
        // The length test comes first, as size() - 4 would wrap round on a shorter name. It also
        // turns away a bare .wav with nothing before the dot, while take.WAV passes.
        if (name.size() > 4 && Lower(name.substr(name.size() - 4)) == ".wav") continue;
        error = job.out + ": ostrane writes WAV files only; the output's name ends in .wav (or is - for the standard "
                          "output)";
        return false;
    }
    return true;
}

// How the output is written: its format, dither, the bar, JSON.
bool PlanOutput(const Args& args, ProcessPlan& plan, std::string& error) {
    if (args.Has("--progress") && args.Has("--no-progress")) {
        error = "--progress and --no-progress: give one";
        return false;
    }
    // Both switches together were refused above, so the order of these tests decides nothing.
    plan.progress = args.Has("--progress")      ? ProgressWish::Always
                    : args.Has("--no-progress") ? ProgressWish::Never
                                                : ProgressWish::Terminal;
    plan.json = args.Has("--json");
    plan.formatGiven = args.Has("--bits");
    // Without --bits the format keeps its default, and OutputFormat passes over it for the input's
    // own.
    if (plan.formatGiven && !wav::ParseBitsName(args.Option("--bits"), plan.format)) {
        error = "--bits takes 16, 20, 24, 32, float or double";
        return false;
    }
    plan.dither = args.Has("--dither");
    if (args.Has("--dither-seed") && !plan.dither) {
        error = "--dither-seed goes with --dither";
        return false;
    }
    plan.ditherSeed = static_cast<uint64_t>(args.Number("--dither-seed", wav::kDefaultDitherSeed));
    return true;
}

// The picture draws one file and must not take the place of its audio.
bool CheckPlot(const ProcessPlan& plan, std::string& error) {
    if (plan.plot.empty()) return true;
    // The count is tested first, so the branches below may take jobs[0] for the only job.
    if (plan.jobs.size() != 1) error = "--plot draws one file: give one input";
    else if (SameFile(plan.plot, plan.jobs[0].out)) error = "--plot names the output file " + plan.jobs[0].out;
    else if (SameFile(plan.plot, plan.jobs[0].in)) error = "--plot names the input file " + plan.jobs[0].in;
    else return true;
    return false;
}

}  // namespace

bool PlanProcess(const Args& args, ProcessPlan& plan, std::string& error) {
    if (!Links(args, plan.links, error)) return false;
    if (plan.links.empty()) {
        error = "process needs --plugin NAME";
        return false;
    }
    for (const Link& link : plan.links)
        for (const std::string& param : link.params) {
            const size_t eq = param.find('=');
            // The first equals sign parts name from value: a=b=c passes with the value b=c, while
            // =3 and gain= are refused for an empty side.
            if (eq == std::string::npos || eq == 0 || eq + 1 == param.size()) {
                error = "--param needs NAME=VALUE, not \"" + param + "\"";
                return false;
            }
        }
    plan.quiet = args.Has("--quiet");
    plan.overwrite = args.Has("--overwrite");
    plan.allowUnconnected = args.Has("--allow-unconnected");
    plan.keepRate = args.Has("--keep-rate");
    plan.presetStrict = args.Has("--preset-strict");
    plan.plot = args.Option("--plot");
    plan.outDir = args.Option("--out-dir");
    plan.tailSeconds = args.Number("--tail", 0.0);
    plan.blockFrames = static_cast<int>(args.Number("--block-frames", kMostBlockFrames));
    // Batch() looks at outDir, so the folder has to be read before this line.
    const bool planned = plan.Batch() ? PlanBatch(args.positional, plan, error) : PlanSingle(args.positional, plan, error);
    // The chain stops at the first failure, which keeps that check's reason in error.
    return planned && CheckOutputsAreNoInputs(plan, error) && CheckOutputNames(plan, error) &&
           PlanOutput(args, plan, error) && CheckPlot(plan, error);
}

std::string BaseName(const std::string& path) {
    // The colon counts as a separator too, so C:a.wav gives a.wav. A path without any separator
    // comes back whole, and one that ends in a separator gives an empty name.
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t OutputFrames(const wav::Reader& reader, double tailSeconds) {
    // The unknown length is a mark, not a number to add to; the tail of such a stream is added
    // when its end is reached in the run.
    if (!reader.LengthKnown()) return wav::Writer::kUnknownLength;
    // The tail is rounded to the nearest frame: 0.5 s at 44100 Hz adds 22050.
    return reader.Frames() + static_cast<uint64_t>(std::llround(tailSeconds * reader.SampleRate()));
}

std::string RateRefusal(unsigned rate) {
    if (rate == kPluginRate) return {};
    char text[400];
    // Times shrink by the ratio and frequencies grow by it. At 48000 Hz it is about 1.09, so the
    // 250 ms echo comes out at 230 ms and the 4 Hz tremolo at 4.35 Hz.
    const double ratio = static_cast<double>(rate) / kPluginRate;
    std::snprintf(text, sizeof text,
                  "%u Hz, but the plug-ins run at %u Hz: their times and frequencies would be off by %.3gx (an echo "
                  "of 250 ms would come out %.0f ms, a tremolo of 4 Hz %.2f Hz)",
                  rate, kPluginRate, ratio, 250.0 / ratio, 4.0 * ratio);
    return text;
}

bool OpenSingleInput(const ProcessPlan& plan, wav::Reader& reader) {
    const std::string& in = plan.jobs[0].in;
    wav::ParseResult read;
    if (plan.FromStandardInput()) {
        // In text mode the C runtime would change CR LF pairs and take a 0x1A byte for the end of
        // the input, which spoils audio data, so the mode is set before the first read.
        _setmode(_fileno(stdin), _O_BINARY);
        read = reader.OpenStream(stdin, "the standard input");
    } else {
        read = reader.Open(in);
    }
    if (!read.ok) {
        Error(in + ": " + read.error);
        return false;
    }
    if (!read.warning.empty()) Warning(in + ": " + read.warning);
    const std::string rate = RateRefusal(reader.SampleRate());
    // The same text serves as error or warning: --keep-rate alone decides whether another rate
    // stops the run.
    if (!rate.empty() && !plan.keepRate) {
        Error(in + ": " + rate + "; --keep-rate processes it as it is");
        return false;
    }
    if (!rate.empty()) Warning(in + ": " + rate + " (--keep-rate)");
    return true;
}

}  // namespace cli
