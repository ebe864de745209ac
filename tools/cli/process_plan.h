// What one process run is to do, read from its command line and checked
// before the adapter loads: a wrong command line, a preset that cannot be
// read or a single input that is no WAV file costs no scan.
#pragma once

#include "tools/cli/args.h"
#include "tools/cli/options.h"
#include "tools/cli/wav_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// "-" names the standard input as an input and the standard output as an output.
constexpr char kStandardStream[] = "-";

// One input and the output made of it.
struct Job {
    std::string in;
    std::string out;
};

// The bar: on a terminal only, unless asked for or refused.
enum class ProgressWish { Terminal, Always, Never };

struct ProcessPlan {
    std::vector<Link> links;  // the chain, in order
    std::vector<Job> jobs;
    std::string outDir;  // a batch's folder; empty for a single file
    double tailSeconds = 0.0;
    int blockFrames = kMostBlockFrames;
    bool quiet = false;
    bool overwrite = false;
    bool allowUnconnected = false;
    bool keepRate = false;      // files not at the plug-ins' rate are processed as they are
    bool presetStrict = false;  // other settings saved back than a preset holds fail the run
    std::string plot;  // the picture's file, or empty
    ProgressWish progress = ProgressWish::Terminal;
    bool json = false;
    bool formatGiven = false;  // else each output is in its input's format
    wav::SampleFormat format = wav::SampleFormat::Int16;
    bool dither = false;
    uint64_t ditherSeed = wav::kDefaultDitherSeed;

    bool Batch() const { return !outDir.empty(); }
    bool FromStandardInput() const { return !Batch() && jobs[0].in == kStandardStream; }
    bool ToStandardOutput() const { return !Batch() && jobs[0].out == kStandardStream; }
    wav::SampleFormat OutputFormat(wav::SampleFormat input) const { return formatGiven ? format : input; }
};

// The plan the command line gives; false with the reason for a usage error.
bool PlanProcess(const Args& args, ProcessPlan& plan, std::string& error);

// The file name at the end of a path.
std::string BaseName(const std::string& path);

// The output's frames: the input's and the tail's, at the input's rate;
// wav::Writer::kUnknownLength for a stream of no length given.
uint64_t OutputFrames(const wav::Reader& reader, double tailSeconds);

// The rate the plug-ins run at: the host interface gives the adapter no other.
constexpr unsigned kPluginRate = 44100;
// Empty at the plug-ins' rate, else what running at it would do to the file.
std::string RateRefusal(unsigned rate);

// Opens a single file's input (or the standard input) and checks its rate;
// says why not.
bool OpenSingleInput(const ProcessPlan& plan, wav::Reader& reader);

}  // namespace cli
