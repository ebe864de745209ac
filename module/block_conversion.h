// The conversions between the host's 64-bit values (full scale 32767) and
// the plug-in's 32-bit floats (full scale 1.0), each a single SSE2 pass.
#pragma once

#include <bit>
#include <cstdint>
#include <xmmintrin.h>

namespace conversion {

// The double nearest to 1/32767, by its bit pattern.
constexpr double kDownScale = std::bit_cast<double>(uint64_t{0x3F00002000400080});
constexpr double kUpScale = 32767.0;
static_assert(kDownScale > 3.0518509475997e-05 && kDownScale < 3.0518509475998e-05);

// Round to nearest, no flush to zero, no denormals as zero, every exception
// masked: the conversions give the same floats whatever the host thread set.
// The host's own word (flags included) is back when the object ends, so the
// plug-in, called between two of them, runs under the host's setting.
class ConversionMode {
public:
    static constexpr unsigned kWord = 0x1F80;
    ConversionMode() : saved(_mm_getcsr()) { _mm_setcsr(kWord); }
    ~ConversionMode() { _mm_setcsr(saved); }
    ConversionMode(const ConversionMode&) = delete;
    ConversionMode& operator=(const ConversionMode&) = delete;

private:
    unsigned saved;
};

// floats[i] = float(host[i] * kDownScale); the host values are only read.
void DownScale(const double* host, float* floats, int values);
// The same, and in the same pass host[i] becomes host[i] * kDownScale and
// kept[i] the value it held before.
void DownScaleKeep(double* host, double* kept, float* floats, int values);
// Stereo host frames to a mono link: floats[f] is the mean of the frame's two
// down-scaled values; host and kept as in DownScaleKeep.
void DownScaleKeepToMono(double* host, double* kept, float* floats, int frames);
// Mono host frames to a stereo link: each down-scaled value feeds both
// channels; host and kept as in DownScaleKeep.
void DownScaleKeepToStereo(double* host, double* kept, float* floats, int frames);

// The DMO road's forms, which leave the host values as they are.
// Stereo host frames to a mono link: the mean of the two down-scaled values.
void DownScaleToMono(const double* host, float* floats, int frames);
// Mono host frames to a stereo link: each down-scaled value to both channels.
void DownScaleToStereo(const double* host, float* floats, int frames);
// To 16-bit PCM: each host value rounded to the nearest integer (under the
// conversion mode) and saturated to -32768..32767; no scaling.
void ToPcm16(const double* host, int16_t* pcm, int values);
// Stereo host frames to a mono link: the mean of the two values, then as ToPcm16.
void ToPcm16Mono(const double* host, int16_t* pcm, int frames);
// Mono host frames to a stereo link: each value to both channels.
void ToPcm16Stereo(const double* host, int16_t* pcm, int frames);
// host[i] = pcm[i]; a mono link to stereo host frames; a stereo link's left
// channel to mono host frames.
void FromPcm16(const int16_t* pcm, double* host, int values);
void FromPcm16ToStereo(const int16_t* pcm, double* host, int frames);
void FromPcm16Left(const int16_t* pcm, double* host, int frames);

// host[i] = double(floats[i]) * kUpScale.
void UpScale(const float* floats, double* host, int values);
// A mono link to stereo host frames: each value to both channels.
void UpScaleToStereo(const float* floats, double* host, int frames);
// A stereo link to mono host frames: the left channel.
void UpScaleLeft(const float* floats, double* host, int frames);

}  // namespace conversion
