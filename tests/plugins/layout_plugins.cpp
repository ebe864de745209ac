// test_plugins.dll: the plug-ins that connect in any channel layout.
#include "tests/plugins/test_filter.h"
#include "tests/plugins/layout_plugins.h"
#include "tests/support/float_unit.h"

#include <algorithm>

using namespace testplugins;

namespace {

// Registers two audio filters and exports the record that one of them keeps. AnyLayout notes each
// block and the float control words in Process, leaving the samples as they are; DeliverProcessed
// builds a copy in the output link's channel count. The record is one global without a lock,
// shared by AnyLayout's instances. Its deliverFrames starts at -1 because zero would hold back
// each non-empty block.
TestLayoutProbe layoutSeen = [] {
    TestLayoutProbe p{};
    p.deliverFrames = -1;
    return p;
}();

// Zero stands for a type that is not float audio: AcceptsOutput refuses it and DeliverProcessed
// sends nothing.
int ChannelsOf(const AM_MEDIA_TYPE* type) {
    int channels = 0;
    return plugkit::IsFloatAudio(type, &channels) ? channels : 0;
}

class AnyLayout final : public plugkit::AudioFilter {
public:
    AnyLayout() : AudioFilter(Named(CLSID_AnyLayout, L"Test Any Layout")) {}

protected:
    bool AcceptsOutput(const AM_MEDIA_TYPE* type) override { return ChannelsOf(type) != 0; }

    void Process(float* data, LONG frames, int channels) override {
        ++layoutSeen.receiveCalls;
        layoutSeen.lastMxcsr = floatunit::SseControl();
        layoutSeen.lastX87 = floatunit::X87Control();
        layoutSeen.lastFrames = frames;
        layoutSeen.lastInChannels = channels;
        // Keeps within lastSamples: 600 stereo frames are 1200 samples, of which 1024 are kept,
        // though lastFrames still says 600.
        const LONG n = std::min<LONG>(frames * channels, 1024);
        std::copy(data, data + n, layoutSeen.lastSamples);
        layoutSeen.lastSampleCount = n;
    }

    HRESULT DeliverProcessed(IMediaSample* sample, float* data, LONG frames, int channels) override {
        const int outChannels = Output() ? ChannelsOf(Output()->ConnectedType()) : 0;
        layoutSeen.lastOutChannels = outChannels;
        if (outChannels == 0) return S_OK;
        LONG deliver = frames;
        if (layoutSeen.deliverFrames >= 0) deliver = std::min<LONG>(deliver, layoutSeen.deliverFrames);
        deliver = std::min<LONG>(deliver, kMaxFrames);
        // A block cut to nothing is dropped with success; one that arrived empty still goes on to
        // DeliverCopy.
        if (deliver == 0 && frames > 0) return S_OK;
        // The modulo feeds mono to both sides: 0.8 goes out as 0.8 and 0.4. Stereo into mono keeps
        // the left channel only.
        for (LONG f = 0; f < deliver; ++f)
            for (int c = 0; c < outChannels; ++c)
                out[f * outChannels + c] = data[f * channels + c % channels] * (c == 1 ? 0.5f : 1.0f);
        return DeliverCopy(out, deliver, outChannels, sample);
    }

private:
    static constexpr LONG kMaxFrames = 2048;
    float out[2 * kMaxFrames];
};

// Passes every block through in place and records nothing: several of them on
// threads of their own share no memory.
class QuietPassThrough final : public plugkit::AudioFilter {
public:
    QuietPassThrough() : AudioFilter(Named(CLSID_QuietPassThrough, L"Test Quiet Pass-Through")) {}
};

const plugkit::ClassEntry kLayoutClasses[] = {
    {&CLSID_AnyLayout, &plugkit::Create<AnyLayout>},
    {&CLSID_QuietPassThrough, &plugkit::Create<QuietPassThrough>},
};

const ClassGroup kGroup(kLayoutClasses);

}  // namespace

extern "C" __declspec(dllexport) TestLayoutProbe* TestLayoutState(void) { return &layoutSeen; }
