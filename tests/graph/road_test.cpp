// One block along the road the system drives: the push source, the
// platform's own in-place sample grabber and the capture sink, in the
// platform's filter graph manager, connected pin to pin.
#include "graph/capture_sink_filter.h"
#include "graph/push_source_filter.h"
#include "tests/support/stream_support.h"

using namespace streamtest;

namespace {

// Drives three filters by hand: a push enters the grabber's input, passes to the sink and lands in
// the bound output buffer, all within the PushBlock call. The checks can therefore follow without
// waiting.
TEST(Road, OneBlockComesBackWholeAndInOrderBeforeThePushReturns) {
    const LONG liveAtStart = liveObjects;
    {
        Graph graph;
        graph.Create();

        HRESULT hr = E_FAIL;
        PushSourceFilter* source = CreatePushSourceFilter(nullptr, &hr);
        ASSERT_NE(source, nullptr);
        ASSERT_EQ(hr, S_OK);
        hr = E_FAIL;
        CaptureSinkFilter* sink = CreateCaptureSinkFilter(nullptr, &hr);
        ASSERT_NE(sink, nullptr);

        ComPtr<IBaseFilter> grabber;
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   grabber.OutVoid()),
                  S_OK);

        ASSERT_EQ(graph.builder->AddFilter(grabber.Get(), L"filter"), S_OK);
        ASSERT_EQ(graph.builder->AddFilter(sink->BaseFilter(), L"renderer"), S_OK);
        ASSERT_EQ(graph.builder->AddFilter(source->BaseFilter(), L"source"), S_OK);

        ComPtr<IPin> sourceOut = FindPin(source->BaseFilter(), PINDIR_OUTPUT);
        ComPtr<IPin> grabberIn = FindPin(grabber.Get(), PINDIR_INPUT);
        ComPtr<IPin> grabberOut = FindPin(grabber.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> sinkIn = FindPin(sink->BaseFilter(), PINDIR_INPUT);
        ASSERT_TRUE(sourceOut && grabberIn && grabberOut && sinkIn);

        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        // The pins are joined directly with a given type, so the graph manager gets no chance to
        // insert a converter between them.
        ASSERT_EQ(sourceOut->Connect(grabberIn.Get(), format.Type()), S_OK);
        sink->SetOutputChannels(1);
        ASSERT_EQ(grabberOut->Connect(sinkIn.Get(), format.Type()), S_OK);

        // The graph manager is never run, so the sink has no clock.
        ComPtr<IReferenceClock> clock;
        ASSERT_EQ(sink->GetSyncSource(clock.Out()), S_OK);
        EXPECT_FALSE(clock);

        // A stopped filter does not pass samples on, so the grabber and the sink are started one
        // by one. The source is never started, and its push has to work all the same.
        ASSERT_EQ(grabber->Run(0), S_OK);
        ASSERT_TRUE(SUCCEEDED(sink->Run(0)));

        std::vector<float> in = Ramp(1024, -3.0f);
        std::vector<float> out(1024, 99.0f);
        for (int block = 0; block < 3; ++block) {
            // Shifts the whole block by 1 each round, so output left over from the round before
            // cannot equal the new input.
            for (float& v : in) v += 1.0f;
            // Puts 99 back everywhere, so a sample the sink fails to write shows up in the
            // comparison.
            std::fill(out.begin(), out.end(), 99.0f);
            // Must come before the push, because the sink writes into this buffer while PushBlock
            // is still running.
            sink->BindOutputBuffer(out.data(), 2, 512);
            ComPtr<IMemInputPin> input = grabberIn.As<IMemInputPin>(IID_IMemInputPin);
            ASSERT_TRUE(input);
            source->SetDownstreamInput(input.Get());
            EXPECT_EQ(source->PushBlock(in.data(), 512), S_OK);
            input.Reset();
            // Counted in single samples, not frames: 512 frames * 2 channels = 1024.
            EXPECT_EQ(sink->Filled(), 1024);
            EXPECT_EQ(out, in) << "block " << block;
        }
        // The sample is detached again after every push.
        BYTE* data = reinterpret_cast<BYTE*>(1);
        source->Sample()->GetPointer(&data);
        EXPECT_EQ(data, nullptr);

        // The order of the teardown matters: a running filter refuses to disconnect its pins, so
        // both are stopped first. Then all four pins are disconnected, as each call clears only
        // its own side, and only then do the filters leave the graph.
        EXPECT_EQ(grabber->Stop(), S_OK);
        EXPECT_EQ(sink->Stop(), S_OK);
        EXPECT_EQ(sourceOut->Disconnect(), S_OK);
        EXPECT_EQ(grabberIn->Disconnect(), S_OK);
        EXPECT_EQ(grabberOut->Disconnect(), S_OK);
        EXPECT_EQ(sinkIn->Disconnect(), S_OK);
        EXPECT_EQ(graph.builder->RemoveFilter(grabber.Get()), S_OK);
        EXPECT_EQ(graph.builder->RemoveFilter(sink->BaseFilter()), S_OK);
        EXPECT_EQ(graph.builder->RemoveFilter(source->BaseFilter()), S_OK);

        // The pins' references are the only ones left on the own filters.
        sourceOut.Reset();
        sinkIn.Reset();
        grabberIn.Reset();
        grabberOut.Reset();
        EXPECT_EQ(grabber.Detach()->Release(), 0u);
        // Released first, so that the builder holds the last reference when its Release is
        // expected to answer 0.
        graph.events.Reset();
        EXPECT_EQ(graph.builder.Detach()->Release(), 0u);
    }
    // Checked outside the scope, after the source and the sink have gone with their last pin
    // references.
    EXPECT_EQ(liveObjects, liveAtStart);
}

}  // namespace
