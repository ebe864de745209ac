// The module's audio callback: host values (full scale 32767) to plug-in
// floats (full scale 1.0) and back, in place in the host's buffer.
//
// What one block costs, n being the block's host values:
// - direct road: the host values are read once (down-scaled and rounded into
//   the float array) and written once (widened and up-scaled from it); the
//   plug-in works on the float array in place. A mono block also gets n floats
//   of silence after it, for plug-ins that read it as stereo.
// - graph road: one pass down reads the host values once and writes each
//   three times: scaled back into the host buffer, unchanged into the kept
//   copy, rounded into the link's float array (a stereo host block on a mono
//   link writes half as many floats, a mono block on a stereo link twice as
//   many). The plug-in works on that array, the sink copies what it delivers
//   into the output array once (the graph host writes silence for what it did
//   not deliver), and one pass up reads that and writes the host values once.
//   When nothing comes out of the graph, the kept copy is written back instead
//   of the pass up.
#include "module/effect_module.h"

#include "graph/graph_host.h"
#include "module/block_conversion.h"
#include "module/dmo_road.h"
#include "platform/diagnostics.h"
#include <algorithm>
#include <cstring>

namespace {

// Values of one direct call; frames of one graph push (at most two channels)
// are the graph host's limit.
constexpr int kDirectValues = 512;
constexpr int kGraphFrames = GraphHost::kMaxFrames;

}  // namespace

void EffectModule::ProcessAudio(AudioBlock* block) {
    // After a fault in the plug-in every block goes back as it came.
    if (active != 1 || calls.Failed()) return;
    // A host that hands over no buffer or no channel count gets its block back as it is.
    if (!block || !block->bufferRef || !block->channelCountRef) return;
    double* buffer = *block->bufferRef;
    const int channels = *block->channelCountRef;
    // A negative count is taken as an empty block rather than handed on.
    const int frames = std::max(block->frameCount, 0);
    if (!buffer && frames > 0) return;
    // Every road takes one or two channels; other blocks go back as they came,
    // decided here before the road is chosen.
    if (channels < 1) return;
    if (channels > 2) {
        if (!saidManyChannels) {
            saidManyChannels = true;
            diag::Line(diag::event::kChannelsLeft)
                .ClassId(diag::key::kId, classId)
                .Number(diag::key::kChannels, channels)
                .Emit();
        }
        return;
    }
    if (isolated) {
        isolated->ProcessAudio(block);
        return;
    }

    if (HasDirectProcess()) {
        const int pieceFrames = kDirectValues / channels;
        int done = 0;
        do {  // a 0-frame block still makes one call
            const int n = std::min(pieceFrames, frames - done);
            ProcessDirectPiece(buffer + static_cast<size_t>(done) * channels, n * channels, n);
            done += n;
        } while (done < frames);
        return;
    }

    int done = 0;
    if (dmoRoad) {
        do {
            const int n = std::min(DmoRoad::kMaxFrames, frames - done);
            ProcessDmoPiece(buffer + static_cast<size_t>(done) * channels, channels, n);
            done += n;
        } while (done < frames);
        return;
    }
    do {
        const int n = std::min(kGraphFrames, frames - done);
        ProcessGraphPiece(buffer + static_cast<size_t>(done) * channels, channels, n);
        done += n;
    } while (done < frames);
}

void EffectModule::ProcessDirectPiece(double* buffer, int values, int frames) {
    // Room for twice the values: the call carries only a frame count, and plug-ins
    // that take the buffer as stereo touch two values a frame even for mono blocks.
    alignas(16) float floats[2 * kDirectValues];
    {
        conversion::ConversionMode mode;
        conversion::DownScale(buffer, floats, values);
    }
    // What such a plug-in reads beyond a mono block is silence, not an earlier block.
    if (values < 2 * frames) std::memset(floats + values, 0, (2 * frames - values) * sizeof(float));
    DirectProcessInterface* const direct = directProcess.Get();
    // A fault inside leaves the host's values as they came: they are only read before.
    if (!calls.Call("ProcessFloatBlock", [&] { direct->ProcessFloatBlock(0, 0, floats, frames); })) return;
    conversion::ConversionMode mode;
    conversion::UpScale(floats, buffer, values);
}

void EffectModule::ProcessGraphPiece(double* buffer, int channels, int frames) {
    alignas(16) double kept[2 * kGraphFrames];
    alignas(16) float in[2 * kGraphFrames];
    alignas(16) float out[2 * kGraphFrames];
    const int values = channels * frames;
    const bool stereoIn = graphHost->inputStereo;
    const bool stereoOut = graphHost->outputStereo;

    {
        conversion::ConversionMode mode;
        if (channels == 2 && !stereoIn)
            conversion::DownScaleKeepToMono(buffer, kept, in, frames);
        else if (channels == 1 && stereoIn)
            conversion::DownScaleKeepToStereo(buffer, kept, in, frames);
        else
            conversion::DownScaleKeep(buffer, kept, in, values);
    }

    if (!graphHost->ProcessBlock(in, out, frames)) {
        // Nothing came out of the graph: the block goes back as it came in.
        std::memcpy(buffer, kept, values * sizeof(double));
        return;
    }

    conversion::ConversionMode mode;
    if (channels == 2 && !stereoOut)
        conversion::UpScaleToStereo(out, buffer, frames);
    else if (channels == 1 && stereoOut)
        conversion::UpScaleLeft(out, buffer, frames);
    else
        conversion::UpScale(out, buffer, values);
}

void EffectModule::ProcessDmoPiece(double* buffer, int channels, int frames) {
    DmoRoad& road = *dmoRoad;
    void* const memory = road.InputMemory();
    if (!memory) return;  // unconnected, failed, or no buffer free: the block goes back as it came
    const bool stereoIn = road.inChannels == 2;
    const bool stereoOut = road.outChannels == 2;
    // The host's values are only read before and written after the DMO's call,
    // so a fault inside leaves them as they came.
    {
        conversion::ConversionMode mode;
        if (road.pcm16) {
            auto* pcm = static_cast<int16_t*>(memory);
            if (channels == 2 && !stereoIn)
                conversion::ToPcm16Mono(buffer, pcm, frames);
            else if (channels == 1 && stereoIn)
                conversion::ToPcm16Stereo(buffer, pcm, frames);
            else
                conversion::ToPcm16(buffer, pcm, channels * frames);
        } else {
            auto* floats = static_cast<float*>(memory);
            if (channels == 2 && !stereoIn)
                conversion::DownScaleToMono(buffer, floats, frames);
            else if (channels == 1 && stereoIn)
                conversion::DownScaleToStereo(buffer, floats, frames);
            else
                conversion::DownScale(buffer, floats, channels * frames);
        }
    }
    const void* const out = road.Process(frames);
    if (!out) return;
    conversion::ConversionMode mode;
    if (road.pcm16) {
        const auto* pcm = static_cast<const int16_t*>(out);
        if (channels == 2 && !stereoOut)
            conversion::FromPcm16ToStereo(pcm, buffer, frames);
        else if (channels == 1 && stereoOut)
            conversion::FromPcm16Left(pcm, buffer, frames);
        else
            conversion::FromPcm16(pcm, buffer, channels * frames);
    } else {
        const auto* floats = static_cast<const float*>(out);
        if (channels == 2 && !stereoOut)
            conversion::UpScaleToStereo(floats, buffer, frames);
        else if (channels == 1 && stereoOut)
            conversion::UpScaleLeft(floats, buffer, frames);
        else
            conversion::UpScale(floats, buffer, channels * frames);
    }
}
