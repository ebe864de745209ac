// The input pin base: allocator negotiation with the platform's allocator,
// the receive gate, and the reading of a sample's properties.
#include "framework/input_pin.h"
#include "graph/push_source_filter.h"
#include "tests/support/stream_support.h"
#include "tests/framework/test_pins.h"

using namespace streamtest;

namespace {

// A sample of the platform's allocator seen only through IMediaSample,
// counting the calls it receives.
class PlainSample : public IMediaSample {
public:
    // Borrows `inner` without taking a reference, so the ComPtr it came from has to outlive the
    // wrapper. The tests get this by declaring the wrapper after that ComPtr.
    explicit PlainSample(IMediaSample* inner) : inner(inner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Counted before the interface is compared, so a refused query also shows up in `calls`.
        ++calls;
        // Answering for these two interfaces alone is the point of the class. A pin that asks for
        // IMediaSample2 gets E_NOINTERFACE and has to fall back on the single getters below.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMediaSample)) {
            *out = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The wrapper lives on the stack, so Release deletes nothing. `refs` starts at 0 and is simply
    // the balance of references taken and given back. Neither method adds to `calls`.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Getters pass through Count, while the setters forward without counting. `calls` therefore
    // measures queries and reads of the sample.
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** out) override { return Count(inner->GetPointer(out)); }
    LONG STDMETHODCALLTYPE GetSize() override { return Count(inner->GetSize()); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
        return Count(inner->GetTime(s, e));
    }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override { return inner->SetTime(s, e); }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return Count(inner->IsSyncPoint()); }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL f) override { return inner->SetSyncPoint(f); }
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return Count(inner->IsPreroll()); }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL f) override { return inner->SetPreroll(f); }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return Count(inner->GetActualDataLength()); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG n) override { return inner->SetActualDataLength(n); }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** out) override { return Count(inner->GetMediaType(out)); }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* t) override { return inner->SetMediaType(t); }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return Count(inner->IsDiscontinuity()); }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL f) override { return inner->SetDiscontinuity(f); }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* s, LONGLONG* e) override { return Count(inner->GetMediaTime(s, e)); }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* s, LONGLONG* e) override { return inner->SetMediaTime(s, e); }

    // The argument is evaluated before the body runs, so the inner call is already made when the
    // counter goes up. Being a template, it hands HRESULT and LONG results back unchanged.
    template <class T>
    T Count(T value) {
        ++calls;
        return value;
    }

    IMediaSample* inner;
    LONG refs = 0;
    int calls = 0;
};

// A stopped filter with one input pin, and a pool of the platform's samples. Each test starts
// unconnected, and TearDown checks that no reference or object is left behind.
class InputPin : public testing::Test {
protected:
    void SetUp() override {
        // Read before the filter is created, so that the filter itself counts as something that
        // must be gone at the end.
        liveAtStart = liveObjects;
        filter = new BendingFilter();
        ref = ComPtr<IBaseFilter>::Share(filter->BaseFilter());
        pin = filter->pin;
        // Three samples is the most a test here holds at once, and 64 bytes is the buffer size
        // that the properties test expects in cbBuffer.
        pool.Create(3, 64);
    }
    // Stopping comes first because Disconnect is refused while the filter runs, and a test that
    // fails an ASSERT may leave it running. `ref` is detached rather than reset so that the result
    // of the final Release can be compared with 0.
    void TearDown() override {
        filter->Stop();
        pin->Disconnect();
        pool.allocator->Decommit();
        pool.allocator.Reset();
        EXPECT_EQ(ref.Detach()->Release(), 0u);
        EXPECT_EQ(liveObjects, liveAtStart);
    }

    LONG liveAtStart = 0;
    // A plain pointer, valid as long as `ref` holds its reference. The same goes for `pin`, which
    // is taken from the filter.
    BendingFilter* filter = nullptr;
    BendingInput* pin = nullptr;
    ComPtr<IBaseFilter> ref;
    SamplePool pool;
};

