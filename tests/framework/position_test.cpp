// Seeking and position requests on the renderer: passed to the upstream
// output pin, the current position answered from the last admitted sample,
// and the dispatch half served from the platform's type library.
#include "framework/output_pin.h"
#include "tests/framework/renderer_support.h"

#include <cmath>

using namespace streamtest;

namespace {

// The upstream's seeking and position interfaces, recording what reaches them.
class SeekingRecorder : public IMediaSeeking, public IMediaPosition {
public:
    // IUnknown (shared by both interfaces; the object lives with its pin)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Each base interface has its own vtable pointer inside the object, so the cast must name
        // the interface asked for. Any other IID, IUnknown and IDispatch included, clears the out
        // pointer and fails.
        if (IsEqualIID(iid, IID_IMediaSeeking)) *out = static_cast<IMediaSeeking*>(this);
        else if (IsEqualIID(iid, IID_IMediaPosition)) *out = static_cast<IMediaPosition*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        // One reference is counted for each pointer handed out, so the caller owes one Release.
        AddRef();
        return S_OK;
    }
    // Counting starts at zero and Release deletes nothing, because the recorder is a plain member
    // of its pin. The count is therefore exactly the number of references still held outside.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    // IMediaSeeking
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* d) override {
        *d = 12345;
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* s) override {
        *s = 9999;
        // The tests see this 9999 again as 19999, after ConvertTimeFormat has been applied to it.
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* c) override {
        *c = 777;
        // Counted apart from the total, so a test can tell a position worked out from a sample
        // from one the upstream gave itself.
        ++ownCurrentCalls;
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                const GUID* sourceFormat) override {
        // A null target format means the format currently in use. Both flags are set before the
        // target pointer is checked and keep the values of the latest call.
        convertTargetWasCurrent = targetFormat == nullptr;
        convertFromMediaTime = sourceFormat && IsEqualGUID(*sourceFormat, TIME_FORMAT_MEDIA_TIME);
        if (!target) return Called(E_POINTER);
        *target = source * 2 + 1;
        // Doubling and adding one gives a result that can't be mistaken for an unconverted time:
        // 100 becomes 201.
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG*, LONGLONG*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG*, LONGLONG*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override {
        // Both rate setters write the same field, so a test must read it before it sends the next
        // rate.
        lastRate = rate;
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE GetRate(double*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG*) override { return Called(E_NOTIMPL); }

    // IDispatch: never reached through the pass-through.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // IMediaPosition
    HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) override {
        *length = 12.5;
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* t) override {
        *t = 4.0;
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE put_Rate(double rate) override {
        lastRate = rate;
        return Called(S_OK);
    }
    HRESULT STDMETHODCALLTYPE get_Rate(double*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE CanSeekForward(LONG*) override { return Called(E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG*) override { return Called(E_NOTIMPL); }

    // Counts a request and hands back the given result, so requests answered with E_NOTIMPL are
    // counted as well. The IDispatch stubs bypass it.
    HRESULT Called(HRESULT hr) {
        ++calls;
        return hr;
    }

    LONG refs = 0;
    int calls = 0;
    int ownCurrentCalls = 0;
    double lastRate = 0.0;
    bool convertTargetWasCurrent = false;
    bool convertFromMediaTime = false;
};

// An upstream output pin that answers for seeking and position.
class SeekingPin : public SourceStreamPin {
public:
    SeekingPin(HRESULT* result, SourceFilterBase* owner) : SourceStreamPin(result, owner, L"Out") {}
    // Answers the two position interfaces from the recorder and leaves the rest to the base pin.
    // References taken this way are counted on the recorder, not on the pin, which lets a test
    // check them separately.
    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition))
            return recorder.QueryInterface(iid, out);
        return SourceStreamPin::LookupInterface(iid, out);
    }
    HRESULT VerifyMediaType(const AM_MEDIA_TYPE*) override { return S_OK; }
    HRESULT SizeBuffers(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* requested) override {
        requested->cBuffers = 1;
        requested->cbBuffer = 1024;
        ALLOCATOR_PROPERTIES actual;
        return allocator->SetProperties(requested, &actual);
    }
    // No data comes from this pin in these tests; they pass samples straight to the renderer's
    // input.
    HRESULT FillSample(IMediaSample*) override { return S_FALSE; }
    SeekingRecorder recorder;
};

