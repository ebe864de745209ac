// The base filter's state machine, clock, graph membership and information,
// and the source filter base's pin array.
#include "tests/support/framework_fixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace fwtest;

namespace {

// Fixture with the filter under test and a peer whose pins serve as connection partners. Both live
// on the one reference taken in SetUp, and TearDown requires that the last release really destroys
// them, so a test has to give back the references it takes.
class FilterTest : public testing::Test {
protected:
    void SetUp() override {
        liveAtStart = liveObjects;
        filter = new TestFilter;
        filter->destroyedFlag = &destroyed;
        filter->BaseFilter()->AddRef();
        peer = new TestFilter;
        peer->BaseFilter()->AddRef();
    }
    void TearDown() override {
        // Tests may end paused or running and with pins connected. The filter is stopped first,
        // then both ends of the connections are undone, so that nothing but the fixture's own
        // references is left for the releases below.
        filter->Stop();
        for (TestPin* p : filter->pins) p->Disconnect();
        for (TestPin* p : peer->pins) p->Disconnect();
        EXPECT_EQ(peer->BaseFilter()->Release(), 0u);
        EXPECT_EQ(filter->BaseFilter()->Release(), 0u);
        EXPECT_TRUE(destroyed);
        EXPECT_EQ(liveObjects, liveAtStart);
    }
    // A pin of the filter connected to a pin of the peer filter.
    TestPin* ConnectedPin(const WCHAR* name) {
        TestPin* pin = filter->AddPin(name, PINDIR_OUTPUT);
        TestPin* other = peer->AddPin(name, PINDIR_INPUT);
        MediaTypeValue type = AudioType(TestSubtype(1));
        EXPECT_EQ(pin->Connect(other->Pin(), &type), S_OK);
        // Connecting may leave entries of its own; clearing them lets tests compare the log with
        // activation and run calls alone.
        pin->log.clear();
        return pin;
    }
    FILTER_STATE StateOf() {
        FILTER_STATE s;
        EXPECT_EQ(filter->GetState(INFINITE, &s), S_OK);
        return s;
    }

