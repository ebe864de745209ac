// Quorvel Gain Pan: a level in decibels and a balance between the channels.
#include "plugins/kit/plugin_kit.h"

#include <cmath>

namespace {

// {D1C71828-4E21-4CFF-8ABF-0204F7A93399}
const CLSID CLSID_GainPan = {0xD1C71828, 0x4E21, 0x4CFF, {0x8A, 0xBF, 0x02, 0x04, 0xF7, 0xA9, 0x33, 0x99}};
// {79955B7A-14BE-4092-B7D4-95C17BF4981E}
const CLSID CLSID_GainPanPage = {0x79955B7A, 0x14BE, 0x4092, {0xB7, 0xD4, 0x95, 0xC1, 0x7B, 0xF4, 0x98, 0x1E}};

const wchar_t kName[] = L"Quorvel Gain Pan";

constexpr int kGain = 0, kPan = 1;

class GainPan final : public plugkit::AudioFilter {
public:
    GainPan() : AudioFilter(plugkit::Defaults(Setup())) {}

    static plugkit::FilterSetup Setup() {
        plugkit::FilterSetup s;
        s.clsid = CLSID_GainPan;
        s.name = kName;
        // Example settings that show at once: 6 dB down, leaning right.
        s.parameters = {{L"Gain (dB)", -60.0f, 12.0f, -6.0f}, {L"Pan", -1.0f, 1.0f, 0.5f}};
        s.pages = {CLSID_GainPanPage};
        return s;
    }

protected:
    // Balance: the centre leaves both channels at the gain; turning towards
    // one side lowers the other linearly, to silence at the end.
    void Process(float* data, LONG frames, int channels) override {
        const float gain = std::pow(10.0f, Param(kGain) / 20.0f);
        const float pan = Param(kPan);
        const float left = gain * std::fmin(1.0f, 1.0f - pan);
        const float right = gain * std::fmin(1.0f, 1.0f + pan);
        if (channels == 2) {
            for (LONG f = 0; f < frames; ++f) {
                data[2 * f] *= left;
                data[2 * f + 1] *= right;
            }
        } else {
            for (LONG i = 0; i < frames * channels; ++i) data[i] *= gain;
        }
    }
};

class GainPanPage final : public plugkit::ParameterPage {
public:
    GainPanPage() : ParameterPage(L"Gain Pan") {}
};

const plugkit::ClassEntry kClasses[] = {
    {&CLSID_GainPan, &plugkit::Create<GainPan>},
    {&CLSID_GainPanPage, &plugkit::Create<GainPanPage>},
};

const plugkit::ServerDescription kServer = {kClasses, sizeof kClasses / sizeof kClasses[0], &CLSID_GainPan, kName,
                                             &CLSID_GainPanPage, L"Quorvel Gain Pan page"};

}  // namespace

PLUGKIT_SERVER_EXPORTS(kServer)