class SeekingSource : public SourceFilterBase {
public:
    // The pin is created in the constructor body, after the member initializers have run. Created
    // in the initializer list, it would come before the E_FAIL default of the later member, which
    // would then overwrite any result the pin's constructor had stored.
    SeekingSource() : SourceFilterBase(nullptr, GUID_NULL) { pin = new SeekingPin(&constructed, this); }
    SeekingPin* pin;
    HRESULT constructed = E_FAIL;
};

// Puts a renderer in a graph and keeps its two position interfaces for the whole test. The
// upstream source exists from the start but is joined only by Connect, so a test can also ask an
// unconnected renderer. TearDown then checks that each reference taken has been given back.
class Position : public testing::Test {
protected:
    void SetUp() override {
        // Must be read before anything is created, since TearDown compares the final count with
        // it.
        liveAtStart = liveObjects;
        graph.Create();
        source = new SeekingSource();
        sink = new TestSink();
        sourceRef = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        sinkRef = ComPtr<IBaseFilter>::Share(sink->BaseFilter());
        ASSERT_EQ(graph.builder->AddFilter(sink->BaseFilter(), L"renderer"), S_OK);
        in = FindPin(sink->BaseFilter(), PINDIR_INPUT);
        ASSERT_EQ(sinkRef->QueryInterface(IID_IMediaSeeking, seeking.OutVoid()), S_OK);
        ASSERT_EQ(sinkRef->QueryInterface(IID_IMediaPosition, position.OutVoid()), S_OK);
        pool.Create(2, 1024);
    }
    // Joins the source to the renderer and fetches the interface samples are delivered through.
    // That pointer stays null until this has run. A failed ASSERT here leaves only this helper,
    // not the calling test.
    void Connect() {
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        ASSERT_EQ(source->pin->Connect(in.Get(), format.Type()), S_OK);
        input = in.As<IMemInputPin>(IID_IMemInputPin);
    }
    void TearDown() override {
        // Stop comes first, while the pins are still connected. It must also succeed on a renderer
        // that the test has already stopped.
        EXPECT_EQ(sink->Stop(), S_OK);
        input.Reset();
        seeking.Reset();
        position.Reset();
        // Each end of a connection has to be told to disconnect. The results go unchecked because
        // some tests never connect.
        source->pin->Disconnect();
        in->Disconnect();
        in.Reset();
        // Read while the source reference still keeps the pin, and the recorder inside it, alive.
        EXPECT_EQ(source->pin->recorder.refs, 0);
        // The graph holds its own reference to the renderer, so the filter must leave the graph
        // before its last Release can return zero.
        EXPECT_EQ(graph.builder->RemoveFilter(sink->BaseFilter()), S_OK);
        pool.allocator->Decommit();
        pool.allocator.Reset();
        // Detach gives up the pointer without releasing it, so the explicit Release can show its
        // count. Anything above zero means that a reference has leaked.
        EXPECT_EQ(sourceRef.Detach()->Release(), 0u);
        EXPECT_EQ(sinkRef.Detach()->Release(), 0u);
        // The event interface belongs to the graph object and must go first, or the builder's
        // Release could not reach zero.
        graph.events.Reset();
        EXPECT_EQ(graph.builder.Detach()->Release(), 0u);
        EXPECT_EQ(liveObjects, liveAtStart);
        // The automation library goes back with the last framework object.
        if (liveObjects == 0) {
            EXPECT_FALSE(AutomationLibraryLoaded());
        }
    }

    // Sends one sample carrying media times, which are separate from its presentation times, and
    // returns what Receive answers. Connect must have run before.
    HRESULT DeliverWithMediaTimes(LONGLONG start, LONGLONG stop) {
        ComPtr<IMediaSample> sample = pool.Take(Ramp(4));
        sample->SetMediaTime(&start, &stop);
        return input->Receive(sample.Get());
    }

