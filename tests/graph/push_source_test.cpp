// The push source: its connection with the platform's filters and what one
// push hands to the downstream input.
#include "graph/capture_sink_filter.h"
#include "graph/push_source_filter.h"
#include "tests/support/stream_support.h"
#include "tests/support/freed_blocks.h"

using namespace streamtest;

namespace {

// A downstream input that records what each Receive sees of the sample.
class RecordingInput : public IMemInputPin {
public:
    // Answers for IUnknown and IMemInputPin alone and counts the reference it hands out. Other
    // interfaces get a null pointer with E_NOINTERFACE, so a caller has no stale value to use.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMemInputPin)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts and never deletes: the tests create the object on the stack. The count starts at
    // 0, so balanced use brings it back to 0, which the first test checks after a push.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    // Everything is copied into members during the call, because the source detaches the buffer
    // once the push is over and the sample would then answer null and 0.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        ++calls;
        sample->GetPointer(&pointer);
        size = sample->GetSize();
        actual = sample->GetActualDataLength();
        AM_MEDIA_TYPE* type = nullptr;
        // On success the caller owns the returned type together with its format block, so it is
        // read and then freed here. Without that free, one copy would leak per push.
        typeResult = sample->GetMediaType(&type);
        if (type) {
            channels = reinterpret_cast<WAVEFORMATEX*>(type->pbFormat)->nChannels;
            majorAudio = IsEqualGUID(type->majortype, MEDIATYPE_Audio);
            DeleteMediaTypeCopy(type);
        }
        // Both times stay unread. Only the result code matters, since the sample is expected to
        // carry no time.
        REFERENCE_TIME s, e;
        timeResult = sample->GetTime(&s, &e);
        // A plug-in may keep and drop references of its own.
        sample->AddRef();
        sample->Release();
        return answer;
    }
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample**, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_FALSE; }

    LONG refs = 0;
    int calls = 0;
    BYTE* pointer = nullptr;
    // The starting values here and below differ from what a good push leaves, so a Receive that
    // skips a step, or is never called, fails the checks instead of passing by chance.
    LONG size = -1, actual = -1;
    HRESULT typeResult = E_FAIL, timeResult = S_OK;
    WORD channels = 0;
    bool majorAudio = false;
    // What Receive returns to the source. A test sets it to a failure to see what the source makes
    // of it.
    HRESULT answer = S_OK;
};

