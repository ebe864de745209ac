/*
 * Turns blocks of host doubles into the floats or 16-bit integers of a plug-in link, and turns the
 * link's results back into doubles. The float forms scale down by kDownScale and up by kUpScale,
 * while the PCM forms keep the host's scale and pass through one rounding helper on the way out.
 * Some forms also join or duplicate interleaved channels, so their count is in frames and the
 * stereo side holds twice as many values as the mono side. Nothing is kept between calls, but
 * narrowing to float and rounding to integers follow the thread's SSE control word, which a
 * ConversionMode held by the caller fixes.
 */
#include "module/block_conversion.h"

#include <emmintrin.h>

// Four values (or frames) a step in SSE2 registers, the rest one at a time
// with the same operations; unaligned loads and stores throughout, since the
// host's buffer is aligned only to its doubles.
namespace conversion {

namespace {

// Keep is settled at compile time: with false, no store to host or kept is compiled at all, so
// kept may be null and host may be read-only memory.
template <bool Keep>
inline void DownPass(double* host, double* kept, float* floats, int values) {
    const __m128d k = _mm_set1_pd(kDownScale);
    int i = 0;
    // Runs only while four whole values remain: with 10 values it covers 0 to 7 in two steps and
    // leaves 8 and 9 to the loop below. A count of zero skips both loops.
    for (; i + 4 <= values; i += 4) {
        __m128d a = _mm_loadu_pd(host + i);
        __m128d b = _mm_loadu_pd(host + i + 2);
        // The originals must be saved before the scaled values go back to the same place in host.
        if constexpr (Keep) {
            _mm_storeu_pd(kept + i, a);
            _mm_storeu_pd(kept + i + 2, b);
        }
        a = _mm_mul_pd(a, k);
        b = _mm_mul_pd(b, k);
        if constexpr (Keep) {
            _mm_storeu_pd(host + i, a);
            _mm_storeu_pd(host + i + 2, b);
        }
        // Each narrowing leaves two floats in the low half of its register; joining the two low
        // halves gives the four in host order.
        _mm_storeu_ps(floats + i, _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)));
    }
    for (; i < values; ++i) {
        const double scaled = host[i] * kDownScale;
        if constexpr (Keep) {
            kept[i] = host[i];
            host[i] = scaled;
        }
        floats[i] = static_cast<float>(scaled);
    }
}

}  // namespace

void DownScale(const double* host, float* floats, int values) {
    // The cast only fits the shared signature, since the false form never writes through host.
    DownPass<false>(const_cast<double*>(host), nullptr, floats, values);
}

void DownScaleKeep(double* host, double* kept, float* floats, int values) {
    DownPass<true>(host, kept, floats, values);
}

// host and kept hold 2 * frames values and floats holds one per frame. A frame of 32767 and 0
// becomes about 1.0 and 0.0 in host, and 0.5 in floats.
void DownScaleKeepToMono(double* host, double* kept, float* floats, int frames) {
    const __m128d k = _mm_set1_pd(kDownScale);
    const __m128d half = _mm_set1_pd(0.5);
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        double* h = host + 2 * f;
        __m128d a = _mm_loadu_pd(h);  // L0 R0
        __m128d b = _mm_loadu_pd(h + 2);
        __m128d c = _mm_loadu_pd(h + 4);
        __m128d d = _mm_loadu_pd(h + 6);
        double* s = kept + 2 * f;
        _mm_storeu_pd(s, a);
        _mm_storeu_pd(s + 2, b);
        _mm_storeu_pd(s + 4, c);
        _mm_storeu_pd(s + 6, d);
        a = _mm_mul_pd(a, k);
        b = _mm_mul_pd(b, k);
        c = _mm_mul_pd(c, k);
        d = _mm_mul_pd(d, k);
        _mm_storeu_pd(h, a);
        _mm_storeu_pd(h + 2, b);
        _mm_storeu_pd(h + 4, c);
        _mm_storeu_pd(h + 6, d);
        // The unpacks regroup two frames into L0 L1 and R0 R1, so a single addition sums each
        // frame's own pair.
        const __m128d m01 = _mm_mul_pd(_mm_add_pd(_mm_unpacklo_pd(a, b), _mm_unpackhi_pd(a, b)), half);
        const __m128d m23 = _mm_mul_pd(_mm_add_pd(_mm_unpacklo_pd(c, d), _mm_unpackhi_pd(c, d)), half);
        _mm_storeu_ps(floats + f, _mm_movelh_ps(_mm_cvtpd_ps(m01), _mm_cvtpd_ps(m23)));
    }
    // Scales, adds and halves in the same order as the vector loop, so a frame's result does not
    // depend on which loop reaches it.
    for (; f < frames; ++f) {
        const double left = host[2 * f] * kDownScale;
        const double right = host[2 * f + 1] * kDownScale;
        kept[2 * f] = host[2 * f];
        kept[2 * f + 1] = host[2 * f + 1];
        host[2 * f] = left;
        host[2 * f + 1] = right;
        floats[f] = static_cast<float>((left + right) * 0.5);
    }
}

void DownScaleKeepToStereo(double* host, double* kept, float* floats, int frames) {
    const __m128d k = _mm_set1_pd(kDownScale);
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        __m128d a = _mm_loadu_pd(host + f);
        __m128d b = _mm_loadu_pd(host + f + 2);
        _mm_storeu_pd(kept + f, a);
        _mm_storeu_pd(kept + f + 2, b);
        a = _mm_mul_pd(a, k);
        b = _mm_mul_pd(b, k);
        _mm_storeu_pd(host + f, a);
        _mm_storeu_pd(host + f + 2, b);
        const __m128 v = _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b));  // x0 x1 x2 x3
        // Interleaving the register with itself doubles each value: x0 x0 x1 x1 here, x2 x2 x3 x3
        // in the next store.
        _mm_storeu_ps(floats + 2 * f, _mm_unpacklo_ps(v, v));
        _mm_storeu_ps(floats + 2 * f + 4, _mm_unpackhi_ps(v, v));
    }
    for (; f < frames; ++f) {
        const double scaled = host[f] * kDownScale;
        kept[f] = host[f];
        host[f] = scaled;
        floats[2 * f] = floats[2 * f + 1] = static_cast<float>(scaled);
    }
}

