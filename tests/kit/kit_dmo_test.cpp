// The kit's DirectX Media Object, through its published interfaces: the types
// it takes, a block in place and through buffers, its parameters as
// IMediaParams (values and envelopes in reference time), its settings and
// pages, and the example equaliser registered by regsvr32-style registration.
#include "plugins/kit/dmo.h"
#include "platform/owned.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Drives an audio effect object through its COM interfaces and checks sample values, return codes
// and reference counts. A small gain effect multiplies interleaved float samples by its one
// parameter, so the expected outputs can be worked out by hand. The fixture holds the effect
// twice, as a counted interface for the published calls and as a plain pointer for the class's own
// methods. Processing needs a fixed order: input type, output type, streaming resources, then
// blocks. The type and buffer helpers live on the test's stack and stay owned by the test,
// whatever references the effect takes.
const CLSID kGainDmo = {0x7E5A11C0, 0x58D2, 0x4B1D, {0x9A, 0x6E, 0x5C, 0x3D, 0x2F, 0x1E, 0x0E, 0x01}};
const CLSID kGainPage = {0x7E5A11C0, 0x58D2, 0x4B1D, {0x9A, 0x6E, 0x5C, 0x3D, 0x2F, 0x1E, 0x0E, 0x02}};

// Scales every value by its "Gain" (0..4, 1).
class GainDmo final : public plugkit::AudioDmo {
public:
    GainDmo() : AudioDmo(Setup()) {}
    static plugkit::DmoSetup Setup() {
        plugkit::DmoSetup s;
        s.clsid = kGainDmo;
        s.name = L"Kit Gain DMO";
        // The position in this list is the index used by Value(0), SetValue(0, ...) and
        // GetParam(0, ...). With one entry, index 1 is already out of range.
        s.parameters = {{L"Gain", 0.0f, 4.0f, 1.0f}};
        s.pages = {kGainPage};
        return s;
    }

protected:
    void ProcessFloats(float* data, LONG frames, int channels) override {
        // Samples are interleaved, so a block holds frames * channels values: 2 stereo frames are
        // 4 floats, all scaled alike whatever their channel.
        for (LONG i = 0; i < frames * channels; ++i) data[i] *= Value(0);
    }
};

// A media type together with the wave format it points to. pbFormat holds the address of this
// object's own format member, so use the object in place and keep it alive during the call; a copy
// would still point into the original.
struct Type {
    WAVEFORMATEX format;
    DMO_MEDIA_TYPE type;
    explicit Type(int channels, WORD tag = WAVE_FORMAT_IEEE_FLOAT, WORD bits = 32) {
        std::memset(&format, 0, sizeof format);
        std::memset(&type, 0, sizeof type);
        format.wFormatTag = tag;
        format.nChannels = static_cast<WORD>(channels);
        format.nSamplesPerSec = 44100;
        format.wBitsPerSample = bits;
        // Bytes per frame over all channels: 2 channels of 32 bits give 8, and so 352800 bytes per
        // second at 44100 Hz. The 16-bit PCM stereo type gives 4.
        format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
        format.nAvgBytesPerSec = format.nBlockAlign * 44100;
        type.majortype = MEDIATYPE_Audio;
        type.subtype = tag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT;
        type.formattype = FORMAT_WaveFormatEx;
        type.cbFormat = sizeof format;
        type.pbFormat = reinterpret_cast<BYTE*>(&format);
    }
};

// A plain media buffer over a vector.
class Buffer final : public IMediaBuffer {
public:
    explicit Buffer(DWORD size) : bytes(size) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != IID_IMediaBuffer) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    // Only counts and never deletes, because the buffers are locals of the test. The count left
    // over shows whether the effect has let go of a buffer.
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    STDMETHODIMP SetLength(DWORD n) override {
        // The vector's size is the fixed capacity; a longer length is refused and the old one
        // stays.
        if (n > bytes.size()) return E_INVALIDARG;
        length = n;
        return S_OK;
    }
    STDMETHODIMP GetMaxLength(DWORD* n) override {
        *n = static_cast<DWORD>(bytes.size());
        return S_OK;
    }
    STDMETHODIMP GetBufferAndLength(BYTE** p, DWORD* n) override {
        // Either pointer may be null when the caller wants just the other value.
        if (p) *p = bytes.data();
        if (n) *n = length;
        return S_OK;
    }
    float* Floats() { return reinterpret_cast<float*>(bytes.data()); }
    std::vector<BYTE> bytes;
    // Bytes that hold valid data, as opposed to the capacity in bytes.size(). It starts at 0, so
    // an input buffer must have it set before it is passed on.
    DWORD length = 0;
    // Starts at one for the test itself, so a value of 1 means nobody else holds the buffer.
    LONG refs = 1;
};

