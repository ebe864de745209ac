// The pin connection protocol against Wine's own filters and against test pins.
#include "tests/support/framework_fixtures.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

// One test filter held by the test, with liveObjects checked at the end.
class PinTest : public testing::Test {
protected:
    // The live count is read before the filter exists. A new filter starts without references, so
    // the AddRef gives the test the one that TearDown releases.
    void SetUp() override {
        liveAtStart = liveObjects;
        filter = new TestFilter;
        filter->destroyedFlag = &destroyed;
        filter->BaseFilter()->AddRef();
    }
    // A connected peer holds a reference on the filter, so every pin is disconnected first.
    // Otherwise the last Release could not answer 0.
    void TearDown() override {
        if (filter) {
            for (TestPin* p : filter->pins) p->Disconnect();
            EXPECT_EQ(filter->BaseFilter()->Release(), 0u);
        }
        // The flag is set by the filter as it ends, which proves this filter went. The live count
        // catches any other object left behind.
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(liveObjects, liveAtStart);
    }
    // ASSERT macros cannot be used in a function that returns a value. A failed creation is
    // therefore recorded here and comes back as an empty pointer.
    ComPtr<IBaseFilter> Platform(const CLSID& clsid) {
        ComPtr<IBaseFilter> f;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.OutVoid()), S_OK);
        return f;
    }

    LONG liveAtStart = 0;
    TestFilter* filter = nullptr;
    // Lives in the fixture, not in the filter, so it can be read after the filter is gone.
    bool destroyed = false;
};

// Compares what a pin reports as its agreed type. The sample size gets its own comparison because
// MediaTypesEqual ignores it.
bool ConnectionTypeIs(IPin* pin, const AM_MEDIA_TYPE& expected) {
    MediaTypeValue actual;
    // The query fills the structure as an out parameter without regard for what is in it, so it
    // goes in empty.
    FreeMediaTypeContents(&actual);
    if (pin->ConnectionMediaType(&actual) != S_OK) return false;
    return MediaTypesEqual(&actual, &expected) && actual.lSampleSize == expected.lSampleSize;
}

TEST_F(PinTest, ConnectsToAndDisconnectsFromThePlatformNullRenderer) {
    TestPin* out = filter->AddPin(L"Out", PINDIR_OUTPUT);
    out->offered.push_back(AudioType(TestSubtype(1)));
    out->offered.push_back(AudioType(TestSubtype(2)));
    ComPtr<IBaseFilter> renderer = Platform(CLSID_NullRendererFilter);
    ASSERT_TRUE(renderer);
    ComPtr<IPin> in = FindPin(renderer.Get(), PINDIR_INPUT);
    ASSERT_TRUE(in);
    // Both counts are taken while the test's own pointers are held. Later checks compare against
    // these baselines, not against fixed numbers.
    const ULONG filterRefs = RefCountOf(filter->BaseFilter());
    const ULONG peerRefs = RefCountOf(in.Get());

    // No type: the renderer offers none, so the pin's own first type is agreed.
    ASSERT_EQ(out->Connect(in.Get(), nullptr), S_OK);
    EXPECT_TRUE(out->IsConnected());
    // The number in a log entry is the index given to TestSubtype. One verify and one finish mean
    // that the second offered type was not needed.
    EXPECT_EQ(out->log, (std::vector<std::string>{"verify:1", "finish"}));
    EXPECT_TRUE(ConnectionTypeIs(in.Get(), out->offered[0]));
    EXPECT_TRUE(ConnectionTypeIs(out->Pin(), out->offered[0]));
    ComPtr<IPin> peer;
    ASSERT_EQ(out->ConnectedTo(peer.Out()), S_OK);
    EXPECT_EQ(peer.Get(), in.Get());
    ASSERT_EQ(in->ConnectedTo(peer.Out()), S_OK);
    EXPECT_EQ(peer.Get(), out->Pin());
    // ConnectedTo hands out a counted pointer, which has to go before the references are compared.
    peer.Reset();
    // Each side holds one reference on the other; ours counts on our filter.
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs + 1);
    EXPECT_EQ(RefCountOf(in.Get()), peerRefs + 1);

    EXPECT_EQ(out->Connect(in.Get(), nullptr), VFW_E_ALREADY_CONNECTED);

    // Each end is disconnected by its own call. The pin drops its reference on the peer and runs
    // its undo step once.
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_FALSE(out->IsConnected());
    EXPECT_EQ(out->undos, 1);
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs);
    EXPECT_EQ(RefCountOf(in.Get()), peerRefs);
    EXPECT_EQ(out->ConnectedTo(peer.Out()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer.Get(), nullptr);
    // The agreed type stays after the disconnection; the query says not connected.
    EXPECT_TRUE(MediaTypesEqual(&out->ConnectionType(), &out->offered[0]));
    MediaTypeValue after;
    EXPECT_EQ(out->ConnectionMediaType(&after), VFW_E_NOT_CONNECTED);
    // The failed query still leaves the caller with an empty type, so freeing it afterwards does
    // no harm.
    EXPECT_TRUE(IsEqualGUID(after.majortype, GUID_NULL));
}