    LONG liveAtStart = 0;
    TestFilter* filter = nullptr;
    TestFilter* peer = nullptr;
    bool destroyed = false;
};

TEST_F(FilterTest, RunFromStoppedActivatesThroughPauseThenRunsEachConnectedPin) {
    TestPin* a = ConnectedPin(L"A");
    // Placed between two connected pins, so the walk has to step over it and still reach B.
    TestPin* unconnected = filter->AddPin(L"U", PINDIR_OUTPUT);
    TestPin* b = ConnectedPin(L"B");
    // A stopped filter is paused first, which is why the pins log activate before run.
    EXPECT_EQ(filter->Run(1234), S_OK);
    EXPECT_EQ(StateOf(), State_Running);
    EXPECT_EQ(filter->StartTime(), 1234);
    for (TestPin* p : {a, b}) {
        EXPECT_EQ(p->log, (std::vector<std::string>{"activate", "run"}));
        EXPECT_EQ(p->lastRunStart, 1234);
    }
    EXPECT_TRUE(unconnected->log.empty());

    // Running again only records the new start time.
    EXPECT_EQ(filter->Run(99), S_OK);
    EXPECT_EQ(filter->StartTime(), 99);
    // Pins hear of a run only when the state changes, so the second call leaves the count at 1.
    EXPECT_EQ(a->runs, 1);

    // Running to paused changes only the state; pins stay active.
    EXPECT_EQ(filter->Pause(), S_OK);
    EXPECT_EQ(StateOf(), State_Paused);
    EXPECT_EQ(a->activations, 1);
    EXPECT_EQ(a->deactivations, 0);
    EXPECT_EQ(filter->Run(5), S_OK);
    // From paused, Run is a change of state again and the pins are told once more.
    EXPECT_EQ(a->runs, 2);

    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(StateOf(), State_Stopped);
    EXPECT_EQ(a->deactivations, 1);
    EXPECT_EQ(b->deactivations, 1);
    EXPECT_EQ(unconnected->deactivations, 0);
    // Stopping a stopped filter calls no pin.
    EXPECT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(a->deactivations, 1);
}

TEST_F(FilterTest, StopReportsTheFirstDeactivationFailureAndStopsAnyway) {
    TestPin* a = ConnectedPin(L"A");
    TestPin* b = ConnectedPin(L"B");
    TestPin* c = ConnectedPin(L"C");
    // Pausing is enough to make the pins active, which is what gives Stop something to deactivate.
    ASSERT_EQ(filter->Pause(), S_OK);
    a->deactivateResult = E_ACCESSDENIED;
    b->deactivateResult = E_OUTOFMEMORY;
    // A fails first and its code is kept; B's later failure does not replace it, and neither one
    // keeps the filter from stopping.
    EXPECT_EQ(filter->Stop(), E_ACCESSDENIED);
    EXPECT_EQ(StateOf(), State_Stopped);
    EXPECT_EQ(c->deactivations, 1);  // the walk went on
}

TEST_F(FilterTest, PauseAndRunStopAtTheFirstFailingPin) {
    TestPin* a = ConnectedPin(L"A");
    TestPin* b = ConnectedPin(L"B");
    TestPin* c = ConnectedPin(L"C");
    b->activateResult = E_ACCESSDENIED;
    // The walk activates A, fails at B and never reaches C. Nothing is rolled back, and the state
    // stays stopped because it changes only after the pins have agreed.
    EXPECT_EQ(filter->Pause(), E_ACCESSDENIED);
    EXPECT_EQ(StateOf(), State_Stopped);
    EXPECT_EQ(a->activations, 1);  // stays active
    EXPECT_EQ(c->activations, 0);
    EXPECT_EQ(filter->Run(0), E_ACCESSDENIED);
    EXPECT_EQ(StateOf(), State_Stopped);

    b->activateResult = S_OK;
    b->runResult = E_OUTOFMEMORY;
    // Activation now succeeds throughout, so the pause inside Run completes. The run walk then
    // fails at B before C, which leaves the filter paused, neither running nor back at stopped.
    EXPECT_EQ(filter->Run(0), E_OUTOFMEMORY);
    EXPECT_EQ(StateOf(), State_Paused);  // the inner pause stood
    EXPECT_EQ(c->runs, 0);
}

// A filter whose own Pause is used by the base Run.
class PauseCountingFilter : public TestFilter {
public:
    HRESULT STDMETHODCALLTYPE Pause() override {
        // Counted before the refusal is considered, so refused calls are included.
        ++pauses;
        return refuse ? E_ACCESSDENIED : FilterBase::Pause();
    }
    int pauses = 0;
    bool refuse = false;
};

TEST(FilterRun, GoesThroughTheDerivedPause) {
    auto* f = new PauseCountingFilter;
    f->BaseFilter()->AddRef();
    f->refuse = true;
    EXPECT_EQ(f->Run(0), E_ACCESSDENIED);
    EXPECT_EQ(f->State(), State_Stopped);
    f->refuse = false;
    EXPECT_EQ(f->Run(0), S_OK);
    // One refused and one accepted pause, both made by Run.
    EXPECT_EQ(f->pauses, 2);
    EXPECT_EQ(f->Run(0), S_OK);
    // A filter that is already running is not paused again.
    EXPECT_EQ(f->pauses, 2);
    f->Stop();
    EXPECT_EQ(f->BaseFilter()->Release(), 0u);
}

TEST_F(FilterTest, GetStateAnswersAtOnceWhateverTheTimeout) {
    FILTER_STATE s;
    EXPECT_EQ(filter->GetState(0, nullptr), E_POINTER);
    ASSERT_EQ(filter->Pause(), S_OK);
    // No transition is pending once Pause has returned, so a timeout of 0 and INFINITE get the
    // same answer.
    for (DWORD timeout : {0u, 10u, INFINITE}) {
        EXPECT_EQ(filter->GetState(timeout, &s), S_OK);
        EXPECT_EQ(s, State_Paused);
    }
}

TEST_F(FilterTest, ClockAndStreamTime) {
    REFERENCE_TIME t = 0;
    EXPECT_EQ(filter->StreamTime(&t), VFW_E_NO_CLOCK);
    IReferenceClock* got = reinterpret_cast<IReferenceClock*>(1);
    // Having no clock is not an error here: the call succeeds and overwrites the pointer with
    // null, whereas StreamTime fails.
    EXPECT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(filter->GetSyncSource(nullptr), E_POINTER);

    FixedClock clock, second;
    clock.now = 500;
    ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
    // The clock's count starts at 0, so the 1 is the filter's own reference.
    EXPECT_EQ(clock.refs, 1);
    ASSERT_EQ(filter->Run(200), S_OK);
    EXPECT_EQ(filter->StreamTime(&t), S_OK);
    // Stream time is the clock's time less the start time given to Run: 500 - 200 = 300.
    EXPECT_EQ(t, 300);
    clock.result = E_ACCESSDENIED;
    // A failure of the clock is passed on unchanged.
    EXPECT_EQ(filter->StreamTime(&t), E_ACCESSDENIED);

    ASSERT_EQ(filter->GetSyncSource(&got), S_OK);
    EXPECT_EQ(got, &clock);
    EXPECT_EQ(clock.refs, 2);
    got->Release();
    // Setting the same clock again keeps it alive; replacing it gives it back.
    ASSERT_EQ(filter->SetSyncSource(&clock), S_OK);
    // One reference before and one after: setting the same clock again neither gains nor loses
    // one.
    EXPECT_EQ(clock.refs, 1);
    ASSERT_EQ(filter->SetSyncSource(&second), S_OK);
    EXPECT_EQ(clock.refs, 0);
    EXPECT_EQ(second.refs, 1);
    filter->Stop();
    // The filter's destruction gives back the clock it holds.
    ASSERT_EQ(filter->BaseFilter()->Release(), 0u);
    EXPECT_EQ(second.refs, 0);
    filter = new TestFilter;  // for the teardown
    filter->destroyedFlag = &destroyed;
    filter->BaseFilter()->AddRef();
}

TEST_F(FilterTest, JoiningAndLeavingAGraphByHand) {
    ComPtr<IFilterGraph> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph,
                               graph.OutVoid()), S_OK);
    // The filter is joined by a direct call and not added through the graph, so any change from
    // this count would be the filter's doing.
    const ULONG graphRefs = RefCountOf(graph.Get());
    EXPECT_EQ(filter->JoinFilterGraph(graph.Get(), L"first"), S_OK);
    EXPECT_EQ(filter->Graph(), graph.Get());
    EXPECT_NE(filter->EventSink(), nullptr);
    // A graph holds references on its filters; one in the other direction would form a cycle that
    // keeps both alive.
    EXPECT_EQ(RefCountOf(graph.Get()), graphRefs);  // no reference kept
    EXPECT_STREQ(filter->FilterName(), L"first");

    // Leaving is joining a null graph. It drops the event sink too, but the name passed along is
    // still stored.
    EXPECT_EQ(filter->JoinFilterGraph(nullptr, L"second"), S_OK);
    EXPECT_EQ(filter->Graph(), nullptr);
    EXPECT_EQ(filter->EventSink(), nullptr);
    EXPECT_STREQ(filter->FilterName(), L"second");
    // Without a sink there is nobody to take the event.
    EXPECT_EQ(filter->SendFilterEvent(EC_COMPLETE, 0, 0), E_NOTIMPL);

    EXPECT_EQ(filter->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(filter->FilterName(), nullptr);
    FILTER_INFO info;
    // A leftover character shows that a missing name is written out as an empty string.
    info.achName[0] = L'x';
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_STREQ(info.achName, L"");
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(filter->QueryFilterInfo(nullptr), E_POINTER);
}

