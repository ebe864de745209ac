// The render wait: a sample due when its sender admits it passes without a
// kernel wait, and everything that needs the wait still has it: a sender
// waiting for its clock time or for Run is released by flush and by stop,
// the clock still schedules, end of stream still completes.
#include "platform/media_type.h"
#include "tests/framework/renderer_support.h"

#include <cstring>

using namespace streamtest;

namespace {

using RenderWait = SinkInGraph;

// Polls until the sink holds a sample, that is until the sender is in the render wait.
bool HoldsWithin(TestSink* sink, DWORD ms) {
    DWORD start = GetTickCount();
    while (!sink->Holding()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(1);
    }
    return true;
}

TEST_F(RenderWait, AfterSamplesDueAtOnceAPausedSampleStillWaitsForRun) {
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMediaSample> sample = Sample();
        EXPECT_EQ(input->Receive(sample.Get()), S_OK);
    }
    EXPECT_EQ(sink->renders, 3);

    ASSERT_TRUE(SUCCEEDED(sink->Pause()));
    ComPtr<IMediaSample> held = Sample();
    Sender sender(input.Get(), held.Get());
    FILTER_STATE state;
    ASSERT_EQ(sink->GetState(10000, &state), S_OK);
    Sleep(50);  // room for a stale signal to let the sender through
    EXPECT_TRUE(sink->Holding());
    EXPECT_FALSE(sender.Done());
    EXPECT_EQ(sink->renders, 3);

    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    sender.Join();
    EXPECT_EQ(sender.Result(), S_OK);
    EXPECT_EQ(sink->renders, 4);
    EXPECT_FALSE(sink->Holding());
}

TEST_F(RenderWait, ASenderWaitingForItsClockTimeIsReleasedByFlush) {
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    ComPtr<IMediaSample> first = Sample();
    EXPECT_EQ(input->Receive(first.Get()), S_OK);
    EXPECT_EQ(sink->Stop(), S_OK);
    UseSystemClock();
    ASSERT_TRUE(SUCCEEDED(sink->Run(Now())));

    ComPtr<IMediaSample> timed = TimedSample(600000 * kMs, 600001 * kMs);  // ten minutes ahead
    Sender sender(input.Get(), timed.Get());
    ASSERT_TRUE(HoldsWithin(sink, 10000));
    Sleep(50);
    EXPECT_FALSE(sender.Done());
    EXPECT_EQ(sink->renders, 1);

    EXPECT_EQ(in->BeginFlush(), S_OK);
    EXPECT_TRUE(sender.Done());  // BeginFlush returns once the sender has left
    sender.Join();
    EXPECT_EQ(sender.Result(), S_OK);
    EXPECT_EQ(sink->renders, 1);
    EXPECT_FALSE(sink->Holding());
    EXPECT_EQ(in->EndFlush(), S_OK);

    // A sample without times is due at once again, clock or not.
    ComPtr<IMediaSample> after = Sample();
    EXPECT_EQ(input->Receive(after.Get()), S_OK);
    EXPECT_EQ(sink->renders, 2);
}

TEST_F(RenderWait, ASenderWaitingForItsClockTimeIsReleasedByStop) {
    UseSystemClock();
    ASSERT_TRUE(SUCCEEDED(sink->Run(Now())));
    ComPtr<IMediaSample> untimed = Sample();
    EXPECT_EQ(input->Receive(untimed.Get()), S_OK);
    EXPECT_EQ(sink->renders, 1);

    ComPtr<IMediaSample> timed = TimedSample(600000 * kMs, 600001 * kMs);
    Sender sender(input.Get(), timed.Get());
    ASSERT_TRUE(HoldsWithin(sink, 10000));
    Sleep(50);
    EXPECT_FALSE(sender.Done());

    EXPECT_EQ(sink->Stop(), S_OK);
    sender.Join();
    EXPECT_EQ(sender.Result(), S_OK);
    EXPECT_EQ(sink->renders, 1);
    EXPECT_FALSE(sink->Holding());

    ASSERT_TRUE(SUCCEEDED(sink->Run(Now())));
    ComPtr<IMediaSample> again = Sample();
    EXPECT_EQ(input->Receive(again.Get()), S_OK);
    EXPECT_EQ(sink->renders, 2);
}

TEST_F(RenderWait, AfterSamplesDueAtOnceTheClockStillSchedules) {
    UseSystemClock();
    const REFERENCE_TIME base = Now();
    ASSERT_TRUE(SUCCEEDED(sink->Run(base)));
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMediaSample> untimed = Sample();
        EXPECT_EQ(input->Receive(untimed.Get()), S_OK);
    }
    EXPECT_EQ(sink->renders, 3);
    const REFERENCE_TIME due = Now() - base + 200 * kMs;
    ComPtr<IMediaSample> timed = TimedSample(due, due + 10 * kMs);
    EXPECT_EQ(input->Receive(timed.Get()), S_OK);
    EXPECT_EQ(sink->renders, 4);
    EXPECT_GE(sink->renderedAt, base + due);
}

TEST_F(RenderWait, AfterSamplesDueAtOnceEndOfStreamCompletes) {
    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    for (int i = 0; i < 3; ++i) {
        ComPtr<IMediaSample> sample = Sample();
        EXPECT_EQ(input->Receive(sample.Get()), S_OK);
    }
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    long code = 0;
    ASSERT_TRUE(graph.NextEvent(0, &code));
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_TRUE(graph.Idle());
}

// An object that counts its references, to check a media type's pUnk.
struct Counted final : IUnknown {
    LONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(AssignMediaType, ReusesAFormatBlockOfTheSameSizeAndReplacesOthers) {
    StreamFormat stereo, mono;
    FillStreamFormat(&stereo, SampleKind::Float32, 2, TRUE, FALSE);
    FillStreamFormat(&mono, SampleKind::Float32, 1, TRUE, FALSE);
    Counted first, second;
    stereo.mediaType.pUnk = &first;
    mono.mediaType.pUnk = &second;

    MediaTypeValue held;
    held = *stereo.Type();
    EXPECT_TRUE(MediaTypesEqual(&held, stereo.Type()));
    EXPECT_EQ(first.refs, 2);
    const BYTE* block = held.pbFormat;

    held = *mono.Type();  // same size of format block
    EXPECT_TRUE(MediaTypesEqual(&held, mono.Type()));
    EXPECT_EQ(held.pbFormat, block);
    EXPECT_NE(held.pbFormat, mono.mediaType.pbFormat);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(held.pbFormat)->nChannels, 1);
    EXPECT_EQ(first.refs, 1);
    EXPECT_EQ(second.refs, 2);

    // A larger format block is allocated anew.
    BYTE larger[40] = {};
    std::memcpy(larger, stereo.mediaType.pbFormat, sizeof(WAVEFORMATEX));
    AM_MEDIA_TYPE extended = *stereo.Type();
    extended.pUnk = nullptr;
    extended.cbFormat = sizeof larger;
    extended.pbFormat = larger;
    larger[39] = 0x5A;
    held = extended;
    EXPECT_TRUE(MediaTypesEqual(&held, &extended));
    EXPECT_NE(held.pbFormat, larger);
    EXPECT_EQ(second.refs, 1);

    // And an empty one frees the block.
    AM_MEDIA_TYPE bare = extended;
    bare.cbFormat = 0;
    bare.pbFormat = nullptr;
    held = bare;
    EXPECT_EQ(held.cbFormat, 0u);
    EXPECT_EQ(held.pbFormat, nullptr);
    stereo.mediaType.pUnk = nullptr;
    mono.mediaType.pUnk = nullptr;
}

}  // namespace