// The first GetAllocator call leaves the pin holding an allocator, and the second call must hand
// out that same one. NotifyAllocator is what replaces it.
TEST_F(InputPin, OneDefaultAllocatorIsMadeAndANotifiedOneIsKept) {
    ComPtr<IMemAllocator> a, b;
    ASSERT_EQ(pin->MemInputPin()->GetAllocator(a.Out()), S_OK);
    ASSERT_EQ(pin->MemInputPin()->GetAllocator(b.Out()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(pin->MemInputPin()->GetAllocator(nullptr), E_POINTER);
    ALLOCATOR_PROPERTIES props;
    EXPECT_EQ(pin->MemInputPin()->GetAllocatorRequirements(&props), E_NOTIMPL);

    // Notifying the allocator already held keeps it alive: two outside
    // references plus the pin's own.
    b.Reset();
    EXPECT_EQ(pin->MemInputPin()->NotifyAllocator(a.Get(), TRUE), S_OK);
    a->AddRef();
    // With `b` gone, `a` and the pin hold one reference each. AddRef makes 3 and Release answers
    // 2, so notifying the allocator already held has left the count as it was.
    EXPECT_EQ(a->Release(), 2u);
    EXPECT_EQ(pin->MemInputPin()->NotifyAllocator(nullptr, FALSE), E_POINTER);

    EXPECT_EQ(pin->MemInputPin()->NotifyAllocator(pool.allocator.Get(), FALSE), S_OK);
    EXPECT_EQ(pin->Allocator(), pool.allocator.Get());
    // The pin has given its reference on the first allocator back.
    a->AddRef();
    // Here AddRef makes 2 and Release answers 1, which is the reference of `a` alone.
    EXPECT_EQ(a->Release(), 1u);
    // Not connected: Disconnect answers S_FALSE and the allocator stays.
    EXPECT_EQ(pin->Disconnect(), S_FALSE);
    EXPECT_EQ(pin->Allocator(), pool.allocator.Get());
}

TEST_F(InputPin, TheGateRefusesWhileStoppedOrFlushingWithoutTouchingTheSample) {
    ComPtr<IMediaSample> inner = pool.Take(Ramp(4));
    PlainSample sample(inner.Get());
    // The null check comes before the state check: the filter is stopped at this point, and the
    // answer is still E_POINTER.
    EXPECT_EQ(pin->ValidateSample(nullptr), E_POINTER);
    EXPECT_EQ(pin->ValidateSample(&sample), VFW_E_WRONG_STATE);
    ASSERT_EQ(filter->Run(0), S_OK);
    EXPECT_EQ(pin->BeginFlushStep(), S_OK);
    EXPECT_EQ(pin->ValidateSample(&sample), S_FALSE);
    // The counter has not been reset since the sample was made, so 0 covers both refusals, the
    // stopped one and the flushing one. Moving a sample call ahead of the gate would break this.
    EXPECT_EQ(sample.calls, 0);
    EXPECT_EQ(pin->EndFlushStep(), S_OK);
    EXPECT_EQ(pin->ValidateSample(&sample), S_OK);
    EXPECT_GT(sample.calls, 0);
    // References taken during validation must have been given back. The sample is a stack object,
    // so a pin that kept one would be left with a dangling pointer.
    EXPECT_EQ(sample.refs, 0);
}

// PlainSample hides IMediaSample2, so the pin has to put the properties together from the single
// getters. The order of the cases matters: the last one follows the typed sample to show that its
// type and flags do not carry over to the next.
TEST_F(InputPin, ASampleWithoutTheSecondInterfaceIsReadMethodByMethod) {
    ASSERT_EQ(filter->Run(0), S_OK);
    struct Case {
        const char* what;
        bool timed, sync, discontinuity, typed;
        // Compared as a whole, so an unexpected extra bit fails the case just as a missing one
        // does.
        DWORD flags;
    } cases[] = {
        {"no time", false, false, false, false, 0},
        {"timed sync point", true, true, false, false, AM_SAMPLE_SPLICEPOINT | 0x110},
        {"discontinuity with a type", false, false, true, true,
         AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED},
        {"after a typed one, none", false, false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<IMediaSample> inner = pool.Take(Ramp(3));
        REFERENCE_TIME s = 10, e = 20;
        // All four properties are set on each pass, with null clearing the time and the type. No
        // case then depends on what a reused pool sample carried before.
        inner->SetTime(c.timed ? &s : nullptr, c.timed ? &e : nullptr);
        inner->SetSyncPoint(c.sync);
        inner->SetDiscontinuity(c.discontinuity);
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 1, TRUE, FALSE);
        inner->SetMediaType(c.typed ? format.Type() : nullptr);
        PlainSample sample(inner.Get());
        ASSERT_EQ(pin->ValidateSample(&sample), S_OK);
        const AM_SAMPLE2_PROPERTIES& props = pin->SampleProps();
        EXPECT_EQ(props.cbData, sizeof(AM_SAMPLE2_PROPERTIES));
        EXPECT_EQ(props.dwSampleFlags, c.flags);
        // Ramp(3) fills 12 bytes, 4 for each value. lActual is this filled length, while cbBuffer
        // is the full 64 bytes of the buffer.
        EXPECT_EQ(props.lActual, 12);
        EXPECT_EQ(props.cbBuffer, 64);
        // Without a time, tStart and tStop are left unchecked, and the flags alone tell the two
        // cases apart.
        if (c.timed) {
            EXPECT_EQ(props.tStart, 10);
            EXPECT_EQ(props.tStop, 20);
        }
        if (c.typed) {
            ASSERT_NE(props.pMediaType, nullptr);
            EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(props.pMediaType->pbFormat)->nChannels, 1);
        } else {
            EXPECT_EQ(props.pMediaType, nullptr);
        }
    }
}

TEST_F(InputPin, ReceiveMultipleStopsAtTheFirstAnswerOtherThanSuccess) {
    ASSERT_EQ(filter->Run(0), S_OK);
    ComPtr<IMediaSample> s1 = pool.Take(Ramp(2)), s2 = pool.Take(Ramp(2)), s3 = pool.Take(Ramp(2));
    IMediaSample* samples[] = {s1.Get(), s2.Get(), s3.Get()};
    // The second Receive answers S_FALSE. `processed` counts the one sample taken before it, and
    // receiveCalls stays at 2 because the third sample is not offered.
    pin->falseOnCall = 2;
    LONG processed = -1;
    EXPECT_EQ(pin->MemInputPin()->ReceiveMultiple(samples, 3, &processed), S_FALSE);
    EXPECT_EQ(processed, 1);
    EXPECT_EQ(pin->receiveCalls, 2);
    // Set to -1 again to prove that an empty batch writes 0 rather than leaving the variable
    // alone.
    processed = -1;
    EXPECT_EQ(pin->MemInputPin()->ReceiveMultiple(samples, 0, &processed), S_OK);
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(pin->MemInputPin()->ReceiveMultiple(nullptr, 1, &processed), E_POINTER);
    // An input-only filter may block.
    EXPECT_EQ(pin->MemInputPin()->ReceiveCanBlock(), S_OK);
    Quality quality = {};
    EXPECT_EQ(pin->Notify(nullptr, quality), E_POINTER);
    EXPECT_EQ(pin->Notify(ref.Get(), quality), S_OK);
}

TEST_F(InputPin, DisconnectWhileRunningIsRefusedAndKeepsTheAllocator) {
    HRESULT hr;
    PushSourceFilter* source = CreatePushSourceFilter(nullptr, &hr);
    auto sourceRef = ComPtr<IBaseFilter>::Share(source->BaseFilter());
    StreamFormat format;
    FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
    ASSERT_EQ(source->OutputPin()->Connect(pin->Pin(), format.Type()), S_OK);
    ASSERT_NE(pin->Allocator(), nullptr);
    // Connecting also settles the allocator, and both ends must hold the same one, since samples
    // filled by the source are read by this pin.
    EXPECT_EQ(pin->Allocator(), source->OutputPin()->Allocator());

    ASSERT_EQ(filter->Run(0), S_OK);
    // The refusal has to come before anything is released, because a running filter may still be
    // handed samples from this allocator.
    EXPECT_EQ(pin->Disconnect(), VFW_E_NOT_STOPPED);
    EXPECT_NE(pin->Allocator(), nullptr);
    ASSERT_EQ(filter->Stop(), S_OK);
    EXPECT_EQ(pin->Disconnect(), S_OK);
    // A real disconnection drops the allocator, unlike the S_FALSE answer of an unconnected pin in
    // the first test, which keeps it.
    EXPECT_EQ(pin->Allocator(), nullptr);
    // Disconnect ends one side only, so the source's pin needs its own call before its filter can
    // reach a count of 0.
    EXPECT_EQ(source->OutputPin()->Disconnect(), S_OK);
    EXPECT_EQ(sourceRef.Detach()->Release(), 0u);
}

}  // namespace
