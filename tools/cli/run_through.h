// One file through a made chain, block by block on the audio thread, from
// its reader to its writer: a block of it is held at a time. Stereo on the
// host's side always: mono files go to both channels and come back as their
// mean.
#pragma once

#include "tools/cli/chain.h"
#include "tools/cli/plot.h"
#include "tools/cli/wav_file.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

namespace cli {

// Where a file's blocks come from and go.
struct FileRun {
    wav::Reader& reader;
    wav::Writer& writer;
    uint64_t frames;            // the output's: the input's and the tail's, or
                                // wav::Writer::kUnknownLength for a stream of no length
    uint64_t tailFrames;        // after the input
    size_t blockFrames;         // at most kMostBlockFrames
    plot::Trace* inputTrace;    // null without a picture
    plot::Trace* outputTrace;
    std::function<void(double)> progress;  // the fraction of the file done, when its length is known
};

// What a run through the chain gave, besides the output file.
struct RunResult {
    double elapsed = 0.0;  // in the plug-ins' calls
    double inputPeak = 0.0, outputPeak = 0.0;
    double channelPeaks[2] = {0.0, 0.0};  // the output's, per channel of the file
    bool unchanged = true;  // the output holds the input within float precision, and silence after it
    bool readFailed = false;
    bool writeFailed = false;
    std::exception_ptr exception;  // thrown on the audio thread (out of memory, say)
};

RunResult RunThrough(const Chain& chain, const FileRun& file, vhost::HostThread& audioThread);

}  // namespace cli