    LONG liveAtStart = 0;
    Graph graph;
    SeekingSource* source = nullptr;
    TestSink* sink = nullptr;
    ComPtr<IBaseFilter> sourceRef, sinkRef;
    ComPtr<IPin> in;
    ComPtr<IMemInputPin> input;
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaPosition> position;
    SamplePool pool;
};

TEST_F(Position, OneObjectAnswersBothInterfacesForTheRenderer) {
    ComPtr<IMediaSeeking> again;
    ASSERT_EQ(sinkRef->QueryInterface(IID_IMediaSeeking, again.OutVoid()), S_OK);
    EXPECT_EQ(again.Get(), seeking.Get());
    // Its IUnknown methods are the renderer's: same identity, no IDispatch.
    ComPtr<IUnknown> a, b;
    // COM promises a stable pointer only for IUnknown, so identity is compared through it and not
    // through the other interfaces.
    ASSERT_EQ(seeking->QueryInterface(IID_IUnknown, a.OutVoid()), S_OK);
    ASSERT_EQ(sinkRef->QueryInterface(IID_IUnknown, b.OutVoid()), S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    ComPtr<IDispatch> dispatch;
    // IMediaPosition derives from IDispatch, so its methods can be called through that pointer,
    // yet asking for the interface by name is refused.
    EXPECT_EQ(seeking->QueryInterface(IID_IDispatch, dispatch.OutVoid()), E_NOINTERFACE);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(position->QueryInterface(IID_IBaseFilter, filter.OutVoid()), S_OK);
    EXPECT_EQ(filter.Get(), sinkRef.Get());
}

TEST_F(Position, WithoutAnUpstreamEveryRequestIsNotImplemented) {
    LONGLONG d = 0;
    EXPECT_EQ(seeking->GetDuration(&d), E_NOTIMPL);
    EXPECT_EQ(seeking->GetCurrentPosition(&d), E_NOTIMPL);
    REFTIME t = 0;
    EXPECT_EQ(position->get_Duration(&t), E_NOTIMPL);
    // The rate is checked before an upstream is looked for: zero is an invalid argument even here,
    // while a valid rate gets as far as E_NOTIMPL.
    EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
    EXPECT_EQ(seeking->SetRate(1.0), E_NOTIMPL);
}

TEST_F(Position, RequestsAreForwardedUpstreamAndZeroRatesRefusedFirst) {
    Connect();
    SeekingRecorder& up = source->pin->recorder;
    LONGLONG d = 0;
    EXPECT_EQ(seeking->GetDuration(&d), S_OK);
    EXPECT_EQ(d, 12345);
    REFTIME length = 0;
    EXPECT_EQ(position->get_Duration(&length), S_OK);
    EXPECT_EQ(length, 12.5);

    const int before = up.calls;
    EXPECT_EQ(seeking->SetRate(0.0), E_INVALIDARG);
    // NaN compares unequal to zero, so a plain test for zero would let it through.
    EXPECT_EQ(seeking->SetRate(std::nan("")), E_INVALIDARG);
    EXPECT_EQ(position->put_Rate(0.0), E_INVALIDARG);
    // An unchanged count proves that the refused rates never reached the upstream.
    EXPECT_EQ(up.calls, before);
    EXPECT_EQ(seeking->SetRate(2.0), S_OK);
    EXPECT_EQ(up.lastRate, 2.0);
    EXPECT_EQ(position->put_Rate(0.5), S_OK);
    EXPECT_EQ(up.lastRate, 0.5);
    EXPECT_EQ(seeking->GetPreroll(&d), E_NOTIMPL);
    // The renderer gives back what it queries for each request and keeps no upstream interface
    // between calls.
    EXPECT_EQ(up.refs, 0);
}

TEST_F(Position, TheCurrentPositionComesFromTheLastAdmittedSample) {
    Connect();
    SeekingRecorder& up = source->pin->recorder;
    LONGLONG current = 0;
    EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    // No sample has arrived yet, so the upstream's own 777 is passed on.
    EXPECT_EQ(current, 777);

    ASSERT_TRUE(SUCCEEDED(sink->Run(0)));
    ASSERT_EQ(DeliverWithMediaTimes(100, 200), S_OK);
    const int ownBefore = up.ownCurrentCalls;
    EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    // The sample's start time is what gets converted: 100 * 2 + 1 is 201, whereas its stop time
    // would give 401.
    EXPECT_EQ(current, 201);
    EXPECT_TRUE(up.convertTargetWasCurrent);
    EXPECT_TRUE(up.convertFromMediaTime);
    EXPECT_EQ(up.ownCurrentCalls, ownBefore);

    // After a flush the upstream answers for itself again.
    EXPECT_EQ(in->BeginFlush(), S_OK);
    EXPECT_EQ(in->EndFlush(), S_OK);
    EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 777);

    // At the end of the stream the position becomes the upstream's stop.
    ASSERT_EQ(DeliverWithMediaTimes(300, 400), S_OK);
    EXPECT_EQ(in->EndOfStream(), S_FALSE);
    ASSERT_TRUE(graph.WaitFor(EC_COMPLETE, 10000));
    EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    // The stop position takes the same conversion, giving 19999; the last sample's start of 300
    // would have given 601.
    EXPECT_EQ(current, 9999 * 2 + 1);

    // Stopping forgets the recorded time.
    EXPECT_EQ(sink->Stop(), S_OK);
    EXPECT_EQ(seeking->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, 777);
}

