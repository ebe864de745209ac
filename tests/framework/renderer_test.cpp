// The renderer's state machine, receive path, end of stream and flushing,
// without a clock and with the platform's system clock.
#include "tests/framework/renderer_support.h"

using namespace streamtest;

namespace {

using Renderer = SinkInGraph;

TEST_F(Renderer, WithoutAClockEachSampleIsRenderedBeforeReceiveReturns) {
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    for (int i = 0; i < 3; ++i) {
        // The middle sample starts 500 ms into the stream, yet it must be rendered within Receive
        // like the untimed ones: without a clock there is nothing to wait for.
        ComPtr<IMediaSample> sample = i == 1 ? TimedSample(500 * kMs, 600 * kMs) : Sample();
        EXPECT_EQ(input->Receive(sample.Get()), S_OK);
        EXPECT_EQ(sink->renders, i + 1);
        EXPECT_FALSE(sink->Holding());
    }
    // A sample whose end precedes its start is dropped, and Receive succeeds.
    ComPtr<IMediaSample> backwards = TimedSample(20 * kMs, 10 * kMs);
    // The start is 20 ms and the end 10 ms. The render count stays at 3, and the sender sees S_OK,
    // so a bad time stamp does not break the stream.
    EXPECT_EQ(input->Receive(backwards.Get()), S_OK);
    EXPECT_EQ(sink->renders, 3);
    EXPECT_FALSE(sink->Holding());
}

TEST_F(Renderer, StateAnswersAndPins) {
    ComPtr<IMediaSample> sample = Sample();
    // Stopped: the gate refuses.
    EXPECT_EQ(input->Receive(sample.Get()), E_FAIL);
    EXPECT_EQ(in->EndOfStream(), VFW_E_WRONG_STATE);
    EXPECT_EQ(sink->renders, 0);

    // Run from stopped passes through a pause that waits for data.
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    FILTER_STATE state = State_Stopped;
    // The state is already reported as running while the return code says that the transition
    // still waits for data.
    EXPECT_EQ(sink->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(sink->GetState(0, nullptr), E_POINTER);
    // End of stream stands in for the awaited data: the next GetState answers S_OK although no
    // sample has arrived.
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_EQ(sink->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);

    EXPECT_EQ(sink->Stop(), S_OK);
    // Stopping a stopped sink is allowed and changes nothing.
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(sink->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);

    ComPtr<IPin> found;
    EXPECT_EQ(sink->FindPin(L"In", found.Out()), S_OK);
    EXPECT_EQ(found.Get(), in.Get());
    // Cleared so that the check after the failed lookup cannot pass or fail on the pin found
    // before.
    found.Reset();
    // The pin name is compared with case: "In" is found, "in" is not.
    EXPECT_EQ(sink->FindPin(L"in", found.Out()), VFW_E_NOT_FOUND);
    EXPECT_FALSE(found);
    EXPECT_EQ(sink->PinAt(1), nullptr);
    EXPECT_EQ(sink->PinAt(0), sink->PinAt(0));
    LPWSTR id = nullptr;
    ASSERT_EQ(in->QueryId(&id), S_OK);
    EXPECT_STREQ(id, L"In");
    // The id string belongs to the caller and comes from the COM task allocator, so it is freed
    // here.
    CoTaskMemFree(id);
    // S_OK means that Receive may block, which it does while the sink is paused.
    EXPECT_EQ(input->ReceiveCanBlock(), S_OK);
    // A connected pin cannot be broken while the sink runs.
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_NE(sink->InputPin()->Allocator(), nullptr);
}

TEST_F(Renderer, ASampleArrivingWhilePausedIsHeldUntilRun) {
    // S_FALSE says that the pause has begun but is not complete until data arrives.
    EXPECT_EQ(sink->Pause(), S_FALSE);
    FILTER_STATE state;
    EXPECT_EQ(sink->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, State_Paused);

    ComPtr<IMediaSample> sample = Sample();
    // Receive blocks while the sink is paused, so it is called through a Sender and the test stays
    // free to watch and to call Run.
    Sender sender(input.Get(), sample.Get());
    // The pause completes once a sample is held; the sender stays blocked.
    EXPECT_EQ(sink->GetState(10000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);
    EXPECT_TRUE(sink->Holding());
    EXPECT_FALSE(sender.Done());
    EXPECT_EQ(sink->renders, 0);

    // A second sample while one is held is refused.
    ComPtr<IMediaSample> second = Sample();
    // This call is made on the test's own thread: it has to be refused at once, because waiting
    // here would keep the test from ever reaching Run.
    EXPECT_EQ(input->Receive(second.Get()), E_UNEXPECTED);

    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    // Joined after Run, which is what lets the blocked Receive go on, render the held sample and
    // return.
    sender.Join();
    EXPECT_EQ(sender.Result(), S_OK);
    EXPECT_EQ(sink->renders, 1);
    EXPECT_FALSE(sink->Holding());
}

TEST_F(Renderer, StopReleasesASenderHeldWhilePausedWithoutRendering) {
    EXPECT_EQ(sink->Pause(), S_FALSE);
    ComPtr<IMediaSample> sample = Sample();
    Sender sender(input.Get(), sample.Get());
    FILTER_STATE state;
    ASSERT_EQ(sink->GetState(10000, &state), S_OK);
    // Must come before Join: the sender is released by this Stop. It gets S_OK although its sample
    // was discarded, so the result alone does not tell whether a sample was rendered.
    EXPECT_EQ(sink->Stop(), S_OK);
    sender.Join();
    EXPECT_EQ(sender.Result(), S_OK);
    EXPECT_EQ(sink->renders, 0);
    EXPECT_FALSE(sink->Holding());
}

TEST_F(Renderer, FlushingReleasesABlockedSenderAndEndFlushAcceptsAgain) {
    EXPECT_EQ(sink->Pause(), S_FALSE);
    ComPtr<IMediaSample> sample = Sample();
    Sender sender(input.Get(), sample.Get());
    FILTER_STATE state;
    ASSERT_EQ(sink->GetState(10000, &state), S_OK);
    ASSERT_FALSE(sender.Done());

    EXPECT_EQ(in->BeginFlush(), S_OK);
    // BeginFlush returns only when the sender has left the receive path.
    EXPECT_TRUE(sender.Done());
    sender.Join();
    EXPECT_EQ(sender.Result(), S_OK);
    EXPECT_FALSE(sink->Holding());
    EXPECT_EQ(sink->renders, 0);
    // While flushing, samples and end of stream are refused.
    ComPtr<IMediaSample> during = Sample();
    EXPECT_EQ(input->Receive(during.Get()), E_FAIL);
    // The refusal is S_FALSE here, the same code as for an accepted end of stream, so the flag is
    // checked as well to show that nothing was recorded.
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_FALSE(sink->EndOfStreamSeen());

    EXPECT_EQ(in->EndFlush(), S_OK);
    // The flush did not stop the sink; it goes from paused to running, and the next sample is
    // rendered without a new connection.
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    ComPtr<IMediaSample> after = Sample();
    EXPECT_EQ(input->Receive(after.Get()), S_OK);
    EXPECT_EQ(sink->renders, 1);
}

TEST_F(Renderer, ARefusedInBandTypeLeavesALastingRunTimeError) {
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    ComPtr<IMediaSample> good = Sample();
    EXPECT_EQ(input->Receive(good.Get()), S_OK);
    EXPECT_EQ(sink->renders, 1);

    // A new type the sink accepts is adopted as the connection type.
    StreamFormat mono;
    FillStreamFormat(&mono, SampleKind::Float32, 1, TRUE, FALSE);
    ComPtr<IMediaSample> changed = Sample();
    // The type travels on the sample itself, so the format changes in mid-stream without
    // reconnecting.
    ASSERT_EQ(changed->SetMediaType(mono.Type()), S_OK);
    EXPECT_EQ(input->Receive(changed.Get()), S_OK);
    EXPECT_EQ(sink->renders, 2);
    AM_MEDIA_TYPE now;
    ASSERT_EQ(in->ConnectionMediaType(&now), S_OK);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(now.pbFormat)->nChannels, 1);
    // ConnectionMediaType hands out a copy whose format block the caller has to free.
    FreeMediaTypeContents(&now);

    StreamFormat refused;
    FillStreamFormat(&refused, SampleKind::Float32, 2, TRUE, FALSE);
    refused.mediaType.subtype = sink->refusedSubtype;
    ComPtr<IMediaSample> bad = Sample();
    ASSERT_EQ(bad->SetMediaType(refused.Type()), S_OK);
    // Receive answers a plain E_FAIL; the actual reason reaches the application as the first
    // parameter of the EC_ERRORABORT event.
    EXPECT_EQ(input->Receive(bad.Get()), E_FAIL);
    EXPECT_EQ(sink->renders, 2);
    LONG_PTR p1 = 0, p2 = -1;
    ASSERT_TRUE(graph.WaitFor(EC_ERRORABORT, 10000, &p1, &p2));
    EXPECT_EQ(static_cast<HRESULT>(p1), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(p2, 0);
    // The very sample that was rendered first is now refused, which shows that the error is kept
    // by the pin and does not depend on the sample.
    EXPECT_EQ(sink->InputPin()->ValidateSample(good.Get()), VFW_E_RUNTIME_ERROR);

    // The error outlasts a stop and a new run.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ComPtr<IMediaSample> plain = Sample();
        EXPECT_EQ(input->Receive(plain.Get()), E_FAIL);
        EXPECT_EQ(in->EndOfStream(), VFW_E_RUNTIME_ERROR);
        EXPECT_EQ(sink->renders, 2);
        EXPECT_EQ(sink->Stop(), S_OK);
        ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    }
}

TEST_F(Renderer, EndOfStreamWithoutAClockCompletesOnce) {
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    LONG_PTR p1 = -1, p2 = -1;
    long code = 0;
    // A zero timeout is enough: with no clock the completion is sent before EndOfStream returns.
    ASSERT_TRUE(graph.NextEvent(0, &code, &p1, &p2));
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(p1, 0);
    EXPECT_EQ(p2, 0);
    // A repeated end of stream gets the same answer but must not send a second completion, hence
    // the idle check.
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_TRUE(graph.Idle());
    // A sample after the end of stream is refused.
    ComPtr<IMediaSample> late = Sample();
    EXPECT_EQ(input->Receive(late.Get()), E_UNEXPECTED);
}

TEST_F(Renderer, EndOfStreamWhilePausedCompletesWhenRunStarts) {
    EXPECT_EQ(sink->Pause(), S_FALSE);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    FILTER_STATE state;
    // The end of stream completes the pause without a sample, but the event is withheld until the
    // sink runs.
    EXPECT_EQ(sink->GetState(0, &state), S_OK);
    EXPECT_TRUE(graph.Idle());
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    long code = 0;
    ASSERT_TRUE(graph.NextEvent(0, &code));
    EXPECT_EQ(code, EC_COMPLETE);
}

TEST_F(Renderer, EndOfStreamWhileASampleIsHeldFollowsItsRendering) {
    EXPECT_EQ(sink->Pause(), S_FALSE);
    ComPtr<IMediaSample> sample = Sample();
    Sender sender(input.Get(), sample.Get());
    FILTER_STATE state;
    ASSERT_EQ(sink->GetState(10000, &state), S_OK);
    // Accepted while the other thread is still blocked with its sample. The event has to wait, or
    // the graph would hear of completion before the last sample was rendered.
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_TRUE(graph.Idle());
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    sender.Join();
    EXPECT_EQ(sink->renders, 1);
    long code = 0;
    ASSERT_TRUE(graph.WaitFor(EC_COMPLETE, 10000));
    // Idle after one EC_COMPLETE shows that it was not sent twice, once for the end of stream and
    // once for the run.
    EXPECT_TRUE(graph.Idle());
    (void)code;
}

// Without a connection no data can come, so Run answers S_OK with no intermediate state, and the
// sink reports completion itself; otherwise a graph waiting for all its renderers would never
// finish.
TEST(RendererUnconnected, RunSendsCompletionAtOnce) {
    const LONG liveAtStart = liveObjects;
    {
        // The inner block ends the graph's lifetime before the live objects are counted again.
        Graph graph;
        graph.Create();
        auto* sink = new TestSink();
        auto ref = ComPtr<IBaseFilter>::Share(sink->BaseFilter());
        ASSERT_EQ(graph.builder->AddFilter(sink->BaseFilter(), L"renderer"), S_OK);
        EXPECT_EQ(sink->Run(0), S_OK);
        FILTER_STATE state;
        EXPECT_EQ(sink->GetState(0, &state), S_OK);
        EXPECT_EQ(state, State_Running);
        long code = 0;
        ASSERT_TRUE(graph.NextEvent(0, &code));
        EXPECT_EQ(code, EC_COMPLETE);
        EXPECT_EQ(sink->Stop(), S_OK);
        EXPECT_EQ(graph.builder->RemoveFilter(sink->BaseFilter()), S_OK);
        EXPECT_EQ(ref.Detach()->Release(), 0u);
        graph.events.Reset();
        EXPECT_EQ(graph.builder.Detach()->Release(), 0u);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

// --- with the platform's system clock ---

TEST_F(Renderer, WithAClockASampleIsRenderedWhenItsStartIsDue) {
    UseSystemClock();
    const REFERENCE_TIME base = Now();
    // The clock time passed to Run is stream time 0, so a sample starting at 150 ms is due at base
    // + 1,500,000 units. Receive blocks until then, which is why the count can be checked right
    // after it.
    ASSERT_TRUE(SUCCEEDED(sink->Run(base)));
    ComPtr<IMediaSample> sample = TimedSample(150 * kMs, 160 * kMs);
    EXPECT_EQ(input->Receive(sample.Get()), S_OK);
    EXPECT_EQ(sink->renders, 1);
    EXPECT_GE(sink->renderedAt, base + 150 * kMs);

    // A sample already late is rendered at once.
    ComPtr<IMediaSample> late = TimedSample(0, 1 * kMs);
    EXPECT_EQ(input->Receive(late.Get()), S_OK);
    EXPECT_EQ(sink->renders, 2);
}

TEST_F(Renderer, WithAClockEndOfStreamBelowFiftyMillisecondsCompletesAtOnce) {
    UseSystemClock();
    const REFERENCE_TIME base = Now();
    ASSERT_TRUE(SUCCEEDED(sink->Run(base)));
    // Rendered at once, ending 45 ms after now: less is left when the end of stream comes.
    const REFERENCE_TIME now = Now() - base;
    // The start of 0 is already past, so Receive does not wait and its delay cannot use up the
    // remaining time. The end lies at most 45 ms ahead, under the limit of 50 ms, so no timer is
    // set.
    ComPtr<IMediaSample> sample = TimedSample(0, now + 45 * kMs);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_FALSE(sink->TimerPending());
    long code = 0;
    ASSERT_TRUE(graph.NextEvent(0, &code));
    EXPECT_EQ(code, EC_COMPLETE);
}

TEST_F(Renderer, WithAClockEndOfStreamFiftyMillisecondsAheadCompletesByTheTimer) {
    UseSystemClock();
    const REFERENCE_TIME base = Now();
    ASSERT_TRUE(SUCCEEDED(sink->Run(base)));
    const REFERENCE_TIME now = Now() - base;
    // About 1500 ms remain at the end of stream, far above the 50 ms limit even on a slow machine,
    // so the completion is left to a timer.
    ComPtr<IMediaSample> sample = TimedSample(0, now + 1500 * kMs);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    EXPECT_TRUE(sink->TimerPending());
    ASSERT_TRUE(graph.WaitFor(EC_COMPLETE, 20000));
    EXPECT_FALSE(sink->TimerPending());
    // Allows the timer to fire up to 10 ms early: the event may come from 1490 ms after the
    // reading of now.
    EXPECT_GE(Now(), base + now + 1500 * kMs - 10 * kMs);
    EXPECT_TRUE(graph.Idle());
}

TEST_F(Renderer, PauseCancelsThePendingTimerAndRunIssuesTheCompletionAgain) {
    UseSystemClock();
    const REFERENCE_TIME base = Now();
    ASSERT_TRUE(SUCCEEDED(sink->Run(base)));
    const REFERENCE_TIME now = Now() - base;
    // Five seconds leave ample time to pause before the timer can fire.
    ComPtr<IMediaSample> sample = TimedSample(0, now + 5000 * kMs);
    ASSERT_EQ(input->Receive(sample.Get()), S_OK);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    ASSERT_TRUE(sink->TimerPending());

    // S_OK rather than S_FALSE: after the end of stream there is no data left to wait for.
    EXPECT_EQ(sink->Pause(), S_OK);
    EXPECT_FALSE(sink->TimerPending());
    EXPECT_TRUE(graph.Idle());
    // Run again with a start time that makes the end long past.
    ASSERT_TRUE(SUCCEEDED(sink->Run(base - 60000 * kMs)));
    long code = 0;
    ASSERT_TRUE(graph.NextEvent(0, &code));
    EXPECT_EQ(code, EC_COMPLETE);
}

}  // namespace
