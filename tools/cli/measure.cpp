// ostrane_measure: the demo's test signal and the measures of what each
// example plug-in did to it.
//   ostrane_measure signal OUT.wav
//   ostrane_measure gain|echo|tremolo|eq IN.wav OUT.wav
#include "tools/cli/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
// The signal: a 20 ms noise burst, silence for its echoes, a 440 Hz tone
// from 1 s to 3 s at -12 dBFS (cosine on the right), and silence to 4 s.
constexpr size_t kBurstStart = 0, kBurstFrames = kRate / 50;
constexpr size_t kToneStart = kRate, kToneEnd = 3 * kRate;
constexpr size_t kFrames = 4 * kRate;
constexpr double kPi = 3.141592653589793;

wav::Audio Signal() {
    wav::Audio a;
    a.channels = 2;
    a.sampleRate = kRate;
    a.format = wav::SampleFormat::Int24;
    a.samples.assign(kFrames * 2, 0.0);
    const double amplitude = wav::kFullScale * std::pow(10.0, -12.0 / 20);
    for (size_t f = kToneStart; f < kToneEnd; ++f) {
        a.samples[2 * f] = amplitude * std::sin(2 * kPi * 440.0 * f / kRate);
        a.samples[2 * f + 1] = amplitude * std::cos(2 * kPi * 440.0 * f / kRate);
    }
    uint32_t x = 2024;
    for (size_t f = kBurstStart; f < kBurstStart + kBurstFrames; ++f) {
        x = x * 1664525u + 1013904223u;
        a.samples[2 * f] = a.samples[2 * f + 1] = amplitude * ((x >> 8) / double(1 << 24) * 2 - 1);
    }
    return a;
}

std::vector<double> Channel(const wav::Audio& a, int c, size_t from, size_t to) {
    std::vector<double> v;
    to = std::min(to, a.Frames());
    for (size_t f = from; f < to; ++f) v.push_back(a.samples[f * a.channels + std::min(c, a.channels - 1)]);
    return v;
}

double Rms(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return v.empty() ? 0 : std::sqrt(s / v.size());
}

std::string Db(double ratio) {
    if (ratio <= 0) return "silent";
    char text[32];
    std::snprintf(text, sizeof text, "%+.1f dB", 20 * std::log10(ratio));
    return text;
}

int Gain(const wav::Audio& in, const wav::Audio& out) {
    const size_t from = kToneStart + kRate / 10, to = kToneEnd - kRate / 10;
    double left = Rms(Channel(out, 0, from, to)) / Rms(Channel(in, 0, from, to));
    double right = Rms(Channel(out, 1, from, to)) / Rms(Channel(in, 1, from, to));
    std::printf("left %s, right %s\n", Db(left).c_str(), Db(right).c_str());
    return std::fabs(left - 1) > 1e-3 || std::fabs(right - 1) > 1e-3 ? 0 : 3;
}

// Level of the burst found at a lag behind it, by least squares.
double LevelAt(const std::vector<double>& burst, const std::vector<double>& y, size_t lag) {
    double xy = 0, xx = 0;
    for (size_t i = 0; i < burst.size() && i + lag < y.size(); ++i) {
        xy += burst[i] * y[i + lag];
        xx += burst[i] * burst[i];
    }
    return xx > 0 ? xy / xx : 0;
}

