// A capture sink that records its renders, refuses chosen in-band types and
// shows its end-of-stream timer, connected from a push source inside the
// platform's graph manager, which collects its events.
#pragma once

#include "graph/capture_sink_filter.h"
#include "graph/push_source_filter.h"
#include "tests/support/stream_support.h"

namespace streamtest {

class TestSink : public CaptureSinkFilter {
public:
    TestSink() : CaptureSinkFilter(nullptr) {}

    // Notes the moment and the sample's start before handing over to the real sink, so the numbers
    // describe the time of entry. With no clock set, renderedAt keeps its old value; with an
    // untimed sample, renderedStart does.
    HRESULT RenderSample(IMediaSample* sample) override {
        if (clock) clock->GetTime(&renderedAt);
        REFERENCE_TIME s = 0, e = 0;
        if (SUCCEEDED(sample->GetTime(&s, &e))) renderedStart = s;
        ++renders;
        return CaptureSinkFilter::RenderSample(sample);
    }
    // Refuses types whose subtype is the one set here.
    HRESULT AcceptInputType(const AM_MEDIA_TYPE* type) override {
        // A null type is let through, and so is a type with any other subtype; a test that needs a
        // refusal gives its type this subtype.
        if (type && IsEqualGUID(type->subtype, refusedSubtype)) return VFW_E_TYPE_NOT_ACCEPTED;
        return S_OK;
    }

    bool TimerPending() const { return endOfStreamTimer != 0; }
    bool EndOfStreamSeen() const { return endOfStream; }
    bool Streaming() const { return streaming; }
    bool Holding() { return HasHeldSample(); }
    bool PositionObjectExists() const { return positionObject != nullptr; }

    // Atomic because a test reads it while a Sender may be inside the receive path on another
    // thread.
    std::atomic<int> renders{0};
    REFERENCE_TIME renderedAt = -1;
    REFERENCE_TIME renderedStart = -1;
    GUID refusedSubtype = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
};

// The sink connected from a push source, both in the platform's graph.
class SinkInGraph : public testing::Test {
protected:
    void SetUp() override {
        // Taken before anything is created, so that TearDown can demand the same count once
        // everything is released.
        liveAtStart = liveObjects;
        graph.Create();
        HRESULT hr;
        source = CreatePushSourceFilter(nullptr, &hr);
        sink = new TestSink();
        // These references keep the raw source and sink pointers usable until TearDown, which
        // expects them to be the last ones.
        sourceRef = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        sinkRef = ComPtr<IBaseFilter>::Share(sink->BaseFilter());
        ASSERT_EQ(graph.builder->AddFilter(sink->BaseFilter(), L"renderer"), S_OK);
        ASSERT_EQ(graph.builder->AddFilter(source->BaseFilter(), L"source"), S_OK);
        out = FindPin(source->BaseFilter(), PINDIR_OUTPUT);
        in = FindPin(sink->BaseFilter(), PINDIR_INPUT);
        ASSERT_TRUE(out && in);
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        ASSERT_EQ(out->Connect(in.Get(), format.Type()), S_OK);
        input = in.As<IMemInputPin>(IID_IMemInputPin);
        ASSERT_TRUE(input);
        pool.Create(4, 4096);
        buffer.assign(1024, 0.0f);
        // 2 channels of 512 frames fill the 1024 floats exactly. The sink gets a raw pointer, so
        // resizing the vector afterwards could leave it dangling.
        sink->BindOutputBuffer(buffer.data(), 2, 512);
    }
    void TearDown() override {
        // Stopping comes first because a running sink refuses Disconnect with VFW_E_NOT_STOPPED.
        EXPECT_EQ(sink->Stop(), S_OK);
        sink->SetSyncSource(nullptr);
        clock.Reset();
        input.Reset();
        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
        out.Reset();
        in.Reset();
        EXPECT_EQ(graph.builder->RemoveFilter(sink->BaseFilter()), S_OK);
        EXPECT_EQ(graph.builder->RemoveFilter(source->BaseFilter()), S_OK);
        pool.allocator->Decommit();
        pool.allocator.Reset();
        // Detach gives up the pointer so that the count from Release can be read. Anything but 0
        // means that somebody still holds the filter, so every other reference has to be dropped
        // above.
        EXPECT_EQ(sourceRef.Detach()->Release(), 0u);
        EXPECT_EQ(sinkRef.Detach()->Release(), 0u);
        graph.events.Reset();
        EXPECT_EQ(graph.builder.Detach()->Release(), 0u);
        EXPECT_EQ(liveObjects, liveAtStart);
    }

    // The platform's system clock as the sink's reference clock.
    void UseSystemClock() {
        ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                   clock.OutVoid()),
                  S_OK);
        ASSERT_EQ(sink->SetSyncSource(clock.Get()), S_OK);
    }
    // Needs UseSystemClock first, since the clock pointer is empty until then.
    REFERENCE_TIME Now() {
        REFERENCE_TIME t = 0;
        EXPECT_TRUE(SUCCEEDED(clock->GetTime(&t)));
        return t;
    }

    ComPtr<IMediaSample> Sample(size_t floats = 8) { return pool.Take(Ramp(floats)); }
    // Times are relative to the start passed to Run, not absolute clock readings. If the pool
    // yields no sample, the empty pointer is returned as it is.
    ComPtr<IMediaSample> TimedSample(REFERENCE_TIME start, REFERENCE_TIME stop) {
        ComPtr<IMediaSample> sample = Sample();
        if (sample) sample->SetTime(&start, &stop);
        return sample;
    }

    LONG liveAtStart = 0;
    Graph graph;
    PushSourceFilter* source = nullptr;
    TestSink* sink = nullptr;
    ComPtr<IBaseFilter> sourceRef, sinkRef;
    ComPtr<IPin> out, in;
    ComPtr<IMemInputPin> input;
    ComPtr<IReferenceClock> clock;
    StreamFormat format;
    SamplePool pool;
    std::vector<float> buffer;
};

// One millisecond in the 100 ns units of REFERENCE_TIME: 10,000 x 100 ns = 1 ms.
constexpr REFERENCE_TIME kMs = 10000;

}  // namespace streamtest