class KitDmo : public testing::Test {
protected:
    void SetUp() override {
        // The new object comes with one reference and QueryInterface adds another. Releasing the
        // first leaves the ComPtr as sole owner, and dmo is a borrowed pointer that is valid while
        // object holds on.
        dmo = new GainDmo();
        dmo->QueryInterface(IID_IMediaObject, reinterpret_cast<void**>(object.Out()));
        dmo->Release();
    }
    // Brings the effect to the point where it can process, with the same float type on both sides.
    // The input type goes first because the output type is judged against it.
    void Connect(int channels = 2) {
        Type in(channels);
        ASSERT_EQ(object->SetInputType(0, &in.type, 0), S_OK);
        ASSERT_EQ(object->SetOutputType(0, &in.type, 0), S_OK);
        ASSERT_EQ(object->AllocateStreamingResources(), S_OK);
    }
    GainDmo* dmo = nullptr;
    ComPtr<IMediaObject> object;
};

TEST_F(KitDmo, TakesFloatAudioAndAnOutputLikeItsInputOnly) {
    Type pcm(2, WAVE_FORMAT_PCM, 16);
    EXPECT_EQ(object->SetInputType(0, &pcm.type, 0), DMO_E_TYPE_NOT_ACCEPTED);
    Type stereo(2), mono(1);
    EXPECT_EQ(object->SetOutputType(0, &stereo.type, 0), DMO_E_TYPE_NOT_SET) << "the input first";
    // The test-only flag asks whether the type would be taken without setting it, so the real call
    // follows.
    EXPECT_EQ(object->SetInputType(0, &stereo.type, DMO_SET_TYPEF_TEST_ONLY), S_OK);
    EXPECT_EQ(object->SetInputType(0, &stereo.type, 0), S_OK);
    // Mono is a type the effect could take as input, but here it differs from the stereo input
    // already set.
    EXPECT_EQ(object->SetOutputType(0, &mono.type, 0), DMO_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(object->SetOutputType(0, &stereo.type, 0), S_OK);
    EXPECT_EQ(dmo->Channels(), 2);
    EXPECT_EQ(dmo->Rate(), 44100u);
    EXPECT_EQ(object->SetInputType(1, &stereo.type, 0), DMO_E_INVALIDSTREAMINDEX);
}

TEST_F(KitDmo, ABlockRunsInPlaceAndThroughBuffersAlike) {
    Connect();
    dmo->SetValue(0, 2.0f);
    ComPtr<IMediaObjectInPlace> inPlace = object.As<IMediaObjectInPlace>(IID_IMediaObjectInPlace);
    ASSERT_TRUE(inPlace);
    std::vector<float> block = {1.0f, -0.5f, 0.25f, 0.125f};
    // 16 bytes are 4 floats, or two stereo frames, and the result overwrites the block.
    ASSERT_EQ(inPlace->Process(16, reinterpret_cast<BYTE*>(block.data()), 0, DMO_INPLACE_NORMAL), S_OK);
    EXPECT_EQ(block, (std::vector<float>{2.0f, -1.0f, 0.5f, 0.25f}));

    // The input holds two stereo frames of 8 bytes and the output just one, which forces the block
    // to be drawn out in two calls.
    Buffer in(16), out(8);
    std::memcpy(in.Floats(), std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}.data(), 16);
    in.length = 16;
    ASSERT_EQ(object->ProcessInput(0, &in, 0, 0, 0), S_OK);
    EXPECT_EQ(object->ProcessInput(0, &in, 0, 0, 0), DMO_E_NOTACCEPTING) << "it holds the first";
    DMO_OUTPUT_DATA_BUFFER data = {&out, 0, 0, 0};
    DWORD status = 0;
    ASSERT_EQ(object->ProcessOutput(0, 1, &data, &status), S_OK);
    EXPECT_TRUE(data.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE) << "one frame fits, one is pending";
    EXPECT_EQ(out.length, 8u);
    EXPECT_EQ(out.Floats()[0], 2.0f);
    EXPECT_EQ(out.Floats()[1], 4.0f);
    // Empties the output buffer for the second frame. The values 3 and 4 are still pending and
    // come out doubled as 6 and 8.
    out.length = 0;
    ASSERT_EQ(object->ProcessOutput(0, 1, &data, &status), S_OK);
    EXPECT_FALSE(data.dwStatus & DMO_OUTPUT_DATA_BUFFERF_INCOMPLETE);
    EXPECT_EQ(out.Floats()[0], 6.0f);
    EXPECT_EQ(out.Floats()[1], 8.0f);
    EXPECT_EQ(in.refs, 1) << "the input is given back once it is used up";
    // With no input pending there is nothing to produce, which is S_FALSE and not an error.
    EXPECT_EQ(object->ProcessOutput(0, 1, &data, &status), S_FALSE);
}