int Echo(const wav::Audio& in, const wav::Audio& out) {
    const std::vector<double> burst = Channel(in, 0, kBurstStart, kBurstStart + kBurstFrames);
    const std::vector<double> y = Channel(out, 0, kBurstStart, out.Frames());
    // The delay is where the burst correlates best with what follows it.
    size_t best = 0;
    double bestScore = 0;
    // Past the dry burst and before the tone starts.
    for (size_t lag = kBurstFrames + 1; lag + kBurstFrames <= kToneStart - kBurstStart; ++lag) {
        double xy = 0, yy = 0, xx = 0;
        for (size_t i = 0; i < burst.size(); ++i) {
            xy += burst[i] * y[i + lag];
            yy += y[i + lag] * y[i + lag];
            xx += burst[i] * burst[i];
        }
        double score = yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    if (bestScore < 0.5) {
        std::printf("no echo found\n");
        return 3;
    }
    const double dry = LevelAt(burst, y, 0), first = LevelAt(burst, y, best), second = LevelAt(burst, y, 2 * best);
    std::printf("echo after %.1f ms (%u frames) at %.0f%%, next at %.0f%% (feedback %.2f), dry %.0f%%\n",
                best * 1000.0 / kRate, static_cast<unsigned>(best), first * 100, second * 100,
                first > 0 ? second / first : 0.0, dry * 100);
    return 0;
}

int Tremolo(const wav::Audio& in, const wav::Audio& out) {
    // The level in 5 ms windows of the tone, relative to the input.
    const size_t window = kRate / 200;
    std::vector<double> level;
    for (size_t f = kToneStart; f + window <= kToneEnd; f += window) {
        double i = Rms(Channel(in, 0, f, f + window)) + Rms(Channel(in, 1, f, f + window));
        double o = Rms(Channel(out, 0, f, f + window)) + Rms(Channel(out, 1, f, f + window));
        level.push_back(i > 0 ? o / i : 0);
    }
    const auto [lo, hi] = std::minmax_element(level.begin(), level.end());
    // The rate from the spacing of the dips below the middle of the swing.
    const double middle = (*lo + *hi) / 2;
    std::vector<size_t> dips;
    bool below = false;
    for (size_t i = 0; i < level.size(); ++i) {
        if (!below && level[i] < middle) dips.push_back(i);
        below = level[i] < middle;
    }
    if (*hi - *lo < 0.01 || dips.size() < 2) {
        std::printf("the level does not swing (between %.0f%% and %.0f%%)\n", *lo * 100, *hi * 100);
        return 3;
    }
    const double period = (dips.back() - dips.front()) * static_cast<double>(window) / (dips.size() - 1) / kRate;
    std::printf("level swings between %.0f%% and %.0f%% at %.2f Hz\n", *lo * 100, *hi * 100, 1 / period);
    return 0;
}

int Eq(const wav::Audio& in, const wav::Audio& out) {
    // The level of the tone and of the burst, out against in.
    auto ratio = [&](size_t from, size_t to) {
        const double i = Rms(Channel(in, 0, from, to)) + Rms(Channel(in, 1, from, to));
        const double o = Rms(Channel(out, 0, from, to)) + Rms(Channel(out, 1, from, to));
        return i > 0 ? o / i : 0.0;
    };
    // Half a second into the tone, past the filter's settling.
    const double tone = ratio(kToneStart + kRate / 2, kToneEnd);
    const double burst = ratio(kBurstStart, kBurstStart + kBurstFrames);
    std::printf("440 Hz tone %s, noise burst %s\n", Db(tone).c_str(), Db(burst).c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "signal" && argc == 3) {
        std::string error;
        if (!wav::WriteBytes(argv[2], wav::Encode(Signal()), error)) {
            std::fprintf(stderr, "ostrane_measure: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if ((command == "gain" || command == "echo" || command == "tremolo" || command == "eq") && argc == 4) {
        wav::Audio in, out;
        wav::ParseResult a = wav::ReadFile(argv[2], in), b = wav::ReadFile(argv[3], out);
        if (!a.ok || !b.ok) {
            std::fprintf(stderr, "ostrane_measure: %s\n", (!a.ok ? a.error : b.error).c_str());
            return 1;
        }
        if (in.samples == out.samples) {
            std::printf("the output is the input unchanged\n");
            return 3;
        }
        if (command == "gain") return Gain(in, out);
        if (command == "echo") return Echo(in, out);
        if (command == "eq") return Eq(in, out);
        return Tremolo(in, out);
    }
    std::fprintf(stderr, "usage: ostrane_measure signal OUT.wav | gain|echo|tremolo|eq IN.wav OUT.wav\n");
    return 2;
}
