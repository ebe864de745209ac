#include "tools/cli/run_through.h"

#include "tools/cli/options.h"

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

constexpr double kTolerance = 0.01;  // about -130 dBFS

// The blocks of one file, on the audio thread.
class BlockLoop {
public:
    BlockLoop(const Chain& chain, const FileRun& file, RunResult& result)
        : chain(chain), file(file), result(result), channels(file.reader.Channels()),
          inFrames(file.reader.LengthKnown() ? file.reader.Frames() : UINT64_MAX) {}

    void Run() {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        // A stream of no length gets its length where its input ends.
        uint64_t frames = file.frames;
        for (uint64_t start = 0; start < frames;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(file.blockFrames, frames - start));
            size_t got = 0;
            if (!Read(start, n, got)) return;
            if (frames == wav::Writer::kUnknownLength && got < n) {
                frames = start + got + file.tailFrames;
                n = static_cast<size_t>(std::min<uint64_t>(n, frames - start));
                if (n == 0) break;
            }
            if (!Block(n, got)) return;
            start += n;
            if (frames != wav::Writer::kUnknownLength)
                file.progress(static_cast<double>(start) / static_cast<double>(frames));
        }
        result.elapsed = static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
    }

private:
    // False when the output failed.
    bool Block(size_t n, size_t got) {
        ToHost(n, got);
        ThroughChain(n);
        ToFile(n);
        Measure(n, got);
        if (file.inputTrace && got) file.inputTrace->Add(input, got);
        if (file.outputTrace) file.outputTrace->Add(output, n);
        if (file.writer.Write(output, n)) return true;
        result.writeFailed = true;
        return false;
    }

    // The input's frames of the block; past its end, none (the tail). A
    // stream of no length ends where its frames do; a file or a stream that
    // ends short of its length fails.
    bool Read(uint64_t start, size_t n, size_t& got) {
        if (start >= inFrames || ended) return true;
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n, inFrames - start));
        got = file.reader.Read(input, wanted);
        if (got == wanted) return true;
        ended = !file.reader.LengthKnown() && !file.reader.Failed();
        if (ended) return true;
        result.readFailed = true;
        return false;
    }

    // The host's stereo block, silence after the input.
    void ToHost(size_t n, size_t got) {
        for (size_t f = 0; f < n; ++f) {
            const double l = f < got ? input[f * channels] : 0.0;
            const double r = f < got && channels == 2 ? input[f * channels + 1] : l;
            block[2 * f] = l;
            block[2 * f + 1] = r;
        }
    }

    // The chain in order, each module on the previous one's output.
    void ThroughChain(size_t n) {
        LARGE_INTEGER started, finished;
        QueryPerformanceCounter(&started);
        for (const auto& link : chain) link->engine.ProcessInterleaved(link->module.get(), block, static_cast<int>(n), 2);
        QueryPerformanceCounter(&finished);
        ticks += finished.QuadPart - started.QuadPart;
    }

    // The block in the file's channels.
    void ToFile(size_t n) {
        for (size_t f = 0; f < n; ++f) {
            if (channels == 2) {
                output[2 * f] = block[2 * f];
                output[2 * f + 1] = block[2 * f + 1];
            } else {
                output[f] = 0.5 * (block[2 * f] + block[2 * f + 1]);
            }
        }
    }

    void Measure(size_t n, size_t got) {
        for (size_t i = 0; i < n * channels; ++i) {
            const double in = i < got * channels ? input[i] : 0.0;
            result.inputPeak = std::max(result.inputPeak, std::fabs(in));
            result.outputPeak = std::max(result.outputPeak, std::fabs(output[i]));
            result.channelPeaks[i % channels] = std::max(result.channelPeaks[i % channels], std::fabs(output[i]));
            if (std::fabs(output[i] - in) > kTolerance) result.unchanged = false;
        }
    }

    const Chain& chain;
    const FileRun& file;
    RunResult& result;
    const size_t channels;
    const uint64_t inFrames;
    bool ended = false;  // a stream of no length came to its end
    LONGLONG ticks = 0;
    double input[2 * kMostBlockFrames];
    double block[2 * kMostBlockFrames];
    double output[2 * kMostBlockFrames];
};

}  // namespace

RunResult RunThrough(const Chain& chain, const FileRun& file, vhost::HostThread& audioThread) {
    RunResult result;
    audioThread.Run([&] {
        try {
            BlockLoop loop(chain, file, result);
            loop.Run();
        } catch (...) {
            result.exception = std::current_exception();
        }
    });
    return result;
}

}  // namespace cli
