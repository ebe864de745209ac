// The capture sink's copy into the bound buffer, fed through its input pin
// while running without a clock, as the plug-in delivers.
#include "graph/capture_sink_filter.h"
#include "graph/external_buffer_sample.h"
#include "graph/push_source_filter.h"
#include "tests/support/stream_support.h"

using namespace streamtest;

namespace {

// A running sink whose input is connected to a push source.
class RunningSink : public testing::Test, protected ConnectedSource {
protected:
    // The live-object count is taken before anything is built, so the comparison in TearDown
    // covers the whole graph. A fatal assertion inside Connect leaves only Connect itself, and the
    // macro is what ends SetUp as well.
    void SetUp() override {
        liveAtStart = liveObjects;
        ASSERT_NO_FATAL_FAILURE(Connect(2));
        input = in.As<IMemInputPin>(IID_IMemInputPin);
        ASSERT_TRUE(input);
        ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
        pool.Create(2, 8192);
    }
    // Order matters here: DirectShow pins refuse to disconnect while their filter is active, and
    // Disconnect breaks one end at a time, so both pins are called. The input pointer, pool and
    // graph must be gone before the count is compared.
    void TearDown() override {
        EXPECT_EQ(sink->Stop(), S_OK);
        input.Reset();
        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
        pool.allocator->Decommit();
        pool.allocator.Reset();
        ConnectedSource::Release();
        EXPECT_EQ(liveObjects, liveAtStart);
    }

    // The local pointer gives up its reference on return, after Receive has finished with the
    // sample.
    HRESULT Deliver(const std::vector<float>& floats) {
        ComPtr<IMediaSample> sample = pool.Take(floats);
        return input->Receive(sample.Get());
    }

    LONG liveAtStart = 0;
    ComPtr<IMemInputPin> input;
    SamplePool pool;
};

TEST_F(RunningSink, AFullDeliveryFillsTheBufferAndALaterOneCopiesNothing) {
    std::vector<float> buffer(1024, -1.0f);
    // Two channels of 512 frames bind 1024 floats, exactly the length of the vector and of the
    // first delivery.
    sink->BindOutputBuffer(buffer.data(), 2, 512);
    std::vector<float> first = Ramp(1024);
    EXPECT_EQ(Deliver(first), S_OK);
    EXPECT_EQ(sink->Filled(), 1024);
    EXPECT_EQ(buffer, first);
    // The second ramp starts at 500, so an overwrite from the start would show. A full buffer is
    // no error to the deliverer: Receive still returns S_OK.
    EXPECT_EQ(Deliver(Ramp(1024, 500.0f)), S_OK);
    EXPECT_EQ(sink->Filled(), 1024);
    EXPECT_EQ(buffer, first);
}

TEST_F(RunningSink, DeliveriesAppendUntilTheBoundRoomIsUsed) {
    // The bind below covers 2 * 512 = 1024 floats, which leaves 76 at the end as guards holding
    // -1.
    std::vector<float> buffer(1100, -1.0f);
    sink->BindOutputBuffer(buffer.data(), 2, 512);
    std::vector<float> a = Ramp(600, 1.0f), b = Ramp(600, 1000.0f);
    EXPECT_EQ(Deliver(a), S_OK);
    EXPECT_EQ(sink->Filled(), 600);
    // 600 floats are already in, so 1024 - 600 = 424 of these fit and the other 176 are dropped.
    EXPECT_EQ(Deliver(b), S_OK);
    EXPECT_EQ(sink->Filled(), 1024);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(buffer[i], a[i]) << i;
    for (int i = 0; i < 424; ++i) ASSERT_EQ(buffer[600 + i], b[i]) << i;
    // Nothing beyond the bound room is touched.
    for (size_t i = 1024; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], -1.0f) << i;

    // A new bind starts over at the first float.
    sink->BindOutputBuffer(buffer.data(), 1, 8);
    // The count drops to zero at the bind itself, before anything is delivered.
    EXPECT_EQ(sink->Filled(), 0);
    EXPECT_EQ(Deliver(Ramp(3, 7.0f)), S_OK);
    EXPECT_EQ(sink->Filled(), 3);
    EXPECT_EQ(buffer[0], 7.0f);
    // Three floats were written, so index 3 keeps its value from the first delivery: binding does
    // not clear the memory.
    EXPECT_EQ(buffer[3], a[3]);
}

