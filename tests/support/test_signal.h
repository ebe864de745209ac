// A stereo test signal at the host's scale and the float-precision check.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsignal {

// Interleaved stereo: a 440 Hz tone on the left, a 1250 Hz tone with a
// pseudo-random hiss on the right, near full scale, values beyond it too.
inline std::vector<double> Stereo(int frames, int rate = 44100) {
    std::vector<double> s(static_cast<size_t>(frames) * 2);
    uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 2000.0;
        s[2 * i] = 30000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * t);
        s[2 * i + 1] = 33000.0 * std::sin(2.0 * 3.14159265358979 * 1250.0 * t) + hiss;
    }
    return s;
}

// True when out is in at float precision: one rounding to a 24-bit mantissa.
inline bool WithinFloatPrecision(double in, double out) {
    return std::fabs(out - in) <= std::fabs(in) * 6.0e-8 + 1e-12;
}

// How many values of out are not their input at float precision.
inline size_t CountBeyondFloatPrecision(const std::vector<double>& in, const std::vector<double>& out) {
    size_t bad = 0;
    for (size_t i = 0; i < in.size(); ++i) bad += !WithinFloatPrecision(in[i], out[i]);
    return bad;
}

}  // namespace testsignal
