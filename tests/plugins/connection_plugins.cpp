// Test plug-ins that accept only some formats: one subtype, one channel count
// on a pin, or nothing at all. Each has its own gain.
#include "tests/plugins/test_filter.h"

#include <vector>

using namespace testplugins;

namespace {

// One row per plug-in: which channel counts each side accepts, whether the subtype must be plain
// float, and the gain its output shows.
struct Formats {
    const GUID* clsid;
    const wchar_t* name;
    bool inMono, inStereo;
    bool outMono, outStereo;
    bool floatSubtypeOnly;
    float gain;
};

class FormatRestricted final : public TestFilter {
public:
    explicit FormatRestricted(const Formats& given)
        : TestFilter(Named(*given.clsid, given.name)), formats(given) {}

protected:
    // The pin number is ignored, so every input pin gives the same answer.
    bool AcceptsInput(int, const AM_MEDIA_TYPE* type) override {
        return Allowed(type, formats.inMono, formats.inStereo);
    }
    bool AcceptsOutput(const AM_MEDIA_TYPE* type) override {
        return Allowed(type, formats.outMono, formats.outStereo);
    }
    void Transform(float* data, LONG frames, int channels) override {
        // The samples of the channels are interleaved, so one loop over frames times channels
        // reaches them all.
        for (LONG i = 0; i < frames * channels; ++i) data[i] *= formats.gain;
    }
    // Mono in, stereo out: the value on both channels; stereo in, mono out: the mean.
    HRESULT Send(IMediaSample* sample, float* data, LONG frames, int channels) override {
        int out = 0;
        // The mixing below runs only when the connected output is float audio with another channel
        // count. IsFloatAudio has to come before the comparison, because it fills in out.
        if (!Output() || !Output()->IsConnected() || !plugkit::IsFloatAudio(Output()->ConnectedType(), &out) ||
            out == channels)
            return TestFilter::Send(sample, data, frames, channels);
        mixed.resize(static_cast<size_t>(frames) * out);
        for (LONG f = 0; f < frames; ++f) {
            // Relies on counts of 1 and 2. Mono frame 3 goes to places 6 and 7; a stereo frame of
            // 0.2 and 0.6 becomes a single 0.4.
            if (channels == 1)
                mixed[2 * f] = mixed[2 * f + 1] = data[f];
            else
                mixed[f] = 0.5f * (data[2 * f] + data[2 * f + 1]);
        }
        return CountedCopy(mixed.data(), frames, out, sample);
    }

private:
    // A count other than 1 gets the stereo answer. Types that are not float audio are refused
    // first, before the subtype is looked at.
    bool Allowed(const AM_MEDIA_TYPE* type, bool mono, bool stereo) const {
        int channels = 0;
        if (!plugkit::IsFloatAudio(type, &channels)) return false;
        if (formats.floatSubtypeOnly && type->subtype != MEDIASUBTYPE_IEEE_FLOAT) return false;
        return channels == 1 ? mono : stereo;
    }

    Formats formats;
    // Kept between blocks so that its memory can be used again.
    std::vector<float> mixed;
};

// The class table holds plain functions without room for a row, so the row is a template argument.
// That requires rows with static storage, such as the constants below.
template <const Formats& F>
HRESULT CreateRestricted(REFIID iid, void** out) {
    return plugkit::CreateObject<FormatRestricted>(iid, out, F);
}

// identifier, name, input mono / stereo, output mono / stereo, float subtype only, gain
constexpr Formats kFloatSubtypeOnly = {&CLSID_FloatSubtypeOnly, L"Test Float Subtype Only", true, true, true, true, true, 0.5f};
// The gains in this table are different powers of two, so scaling is normally exact and the output
// level tells which plug-in has run.
constexpr Formats kMonoInOnly = {&CLSID_MonoInOnly, L"Test Mono In Only", true, false, true, true, false, 0.25f};
constexpr Formats kMonoOutOnly = {&CLSID_MonoOutOnly, L"Test Mono Out Only", true, true, true, false, false, 2.0f};
constexpr Formats kMonoOnly = {&CLSID_MonoOnly, L"Test Mono Only", true, false, true, false, false, 4.0f};
constexpr Formats kRefuseAll = {&CLSID_RefuseAll, L"Test Refuse All", false, false, false, false, false, 8.0f};
constexpr Formats kFloatSubtypeMonoOnly = {&CLSID_FloatSubtypeMonoOnly, L"Test Float Subtype Mono Only",
                                           true, false, true, false, true, 0.125f};

const plugkit::ClassEntry kClasses[] = {
    {&CLSID_FloatSubtypeOnly, &CreateRestricted<kFloatSubtypeOnly>},
    {&CLSID_MonoInOnly, &CreateRestricted<kMonoInOnly>},
    {&CLSID_MonoOutOnly, &CreateRestricted<kMonoOutOnly>},
    {&CLSID_MonoOnly, &CreateRestricted<kMonoOnly>},
    {&CLSID_RefuseAll, &CreateRestricted<kRefuseAll>},
    {&CLSID_FloatSubtypeMonoOnly, &CreateRestricted<kFloatSubtypeMonoOnly>},
};

const ClassGroup kGroup(kClasses);

}  // namespace
