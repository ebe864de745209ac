// The module's audio callback: host values (full scale 32767) to plug-in
// floats (full scale 1.0) and back, in place in the host's buffer.
#include "module/effect_module.h"

#include "graph/graph_host.h"
#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// The double nearest to 1/32767, by its bit pattern.
constexpr double kDownScale = std::bit_cast<double>(uint64_t{0x3F00002000400080});
constexpr double kUpScale = 32767.0;
static_assert(kDownScale > 3.0518509475997e-05 && kDownScale < 3.0518509475998e-05);

// Values of one direct call; frames of one graph push (it runs two channels).
constexpr int kDirectValues = 512;
constexpr int kGraphFrames = 256;

}  // namespace

void EffectModule::ProcessAudio(AudioBlock* block) {
    if (active != 1) return;
    double* buffer = *block->bufferRef;
    const int channels = *block->channelCountRef;
    // A negative count is taken as an empty block rather than handed on.
    const int frames = std::max(block->frameCount, 0);

    if (hasDirectProcess == 1) {
        // Not even one frame fits the float array: leave the block as it is.
        if (channels < 1 || channels > kDirectValues) return;
        const int pieceFrames = kDirectValues / channels;
        int done = 0;
        do {  // a 0-frame block still makes one call
            const int n = std::min(pieceFrames, frames - done);
            ProcessDirectPiece(buffer + static_cast<size_t>(done) * channels, n * channels, n);
            done += n;
        } while (done < frames);
        return;
    }

    // The graph runs two channels: mono is fed to both, anything else is left alone.
    if (channels != 1 && channels != 2) return;
    int done = 0;
    do {
        const int n = std::min(kGraphFrames, frames - done);
        ProcessGraphPiece(buffer + static_cast<size_t>(done) * channels, channels, n);
        done += n;
    } while (done < frames);
}

void EffectModule::ProcessDirectPiece(double* buffer, int values, int frames) {
    // Room for twice the values: the call carries only a frame count, and plug-ins
    // that take the buffer as stereo touch two values a frame even for mono blocks.
    float floats[2 * kDirectValues];
    for (int i = 0; i < values; ++i) floats[i] = static_cast<float>(buffer[i] * kDownScale);
    // What such a plug-in reads beyond a mono block is silence, not an earlier block.
    for (int i = values; i < 2 * frames; ++i) floats[i] = 0.0f;
    directProcess->ProcessFloatBlock(0, 0, floats, frames);
    for (int i = 0; i < values; ++i) buffer[i] = static_cast<double>(floats[i]) * kUpScale;
}

void EffectModule::ProcessGraphPiece(double* buffer, int channels, int frames) {
    double saved[2 * kGraphFrames];
    double stereo[2 * kGraphFrames];
    double output[2 * kGraphFrames];
    const int values = channels * frames;

    for (int i = 0; i < values; ++i) {
        saved[i] = buffer[i];
        buffer[i] *= kDownScale;
    }
    const double* input = buffer;
    if (channels == 1) {
        for (int f = 0; f < frames; ++f) stereo[2 * f] = stereo[2 * f + 1] = buffer[f];
        input = stereo;
    }

    // (GCC cannot see that `stereo` is filled whenever it is the input.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    const bool delivered = graphHost->ProcessBlock(input, output, frames);
#pragma GCC diagnostic pop
    if (!delivered) {
        // Nothing came out of the graph: the block goes back as it came in.
        for (int i = 0; i < values; ++i) buffer[i] = saved[i];
        return;
    }
    if (channels == 2) {
        for (int i = 0; i < values; ++i) buffer[i] = output[i] * kUpScale;
    } else {
        for (int f = 0; f < frames; ++f) buffer[f] = output[2 * f] * kUpScale;  // left channel
    }
}