// Scales both channels before averaging, as DownScaleKeepToMono does, so that both give the same
// float for a frame.
void DownScaleToMono(const double* host, float* floats, int frames) {
    for (int f = 0; f < frames; ++f)
        floats[f] = static_cast<float>((host[2 * f] * kDownScale + host[2 * f + 1] * kDownScale) * 0.5);
}

void DownScaleToStereo(const double* host, float* floats, int frames) {
    for (int f = 0; f < frames; ++f) floats[2 * f] = floats[2 * f + 1] = static_cast<float>(host[f] * kDownScale);
}

namespace {

// Saturated first, so that the conversion never meets a value outside its
// range; a NaN comes out as -32768.
inline int16_t Pcm16(double value) {
    // The operand order matters: on a NaN the SSE maximum returns its second operand, here the
    // lower bound. 40000.0 comes out as 32767.
    const __m128d v = _mm_min_sd(_mm_max_sd(_mm_set_sd(value), _mm_set_sd(-32768.0)), _mm_set_sd(32767.0));
    // Ties go to the even integer under the conversion mode: 2.5 gives 2 and 3.5 gives 4. The
    // narrowing cast loses nothing, as the value is already within 16 bits.
    return static_cast<int16_t>(_mm_cvtsd_si32(v));  // rounds as the conversion mode says: to nearest
}

}  // namespace

void ToPcm16(const double* host, int16_t* pcm, int values) {
    for (int i = 0; i < values; ++i) pcm[i] = Pcm16(host[i]);
}

// Averages before saturating, so 40000 and 20000 give 30000 although the first alone would be cut
// to 32767.
void ToPcm16Mono(const double* host, int16_t* pcm, int frames) {
    for (int f = 0; f < frames; ++f) pcm[f] = Pcm16((host[2 * f] + host[2 * f + 1]) * 0.5);
}

void ToPcm16Stereo(const double* host, int16_t* pcm, int frames) {
    for (int f = 0; f < frames; ++f) pcm[2 * f] = pcm[2 * f + 1] = Pcm16(host[f]);
}

void FromPcm16(const int16_t* pcm, double* host, int values) {
    for (int i = 0; i < values; ++i) host[i] = pcm[i];
}

void FromPcm16ToStereo(const int16_t* pcm, double* host, int frames) {
    for (int f = 0; f < frames; ++f) host[2 * f] = host[2 * f + 1] = pcm[f];
}

void FromPcm16Left(const int16_t* pcm, double* host, int frames) {
    for (int f = 0; f < frames; ++f) host[f] = pcm[2 * f];
}

// Nothing is clamped: a float of 1.5 becomes 49150.5 in the host's buffer.
void UpScale(const float* floats, double* host, int values) {
    const __m128d k = _mm_set1_pd(kUpScale);
    int i = 0;
    for (; i + 4 <= values; i += 4) {
        const __m128 v = _mm_loadu_ps(floats + i);
        _mm_storeu_pd(host + i, _mm_mul_pd(_mm_cvtps_pd(v), k));
        // The widening reads only the low two floats, so the upper two are moved down first.
        _mm_storeu_pd(host + i + 2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), k));
    }
    for (; i < values; ++i) host[i] = static_cast<double>(floats[i]) * kUpScale;
}

void UpScaleToStereo(const float* floats, double* host, int frames) {
    const __m128d k = _mm_set1_pd(kUpScale);
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        const __m128 v = _mm_loadu_ps(floats + f);
        const __m128d a = _mm_mul_pd(_mm_cvtps_pd(v), k);
        const __m128d b = _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), k);
        double* h = host + 2 * f;
        // From a holding frames 0 and 1, the two unpacks write 0 0 and then 1 1, one value for
        // both channels of each frame.
        _mm_storeu_pd(h, _mm_unpacklo_pd(a, a));
        _mm_storeu_pd(h + 2, _mm_unpackhi_pd(a, a));
        _mm_storeu_pd(h + 4, _mm_unpacklo_pd(b, b));
        _mm_storeu_pd(h + 6, _mm_unpackhi_pd(b, b));
    }
    for (; f < frames; ++f) host[2 * f] = host[2 * f + 1] = static_cast<double>(floats[f]) * kUpScale;
}

void UpScaleLeft(const float* floats, double* host, int frames) {
    const __m128d k = _mm_set1_pd(kUpScale);
    int f = 0;
    for (; f + 4 <= frames; f += 4) {
        // Takes elements 0 and 2 of each loaded half, the left values of four frames; the right
        // values are read and dropped.
        const __m128 v = _mm_shuffle_ps(_mm_loadu_ps(floats + 2 * f), _mm_loadu_ps(floats + 2 * f + 4),
                                        _MM_SHUFFLE(2, 0, 2, 0));  // L0 L1 L2 L3
        _mm_storeu_pd(host + f, _mm_mul_pd(_mm_cvtps_pd(v), k));
        _mm_storeu_pd(host + f + 2, _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), k));
    }
    for (; f < frames; ++f) host[f] = static_cast<double>(floats[2 * f]) * kUpScale;
}

}  // namespace conversion