TEST(PushSource, PushHandsTheFloatsAsOneTaggedSampleAndDetachesThem) {
    // Taken before the first filter exists and compared after the loop, when the graphs of all
    // four cases are gone. A leaked object shows up as a higher count.
    const LONG liveAtStart = liveObjects;
    struct Case {
        UINT channels;
        int frames;
        // Frames times channels times 4 bytes per float: 512 * 2 * 4 = 4096 and 256 * 1 * 4 =
        // 1024. Zero frames still make one Receive call, with a length of 0.
        LONG bytes;
        HRESULT downstreamAnswer;
    } cases[] = {
        {2, 512, 4096, S_OK},
        {1, 256, 1024, S_OK},
        {2, 0, 0, S_OK},
        {2, 512, 4096, E_FAIL},  // a failing Receive is not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.frames << " frames");
        ConnectedSource graph;
        graph.Connect(c.channels);
        // 1024 floats cover the largest case, 512 frames of 2 channels. A fresh vector per case
        // gives each push its own block.
        std::vector<float> floats(1024, 0.25f);
        RecordingInput input;
        input.answer = c.downstreamAnswer;
        const LONG countBefore = graph.source->Sample()->ReferenceCount();

        graph.source->SetDownstreamInput(&input);
        // S_OK is expected even in the case where Receive answers E_FAIL: the downstream result
        // does not reach the caller of PushBlock.
        EXPECT_EQ(graph.source->PushBlock(floats.data(), c.frames), S_OK);

        EXPECT_EQ(input.calls, 1);
        // The same address, so the floats are handed on in place and not copied. The block
        // therefore has to stay valid until PushBlock returns.
        EXPECT_EQ(input.pointer, reinterpret_cast<BYTE*>(floats.data()));
        EXPECT_EQ(input.size, c.bytes);
        EXPECT_EQ(input.actual, c.bytes);
        EXPECT_EQ(input.typeResult, S_OK);
        EXPECT_TRUE(input.majorAudio);
        EXPECT_EQ(input.channels, c.channels);
        EXPECT_EQ(input.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_EQ(input.refs, 0);

        // Starts as a non-null dummy, so the null found afterwards must have been written by
        // GetPointer and was not simply left there.
        BYTE* data = reinterpret_cast<BYTE*>(1);
        graph.source->Sample()->GetPointer(&data);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(graph.source->Sample()->GetSize(), 0);
        // A push keeps no reference of its own.
        EXPECT_EQ(graph.source->Sample()->ReferenceCount(), countBefore);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

// A downstream input that keeps the latest sample, as a plug-in may (it holds
// a reference), and drops it only when told.
class KeepingInput : public RecordingInput {
public:
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override {
        RecordingInput::Receive(sample);
        // The new reference is taken before the old one is dropped, because both are usually the
        // same sample. The first push moves the count from 1 to 2; a later one goes 2, 3, 2 and so
        // never passes through a lower value.
        sample->AddRef();
        if (kept) kept->Release();
        kept = sample;
        return S_OK;
    }
    // An owned reference in a plain pointer. No destructor gives it back, so the test has to
    // release it and then clear it.
    IMediaSample* kept = nullptr;
};

TEST(PushSource, ManyPushesLeaveTheSamplesCountWhereItWas) {
    ConnectedSource graph;
    graph.Connect(2);
    std::vector<float> floats(1024, 0.5f);
    RecordingInput input;
    graph.source->SetDownstreamInput(&input);
    const LONG countBefore = graph.source->Sample()->ReferenceCount();
    EXPECT_EQ(countBefore, 1);  // the filter's own
    // One reference too many per push would end at 1001 instead of 1, and one too few would
    // destroy the sample early.
    for (int i = 0; i < 1000; ++i) graph.source->PushBlock(floats.data(), 256);
    EXPECT_EQ(input.calls, 1000);
    EXPECT_EQ(graph.source->Sample()->ReferenceCount(), countBefore);
}

// The sample ends with its last reference, whoever holds it: a plug-in that keeps
// the last sample beyond the filter (or drops it while the filter lives) never
// touches freed memory.
TEST(PushSource, SampleKeptDownstreamOutlivesTheFilterAndEndsWithItsLastReference) {
    // Stands outside the inner scope, so it is in place before the sample is created and can still
    // be asked about its address after the filter has gone.
    freed::Quarantine quarantine;
    KeepingInput input;
    {
        ConnectedSource graph;
        graph.Connect(2);
        std::vector<float> floats(1024, 0.5f);
        graph.source->SetDownstreamInput(&input);
        for (int i = 0; i < 3; ++i) graph.source->PushBlock(floats.data(), 512);
        ASSERT_EQ(input.kept, static_cast<IMediaSample*>(graph.source->Sample()));
        // One reference is the filter's and one the input's. Three pushes do not add up, since
        // KeepingInput drops the previous reference each time.
        EXPECT_EQ(graph.source->Sample()->ReferenceCount(), 2);
    }  // the filter ends here
    ASSERT_NE(input.kept, nullptr);
    ASSERT_FALSE(quarantine.Freed(input.kept));
    // The downcast is valid because the assertion inside the scope showed that the kept pointer is
    // the filter's own sample.
    auto* sample = static_cast<ExternalBufferSample*>(input.kept);
    EXPECT_EQ(sample->ReferenceCount(), 1);
    BYTE* data = reinterpret_cast<BYTE*>(1);
    EXPECT_EQ(sample->GetPointer(&data), VFW_E_BUFFER_NOTSET);
    EXPECT_EQ(data, nullptr);  // detached after the push
    EXPECT_EQ(sample->GetSize(), 0);
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(sample->GetMediaType(&type), S_OK);  // its own copy of the type
    DeleteMediaTypeCopy(type);
    // This was the last reference, so the sample destroys itself here. From now on its pointer
    // serves only as an address to look up and must not be dereferenced.
    EXPECT_EQ(input.kept->Release(), 0u);
    EXPECT_TRUE(quarantine.Freed(sample));
    input.kept = nullptr;
}

TEST(PushSource, SampleDroppedDownstreamWhileTheFilterLivesEndsWithTheFilter) {
    freed::Quarantine quarantine;
    KeepingInput input;
    // Kept outside the scope so that its address can still be checked after the filter is gone. It
    // holds no reference.
    ExternalBufferSample* sample = nullptr;
    {
        ConnectedSource graph;
        graph.Connect(2);
        std::vector<float> floats(1024, 0.5f);
        graph.source->SetDownstreamInput(&input);
        graph.source->PushBlock(floats.data(), 512);
        sample = graph.source->Sample();
        // Takes the count from 2 to 1. The filter's reference remains, so the sample must stay
        // alive.
        input.kept->Release();
        input.kept = nullptr;
        EXPECT_FALSE(quarantine.Freed(sample));
        EXPECT_EQ(sample->ReferenceCount(), 1);
        graph.source->PushBlock(floats.data(), 512);  // still usable
        // Dropped again before the scope ends, so the filter holds the only reference and its end
        // must free the sample.
        input.kept->Release();
        input.kept = nullptr;
    }
    EXPECT_TRUE(quarantine.Freed(sample));
}

TEST(PushSource, PinAcceptsAnyTypeProposesNoneAndIsFoundByItsIdentifier) {
    const LONG liveAtStart = liveObjects;
    {
        HRESULT hr = E_FAIL;
        PushSourceFilter* source = CreatePushSourceFilter(nullptr, &hr);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(hr, S_OK);
        // From here this reference keeps the filter alive, and the raw source pointer is valid
        // only as long as it lasts. The Release at the end expects 0, so references taken in
        // between have to be given back.
        auto ref = ComPtr<IBaseFilter>::Share(source->BaseFilter());

        CLSID id;
        ASSERT_EQ(ref->GetClassID(&id), S_OK);
        EXPECT_TRUE(IsEqualGUID(id, GUID_NULL));

        ComPtr<IPin> pin;
        ASSERT_EQ(ref->FindPin(L"1", pin.Out()), S_OK);
        EXPECT_EQ(pin.Get(), source->OutputPin()->Pin());
        LPWSTR pinId = nullptr;
        ASSERT_EQ(pin->QueryId(&pinId), S_OK);
        EXPECT_STREQ(pinId, L"1");
        // QueryId returns a string in COM task memory that the caller must free.
        CoTaskMemFree(pinId);
        PIN_INFO info;
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, L"Output");
        EXPECT_EQ(info.dir, PINDIR_OUTPUT);
        // QueryPinInfo adds a reference to the filter it reports. Left unreleased, it would keep
        // the filter's final count above 0.
        info.pFilter->Release();

        // A video type without subtype or format block is about as far from audio as it gets. Its
        // acceptance shows that the pin does not filter by type.
        AM_MEDIA_TYPE odd = {};
        odd.majortype = MEDIATYPE_Video;
        EXPECT_EQ(pin->QueryAccept(&odd), S_OK);
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Pcm16, 1, TRUE, FALSE);
        EXPECT_EQ(pin->QueryAccept(format.Type()), S_OK);

        ComPtr<IEnumMediaTypes> types;
        ASSERT_EQ(pin->EnumMediaTypes(types.Out()), S_OK);
        AM_MEDIA_TYPE* offered = nullptr;
        // Starts at 7 so that the 0 checked below must have been written by Next.
        ULONG fetched = 7;
        EXPECT_EQ(types->Next(1, &offered, &fetched), S_FALSE);
        EXPECT_EQ(fetched, 0u);
        AM_MEDIA_TYPE scratch;
        // A negative position is an invalid argument, while a position past the end is the
        // ordinary end of the list.
        EXPECT_EQ(source->OutputPin()->ProposeMediaType(-1, &scratch), E_INVALIDARG);
        EXPECT_EQ(source->OutputPin()->ProposeMediaType(1, &scratch), VFW_S_NO_MORE_ITEMS);

        // The enumerator and the pin go first, so that the reference released next is the filter's
        // last.
        types.Reset();
        pin.Reset();
        EXPECT_EQ(ref.Detach()->Release(), 0u);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

TEST(PushSource, ConnectsToThePlatformsNullRendererWithItsOwnBufferSize) {
    const LONG liveAtStart = liveObjects;
    {
        HRESULT hr;
        PushSourceFilter* source = CreatePushSourceFilter(nullptr, &hr);
        auto ref = ComPtr<IBaseFilter>::Share(source->BaseFilter());
        ComPtr<IBaseFilter> renderer;
        ASSERT_EQ(CoCreateInstance(CLSID_NullRendererFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   renderer.OutVoid()),
                  S_OK);
        ComPtr<IPin> out = FindPin(ref.Get(), PINDIR_OUTPUT);
        ComPtr<IPin> in = FindPin(renderer.Get(), PINDIR_INPUT);
        StreamFormat format;
        FillStreamFormat(&format, SampleKind::Float32, 2, TRUE, FALSE);
        ASSERT_EQ(out->Connect(in.Get(), format.Type()), S_OK);

        ComPtr<IPin> peer;
        ASSERT_EQ(out->ConnectedTo(peer.Out()), S_OK);
        EXPECT_EQ(peer.Get(), in.Get());
        peer.Reset();
        // The adopted type is kept by the pin itself, not as the connection type.
        EXPECT_EQ(source->OutputPin()->OwnFormat().nChannels, 2);
        EXPECT_EQ(source->OutputPin()->OwnFormat().nSamplesPerSec, 44100u);
        AM_MEDIA_TYPE connection;
        ASSERT_EQ(out->ConnectionMediaType(&connection), S_OK);
        EXPECT_TRUE(IsEqualGUID(connection.majortype, GUID_NULL));
        // ConnectionMediaType fills in a copy whose contents belong to the caller, so they are
        // freed even though the type is empty.
        FreeMediaTypeContents(&connection);

        ASSERT_NE(source->OutputPin()->Allocator(), nullptr);
        ALLOCATOR_PROPERTIES props;
        ASSERT_EQ(source->OutputPin()->Allocator()->GetProperties(&props), S_OK);
        EXPECT_EQ(props.cBuffers, 1);
        // Only a lower bound, as an allocator may settle on a larger buffer than the one
        // requested.
        EXPECT_GE(props.cbBuffer, 8192);

        // Disconnect clears only the side it is called on, so both pins are told. The output pin
        // must also let go of its allocator, as checked below.
        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
        EXPECT_EQ(source->OutputPin()->Allocator(), nullptr);
        out.Reset();
        in.Reset();
        EXPECT_EQ(renderer.Detach()->Release(), 0u);
        EXPECT_EQ(ref.Detach()->Release(), 0u);
    }
    EXPECT_EQ(liveObjects, liveAtStart);
}

}  // namespace
