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

// One input and the output made of it.
struct Job {
    std::string in;
    std::string out;
};

struct ProcessPlan {
    std::vector<Link> links;  // the chain, in order
    std::vector<Job> jobs;
    std::string outDir;  // a batch's folder; empty for a single file
    double tailSeconds = 0.0;
    int blockFrames = kMostBlockFrames;
    bool quiet = false;
    bool overwrite = false;
    bool allowUnconnected = false;
    std::string plot;  // the picture's file, or empty

    bool Batch() const { return !outDir.empty(); }
};

// The plan the command line gives; false with the reason for a usage error.
bool PlanProcess(const Args& args, ProcessPlan& plan, std::string& error);

// The file name at the end of a path.
std::string BaseName(const std::string& path);

// The output's frames: the input's and the tail's, at the input's rate.
uint64_t OutputFrames(const wav::Reader& reader, double tailSeconds);
// Empty when the output fits in a WAV file, else why not.
std::string OutputTooLarge(const wav::Reader& reader, double tailSeconds);

// Opens a single file's input and checks its output fits; says why not.
bool OpenSingleInput(const ProcessPlan& plan, wav::Reader& reader);

}  // namespace cli