TEST_F(Position, TheDispatchHalfIsServedFromThePlatformsTypeLibrary) {
    Connect();
    UINT count = 0;
    EXPECT_EQ(position->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(position->GetTypeInfoCount(nullptr), E_POINTER);

    // A non-null dummy shows that the failing call clears the out pointer. It must not be
    // dereferenced.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    // One type description is reported, so index 0 is the only valid one.
    EXPECT_EQ(position->GetTypeInfo(1, 0, &info), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(info, nullptr);
    ComPtr<ITypeInfo> typeInfo;
    ASSERT_EQ(position->GetTypeInfo(0, 0, typeInfo.Out()), S_OK);
    EXPECT_TRUE(AutomationLibraryLoaded());
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(typeInfo->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IMediaPosition));
    // The attribute block belongs to the type info and must be returned through it before that
    // reference is dropped.
    typeInfo->ReleaseTypeAttr(attr);
    typeInfo.Reset();

    // A property read through Invoke reaches the upstream's get_Duration.
    WCHAR durationName[] = L"Duration";
    LPOLESTR names[] = {durationName};
    DISPID duration = DISPID_UNKNOWN;
    // The name lookup accepts either this IID or IID_NULL, as the later lookup shows, while Invoke
    // below refuses all but IID_NULL.
    ASSERT_EQ(position->GetIDsOfNames(IID_IMediaPosition, names, 1, 0, &duration), S_OK);
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(position->Invoke(duration, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    // REFTIME is a double, so the property arrives as VT_R8.
    EXPECT_EQ(result.vt, VT_R8);
    EXPECT_EQ(result.dblVal, 12.5);
    VariantClear(&result);
    EXPECT_EQ(position->Invoke(duration, IID_IMediaPosition, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr,
                               nullptr),
              DISP_E_UNKNOWNINTERFACE);

    // A property write passes its argument on.
    WCHAR rateName[] = L"Rate";
    names[0] = rateName;
    DISPID rate = DISPID_UNKNOWN;
    ASSERT_EQ(position->GetIDsOfNames(IID_NULL, names, 1, 0, &rate), S_OK);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R8;
    value.dblVal = 3.0;
    // Automation requires the new value of a property to be passed as an argument named
    // DISPID_PROPERTYPUT, hence one argument of which one is named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put = {&value, &named, 1, 1};
    EXPECT_EQ(position->Invoke(rate, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(source->pin->recorder.lastRate, 3.0);
}

}  // namespace
