// Quorvel Parametric EQ: one peaking band (centre, bandwidth, gain) as a
// DirectX Media Object, with a property page, saved settings and IMediaParams.
#include "plugins/kit/dmo.h"

#include <cmath>

namespace {

// {5C1E8A52-93D4-4F0B-A7E6-2B9D81C4F3A5}
const CLSID CLSID_ParamEq = {0x5C1E8A52, 0x93D4, 0x4F0B, {0xA7, 0xE6, 0x2B, 0x9D, 0x81, 0xC4, 0xF3, 0xA5}};
// {A3F7C1D9-6E24-4B58-9C0A-D4E52B7F8160}
const CLSID CLSID_ParamEqPage = {0xA3F7C1D9, 0x6E24, 0x4B58, {0x9C, 0x0A, 0xD4, 0xE5, 0x2B, 0x7F, 0x81, 0x60}};

const wchar_t kName[] = L"Quorvel Parametric EQ";

// Indexes into the parameter list in Setup, so the two orders must change together.
constexpr int kCenter = 0, kBandwidth = 1, kGain = 2;
constexpr double kPi = 3.14159265358979323846;

class ParamEq final : public plugkit::AudioDmo {
public:
    ParamEq() : AudioDmo(Setup()) {}

    // Static because the constructor calls it to build the base class's argument, before this
    // object's own members exist.
    static plugkit::DmoSetup Setup() {
        plugkit::DmoSetup s;
        s.clsid = CLSID_ParamEq;
        s.name = kName;
        s.parameters = {{L"Center (Hz)", 80.0f, 16000.0f, 1000.0f},
                        {L"Bandwidth (semitones)", 1.0f, 36.0f, 12.0f},
                        {L"Gain (dB)", -15.0f, 15.0f, 6.0f}};
        s.pages = {CLSID_ParamEqPage};
        return s;
    }

protected:
    // A peaking biquad (the audio EQ cookbook's), its coefficients made again
    // when a parameter or the rate changed; one state per channel.
    void ProcessFloats(float* data, LONG frames, int channels) override {
        // There are only two channel states, so any other count leaves the buffer untouched.
        if (channels < 1 || channels > 2) return;
        Design();
        // A band of 0 dB does nothing: the audio passes as it came.
        if (Value(kGain) == 0.0f) return;
        for (LONG f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                State& s = state[c];
                // Read before the output overwrites the same sample, as the filter works in place.
                const double x = data[f * channels + c];
                const double y = b0 * x + b1 * s.x1 + b2 * s.x2 - a1 * s.y1 - a2 * s.y2;
                // The older value moves first; the other order would lose it.
                s.x2 = s.x1;
                s.x1 = x;
                s.y2 = s.y1;
                s.y1 = y;
                data[f * channels + c] = static_cast<float>(y);
            }
        }
    }
    // Forgets the signal history but keeps the coefficients, which depend only on parameters and
    // rate.
    void ResetState() override {
        for (State& s : state) s = State();
    }

private:
    struct State {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };

    void Design() {
        const float center = Value(kCenter), bandwidth = Value(kBandwidth), gain = Value(kGain);
        const double rate = Rate() ? Rate() : 44100.0;
        // Exact comparison is enough here: it only detects a change, and sparing the trigonometry
        // on unchanged blocks is the point.
        if (center == designed[0] && bandwidth == designed[1] && gain == designed[2] && rate == designedRate) return;
        designed[0] = center;
        designed[1] = bandwidth;
        designed[2] = gain;
        designedRate = rate;
        // Half the gain in decibels, because the peak's height is a squared: 6 dB gives a of about
        // 1.413 and a peak of about 1.995.
        const double a = std::pow(10.0, gain / 40.0);
        // Capped at 0.45 of the rate, which keeps w0 below pi and sin(w0), a divisor below, above
        // zero. At 22050 Hz a centre of 16000 becomes 9922.5.
        const double w0 = 2.0 * kPi * std::min<double>(center, 0.45 * rate) / rate;
        // Twelve semitones make one octave.
        const double octaves = bandwidth / 12.0;
        const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * octaves * w0 / std::sin(w0));
        // Dividing by a0 here spares a division per sample. With 1000 Hz, 12 semitones and 6 dB at
        // 44100, alpha is about 0.0504, a0 about 1.036 and b0 about 1.034.
        const double a0 = 1.0 + alpha / a;
        b0 = (1.0 + alpha * a) / a0;
        b1 = -2.0 * std::cos(w0) / a0;
        b2 = (1.0 - alpha * a) / a0;
        a1 = b1;
        a2 = (1.0 - alpha / a) / a0;
    }

    State state[2];
    float designed[3] = {-1, -1, -1};
    // Zero never matches the rate Design compares, which falls back to 44100, so the first block
    // always computes coefficients.
    double designedRate = 0;
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

class ParamEqPage final : public plugkit::ParameterPage {
public:
    ParamEqPage() : ParameterPage(L"Parametric EQ") {}
};

const plugkit::ClassEntry kClasses[] = {
    {&CLSID_ParamEq, &plugkit::Create<ParamEq>},
    {&CLSID_ParamEqPage, &plugkit::Create<ParamEqPage>},
};

const plugkit::DmoServerDescription kServer = {kClasses, sizeof kClasses / sizeof kClasses[0], &CLSID_ParamEq, kName,
                                                &CLSID_ParamEqPage, L"Quorvel Parametric EQ page"};

}  // namespace

PLUGKIT_DMO_SERVER_EXPORTS(kServer)
