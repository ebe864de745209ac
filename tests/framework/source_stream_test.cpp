// Output pins: allocator choice with the peer, delivery, and the source stream
// pin's worker thread run and stopped through its filter, with the platform's
// null renderer receiving.
#include "framework/output_pin.h"
#include "tests/support/stream_support.h"
#include "tests/framework/test_pins.h"

#include <new>

using namespace streamtest;

namespace {

// A stream pin whose fill writes a counter into each sample; after `limit`
// samples it answers `endAnswer` (S_FALSE ends the stream normally).
class CountingPin : public SourceStreamPin {
public:
    CountingPin(HRESULT* result, SourceFilterBase* owner) : SourceStreamPin(result, owner, L"Out") {}

    // The format object is local, so its type is copied into the caller's structure rather than
    // pointed to.
    HRESULT SingleMediaType(AM_MEDIA_TYPE* out) override {
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        CopyMediaTypeContents(out, format.Type());
        return S_OK;
    }
    // Overrides whatever the peer asked for with 2 buffers of 4096 bytes. The allocator may settle
    // on other values, so the size it really granted is checked before the connection is accepted.
    HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) override {
        requested->cBuffers = 2;
        requested->cbBuffer = 4096;
        ALLOCATOR_PROPERTIES actual;
        HRESULT hr = allocator->SetProperties(requested, &actual);
        if (FAILED(hr)) return hr;
        return actual.cbBuffer < 4096 ? E_FAIL : S_OK;
    }
    // The call that ends the stream is counted too: with a limit of 5, fills reaches 6 and five
    // samples go out. A negative limit streams until stopped.
    HRESULT FillSample(IMediaSample* sample) override {
        int n = ++fills;
        if (limit >= 0 && n > limit) return endAnswer;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        reinterpret_cast<float*>(data)[0] = static_cast<float>(n);
        // One float is 4 bytes; the rest of the buffer is not part of the sample.
        sample->SetActualDataLength(4);
        // Slows the endless stream down so that it does not take up a whole processor.
        if (limit < 0) Sleep(1);
        return S_OK;
    }
    // Counts after the base call and for S_OK alone, so delivered means accepted by the peer, and
    // it trails fills.
    HRESULT DeliverSample(IMediaSample* sample) override {
        HRESULT hr = SourceStreamPin::DeliverSample(sample);
        if (hr == S_OK) ++delivered;
        return hr;
    }
    // Gives the test a handle of its own, because the pin no longer has a thread after Stop. It
    // must be called while the thread exists, and the caller closes the handle.
    HANDLE DuplicateThread() {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), threadHandle.Get(), GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        return copy;
    }

    // Read on the worker thread without a lock, so limit and endAnswer are to be set before Run.
    int limit = 5;
    HRESULT endAnswer = S_FALSE;
    // The worker writes the two counters while the test reads them, hence atomics.
    std::atomic<int> fills{0};
    std::atomic<int> delivered{0};
};

class CountingSource : public SourceFilterBase {
public:
    CountingSource() : SourceFilterBase(nullptr, GUID_NULL) {
        // Done in the constructor body, when `constructed` already holds its E_FAIL default; the
        // result written by the pin is therefore not overwritten.
        pin = new CountingPin(&constructed, this);
    }
    CountingPin* pin;
    HRESULT constructed = E_FAIL;
};

// The counting source connected to the platform's null renderer in the
// platform's graph manager.
class Worker : public testing::Test {
protected:
    void SetUp() override {
        // Read before the graph and the filters exist, as the baseline for the last check in
        // TearDown.
        liveAtStart = liveObjects;
        graph.Create();
        source = new CountingSource();
        ASSERT_EQ(source->constructed, S_OK);
        sourceRef = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        ASSERT_EQ(CoCreateInstance(CLSID_NullRendererFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   renderer.OutVoid()),
                  S_OK);
        ASSERT_EQ(graph.builder->AddFilter(source->BaseFilter(), L"source"), S_OK);
        ASSERT_EQ(graph.builder->AddFilter(renderer.Get(), L"renderer"), S_OK);
        out = FindPin(source->BaseFilter(), PINDIR_OUTPUT);
        in = FindPin(renderer.Get(), PINDIR_INPUT);
        // No type given: the pin's own single type is used.
        ASSERT_EQ(out->Connect(in.Get(), nullptr), S_OK);
        // The renderer runs before any test starts the source, so the worker's first sample meets
        // a receiver that is ready and does not block in a paused one.
        ASSERT_EQ(renderer->Run(0), S_OK);
    }
    void TearDown() override {
        // The source stops first: its worker has ended when Stop returns, so nothing is being
        // delivered while the renderer stops and the pins are taken apart.
        EXPECT_EQ(source->Stop(), S_OK);
        EXPECT_EQ(renderer->Stop(), S_OK);
        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
        out.Reset();
        in.Reset();
        EXPECT_EQ(graph.builder->RemoveFilter(source->BaseFilter()), S_OK);
        EXPECT_EQ(graph.builder->RemoveFilter(renderer.Get()), S_OK);
        // The graph has let go of the filter by now, so this has to be the last reference; the
        // same holds for the source below.
        EXPECT_EQ(renderer.Detach()->Release(), 0u);
        EXPECT_EQ(sourceRef.Detach()->Release(), 0u);
        graph.events.Reset();
        EXPECT_EQ(graph.builder.Detach()->Release(), 0u);
        EXPECT_EQ(liveObjects, liveAtStart);
    }

