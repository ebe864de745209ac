// Quorvel Echo: a feedback delay mixed with the dry signal, with a property
// page and saved settings.
#include "plugins/kit/plugin_kit.h"

#include <cmath>
#include <vector>

namespace {

// {E790A438-A46F-4F9E-8BF2-E8B9C9542230}
const CLSID CLSID_Echo = {0xE790A438, 0xA46F, 0x4F9E, {0x8B, 0xF2, 0xE8, 0xB9, 0xC9, 0x54, 0x22, 0x30}};
// {4BAD4764-66ED-4B84-912B-72949389A0E6}
const CLSID CLSID_EchoPage = {0x4BAD4764, 0x66ED, 0x4B84, {0x91, 0x2B, 0x72, 0x94, 0x93, 0x89, 0xA0, 0xE6}};

const wchar_t kName[] = L"Quorvel Echo";

constexpr int kDelay = 0, kFeedback = 1, kMix = 2;

constexpr int kRate = 44100;  // the rate the host's graph runs at
constexpr float kMaxDelayMs = 2000.0f;
constexpr int kLineFrames = static_cast<int>(kMaxDelayMs * kRate / 1000) + 1;

class Echo final : public plugkit::AudioFilter {
public:
    Echo() : AudioFilter(plugkit::Defaults(Setup())), line(2 * static_cast<size_t>(kLineFrames), 0.0f) {}

    static plugkit::FilterSetup Setup() {
        plugkit::FilterSetup s;
        s.clsid = CLSID_Echo;
        s.name = kName;
        s.parameters = {{L"Delay (ms)", 1.0f, kMaxDelayMs, 250.0f},
                        {L"Feedback", 0.0f, 0.95f, 0.4f},
                        {L"Mix", 0.0f, 1.0f, 0.4f}};
        s.pages = {CLSID_EchoPage};
        return s;
    }

protected:
    // The line holds dry + feedback * delayed; the output mixes the dry
    // signal with what the line held one delay ago. An impulse comes out as
    // 1 - mix at once, mix after one delay, mix * feedback after two, ...
    void Process(float* data, LONG frames, int channels) override {
        if (channels < 1 || channels > 2) return;
        int delay = static_cast<int>(std::lround(Param(kDelay) * kRate / 1000.0f));
        if (delay < 1) delay = 1;
        if (delay > kLineFrames - 1) delay = kLineFrames - 1;
        const float feedback = Param(kFeedback);
        const float mix = Param(kMix);
        for (LONG f = 0; f < frames; ++f) {
            int read = write - delay;
            if (read < 0) read += kLineFrames;
            for (int c = 0; c < channels; ++c) {
                float* channelLine = &line[static_cast<size_t>(c) * kLineFrames];
                const float dry = data[f * channels + c];
                const float delayed = channelLine[read];
                channelLine[write] = dry + feedback * delayed;
                data[f * channels + c] = (1.0f - mix) * dry + mix * delayed;
            }
            if (++write == kLineFrames) write = 0;
        }
    }

private:
    std::vector<float> line;  // one line per channel, frame by frame
    int write = 0;
};

class EchoPage final : public plugkit::ParameterPage {
public:
    EchoPage() : ParameterPage(L"Echo") {}
};

const plugkit::ClassEntry kClasses[] = {
    {&CLSID_Echo, &plugkit::Create<Echo>},
    {&CLSID_EchoPage, &plugkit::Create<EchoPage>},
};

const plugkit::ServerDescription kServer = {kClasses, sizeof kClasses / sizeof kClasses[0], &CLSID_Echo, kName,
                                             &CLSID_EchoPage, L"Quorvel Echo page"};

}  // namespace

PLUGKIT_SERVER_EXPORTS(kServer)