// Neither side offers subtype 7, yet the connection is made. A complete type goes straight to the
// peer and the offered lists are not walked, which the single verify entry confirms.
TEST_F(PinTest, ACompleteTypeIsTheOnlyOneTriedWithThePlatformRenderer) {
    TestPin* out = filter->AddPin(L"Out", PINDIR_OUTPUT);
    out->offered.push_back(AudioType(TestSubtype(1)));
    ComPtr<IBaseFilter> renderer = Platform(CLSID_NullRendererFilter);
    ComPtr<IPin> in = FindPin(renderer.Get(), PINDIR_INPUT);
    MediaTypeValue wanted = AudioType(TestSubtype(7), 1);
    ASSERT_EQ(out->Connect(in.Get(), &wanted), S_OK);
    EXPECT_EQ(out->log, (std::vector<std::string>{"verify:7", "finish"}));
    EXPECT_TRUE(ConnectionTypeIs(in.Get(), wanted));
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
}

TEST_F(PinTest, ConnectsThroughThePlatformGraphManager) {
    TestPin* out = filter->AddPin(L"Out", PINDIR_OUTPUT);
    out->offered.push_back(AudioType(TestSubtype(3)));
    const ULONG filterRefs = RefCountOf(filter->BaseFilter());
    {
        ComPtr<IGraphBuilder> graph;
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   graph.OutVoid()), S_OK);
        ComPtr<IBaseFilter> renderer = Platform(CLSID_NullRendererFilter);
        ASSERT_EQ(graph->AddFilter(filter->BaseFilter(), L"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.Get(), L"renderer"), S_OK);
        // Joining gave the filter its name, the graph and the graph's event sink.
        EXPECT_STREQ(filter->FilterName(), L"source");
        EXPECT_NE(filter->EventSink(), nullptr);
        FILTER_INFO info;
        // The query passes a counted graph pointer to the caller, hence the Release below.
        ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, L"source");
        ASSERT_NE(info.pGraph, nullptr);
        info.pGraph->Release();

        ComPtr<IPin> in = FindPin(renderer.Get(), PINDIR_INPUT);
        MediaTypeValue wanted = AudioType(TestSubtype(3));
        // The graph manager calls Connect on the output pin with the type given, so this runs the
        // same path as the tests above but with the filters joined to a graph.
        ASSERT_EQ(graph->ConnectDirect(out->Pin(), in.Get(), &wanted), S_OK);
        EXPECT_TRUE(out->IsConnected());
        EXPECT_TRUE(ConnectionTypeIs(in.Get(), wanted));
        // The graph manager's own event sink takes our events.
        EXPECT_EQ(filter->SendFilterEvent(EC_USER, 1, 2), S_OK);

        // The graph's Disconnect acts on the one pin it is given, so both ends are passed to it.
        EXPECT_EQ(graph->Disconnect(out->Pin()), S_OK);
        EXPECT_EQ(graph->Disconnect(in.Get()), S_OK);
        EXPECT_FALSE(out->IsConnected());
        // Removal tells the filter that it has left the graph. From then on it must not use the
        // graph or the event sink, so both read as null.
        EXPECT_EQ(graph->RemoveFilter(filter->BaseFilter()), S_OK);
        EXPECT_EQ(filter->Graph(), nullptr);
        EXPECT_EQ(filter->EventSink(), nullptr);
        EXPECT_EQ(graph->RemoveFilter(renderer.Get()), S_OK);
    }
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs);
}

