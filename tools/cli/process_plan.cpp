#include "tools/cli/process_plan.h"

#include "tools/cli/command_support.h"
#include "tools/cli/part_file.h"
#include "tools/cli/plugin_lookup.h"

#include <cmath>
#include <cstdio>
#include <set>

namespace cli {

namespace {

// A batch: each output is the folder with its input's file name, and no two
// inputs share one.
bool PlanBatch(const std::vector<std::string>& inputs, ProcessPlan& plan, std::string& error) {
    if (inputs.empty()) {
        error = "process --out-dir needs one or more input files";
        return false;
    }
    std::string dir = plan.outDir;
    if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
    std::set<std::string> names;
    for (const auto& in : inputs) {
        const std::string name = BaseName(in);
        if (name.empty()) {
            error = "\"" + in + "\" names no file";
            return false;
        }
        if (!names.insert(Lower(name)).second) {
            error = "two inputs are named " + name + ": their outputs would be one file in " + plan.outDir;
            return false;
        }
        plan.jobs.push_back({in, dir + name});
    }
    return true;
}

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

// The picture draws one file and must not take the place of its audio.
bool CheckPlot(const ProcessPlan& plan, std::string& error) {
    if (plan.plot.empty()) return true;
    if (plan.jobs.size() != 1) error = "--plot draws one file: give one input";
    else if (SamePath(plan.plot, plan.jobs[0].out)) error = "--plot names the output file " + plan.jobs[0].out;
    else if (SamePath(plan.plot, plan.jobs[0].in)) error = "--plot names the input file " + plan.jobs[0].in;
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
    plan.quiet = args.Has("--quiet");
    plan.overwrite = args.Has("--overwrite");
    plan.allowUnconnected = args.Has("--allow-unconnected");
    plan.plot = args.Option("--plot");
    plan.outDir = args.Option("--out-dir");
    plan.tailSeconds = args.Number("--tail", 0.0);
    plan.blockFrames = static_cast<int>(args.Number("--block-frames", kMostBlockFrames));
    const bool planned = plan.Batch() ? PlanBatch(args.positional, plan, error) : PlanSingle(args.positional, plan, error);
    return planned && CheckPlot(plan, error);
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("\\/:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint64_t OutputFrames(const wav::Reader& reader, double tailSeconds) {
    return reader.Frames() + static_cast<uint64_t>(std::llround(tailSeconds * reader.SampleRate()));
}

std::string OutputTooLarge(const wav::Reader& reader, double tailSeconds) {
    const uint64_t bytes = wav::DataBytes(reader.Channels(), reader.Format(), OutputFrames(reader, tailSeconds));
    if (bytes <= wav::MostDataBytes(reader.Format())) return {};
    char text[200];
    std::snprintf(text, sizeof text, "the output would hold %.2f GiB of samples, more than a WAV file can (4 GiB)%s",
                  static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0),
                  tailSeconds > 0 ? "; a shorter --tail makes it fit" : "");
    return text;
}

bool OpenSingleInput(const ProcessPlan& plan, wav::Reader& reader) {
    const std::string& in = plan.jobs[0].in;
    const wav::ParseResult read = reader.Open(in);
    if (!read.ok) {
        Error(in + ": " + read.error);
        return false;
    }
    if (!read.warning.empty()) Warning(in + ": " + read.warning);
    const std::string tooLarge = OutputTooLarge(reader, plan.tailSeconds);
    if (!tooLarge.empty()) {
        Error(in + ": " + tooLarge);
        return false;
    }
    return true;
}

}  // namespace cli