TEST_F(RunningSink, OnlyWholeFloatsAreCopiedAndEmptySamplesCopyNothing) {
    std::vector<float> buffer(16, -1.0f);
    std::vector<float> data = Ramp(4, 10.0f);

    struct Case {
        const char* what;
        LONG size;
        LONG actual;
        int copied;
    } cases[] = {
        {"6 bytes", 16, 6, 1},
        {"3 bytes", 16, 3, 0},
        {"size 0", 0, 0, 0},
        {"valid length 0", 16, 0, 0},
    };
    // The number copied is the valid length divided by four, rounded down: 6 bytes give one float
    // and 3 bytes give none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(buffer.begin(), buffer.end(), -1.0f);
        sink->BindOutputBuffer(buffer.data(), 2, 8);
        // The sample starts with no references, so the AddRef makes the test its one holder and
        // the Release at the end of the loop destroys it.
        auto* sample = new ExternalBufferSample(nullptr, 0);
        sample->AddRef();
        sample->AttachBuffer(reinterpret_cast<BYTE*>(data.data()), c.size);
        ASSERT_EQ(sample->SetActualDataLength(c.actual), S_OK);
        EXPECT_EQ(input->Receive(sample), S_OK);
        EXPECT_EQ(sink->Filled(), c.copied);
        EXPECT_EQ(buffer[0], c.copied ? 10.0f : -1.0f);
        EXPECT_EQ(buffer[1], -1.0f);
        // The sink holds no reference once the sample is rendered.
        EXPECT_EQ(sample->Release(), 0u);
    }
}

TEST_F(RunningSink, NothingIsReadBeyondTheSamplesOwnArea) {
    // Eight floats, of which the sample's area covers the first four.
    std::vector<float> data = Ramp(8, 10.0f);
    std::vector<float> buffer(16, -1.0f);
    struct Case {
        const char* what;
        LONG actual;
        bool throughProperties;
    } cases[] = {
        {"a valid length twice the area", 32, true},
        {"a negative valid length", -4, false},
    };
    // Both cases expect the four floats of the 16-byte area. A claimed 32 bytes is capped at the
    // area, and a negative length counts as the whole area, not as nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::fill(buffer.begin(), buffer.end(), -1.0f);
        sink->BindOutputBuffer(buffer.data(), 2, 8);
        auto* sample = new ExternalBufferSample(nullptr, 0);
        sample->AddRef();
        sample->AttachBuffer(reinterpret_cast<BYTE*>(data.data()), 16);
        if (c.throughProperties) {
            // A record up to lActual sets the length without a buffer size to check it against.
            AM_SAMPLE2_PROPERTIES props = {};
            // Sixteen bytes cover the first four 32-bit fields, of which lActual is the last.
            props.cbData = 16;
            props.lActual = c.actual;
            ASSERT_EQ(sample->SetProperties(16, reinterpret_cast<const BYTE*>(&props)), S_OK);
        } else {
            // A negative length gets through because it does not exceed the buffer size.
            ASSERT_EQ(sample->SetActualDataLength(c.actual), S_OK);
        }
        ASSERT_EQ(sample->GetActualDataLength(), c.actual);
        EXPECT_EQ(input->Receive(sample), S_OK);
        EXPECT_EQ(sink->Filled(), 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], data[i]) << i;
        for (int i = 4; i < 16; ++i) EXPECT_EQ(buffer[i], -1.0f) << i;
        EXPECT_EQ(sample->Release(), 0u);
    }
}

TEST_F(RunningSink, NothingIsWrittenBeforeTheFirstBind) {
    // The sink has never been bound: a delivery must go nowhere.
    EXPECT_EQ(Deliver(Ramp(1024)), S_OK);
    EXPECT_EQ(sink->Filled(), 0);
}

TEST(CaptureSink, ChannelsAndAcceptance) {
    const LONG liveAtStart = liveObjects;
    {
        HRESULT hr = E_FAIL;
        CaptureSinkFilter* sink = CreateCaptureSinkFilter(nullptr, &hr);
        ASSERT_NE(sink, nullptr);
        auto ref = ComPtr<IBaseFilter>::Share(sink->BaseFilter());
        // The count depends on earlier calls too: it reads 1 after 0, 2 after 7, and stays 2 when
        // 1 is asked for afterwards.
        sink->SetOutputChannels(0);
        EXPECT_EQ(sink->Channels(), 1);
        sink->SetOutputChannels(7);
        EXPECT_EQ(sink->Channels(), 2);
        sink->SetOutputChannels(1);
        EXPECT_EQ(sink->Channels(), 2);

        CLSID id;
        ASSERT_EQ(ref->GetClassID(&id), S_OK);
        EXPECT_TRUE(IsEqualGUID(id, GUID_NULL));

        ComPtr<IPin> pin;
        ASSERT_EQ(ref->FindPin(L"In", pin.Out()), S_OK);
        // A video type without a format block is accepted as readily as 16-bit PCM, so acceptance
        // is not tied to audio.
        AM_MEDIA_TYPE odd = {};
        odd.majortype = MEDIATYPE_Video;
        EXPECT_EQ(pin->QueryAccept(&odd), S_OK);
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Pcm16, 1, TRUE, FALSE);
        EXPECT_EQ(pin->QueryAccept(format.Type()), S_OK);
        pin.Reset();
        // Detach hands over the reference without releasing it, so the explicit Release can report
        // the count. The pin is let go first, to leave this as the last reference.
        EXPECT_EQ(ref.Detach()->Release(), 0u);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

}  // namespace