TEST_F(PinTest, SampleGrabberAgreesOrRefusesByItsMajorType) {
    TestPin* out = filter->AddPin(L"Out", PINDIR_OUTPUT);
    out->offered.push_back(AudioType(TestSubtype(4)));
    ComPtr<IBaseFilter> grabber = Platform(CLSID_SampleGrabberFilter);
    ASSERT_TRUE(grabber);
    ComPtr<ISampleGrabber> control = grabber.As<ISampleGrabber>(IID_ISampleGrabber);
    ASSERT_TRUE(control);
    ComPtr<IPin> in = FindPin(grabber.Get(), PINDIR_INPUT);
    const ULONG filterRefs = RefCountOf(filter->BaseFilter());

    // The grabber accepts what fits the partial type set on it. An audio pin is refused under
    // video and agreed with under audio, without any change on our side.
    MediaTypeValue video = PartialType(MEDIATYPE_Video, GUID_NULL);
    ASSERT_EQ(control->SetMediaType(&video), S_OK);
    EXPECT_EQ(out->Connect(in.Get(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_FALSE(out->IsConnected());
    // At least one, not an exact number, because the count depends on how many types the
    // platform's pin offers before our own are tried.
    EXPECT_GE(out->undos, 1);
    EXPECT_EQ(out->finishes, 0);
    // A refused attempt must leave no reference behind, otherwise the filter would outlive its
    // last user.
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs);

    MediaTypeValue audio = PartialType(MEDIATYPE_Audio, GUID_NULL);
    ASSERT_EQ(control->SetMediaType(&audio), S_OK);
    ASSERT_EQ(out->Connect(in.Get(), nullptr), S_OK);
    MediaTypeValue agreed;
    FreeMediaTypeContents(&agreed);
    // Asks the grabber itself, so the agreed type is checked from the peer's side and not only
    // from ours.
    ASSERT_EQ(control->GetConnectedMediaType(&agreed), S_OK);
    EXPECT_TRUE(MediaTypesEqual(&agreed, &out->offered[0]));
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs);
}

}  // namespace

namespace {

// Two test filters: the fixture's (connecting side) and a peer filter.
class PinPairTest : public PinTest {
protected:
    // The base setup runs first so that its live count is taken before the peer filter is created.
    void SetUp() override {
        PinTest::SetUp();
        peerFilter = new TestFilter;
        peerFilter->destroyedFlag = &peerDestroyed;
        peerFilter->BaseFilter()->AddRef();
        out = filter->AddPin(L"Out", PINDIR_OUTPUT);
        in = peerFilter->AddPin(L"In", PINDIR_INPUT);
    }
    // Connected pins hold references on each other's filters, so both sides are disconnected
    // before either filter is released. The base teardown comes last, because its live count check
    // expects the peer to be gone. Its second Disconnect on our pins finds them unconnected and
    // does nothing.
    void TearDown() override {
        for (TestPin* p : peerFilter->pins) p->Disconnect();
        for (TestPin* p : filter->pins) p->Disconnect();
        EXPECT_EQ(peerFilter->BaseFilter()->Release(), 0u);
        EXPECT_TRUE(peerDestroyed);
        PinTest::TearDown();
    }
    // Only these subtypes are accepted by the peer; others get `refusal`.
    void PeerAccepts(std::vector<BYTE> subtypes, HRESULT refusal = VFW_E_TYPE_NOT_ACCEPTED) {
        // Captures by value, since the lambda outlives this call and its parameters.
        in->verify = [subtypes, refusal](const AM_MEDIA_TYPE* t) {
            for (BYTE s : subtypes)
                if (IsEqualGUID(t->subtype, TestSubtype(s))) return S_OK;
            return refusal;
        };
    }