TEST_F(FilterTest, ALongNameIsCutToTheInfoField) {
    std::wstring name(200, L'n');
    // The info field holds 128 characters with the terminator, so index 126 is the last to fit and
    // index 127 the first to be cut. Two distinct letters there expose an error of one place
    // either way.
    name[126] = L'A';
    name[127] = L'B';
    ASSERT_EQ(filter->JoinFilterGraph(nullptr, name.c_str()), S_OK);
    // The filter keeps the full 200 characters; only the copy in the info structure is shortened.
    EXPECT_EQ(WideTextLength(filter->FilterName()), 200u);
    FILTER_INFO info;
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), name.substr(0, 127));
}

TEST_F(FilterTest, InterfacesIdentityAndFixedAnswers) {
    IBaseFilter* base = filter->BaseFilter();
    const ULONG refs = RefCountOf(base);
    // These interfaces form a single inheritance chain, so one pointer serves for all three.
    for (const IID* iid : {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist}) {
        void* p = nullptr;
        ASSERT_EQ(base->QueryInterface(*iid, &p), S_OK);
        EXPECT_EQ(p, static_cast<void*>(base));
        static_cast<IUnknown*>(p)->Release();
    }
    // The setup interface is a separate base with its own pointer. COM identity demands that
    // asking it for IUnknown still yields the same pointer as asking the filter.
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(base->QueryInterface(IID_IAMovieSetup, setup.OutVoid()), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE);
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    ComPtr<IUnknown> fromSetup, fromBase;
    ASSERT_EQ(setup->QueryInterface(IID_IUnknown, fromSetup.OutVoid()), S_OK);
    ASSERT_EQ(base->QueryInterface(IID_IUnknown, fromBase.OutVoid()), S_OK);
    EXPECT_EQ(fromSetup.Get(), fromBase.Get());
    EXPECT_EQ(fromBase.Get(), filter->PrimaryUnknown());
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(base->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(base->QueryInterface(IID_IPin, nullptr), E_POINTER);
    // These references are given back before the count is compared; otherwise they would look like
    // leaks.
    setup.Reset();
    fromSetup.Reset();
    fromBase.Reset();
    EXPECT_EQ(RefCountOf(base), refs);

    CLSID id;
    EXPECT_EQ(filter->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualCLSID(id, kTestFilterClass));
    EXPECT_EQ(filter->GetClassID(nullptr), E_POINTER);
    LPWSTR vendor = nullptr;
    EXPECT_EQ(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
    EXPECT_EQ(filter->SetupData(), nullptr);
    EXPECT_EQ(filter->PinVersion(), 1);
    EXPECT_FALSE(filter->FilterIsActive());
    filter->Pause();
    // Active means not stopped, so paused and running both count.
    EXPECT_TRUE(filter->FilterIsActive());
    filter->Run(0);
    EXPECT_TRUE(filter->FilterIsActive());
}

// A source filter with plain test pins that add and remove themselves.
class TestSourceFilter;
// The constructor enters the pin in the filter's array and the destructor takes it out, so
// creating or deleting a pin keeps the array in step. The stream calls are stubs, as these tests
// do not connect such pins.
class SourcePin : public PinBase {
public:
    // A constructor has no return value, so the outcome of joining the array comes back through
    // the pointer.
    SourcePin(TestSourceFilter* owner, HRESULT* result);
    ~SourcePin() override;
    HRESULT VerifyMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return E_UNEXPECTED; }
    // A bare pointer without a reference: the filter destroys its pins and must still exist while
    // they go.
    TestSourceFilter* owner;
    int* destroyedCount = nullptr;
};

class TestSourceFilter : public SourceFilterBase {
public:
    TestSourceFilter() : SourceFilterBase(nullptr, kTestFilterClass) {}
    // Shows the array pointer itself, so a test can tell a freed array from an empty one.
    PinBase** Array() const { return streamPins.get(); }
};

SourcePin::SourcePin(TestSourceFilter* f, HRESULT* result)
    : PinBase(f, f->SourceLock(), L"Out", PINDIR_OUTPUT), owner(f) {
    *result = f->AddStreamPin(this);
}

SourcePin::~SourcePin() {
    // The filter is called back even when it is the one destroying its pins, so its array must
    // still be usable at that point.
    owner->RemoveStreamPin(this);
    if (destroyedCount) ++*destroyedCount;
}

TEST(SourceFilter, FindsPinsByTheirNumberAndDestroysThemWithItself) {
    const LONG live = liveObjects;
    auto* f = new TestSourceFilter;
    f->BaseFilter()->AddRef();
    HRESULT hr = E_FAIL;
    int destroyedPins = 0;
    auto* first = new SourcePin(f, &hr);
    first->destroyedCount = &destroyedPins;
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(f->PinCount(), 1);
    EXPECT_EQ(f->PinAt(0), first);
    EXPECT_EQ(f->PinAt(1), nullptr);
    // Positions count from 0 and those outside the array give null, negative ones included.
    EXPECT_EQ(f->PinAt(-1), nullptr);

    struct Case {
        const WCHAR* id;
        bool found;
    } cases[] = {{L"1", true}, {L"1a", true}, {L"01", true}, {L"2", false}, {L"0", false}, {L"", false},
                 {L"a1", false}, {L"99999999999999999999", false}};
    for (const Case& c : cases) {
        IPin* pin = reinterpret_cast<IPin*>(1);
        EXPECT_EQ(f->FindPin(c.id, &pin), c.found ? S_OK : VFW_E_NOT_FOUND);
        if (c.found) {
            EXPECT_EQ(pin, first->Pin());
            pin->Release();
        } else {
            EXPECT_EQ(pin, nullptr);
        }
    }
    EXPECT_EQ(f->FindPin(L"1", nullptr), E_POINTER);

    auto* second = new SourcePin(f, &hr);
    auto* third = new SourcePin(f, &hr);
    second->destroyedCount = third->destroyedCount = &destroyedPins;
    EXPECT_EQ(f->PinCount(), 3);
    // The index is one less than the number used as an id: the pin found as 3 has index 2.
    EXPECT_EQ(f->StreamPinIndex(third->Pin()), 2);
    EXPECT_EQ(f->StreamPinIndex(nullptr), -1);
    IPin* pin = nullptr;
    ASSERT_EQ(f->FindPin(L"3", &pin), S_OK);
    EXPECT_EQ(pin, third->Pin());
    pin->Release();

    // Removing the middle pin moves the later one down; an unknown pin is S_FALSE.
    delete second;
    EXPECT_EQ(f->PinCount(), 2);
    // The third pin moves from index 2 to 1, so its id becomes 2. A pin's number is its current
    // place and not a lasting name.
    EXPECT_EQ(f->PinAt(1), third);
    // The made-up address can only be compared with the entries, since following it would crash.
    EXPECT_EQ(f->RemoveStreamPin(reinterpret_cast<PinBase*>(uintptr_t{0x1230})), S_FALSE);
    EXPECT_EQ(destroyedPins, 1);

    // The filter's pins all go with it; the count comes back.
    EXPECT_EQ(f->BaseFilter()->Release(), 0u);
    // One from the earlier delete, plus the two pins the filter still owned.
    EXPECT_EQ(destroyedPins, 3);
    EXPECT_EQ(liveObjects, live);
}

TEST(SourceFilter, TheOnlyPinsRemovalFreesTheArray) {
    auto* f = new TestSourceFilter;
    f->BaseFilter()->AddRef();
    HRESULT hr;
    auto* only = new SourcePin(f, &hr);
    EXPECT_NE(f->Array(), nullptr);
    delete only;
    // Removing the last pin leaves a null pointer and not an array of length zero, so code that
    // walks the pins must go by the count.
    EXPECT_EQ(f->Array(), nullptr);
    EXPECT_EQ(f->PinCount(), 0);
    IPin* pin;
    // The lookup has to cope with the missing array and report not found.
    EXPECT_EQ(f->FindPin(L"1", &pin), VFW_E_NOT_FOUND);
    f->BaseFilter()->Release();
}

}  // namespace
