// A picture of what the plug-ins did to a file: the input's and the output's
// waveform envelopes per channel over time and, below them, the level
// spectrum of both, with labelled axes. Drawn into a bitmap with the
// platform's graphics (text, lines) and our own spans (the envelopes).
#pragma once

#include "tools/cli/wav_file.h"
#include "tools/host/png_writer.h"

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace plot {

// 0xRRGGBB.
constexpr uint32_t kBackground = 0xFFFFFF;
constexpr uint32_t kInputColour = 0x2F6DB5;   // blue
constexpr uint32_t kOutputColour = 0xE0701B;  // orange
// Envelopes are laid over what is beneath at this opacity (of 256).
constexpr int kEnvelopeAlpha = 150;

constexpr uint32_t Blend(uint32_t over, uint32_t under, int alpha) {
    auto mix = [](uint32_t o, uint32_t u, int a) { return (o * a + u * (256 - a) + 128) >> 8; };
    return (mix(over >> 16, under >> 16, alpha) << 16) | (mix((over >> 8) & 0xFF, (under >> 8) & 0xFF, alpha) << 8) |
           mix(over & 0xFF, under & 0xFF, alpha);
}
// The colours an envelope pixel has: the input alone, the output alone, both.
constexpr uint32_t kInputOnly = Blend(kInputColour, kBackground, kEnvelopeAlpha);
constexpr uint32_t kOutputOnly = Blend(kOutputColour, kBackground, kEnvelopeAlpha);
constexpr uint32_t kBoth = Blend(kOutputColour, kInputOnly, kEnvelopeAlpha);

// The lowest and highest value of one channel in each of `columns` equal
// stretches of [0, frames), in full-scale units (host value / 32767). A
// stretch past the end of the audio is empty (low > high).
struct Envelope {
    std::vector<double> low, high;
};
Envelope MakeEnvelope(const wav::Audio& audio, int channel, size_t frames, int columns);

// The same gathered value by value, in order, as the audio passes.
class EnvelopeBuilder {
public:
    EnvelopeBuilder(uint64_t frames, int columns);
    // The next frame's value, in full-scale units.
    void Add(double value);
    const Envelope& Result() const { return envelope; }

private:
    uint64_t Start(int column) const;
    uint64_t End(int column) const;

    uint64_t frames;
    int columns;
    Envelope envelope;
    uint64_t at = 0;         // frames added
    int first = 0;           // the first column whose stretch has not ended
    uint64_t firstEnd = 0;   // its end
    uint64_t nextStart = 0;  // the start of the column after it
};

// The mean level over the audio per frequency, in dB of full scale (a
// full-scale sine reads 0 dB at its frequency): Hann-windowed frames of
// fftSize (a power of two), half overlapping, power averaged over frames and
// channels. At most maxFrames frames, spread evenly, take part.
struct Spectrum {
    double binHz = 0;
    std::vector<double> db;  // bins 0 .. fftSize/2; -inf where silent
};
Spectrum LevelSpectrum(const wav::Audio& audio, int fftSize = 4096, int maxFrames = 2000);

// The same gathered block by block as the audio passes, `frames` frames in
// all: the last fftSize frames are kept, and each frame that takes part is
// measured when its end has passed.
class SpectrumBuilder {
public:
    SpectrumBuilder(uint32_t sampleRate, int channels, uint64_t frames, int fftSize = 4096, int maxFrames = 2000);
    // The next frames, interleaved host values.
    void Add(const double* samples, size_t count);
    // After all frames were added.
    Spectrum Finish();

private:
    int64_t FrameStart(uint64_t k) const;
    void Measure(int64_t start);

    int channels;
    uint64_t have;  // frames of the audio
    size_t n, hop;
    uint64_t frameCount = 0;  // frames of fftSize over the audio
    uint64_t used = 0;        // those that take part
    uint64_t next = 0;        // the next of them to measure
    int64_t nextEnd = 0;      // the audio frame it ends at
    uint64_t at = 0;          // audio frames added
    size_t slot = 0;          // where the next one is kept: at % n
    Spectrum spectrum;
    std::vector<double> window, power;
    std::vector<double> recent;  // the last n frames, interleaved, frame f at f % n
    std::vector<std::complex<double>> buffer;
};

// One side of a picture, the input or the output, gathered block by block:
// its envelopes over the time axis and its spectrum.
class Trace {
public:
    // span: the frames the time axis covers (the longer of input and output).
    Trace(int channels, uint32_t sampleRate, uint64_t frames, uint64_t span);
    // The next frames, interleaved host values.
    void Add(const double* samples, size_t count);
    void Finish();

    int Channels() const { return channels; }
    uint32_t SampleRate() const { return sampleRate; }
    uint64_t Span() const { return span; }
    double Peak() const { return peak; }  // full-scale units
    const Envelope& EnvelopeOf(int channel) const;
    const Spectrum& SpectrumOf() const { return spectrum; }

private:
    int channels;
    uint32_t sampleRate;
    uint64_t span;
    double peak = 0;
    std::vector<EnvelopeBuilder> envelopes;
    SpectrumBuilder spectra;
    Spectrum spectrum;
};

// The whole picture. title names what was run; in and out have the same
// channels and sample rate (out may be longer, by a tail).
vhost::Picture Draw(const wav::Audio& in, const wav::Audio& out, const std::string& title);
// The same from what was gathered; both traces span the same frames.
vhost::Picture Draw(const Trace& in, const Trace& out, const std::string& title);

// Where Draw puts things, so that tests can look at them.
struct Layout {
    int width = 0, height = 0;
    struct Box { int left, top, right, bottom; };
    std::vector<Box> waveforms;  // one per channel
    Box spectrum{};
};
Layout PlotLayout(int channels);

}  // namespace plot