    TestFilter* peerFilter = nullptr;
    bool peerDestroyed = false;
    TestPin* out = nullptr;
    TestPin* in = nullptr;
};

// Each candidate passes the connecting pin's own check first and the peer's after it. On a refusal
// both undo and the next type is tried. Here 1 and 2 come from the peer's list, 3 and 4 from our
// own, and 4 is the first one accepted, so both logs read the same.
TEST_F(PinPairTest, WithoutATypeThePeersTypesComeFirstThenTheOwn) {
    in->offered = {AudioType(TestSubtype(1)), AudioType(TestSubtype(2))};
    out->offered = {AudioType(TestSubtype(3)), AudioType(TestSubtype(4))};
    PeerAccepts({4});
    ASSERT_EQ(out->Connect(in->Pin(), nullptr), S_OK);
    EXPECT_EQ(out->log, (std::vector<std::string>{"verify:1", "undo", "verify:2", "undo", "verify:3", "undo",
                                                  "verify:4", "finish"}));
    EXPECT_EQ(in->log, (std::vector<std::string>{"verify:1", "undo", "verify:2", "undo", "verify:3", "undo",
                                                 "verify:4", "finish"}));
    EXPECT_TRUE(ConnectionTypeIs(out->Pin(), out->offered[1]));
    EXPECT_TRUE(ConnectionTypeIs(in->Pin(), out->offered[1]));
}

// With audio and subtype 2 wanted, the peer's list of 1 and 2 leaves 2, and our list of 2 and 3
// leaves 2. The peer therefore sees subtype 2 twice, once from each list. It refuses everything so
// that both walks run to their end.
TEST_F(PinPairTest, APartialTypeFiltersBothListsByMajorAndSubtype) {
    in->offered = {AudioType(TestSubtype(1)), AudioType(TestSubtype(2))};
    out->offered = {AudioType(TestSubtype(2), 1), AudioType(TestSubtype(3))};
    PeerAccepts({});
    MediaTypeValue partial = PartialType(MEDIATYPE_Audio, TestSubtype(2));
    EXPECT_EQ(out->Connect(in->Pin(), &partial), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_EQ(in->log, (std::vector<std::string>{"verify:2", "undo", "verify:2", "undo"}));
    EXPECT_FALSE(out->IsConnected());
    EXPECT_FALSE(in->IsConnected());

    // A major type alone keeps every audio candidate; a video one keeps none.
    in->log.clear();
    MediaTypeValue video = PartialType(MEDIATYPE_Video, GUID_NULL);
    // No candidate is tried at all, and the answer is the same as when all of them are refused.
    EXPECT_EQ(out->Connect(in->Pin(), &video), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_TRUE(in->log.empty());
}

TEST_F(PinPairTest, ACompleteTypeIsTriedAloneAndItsRefusalAnswered) {
    in->offered = {AudioType(TestSubtype(1))};
    out->offered = {AudioType(TestSubtype(2))};
    // The peer would take both offered types, so falling back on the lists would succeed. The
    // refusal shows that Connect does not do so.
    PeerAccepts({1, 2});
    MediaTypeValue only = AudioType(TestSubtype(5));
    // The peer's own answer comes through here, where a walk over the lists would turn it into
    // VFW_E_NO_ACCEPTABLE_TYPES.
    EXPECT_EQ(out->Connect(in->Pin(), &only), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_EQ(in->log, (std::vector<std::string>{"verify:5", "undo"}));
    // The connecting pin undoes twice, once more than a refused candidate costs in a walk. Its
    // undo step must therefore bear being called again with nothing left to undo.
    EXPECT_EQ(out->log, (std::vector<std::string>{"verify:5", "undo", "undo"}));
}

// Three answers count as a plain refusal of a type: VFW_E_TYPE_NOT_ACCEPTED, E_FAIL and success
// codes other than S_OK. They end in VFW_E_NO_ACCEPTABLE_TYPES. Other errors, such as
// E_OUTOFMEMORY or E_ACCESSDENIED, say something about the attempt itself and reach the caller as
// they are.
TEST_F(PinPairTest, RefusalsAndErrorsDecideTheResult) {
    struct Case {
        const char* what;
        HRESULT ownVerify;    // the connecting pin's answer to every type
        HRESULT peerRefusal;  // the peer's answer to every type
        HRESULT expected;
    };
    const Case cases[] = {
        {"peer refuses plainly", S_OK, VFW_E_TYPE_NOT_ACCEPTED, VFW_E_NO_ACCEPTABLE_TYPES},
        {"peer answers E_FAIL", S_OK, E_FAIL, VFW_E_NO_ACCEPTABLE_TYPES},
        {"peer answers S_FALSE", S_OK, S_FALSE, VFW_E_NO_ACCEPTABLE_TYPES},
        {"peer answers another error", S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY},
        {"own pin refuses with a warning", S_FALSE, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
        {"own pin refuses with an error", E_ACCESSDENIED, S_OK, E_ACCESSDENIED},
    };
    // One type on each side, both getting the same answer, so the result does not depend on which
    // of the two walks decides it.
    in->offered = {AudioType(TestSubtype(1))};
    out->offered = {AudioType(TestSubtype(2))};
    for (const Case& c : cases) {
        HRESULT own = c.ownVerify, peer = c.peerRefusal;
        out->verify = [own](const AM_MEDIA_TYPE*) { return own; };
        in->verify = [peer](const AM_MEDIA_TYPE*) { return peer; };
        EXPECT_EQ(out->Connect(in->Pin(), nullptr), c.expected) << c.what;
        EXPECT_FALSE(out->IsConnected()) << c.what;
        EXPECT_FALSE(in->IsConnected()) << c.what;
    }
}

// Connect walks the peer's types (1, 2) and then our own (3, 4). Within a walk the first real
// error is kept and later ones are dropped. The result of the second walk then stands for the
// whole call.
TEST_F(PinPairTest, TheFirstErrorOfAWalkCountsAndTheSecondWalkReplacesTheFirst) {
    in->offered = {AudioType(TestSubtype(1)), AudioType(TestSubtype(2))};
    out->offered = {AudioType(TestSubtype(3)), AudioType(TestSubtype(4))};
    // Builds a verify function from a table of subtype and answer. Subtypes not listed are refused
    // plainly, so the errors in the table are the only ones a walk can meet.
    auto answers = [](std::vector<std::pair<BYTE, HRESULT>> table) {
        return [table](const AM_MEDIA_TYPE* t) {
            for (auto& [sub, hr] : table)
                if (IsEqualGUID(t->subtype, TestSubtype(sub))) return hr;
            return VFW_E_TYPE_NOT_ACCEPTED;
        };
    };
    // Own walk: the first of two errors is the answer.
    in->verify = answers({{3, E_ACCESSDENIED}, {4, E_OUTOFMEMORY}});
    // 1 and 2 are refused plainly, 3 gives E_ACCESSDENIED and 4 gives E_OUTOFMEMORY. The walk
    // still goes on to 4, but the earlier error is answered.
    EXPECT_EQ(out->Connect(in->Pin(), nullptr), E_ACCESSDENIED);
    // An error of the peer's walk gives way to the own walk's "no acceptable types".
    in->verify = answers({{1, E_OUTOFMEMORY}});
    // The error for 1 belongs to the first walk. Our own walk sees plain refusals for 3 and 4, and
    // its answer replaces that error.
    EXPECT_EQ(out->Connect(in->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    // ... and to an error of the own walk.
    in->verify = answers({{1, E_OUTOFMEMORY}, {4, E_ACCESSDENIED}});
    EXPECT_EQ(out->Connect(in->Pin(), nullptr), E_ACCESSDENIED);
    EXPECT_FALSE(out->IsConnected());
}

// The peer accepts before the connecting pin runs its finish step. A failure in that step
// therefore comes when the peer is already connected, and the peer has to be disconnected again
// before the next type is tried.
TEST_F(PinPairTest, AFailedFinishDisconnectsThePeerAndTheWalkGoesOn) {
    out->offered = {AudioType(TestSubtype(1)), AudioType(TestSubtype(2))};
    int finishCalls = 0;
    out->finishResult = E_FAIL;
    // The first finish fails; the pin's own second type then connects.
    in->verify = [&](const AM_MEDIA_TYPE*) {
        // On the first type `finishes` is still 0 when the peer verifies, so our finish fails and
        // makes it 1. On the second type this line sees the 1 and lets the finish succeed, which
        // makes it 2.
        if (out->finishes == 1) out->finishResult = S_OK;
        ++finishCalls;
        return S_OK;
    };
    ASSERT_EQ(out->Connect(in->Pin(), nullptr), S_OK);
    EXPECT_EQ(out->finishes, 2);
    // The peer was connected, then disconnected (its undo), then connected again.
    EXPECT_EQ(in->log, (std::vector<std::string>{"verify:1", "finish", "undo", "verify:2", "finish"}));
    EXPECT_TRUE(ConnectionTypeIs(in->Pin(), out->offered[1]));
}

TEST_F(PinPairTest, AFinishThatOnlyWarnsStandsAloneButNotInAWalk) {
    out->offered = {AudioType(TestSubtype(1))};
    out->finishResult = S_FALSE;
    // A warning is not a plain S_OK: the walk goes on and finds nothing more.
    EXPECT_EQ(out->Connect(in->Pin(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
    EXPECT_TRUE(out->IsConnected());  // the connection made with the warning stands
    // Both ends answer S_OK and not the S_FALSE of an unconnected pin, so the connection really
    // was in place despite the error code. A caller has to ask the pin, not just look at the
    // result.
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
}

TEST_F(PinPairTest, ChecksComeBeforeAnyNegotiation) {
    out->offered = {AudioType(TestSubtype(1))};
    EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);

    // Paused is refused just like running. The empty logs below show that the state is checked
    // before either pin is asked about a type.
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(out->Connect(in->Pin(), nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(out->Connect(in->Pin(), nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_TRUE(in->log.empty());
    EXPECT_TRUE(out->log.empty());

    ASSERT_EQ(out->Connect(in->Pin(), nullptr), S_OK);
    // Cleared so that the empty logs below prove that the second Connect did nothing to either
    // side.
    out->log.clear();
    in->log.clear();
    // A free pin of the peer, so the refusal can only come from our own pin being connected
    // already.
    TestPin* other = peerFilter->AddPin(L"In2", PINDIR_INPUT);
    EXPECT_EQ(out->Connect(other->Pin(), nullptr), VFW_E_ALREADY_CONNECTED);
    EXPECT_TRUE(other->log.empty());
    EXPECT_TRUE(out->log.empty());

    // Disconnecting while not stopped is refused; both sides stay connected.
    ASSERT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(out->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_TRUE(out->IsConnected());
    // Stopped again because TearDown disconnects the pins, which is refused in a paused filter.
    ASSERT_EQ(filter->Stop(), S_OK);
}

// ReceiveConnection is called directly here, without Connect on the other side. This tests the
// receiving half alone: it checks the pointers, the direction, the type and the finish step, and
// it holds a reference on the offering pin only when it accepts.
TEST_F(PinPairTest, ReceivingSideChecksAndRefusals) {
    MediaTypeValue type = AudioType(TestSubtype(1));
    EXPECT_EQ(in->ReceiveConnection(nullptr, &type), E_POINTER);
    EXPECT_EQ(in->ReceiveConnection(out->Pin(), nullptr), E_POINTER);

    // An output pin offered to an output pin is refused by direction.
    TestPin* otherOut = peerFilter->AddPin(L"Out2", PINDIR_OUTPUT);
    EXPECT_EQ(otherOut->ReceiveConnection(out->Pin(), &type), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(out->Connect(otherOut->Pin(), &type), VFW_E_INVALID_DIRECTION);
    // After both calls the log holds a single undo and no verify, so the direction is judged
    // before the type is looked at.
    EXPECT_TRUE(otherOut->log == std::vector<std::string>{"undo"});

    struct Case {
        HRESULT verify;
        HRESULT expected;
    } cases[] = {{S_FALSE, VFW_E_TYPE_NOT_ACCEPTED}, {E_FAIL, VFW_E_TYPE_NOT_ACCEPTED},
                 {E_INVALIDARG, VFW_E_TYPE_NOT_ACCEPTED}, {E_ACCESSDENIED, E_ACCESSDENIED}};
    for (const Case& c : cases) {
        HRESULT v = c.verify;
        in->verify = [v](const AM_MEDIA_TYPE*) { return v; };
        EXPECT_EQ(in->ReceiveConnection(out->Pin(), &type), c.expected);
        EXPECT_FALSE(in->IsConnected());
    }

    // With no function set, the test pin accepts any type. The refusal that follows therefore
    // comes from the finish step.
    in->verify = nullptr;
    in->finishResult = E_ACCESSDENIED;
    const ULONG refs = RefCountOf(filter->BaseFilter());
    EXPECT_EQ(in->ReceiveConnection(out->Pin(), &type), E_ACCESSDENIED);
    EXPECT_FALSE(in->IsConnected());
    // The finish step runs late in the attempt, so its failure has to give back whatever reference
    // was taken on the offering pin.
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), refs);

    in->finishResult = S_OK;
    ASSERT_EQ(in->ReceiveConnection(out->Pin(), &type), S_OK);
    // The receiving pin holds one reference on the offering pin, which counts on that pin's
    // filter.
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), refs + 1);
    EXPECT_EQ(in->ReceiveConnection(out->Pin(), &type), VFW_E_ALREADY_CONNECTED);
    EXPECT_TRUE(ConnectionTypeIs(in->Pin(), type));
}

TEST_F(PinPairTest, DisconnectedPinAnswers) {
    // A non-null start value shows that the refused query clears the pointer.
    IPin* peer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(out->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(peer, nullptr);
    EXPECT_EQ(out->ConnectedTo(nullptr), E_POINTER);
    EXPECT_EQ(out->Disconnect(), S_FALSE);
    // An unconnected pin answers S_FALSE before the undo step is reached, so disconnecting twice
    // is harmless.
    EXPECT_EQ(out->undos, 0);  // nothing called
    EXPECT_EQ(out->ConnectionMediaType(nullptr), E_POINTER);
}

// The first column is what the pin's check answers and the second what QueryAccept makes of it.
// Failures become S_FALSE, while success codes pass unchanged, even VFW_S_NO_MORE_ITEMS. Callers
// should therefore compare with S_OK and not use SUCCEEDED.
TEST_F(PinPairTest, QueryAcceptFoldsErrorsIntoSFalse) {
    MediaTypeValue type = AudioType(TestSubtype(1));
    const HRESULT answers[][2] = {{S_OK, S_OK}, {E_FAIL, S_FALSE}, {E_ACCESSDENIED, S_FALSE}, {S_FALSE, S_FALSE},
                                  {VFW_S_NO_MORE_ITEMS, VFW_S_NO_MORE_ITEMS}};
    for (auto& a : answers) {
        HRESULT v = a[0];
        in->verify = [v](const AM_MEDIA_TYPE*) { return v; };
        EXPECT_EQ(in->QueryAccept(&type), a[1]);
    }
    EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
}

TEST_F(PinPairTest, InformationQueries) {
    PIN_INFO info;
    ASSERT_EQ(out->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, filter->BaseFilter());
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_STREQ(info.achName, L"Out");
    // The filter pointer in the answer is counted. Each successful query needs this Release, or
    // the filter would not end in TearDown.
    info.pFilter->Release();
    EXPECT_EQ(out->QueryPinInfo(nullptr), E_POINTER);

    // A nameless pin, and one with the longest name that fits.
    std::wstring longest(127, L'p');
    TestPin* nameless = filter->AddPin(nullptr, PINDIR_INPUT);
    TestPin* longNamed = filter->AddPin(longest.c_str(), PINDIR_INPUT);
    ASSERT_EQ(nameless->QueryPinInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    EXPECT_EQ(info.dir, PINDIR_INPUT);
    info.pFilter->Release();
    ASSERT_EQ(longNamed->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), longest);
    info.pFilter->Release();

    PIN_DIRECTION dir;
    EXPECT_EQ(in->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    EXPECT_EQ(in->QueryDirection(nullptr), E_POINTER);
    // The answer does not depend on the arguments, so even null pointers get E_NOTIMPL here.
    EXPECT_EQ(in->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(in->BaseEndOfStream(), S_FALSE);
    // The test pin has no offered types, so index 0 is already past the end of its list. The
    // qualified call below skips the override and reaches the base, which has no list and answers
    // E_UNEXPECTED.
    EXPECT_EQ(in->ProposeMediaType(0, nullptr), VFW_S_NO_MORE_ITEMS);
    EXPECT_EQ(in->PinBase::ProposeMediaType(0, nullptr), E_UNEXPECTED);
}

TEST_F(PinPairTest, SegmentsAndQuality) {
    // Before any NewSegment call the segment runs from 0 to the largest 64-bit time at normal
    // rate, so it covers the whole stream.
    EXPECT_EQ(in->SegmentStart(), 0);
    EXPECT_EQ(in->SegmentStop(), 0x7FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(in->SegmentRate(), 1.0);
    EXPECT_EQ(in->NewSegment(10, 20, 2.0), S_OK);
    EXPECT_EQ(in->SegmentStart(), 10);
    EXPECT_EQ(in->SegmentStop(), 20);
    EXPECT_EQ(in->SegmentRate(), 2.0);

    Quality q{};
    EXPECT_EQ(in->Notify(nullptr, q), E_POINTER);
    // The base pin does not handle quality messages itself, so a valid sender gets a failure and
    // not S_OK.
    EXPECT_EQ(in->Notify(filter->BaseFilter(), q), E_FAIL);
    IQualityControl* sink = static_cast<IQualityControl*>(out);
    const ULONG refs = RefCountOf(filter->BaseFilter());
    EXPECT_EQ(in->SetSink(sink), S_OK);
    EXPECT_EQ(in->QualitySink(), sink);
    // The sink is kept as a plain pointer. Whoever sets it has to keep the sink alive, or clear
    // it, for as long as the pin may use it.
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), refs);  // no reference taken
}

// A pin has no lifetime of its own: a reference on one of its interfaces counts on its filter.
// Three interfaces held at once raise the filter's count by 3, and dropping them brings it back to
// the start.
TEST_F(PinPairTest, PinReferencesAreFilterReferences) {
    IBaseFilter* f = filter->BaseFilter();
    const ULONG start = RefCountOf(f);
    ComPtr<IPin> pin;
    ASSERT_EQ(out->QueryInterface(IID_IPin, pin.OutVoid()), S_OK);
    EXPECT_EQ(RefCountOf(f), start + 1);
    ComPtr<IQualityControl> quality;
    ASSERT_EQ(pin->QueryInterface(IID_IQualityControl, quality.OutVoid()), S_OK);
    EXPECT_EQ(static_cast<IQualityControl*>(out), quality.Get());
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(quality->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    // IUnknown asked for through IQualityControl is the pin's own primary unknown and not the
    // filter's, so the two stay separate objects that share a count.
    EXPECT_EQ(unknown.Get(), out->PrimaryUnknown());
    EXPECT_EQ(RefCountOf(f), start + 3);
    void* none = reinterpret_cast<void*>(1);
    // A plain test pin has no memory interface. MemoryInputPin below adds one for the platform's
    // output pin.
    EXPECT_EQ(pin->QueryInterface(IID_IMemInputPin, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    pin.Reset();
    quality.Reset();
    unknown.Reset();
    EXPECT_EQ(RefCountOf(f), start);
}

}  // namespace

namespace {

// An input pin with a minimal memory interface: a platform output pin refuses
// an input pin without one.
class MemoryInputPin : public TestPin, public IMemInputPin {
public:
    explicit MemoryInputPin(TestFilter* owner) : TestPin(owner, L"In", PINDIR_INPUT) {}
    // Adds IMemInputPin and leaves all else to TestPin. A null `out` goes there too, so the base
    // decides what to answer.
    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override {
        if (out && IsEqualIID(iid, IID_IMemInputPin)) return ReturnInterface(static_cast<IMemInputPin*>(this), out);
        return TestPin::LookupInterface(iid, out);
    }
    // IMemInputPin brings a second set of IUnknown methods. These overrides serve both bases, so
    // lookups and references give the same result whichever interface is used.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return LookupInterface(iid, out); }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddReference(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseReference(); }
    // No samples flow in these tests, so the memory methods are fixed answers. The pin offers no
    // allocator of its own and accepts whichever one it is told about.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample**, long, long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }
};

TEST_F(PinTest, APlatformOutputPinConnectsToOurInputPinOrIsRefused) {
    TestPin* out = filter->AddPin(L"Out", PINDIR_OUTPUT);
    auto* in = new MemoryInputPin(filter);
    // Not made through AddPin, so it is added to the list by hand. TearDown goes through this list
    // to disconnect the pins.
    filter->pins.push_back(in);
    ComPtr<IBaseFilter> grabber = Platform(CLSID_SampleGrabberFilter);
    ComPtr<IPin> grabberIn = FindPin(grabber.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FindPin(grabber.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(grabberIn && grabberOut);
    MediaTypeValue type = AudioType(TestSubtype(6));
    ASSERT_EQ(out->Connect(grabberIn.Get(), &type), S_OK);
    // Taken after the grabber's input is connected, so the reference that connection holds on our
    // filter is part of the baseline.
    const ULONG filterRefs = RefCountOf(filter->BaseFilter());

    // Refused: the platform pin reports a failure and our pin stays unconnected.
    in->verify = [](const AM_MEDIA_TYPE*) { return VFW_E_TYPE_NOT_ACCEPTED; };
    // Which error the platform's pin reports is its own choice, so only failure is asked for.
    EXPECT_TRUE(FAILED(grabberOut->Connect(in->Pin(), nullptr)));
    EXPECT_FALSE(in->IsConnected());
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs);

    // Accepted: the platform pin walks our pin's types and we receive the connection.
    in->offered = {AudioType(TestSubtype(9)), type};
    // Subtype 9 is first in the list and gets refused, so the platform's pin has to move on to the
    // second type before it can connect.
    in->verify = [](const AM_MEDIA_TYPE* t) {
        return IsEqualGUID(t->subtype, TestSubtype(6)) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    };
    in->log.clear();
    ASSERT_EQ(grabberOut->Connect(in->Pin(), nullptr), S_OK);
    EXPECT_TRUE(in->IsConnected());
    EXPECT_TRUE(ConnectionTypeIs(in->Pin(), type));
    EXPECT_TRUE(ConnectionTypeIs(grabberOut.Get(), type));
    // The number of earlier entries depends on how the platform's pin walks the types. The last
    // one must be the finish of the accepted attempt.
    EXPECT_EQ(in->log.back(), "finish");
    ComPtr<IPin> peer;
    ASSERT_EQ(in->ConnectedTo(peer.Out()), S_OK);
    EXPECT_EQ(peer.Get(), grabberOut.Get());
    peer.Reset();

    // Two connections have four ends, and each end is disconnected by its own call. This gives
    // back the references the grabber's pins hold on our filter.
    EXPECT_EQ(grabberOut->Disconnect(), S_OK);
    EXPECT_EQ(in->Disconnect(), S_OK);
    EXPECT_EQ(out->Disconnect(), S_OK);
    EXPECT_EQ(grabberIn->Disconnect(), S_OK);
}

}  // namespace