TEST_F(KitDmo, ParametersAreMediaParamsWithEnvelopesInReferenceTime) {
    Connect();
    ComPtr<IMediaParams> params = object.As<IMediaParams>(IID_IMediaParams);
    ASSERT_TRUE(params);
    EXPECT_EQ(params->SetTimeFormat(GUID_TIME_REFERENCE, 0), S_OK);
    EXPECT_EQ(params->SetTimeFormat(GUID_NULL, 0), E_INVALIDARG);
    MP_DATA value = 0;
    ASSERT_EQ(params->GetParam(0, &value), S_OK);
    EXPECT_EQ(value, 1.0f);
    // A value above the maximum of 4 is still a success; an unknown index, below, is an error.
    EXPECT_EQ(params->SetParam(0, 9.0f), S_OK);
    params->GetParam(0, &value);
    EXPECT_EQ(value, 4.0f) << "clamped to its range";
    EXPECT_EQ(params->SetParam(1, 1.0f), E_INVALIDARG);

    // From 1 s to 2 s the gain goes from 0 to 2 in a line, then stays.
    MP_ENVELOPE_SEGMENT ramp = {10000000, 20000000, 0.0f, 2.0f, MP_CURVE_LINEAR, 0};
    // Reference time counts units of 100 ns, so 10000000 is 1 s. At 1.5 s the line is halfway from
    // 0 to 2, giving a gain of 1.
    ASSERT_EQ(params->AddEnvelope(0, 1, &ramp), S_OK);
    ComPtr<IMediaObjectInPlace> inPlace = object.As<IMediaObjectInPlace>(IID_IMediaObjectInPlace);
    auto run = [&](REFERENCE_TIME time) {
        // One stereo frame of ones, 8 bytes, so the returned sample equals the gain in force at
        // that time.
        float frame[2] = {1.0f, 1.0f};
        inPlace->Process(8, reinterpret_cast<BYTE*>(frame), time, DMO_INPLACE_NORMAL);
        return frame[0];
    };
    EXPECT_EQ(run(0), 4.0f) << "before the envelope the value set holds";
    EXPECT_NEAR(run(15000000), 1.0f, 1e-6);
    EXPECT_EQ(run(30000000), 2.0f);
    // The flushed span of 0 to 4 s covers the whole ramp. Afterwards the plain value counts again,
    // even at 3 s where the ramp's end value had held.
    ASSERT_EQ(params->FlushEnvelope(0, 0, 40000000), S_OK);
    params->SetParam(0, 0.5f);
    EXPECT_EQ(run(30000000), 0.5f);
}

TEST_F(KitDmo, SettingsRoundTripAndThePageIsListed) {
    ComPtr<IPersistStream> persist = object.As<IPersistStream>(IID_IPersistStream);
    ASSERT_TRUE(persist);
    dmo->SetValue(0, 3.0f);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
    ULARGE_INTEGER max = {};
    persist->GetSizeMax(&max);
    EXPECT_EQ(max.QuadPart, 12u);
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
    // Moves the value away from the saved 3 so that Load has something visible to restore.
    dmo->SetValue(0, 1.0f);
    LARGE_INTEGER zero = {};
    // Save leaves the stream positioned after the data it wrote, so reading needs a return to the
    // start.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ASSERT_EQ(persist->Load(stream.Get()), S_OK);
    EXPECT_EQ(dmo->Value(0), 3.0f);

    ComPtr<ISpecifyPropertyPages> pages = object.As<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages);
    ASSERT_TRUE(pages);
    CAUUID list = {};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], kGainPage);
    // The page list is allocated for the caller, who has to free it.
    CoTaskMemFree(list.pElems);
}

}  // namespace
