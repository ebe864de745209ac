// Quorvel Tremolo: a slow swell and dip of the level. Offers the direct float
// interface, so a host can call it on a buffer without a graph.
#include "plugins/kit/plugin_kit.h"

#include <cmath>

namespace {

// {F2B2CD8E-0435-426C-A23D-6866E69B5080}
const CLSID CLSID_Tremolo = {0xF2B2CD8E, 0x0435, 0x426C, {0xA2, 0x3D, 0x68, 0x66, 0xE6, 0x9B, 0x50, 0x80}};

const wchar_t kName[] = L"Quorvel Tremolo";

constexpr int kRateHz = 0, kDepth = 1;

constexpr double kRate = 44100.0;
constexpr double kTwoPi = 6.283185307179586;

class Tremolo final : public plugkit::AudioFilter {
public:
    Tremolo() : AudioFilter(plugkit::Defaults(Setup())) {}

    static plugkit::FilterSetup Setup() {
        plugkit::FilterSetup s;
        s.clsid = CLSID_Tremolo;
        s.name = kName;
        s.parameters = {{L"Rate (Hz)", 0.1f, 20.0f, 4.0f}, {L"Depth", 0.0f, 1.0f, 0.5f}};
        s.directProcess = true;
        return s;
    }

protected:
    // Level 1 - depth * (1 - cos(phase)) / 2: full at the start of each
    // cycle, 1 - depth half way through. The phase runs on across blocks.
    void Process(float* data, LONG frames, int channels) override {
        const double step = kTwoPi * Param(kRateHz) / kRate;
        const double depth = Param(kDepth);
        for (LONG f = 0; f < frames; ++f) {
            const float level = static_cast<float>(1.0 - depth * 0.5 * (1.0 - std::cos(phase)));
            for (int c = 0; c < channels; ++c) data[f * channels + c] *= level;
            phase += step;
            if (phase >= kTwoPi) phase -= kTwoPi;
        }
    }

private:
    double phase = 0.0;
};

const plugkit::ClassEntry kClasses[] = {
    {&CLSID_Tremolo, &plugkit::Create<Tremolo>},
};

const plugkit::ServerDescription kServer = {kClasses, sizeof kClasses / sizeof kClasses[0], &CLSID_Tremolo, kName,
                                             nullptr, nullptr};

}  // namespace

PLUGKIT_SERVER_EXPORTS(kServer)
