// The format-restricted test plug-ins on their own, between two test pins:
// which layouts and subtypes each one connects with, and what it delivers.
#include "tests/plugins/test_pins.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/find_pin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace testplugins;
using testsupport::FindPin;

namespace {

// Checks six plug-ins against a table of expected answers, in every mix of two subtypes and mono
// or stereo on either side, 48 in all. In and Out give a row's verdict for a pin, and Type builds
// the media type to offer. A new filter is linked input first, then output, and only when both
// links hold is it run and fed one block, whose result must equal the gain times the spread or
// averaged input. The probe, shared with the plug-ins, is reset for each mix and must show no live
// objects at the end.
struct Restricted {
    GUID clsid;
    const char* name;
    bool inMono, inStereo, outMono, outStereo, floatOnly;
    float gain;

    // A channel count other than 1 counts as stereo. For the row that takes mono float only, In(1,
    // true) is true, while In(1, false) fails on floatOnly and In(2, true) on inStereo.
    bool In(int channels, bool floatSubtype) const {
        return (channels == 1 ? inMono : inStereo) && (floatSubtype || !floatOnly);
    }
    bool Out(int channels, bool floatSubtype) const {
        return (channels == 1 ? outMono : outStereo) && (floatSubtype || !floatOnly);
    }
};

// The gains are distinct powers of two, so their float products with the test samples are exact
// and a mix-up of two rows shows in the output. The gain 8 is never compared, since that row
// connects nowhere.
const Restricted kRestricted[] = {
    {CLSID_FloatSubtypeOnly, "Test Float Subtype Only", true, true, true, true, true, 0.5f},
    {CLSID_MonoInOnly, "Test Mono In Only", true, false, true, true, false, 0.25f},
    {CLSID_MonoOutOnly, "Test Mono Out Only", true, true, true, false, false, 2.0f},
    {CLSID_MonoOnly, "Test Mono Only", true, false, true, false, false, 4.0f},
    {CLSID_RefuseAll, "Test Refuse All", false, false, false, false, false, 8.0f},
    {CLSID_FloatSubtypeMonoOnly, "Test Float Subtype Mono Only", true, false, true, false, true, 0.125f},
};

MediaTypeValue Type(int channels, bool floatSubtype) {
    MediaTypeValue t = testpins::AdapterType(channels);
    if (floatSubtype) t.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    return t;
}

class FormatRestricted : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Probe(), nullptr) << DllPath();
        for (const auto& r : kRestricted) Register(reg, r.clsid, r.name);
        ResetProbe();
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        EXPECT_EQ(Probe()->liveObjects, 0);
        EXPECT_EQ(Probe()->outstandingReferences, 0);
    }
    testreg::Registration reg;
};

TEST_F(FormatRestricted, EachConnectsExactlyItsLayoutsAndSubtypesAndAppliesItsGain) {
    for (const Restricted& r : kRestricted) {
        for (bool floatSubtype : {false, true}) {
            for (int in : {2, 1}) {
                for (int out : {2, 1}) {
                    SCOPED_TRACE(std::string(r.name) + " in " + std::to_string(in) + " out " + std::to_string(out) +
                                 (floatSubtype ? " float" : " null"));
                    ResetProbe();
                    ComPtr<IBaseFilter> filter;
                    ASSERT_EQ(CoCreateInstance(r.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                               filter.OutVoid()),
                              S_OK);
                    ComPtr<IPin> inPin = FindPin(filter.Get(), PINDIR_INPUT);
                    ComPtr<IPin> outPin = FindPin(filter.Get(), PINDIR_OUTPUT);
                    ASSERT_TRUE(inPin && outPin);
                    auto inType = Type(in, floatSubtype), outType = Type(out, floatSubtype);

                    // QueryAccept says what a connection would do, on both pins.
                    EXPECT_EQ(inPin->QueryAccept(&inType), r.In(in, floatSubtype) ? S_OK : S_FALSE);
                    EXPECT_EQ(outPin->QueryAccept(&outType), r.Out(out, floatSubtype) ? S_OK : S_FALSE);

                    testpins::SourcePin source;
                    testpins::SinkPin sink;
                    HRESULT inResult = source.Connect(inPin.Get(), &inType);
                    // QueryAccept answers a refusal with S_FALSE, which counts as success, while a
                    // refused connection gives a failure code; that is why SUCCEEDED can be used
                    // below.
                    EXPECT_EQ(inResult, r.In(in, floatSubtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
                    if (SUCCEEDED(inResult)) {
                        HRESULT outResult = outPin->Connect(&sink, &outType);
                        EXPECT_EQ(outResult, r.Out(out, floatSubtype) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
                        if (SUCCEEDED(outResult)) {
                            ASSERT_EQ(filter->Run(0), S_OK);
                            const int frames = 64;
                            std::vector<float> block(frames * in);
                            // Gives -1 to 1 in steps of 0.125. The cast to int comes before the
                            // subtraction because the unsigned remainder would wrap for values
                            // under 8.
                            for (size_t i = 0; i < block.size(); ++i)
                                block[i] = static_cast<float>(static_cast<int>(i % 17) - 8) / 8.0f;
                            EXPECT_EQ(source.Push(block.data(), frames, in, true), S_OK);
                            ASSERT_EQ(sink.samples.size(), 1u);
                            const std::vector<float>& got = sink.samples[0];
                            ASSERT_EQ(got.size(), static_cast<size_t>(frames * out));
                            for (int f = 0; f < frames; ++f) {
                                for (int c = 0; c < out; ++c) {
                                    // Mono to stereo: both channels; stereo to mono: the mean.
                                    float want = in == out ? block[f * in + c]
                                                 : in == 1 ? block[f]
                                                           : 0.5f * (block[2 * f] + block[2 * f + 1]);
                                    // Frame 0 of a stereo block holds -1 and -0.875, mean -0.9375;
                                    // at gain 2 the mono output must be exactly -1.875.
                                    ASSERT_EQ(got[f * out + c], r.gain * want) << "frame " << f << " channel " << c;
                                }
                            }
                            EXPECT_EQ(Probe()->lastSubtype, floatSubtype ? MEDIASUBTYPE_IEEE_FLOAT : GUID_NULL);
                            EXPECT_EQ(Probe()->lastChannels, in);
                            // Stopped before the pins part, since a DirectShow pin may refuse to
                            // disconnect while its filter runs.
                            filter->Stop();
                        } else {
                            ComPtr<IPin> peer;
                            EXPECT_EQ(outPin->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
                        }
                    }
                    // A DirectShow Disconnect ends only the pin it is called on, so both ends of
                    // both links are told, after a refused connection too.
                    source.Disconnect();
                    inPin->Disconnect();
                    outPin->Disconnect();
                    sink.Disconnect();
                }
            }
        }
    }
}

}  // namespace