    LONG liveAtStart = 0;
    Graph graph;
    CountingSource* source = nullptr;
    ComPtr<IBaseFilter> sourceRef, renderer;
    ComPtr<IPin> out, in;
};

TEST_F(Worker, StreamsUntilTheFillEndsThenStopsNormally) {
    ASSERT_EQ(source->Run(0), S_OK);
    ASSERT_TRUE(source->pin->HasThread());
    // The renderer reports the end of stream the worker sent after the last sample.
    ASSERT_TRUE(graph.WaitFor(EC_COMPLETE, 10000));
    // Five samples were accepted; the sixth fill answered S_FALSE and produced none.
    EXPECT_EQ(source->pin->delivered, 5);
    EXPECT_EQ(source->pin->fills, 6);

    // The thread outlives its stream and waits for commands, so it can still be duplicated here.
    // After Stop it would be too late.
    HANDLE thread = source->pin->DuplicateThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_FALSE(source->pin->HasThread());
    // A zero timeout proves that Stop itself waited for the thread to end and did not merely ask
    // it to.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    // 99 is a value the worker is not expected to return, so a call that wrote nothing would show
    // up.
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
    // Nothing is filled once stopped.
    EXPECT_EQ(source->pin->fills, 6);
}

TEST_F(Worker, AnExitCommandWhileStreamingIsRefusedAndStreamingGoesOn) {
    // No limit, so the worker is certain to be streaming when the command arrives.
    source->pin->limit = -1;
    ASSERT_EQ(source->Run(0), S_OK);
    EXPECT_EQ(source->pin->SendCommand(ExitCommand), static_cast<HRESULT>(E_UNEXPECTED));
    // Delivered cannot exceed fills, so passing this mark takes new fills: with 10 filled so far,
    // 13 deliveries need at least three made after the refusal. The loop gives up after 10000
    // waits instead of hanging.
    const int filled = source->pin->fills;
    for (int i = 0; i < 10000 && source->pin->delivered < filled + 3; ++i) Sleep(1);
    EXPECT_GE(source->pin->delivered, filled + 3);

    HANDLE thread = source->pin->DuplicateThread();
    EXPECT_EQ(source->Stop(), S_OK);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    // The refused command did no lasting harm: Stop still ends the thread in the normal way.
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
}

TEST_F(Worker, AFillErrorEndsTheStreamAndAbortsTheGraph) {
    // The third fill returns the error, so two samples are delivered and the event carries the
    // code of the fill unchanged.
    source->pin->limit = 2;
    source->pin->endAnswer = E_ACCESSDENIED;
    ASSERT_EQ(source->Run(0), S_OK);
    LONG_PTR p1 = 0;
    ASSERT_TRUE(graph.WaitFor(EC_ERRORABORT, 10000, &p1));
    EXPECT_EQ(static_cast<HRESULT>(p1), E_ACCESSDENIED);
    EXPECT_EQ(source->pin->delivered, 2);
    // The worker still answers: a later pause and stop end it.
    EXPECT_EQ(source->Pause(), S_OK);
    EXPECT_EQ(source->Stop(), S_OK);
    EXPECT_FALSE(source->pin->HasThread());
}

// An unconnected pin must not hinder the filter: Run, Stop and the direct calls to activate and
// deactivate the pin all succeed, with no thread started.
TEST(SourceStream, AnUnconnectedPinStartsNoThreadAndAnswersItsEdges) {
    const LONG liveAtStart = liveObjects;
    {
        auto* source = new CountingSource();
        auto ref = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        EXPECT_EQ(source->Run(0), S_OK);
        EXPECT_FALSE(source->pin->HasThread());
        EXPECT_EQ(source->Stop(), S_OK);
        EXPECT_EQ(source->pin->ActivatePin(), S_OK);
        EXPECT_EQ(source->pin->DeactivatePin(), S_OK);

        // The missing connection is answered before the null sample matters.
        EXPECT_EQ(source->pin->DeliverSample(nullptr), VFW_E_NOT_CONNECTED);
        IMediaSample* sample = nullptr;
        EXPECT_EQ(source->pin->AcquireBuffer(&sample, nullptr, nullptr, 0), E_NOINTERFACE);
        EXPECT_EQ(source->pin->SendEndOfStream(), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(source->pin->CommitAllocator(), VFW_E_NO_ALLOCATOR);
        MediaTypeValue type;
        // Index 0 is the pin's single type. Below it is an error, while past the end is a success
        // code, so a caller that enumerates types has to compare with S_OK and not use SUCCEEDED.
        EXPECT_EQ(source->pin->ProposeMediaType(-1, &type), E_INVALIDARG);
        EXPECT_EQ(source->pin->ProposeMediaType(1, &type), VFW_S_NO_MORE_ITEMS);
        EXPECT_EQ(source->pin->ProposeMediaType(0, &type), S_OK);
        EXPECT_EQ(source->pin->VerifyMediaType(&type), S_OK);
        StreamFormat mono;
        FillStreamFormat(&mono, SampleKind::Float32, 1, TRUE, FALSE);
        // Only the channel count differs from the pin's own stereo type, and that is enough for a
        // refusal.
        EXPECT_EQ(source->pin->VerifyMediaType(mono.Type()), E_FAIL);
        LPWSTR id = nullptr;
        ASSERT_EQ(source->pin->QueryId(&id), S_OK);
        // The id is "1" and not the name "Out" given to the constructor, so the two must not be
        // mixed up when looking for the pin.
        EXPECT_STREQ(id, L"1");
        CoTaskMemFree(id);
        // End of stream flows downstream; an output pin is not meant to receive it.
        EXPECT_EQ(source->pin->EndOfStream(), E_UNEXPECTED);
        EXPECT_EQ(ref.Detach()->Release(), 0u);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

// --- allocator choice against an input pin whose answers a test can bend ---

TEST(OutputAllocator, ThePeersAllocatorFirstThenAnOwnOneAndRefusalsFailTheConnection) {
    const LONG liveAtStart = liveObjects;
    struct Case {
        const char* what;
        bool hide, failGet, refuse;
        HRESULT connect;
        // How often the peer is offered an allocator. A peer that refuses is asked twice, first
        // with its own allocator and then with one made by the output pin; a peer without
        // IMemInputPin cannot be asked at all.
        int notifies;
    } cases[] = {
        {"peer allocator", false, false, false, S_OK, 1},
        {"own allocator when the peer has none", false, true, false, S_OK, 1},
        {"refused notification", false, false, true, E_ACCESSDENIED, 2},
        {"no memory input", true, false, false, E_NOINTERFACE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* source = new CountingSource();
        auto sourceRef = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        auto* peer = new BendingFilter();
        auto peerRef = ComPtr<IBaseFilter>::Share(peer->BaseFilter());
        peer->pin->hideMemInput = c.hide;
        peer->pin->failGetAllocator = c.failGet;
        peer->pin->refuseNotify = c.refuse;

        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        EXPECT_EQ(source->pin->Connect(peer->pin->Pin(), format.Type()), c.connect);
        EXPECT_EQ(peer->pin->notifyCalls, c.notifies);
        if (c.connect == S_OK) {
            EXPECT_TRUE(source->pin->IsConnected());
            ASSERT_NE(source->pin->Allocator(), nullptr);
            // Both ends must hold the same object, whichever side it came from.
            EXPECT_EQ(source->pin->Allocator(), peer->pin->Allocator());
            ALLOCATOR_PROPERTIES props;
            ASSERT_EQ(source->pin->Allocator()->GetProperties(&props), S_OK);
            // The values set by SizeBuffers, which therefore applies to the peer's allocator as
            // well as to an own one.
            EXPECT_EQ(props.cBuffers, 2);
            EXPECT_EQ(props.cbBuffer, 4096);
            // Disconnect affects one end, so each pin is called separately.
            EXPECT_EQ(source->pin->Disconnect(), S_OK);
            EXPECT_EQ(peer->pin->Disconnect(), S_OK);
            EXPECT_EQ(peer->pin->Allocator(), nullptr);
        } else {
            // A failure in the allocator step undoes the connection on both pins, although the
            // types had already been agreed.
            EXPECT_FALSE(source->pin->IsConnected());
            EXPECT_FALSE(peer->pin->IsConnected());
            EXPECT_EQ(source->pin->Allocator(), nullptr);
        }
        // Holds for all cases: after a disconnect and after a failed connection no pointer to the
        // peer may remain, or its Release below would not reach 0.
        EXPECT_EQ(source->pin->PeerInput(), nullptr);
        EXPECT_EQ(peerRef.Detach()->Release(), 0u);
        EXPECT_EQ(sourceRef.Detach()->Release(), 0u);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

}  // namespace
