// The external-buffer sample held to the published sample contract, and
// delivered to Wine's sample grabber as a plug-in would receive it.
#include "graph/external_buffer_sample.h"
#include "tests/support/framework_fixtures.h"
#include "tests/support/malloc_spy.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace fwtest;

namespace {

// A sample owned by the test (as the push source owns it), with one reference.
class SampleTest : public testing::Test {
protected:
    void SetUp() override {
        // A new sample counts zero references; the AddRef brings it to one.
        sample = new ExternalBufferSample(data, sizeof(data));
        sample->AddRef();
    }
    // The owner deletes the sample directly, whatever its count. The data area is a member of the
    // fixture and is not freed with it.
    void TearDown() override { delete sample; }
    // The 0xEE fill makes a field that GetProperties failed to write stand out. The pMediaType
    // returned is the sample's own block: callers must not free it, and it can be replaced by a
    // later SetMediaType.
    AM_SAMPLE2_PROPERTIES Props() {
        AM_SAMPLE2_PROPERTIES p;
        std::memset(&p, 0xEE, sizeof(p));
        EXPECT_EQ(sample->GetProperties(sizeof(p), reinterpret_cast<BYTE*>(&p)), S_OK);
        return p;
    }
    // The size is passed apart from the record's cbData, so tests can make the two disagree.
    HRESULT Set(const AM_SAMPLE2_PROPERTIES& p, DWORD size) {
        return sample->SetProperties(size, reinterpret_cast<const BYTE*>(&p));
    }

    BYTE data[64] = {};
    ExternalBufferSample* sample = nullptr;
};

TEST_F(SampleTest, ANewSampleHasNothingSet) {
    // The odd starting values show that a failed GetTime leaves its outputs alone.
    REFERENCE_TIME start = 11, end = 22;
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 22);
    LONGLONG ms = 0, me = 0;
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), VFW_E_MEDIA_TIME_NOT_SET);
    // GetMediaType differs from GetTime here: with no type to give, it overwrites the caller's
    // pointer with null. The value 1 makes that visible.
    AM_MEDIA_TYPE* type = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
    EXPECT_EQ(type, nullptr);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(sample->IsPreroll(), S_FALSE);
    EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
    BYTE* p = nullptr;
    EXPECT_EQ(sample->GetPointer(&p), S_OK);
    EXPECT_EQ(p, data);
    EXPECT_EQ(sample->GetSize(), 64);
    // The valid length starts out as the full size of the area given to the constructor.
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    AM_SAMPLE2_PROPERTIES props = Props();
    EXPECT_EQ(props.dwSampleFlags, 0u);
    EXPECT_EQ(props.dwTypeSpecificFlags, 0u);
    EXPECT_EQ(props.dwStreamId, 0u);
    EXPECT_EQ(props.pMediaType, nullptr);
}

TEST_F(SampleTest, Times) {
    REFERENCE_TIME start = 100, end = 50, gotStart = 0, gotEnd = 0;
    EXPECT_EQ(sample->SetTime(&start, nullptr), S_OK);
    EXPECT_EQ(sample->GetTime(&gotStart, &gotEnd), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(gotStart, 100);
    // Without a stop time the end is reported as start plus one, here 100 + 1, and the success
    // code tells the caller it was made up.
    EXPECT_EQ(gotEnd, 101);
    // The order of the two times is not checked.
    EXPECT_EQ(sample->SetTime(&start, &end), S_OK);
    EXPECT_EQ(sample->GetTime(&gotStart, &gotEnd), S_OK);
    EXPECT_EQ(gotEnd, 50);
    EXPECT_EQ(sample->SetTime(&start, nullptr), S_OK);  // drops the stop time again
    EXPECT_EQ(sample->GetTime(&gotStart, &gotEnd), VFW_S_NO_STOP_TIME);
    // A null start clears both times, even though an end is passed.
    EXPECT_EQ(sample->SetTime(nullptr, &end), S_OK);
    EXPECT_EQ(sample->GetTime(&gotStart, &gotEnd), VFW_E_SAMPLE_TIME_NOT_SET);

    // Both values need more than 32 bits, but they lie only 4 apart, so the pair comes back whole.
    // The next pair has a distance of -10, which shows that the distance is signed.
    LONGLONG ms = 0x100000005LL, me = 0x100000009LL, a = 0, b = 0;
    EXPECT_EQ(sample->SetMediaTime(&ms, &me), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&a, &b), S_OK);
    EXPECT_EQ(a, ms);
    EXPECT_EQ(b, me);
    // The end is kept as a 32-bit distance from the start.
    LONGLONG later = 3, earlier = -7;
    EXPECT_EQ(sample->SetMediaTime(&later, &earlier), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&a, &b), S_OK);
    EXPECT_EQ(b, -7);
    // The private media-time flag is never reported.
    EXPECT_EQ(Props().dwSampleFlags & 0x20, 0u);
    EXPECT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&a, &b), VFW_E_MEDIA_TIME_NOT_SET);
}

TEST_F(SampleTest, FlagsAndLengths) {
    struct Flag {
        HRESULT (STDMETHODCALLTYPE IMediaSample::*set)(BOOL);
        HRESULT (STDMETHODCALLTYPE IMediaSample::*is)();
        DWORD bit;
    } flags[] = {{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint, AM_SAMPLE_SPLICEPOINT},
                 {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll, AM_SAMPLE_PREROLL},
                 {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity, AM_SAMPLE_DATADISCONTINUITY}};
    // Calling through the base interface lets one loop drive the three setter and getter pairs by
    // member pointer.
    IMediaSample* s = sample;
    for (const Flag& f : flags) {
        // Any nonzero value counts as true, not just TRUE.
        EXPECT_EQ((s->*f.set)(7), S_OK);
        EXPECT_EQ((s->*f.is)(), S_OK);
        // The whole flag word is compared, so this also proves that the flag of the previous round
        // was cleared and that no setter touches another bit.
        EXPECT_EQ(Props().dwSampleFlags, f.bit);
        EXPECT_EQ((s->*f.set)(FALSE), S_OK);
        EXPECT_EQ((s->*f.is)(), S_FALSE);
    }
    // One byte more than the 64 available is refused and the old length stays; exactly 64 is
    // allowed.
    EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(sample->GetActualDataLength(), 64);
    EXPECT_EQ(sample->SetActualDataLength(64), S_OK);
    EXPECT_EQ(sample->SetActualDataLength(10), S_OK);
    EXPECT_EQ(sample->GetActualDataLength(), 10);
}

TEST_F(SampleTest, AttachAndDetachTheDataArea) {
    static BYTE area[4096];
    // Attaching sets the valid length to the size of the new area, so a shorter length set earlier
    // does not carry over.
    EXPECT_EQ(sample->AttachBuffer(area, 4096), S_OK);
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    EXPECT_EQ(p, area);
    EXPECT_EQ(sample->GetSize(), 4096);
    EXPECT_EQ(sample->GetActualDataLength(), 4096);
    EXPECT_EQ(sample->AttachBuffer(nullptr, 0), S_OK);
    // Detached: no pointer, and an error that says so.
    p = area;
    EXPECT_EQ(sample->GetPointer(&p), VFW_E_BUFFER_NOTSET);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(sample->GetSize(), 0);
    EXPECT_EQ(sample->GetActualDataLength(), 0);
    // With no area the size is zero, so even a length of one byte is too long.
    EXPECT_EQ(sample->SetActualDataLength(1), VFW_E_BUFFER_OVERFLOW);
}

TEST_F(SampleTest, MediaTypesAreCopiedInAndOut) {
    MediaTypeValue type = AudioType(TestSubtype(1));
    EXPECT_EQ(sample->SetMediaType(&type), S_OK);
    AM_MEDIA_TYPE* out = nullptr;
    ASSERT_EQ(sample->GetMediaType(&out), S_OK);
    EXPECT_TRUE(MediaTypesEqual(out, &type));
    AM_SAMPLE2_PROPERTIES props = Props();
    EXPECT_EQ(props.dwSampleFlags, static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
    ASSERT_NE(props.pMediaType, nullptr);
    // GetMediaType allocates a copy that the caller must free, while the record from GetProperties
    // points at the block the sample keeps. Confusing the two leads to a leak or a double free.
    EXPECT_NE(props.pMediaType, out);  // the sample's own block
    // The format block is copied as well, so the sample does not depend on the caller's type
    // staying alive.
    EXPECT_NE(props.pMediaType->pbFormat, type.pbFormat);
    DeleteMediaTypeCopy(out);
    // A null type detaches the one held, and the record then has no type pointer either.
    EXPECT_EQ(sample->SetMediaType(nullptr), S_OK);
    EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
    EXPECT_EQ(Props().pMediaType, nullptr);
}

TEST_F(SampleTest, ItsOwnTypeHandedBackToSetMediaTypeStaysWhole) {
    // GetProperties hands out the sample's own block; a plug-in may pass it
    // straight back to SetMediaType.
    MediaTypeValue type = AudioType(TestSubtype(2));
    ASSERT_EQ(sample->SetMediaType(&type), S_OK);
    AM_MEDIA_TYPE* own = Props().pMediaType;
    ASSERT_NE(own, nullptr);
    // Source and destination are the same block here. A setter that freed the held type before
    // copying would read freed memory, so the contents are compared with the original type
    // afterwards.
    EXPECT_EQ(sample->SetMediaType(own), S_OK);
    AM_MEDIA_TYPE* out = nullptr;
    ASSERT_EQ(sample->GetMediaType(&out), S_OK);
    EXPECT_TRUE(MediaTypesEqual(out, &type));
    EXPECT_EQ(out->lSampleSize, type.lSampleSize);
    DeleteMediaTypeCopy(out);
}

TEST_F(SampleTest, ATypeOfTheSameFormatSizeIsCopiedIntoTheBlocksHeld) {
    spy::TaskMemorySpy& taskMemory = spy::TaskMemorySpy::Registered();
    ASSERT_TRUE(taskMemory.registered);
    MediaTypeValue stereo = AudioType(TestSubtype(1), 2);
    ASSERT_EQ(sample->SetMediaType(&stereo), S_OK);
    AM_MEDIA_TYPE* held = Props().pMediaType;
    ASSERT_NE(held, nullptr);
    // Both addresses are kept so that reuse can be proved by comparing pointers, not just
    // contents.
    BYTE* heldFormat = held->pbFormat;

    // Another subtype and format block of the same size: no task memory
    // touched, the same blocks now describe it.
    MediaTypeValue mono = AudioType(TestSubtype(3), 1);
    // The reuse expected below depends on equal format sizes; the two types differ in subtype and
    // channel count.
    ASSERT_EQ(mono.cbFormat, stereo.cbFormat);
    // The spy is started and stopped around the one call under test, which keeps the allocations
    // of the helpers out of the counts.
    taskMemory.Start();
    EXPECT_EQ(sample->SetMediaType(&mono), S_OK);
    taskMemory.Stop();
    EXPECT_EQ(taskMemory.allocs, 0);
    EXPECT_EQ(taskMemory.frees, 0);
    AM_SAMPLE2_PROPERTIES props = Props();
    EXPECT_EQ(props.dwSampleFlags, static_cast<DWORD>(AM_SAMPLE_TYPECHANGED));
    EXPECT_EQ(props.pMediaType, held);
    EXPECT_EQ(held->pbFormat, heldFormat);
    EXPECT_TRUE(MediaTypesEqual(held, &mono));
    EXPECT_NE(held->pbFormat, mono.pbFormat);

    // A format block of another size: a new copy replaces the one held.
    MediaTypeValue shorter = AudioType(TestSubtype(4), 2);
    // Only the stated size shrinks; the first 16 bytes of the format block are what the sample
    // copies.
    shorter.cbFormat = 16;
    taskMemory.Start();
    EXPECT_EQ(sample->SetMediaType(&shorter), S_OK);
    taskMemory.Stop();
    EXPECT_EQ(taskMemory.allocs, 2);  // the type and its format block
    // The two frees are the old type and its old format block.
    EXPECT_EQ(taskMemory.frees, 2);
    EXPECT_TRUE(MediaTypesEqual(Props().pMediaType, &shorter));
}

TEST_F(SampleTest, GetPropertiesWritesOnlyWhatWasAskedFor) {
    REFERENCE_TIME start = 5, end = 9;
    sample->SetTime(&start, &end);
    LONGLONG ms = 1, me = 2;
    sample->SetMediaTime(&ms, &me);
    // A size of zero asks for nothing, so a null pointer is fine. From four bytes on, the size of
    // the first field, a pointer is required.
    EXPECT_EQ(sample->GetProperties(0, nullptr), S_OK);
    EXPECT_EQ(sample->GetProperties(4, nullptr), E_POINTER);

    BYTE big[100];
    std::memset(big, 0xEE, sizeof(big));
    ASSERT_EQ(sample->GetProperties(sizeof(big), big), S_OK);
    AM_SAMPLE2_PROPERTIES whole;
    std::memcpy(&whole, big, sizeof(whole));
    // The caller offered 100 bytes, but cbData reports what was filled in. The 48 holds for 4-byte
    // pointers: 16 bytes of leading fields, 16 of times and 16 for the stream, type, buffer and
    // size.
    EXPECT_EQ(whole.cbData, 48u);
    // Media times are set too, yet they do not show in the flags.
    EXPECT_EQ(whole.dwSampleFlags, static_cast<DWORD>(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID));
    EXPECT_EQ(whole.tStart, 5);
    EXPECT_EQ(whole.tStop, 9);
    EXPECT_EQ(whole.lActual, 64);
    EXPECT_EQ(whole.pbBuffer, data);
    EXPECT_EQ(whole.cbBuffer, 64);
    EXPECT_EQ(big[48], 0xEE);  // nothing beyond the record

    BYTE small[12];
    std::memset(small, 0xEE, sizeof(small));
    // Eight bytes cover cbData and the type-specific flags. cbData then says 8, and the ninth byte
    // keeps its fill.
    ASSERT_EQ(sample->GetProperties(8, small), S_OK);
    DWORD head[2];
    std::memcpy(head, small, 8);
    EXPECT_EQ(head[0], 8u);
    EXPECT_EQ(head[1], 0u);
    EXPECT_EQ(small[8], 0xEE);
}

TEST_F(SampleTest, SetPropertiesChecksBeforeItChanges) {
    AM_SAMPLE2_PROPERTIES p = Props();
    // Fewer than four bytes cannot hold cbData, so the call succeeds without looking at the
    // pointer.
    EXPECT_EQ(sample->SetProperties(3, nullptr), S_OK);
    EXPECT_EQ(sample->SetProperties(4, nullptr), E_POINTER);

    // Each size is chosen so that the record reaches just far enough for its fault: 12 bytes end
    // after the sample flags, and 24 end after tStart, before tStop. A zero cbBuffer does not mean
    // unchanged, as a null data pointer does; it is refused when the length exceeds it.
    struct Case {
        const char* what;
        DWORD size;
        void (*change)(AM_SAMPLE2_PROPERTIES&);
        HRESULT expected;
    } cases[] = {
        {"private flag", 12, [](AM_SAMPLE2_PROPERTIES& r) { r.dwSampleFlags = 0x20; }, E_INVALIDARG},
        {"flag above 0x100", 12, [](AM_SAMPLE2_PROPERTIES& r) { r.dwSampleFlags = 0x200; }, E_INVALIDARG},
        {"start time without its stop", 24, [](AM_SAMPLE2_PROPERTIES& r) { r.dwSampleFlags = AM_SAMPLE_TIMEVALID; },
         E_INVALIDARG},
        {"other data pointer", 48, [](AM_SAMPLE2_PROPERTIES& r) { r.pbBuffer = reinterpret_cast<BYTE*>(8); },
         E_INVALIDARG},
        {"other buffer size", 48, [](AM_SAMPLE2_PROPERTIES& r) { r.cbBuffer = 32; }, E_INVALIDARG},
        {"zero buffer size below the length", 48, [](AM_SAMPLE2_PROPERTIES& r) { r.cbBuffer = 0; r.lActual = 4; },
         E_INVALIDARG},
        {"type change without a type", 48,
         [](AM_SAMPLE2_PROPERTIES& r) { r.dwSampleFlags = AM_SAMPLE_TYPECHANGED; r.pMediaType = nullptr; }, E_POINTER},
        {"record larger than itself", 48, [](AM_SAMPLE2_PROPERTIES& r) { r.cbData = 52; }, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        AM_SAMPLE2_PROPERTIES r = p;
        // These valid changes go in beside the fault. If SetProperties assigned fields while still
        // checking, one of them would show up afterwards where the record covers it.
        r.dwStreamId = 77;
        r.dwTypeSpecificFlags = 5;
        r.lActual = 1;
        c.change(r);
        // cbData has to match the shortened size; otherwise the record would be refused for
        // claiming more than was passed, and not for the fault under test. The case that sets 52
        // passes 48 bytes and so keeps its mismatch.
        if (c.size != 48 && r.cbData == 48) r.cbData = c.size;
        EXPECT_EQ(Set(r, c.size), c.expected) << c.what;
        AM_SAMPLE2_PROPERTIES now = Props();
        EXPECT_EQ(now.dwStreamId, 0u) << c.what;
        EXPECT_EQ(now.dwTypeSpecificFlags, 0u) << c.what;
        EXPECT_EQ(now.lActual, 64) << c.what;
    }
    EXPECT_EQ(sample->SetProperties(56, reinterpret_cast<const BYTE*>(&p)), S_OK);  // cut to cbData
}

TEST_F(SampleTest, SetPropertiesAssignsWhatTheSizeCovers) {
    MediaTypeValue type = AudioType(TestSubtype(3));
    AM_SAMPLE2_PROPERTIES r = Props();
    r.dwTypeSpecificFlags = 0xABC;
    // TYPECHANGED needs a type in pMediaType, and both time flags are given because this sample
    // has no start time yet. The extra 0xC0 bits are neither private nor above 0x100, so they must
    // come back as set.
    r.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED | 0xC0;
    r.lActual = 16;
    r.tStart = 1000;
    r.tStop = 2000;
    r.dwStreamId = 3;
    r.pMediaType = &type;
    r.pbBuffer = nullptr;  // zero means unchanged
    // The size has to agree with the attached area of 64 bytes to be accepted.
    r.cbBuffer = 64;
    ASSERT_EQ(Set(r, 48), S_OK);
    AM_SAMPLE2_PROPERTIES now = Props();
    EXPECT_EQ(now.dwTypeSpecificFlags, 0xABCu);
    EXPECT_EQ(now.dwSampleFlags, r.dwSampleFlags);
    EXPECT_EQ(now.lActual, 16);
    EXPECT_EQ(now.dwStreamId, 3u);
    EXPECT_EQ(now.pbBuffer, data);
    ASSERT_NE(now.pMediaType, nullptr);
    // The type passed in the record is copied, just as with SetMediaType.
    EXPECT_NE(now.pMediaType, &type);
    EXPECT_TRUE(MediaTypesEqual(now.pMediaType, &type));
    REFERENCE_TIME start, end;
    EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
    EXPECT_EQ(start, 1000);
    EXPECT_EQ(end, 2000);
    EXPECT_EQ(sample->IsSyncPoint(), S_OK);

    // A record of 8 bytes changes only the type-specific flags.
    AM_SAMPLE2_PROPERTIES shortRecord{};
    shortRecord.cbData = 8;
    shortRecord.dwTypeSpecificFlags = 0x11;
    ASSERT_EQ(Set(shortRecord, 8), S_OK);
    now = Props();
    EXPECT_EQ(now.dwTypeSpecificFlags, 0x11u);
    // The sample flags lie beyond the eight bytes, so those from the full record remain.
    EXPECT_EQ(now.dwSampleFlags, r.dwSampleFlags);

    // Media times survive a flags change made through the record.
    LONGLONG ms = 4, me = 8;
    // Whether media times are set is kept in the private flag that callers cannot send. Assigning
    // the flags from a record must therefore carry that bit over, or these times would be lost.
    sample->SetMediaTime(&ms, &me);
    AM_SAMPLE2_PROPERTIES flagsOnly{};
    flagsOnly.cbData = 12;
    flagsOnly.dwSampleFlags = AM_SAMPLE_PREROLL;
    // Twelve bytes reach the sample flags, which are replaced and not merged: preroll comes on and
    // the sync point goes off.
    ASSERT_EQ(Set(flagsOnly, 12), S_OK);
    EXPECT_EQ(sample->GetMediaTime(&ms, &me), S_OK);
    EXPECT_EQ(sample->IsPreroll(), S_OK);
    EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
    // The attached type stays attached though the flag is gone.
    AM_MEDIA_TYPE* out = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    // The type is reported according to the flag, so clearing the flag is enough to hide it.
    EXPECT_EQ(sample->GetMediaType(&out), S_FALSE);
    EXPECT_EQ(out, nullptr);

    // A sample that has a start time takes the time flag without a stop time.
    AM_SAMPLE2_PROPERTIES timeFlag{};
    timeFlag.cbData = 24;
    timeFlag.dwSampleFlags = AM_SAMPLE_TIMEVALID;
    timeFlag.tStart = 70;
    REFERENCE_TIME s0 = 5;
    // The start time must be set first. The same flag without a stop was refused in the case
    // table, where the sample had no start time.
    sample->SetTime(&s0, nullptr);
    ASSERT_EQ(Set(timeFlag, 24), S_OK);
    EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
    // Bytes 16 to 23 of the record hold tStart, so the 24 bytes passed replace the old 5 with 70
    // and leave tStop out.
    EXPECT_EQ(start, 70);
}

TEST_F(SampleTest, InterfacesAndCounting) {
    IMediaSample2* s2 = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&s2)), S_OK);
    EXPECT_EQ(s2, static_cast<IMediaSample2*>(sample));
    IUnknown* unknown = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IMediaSample* s1 = nullptr;
    ASSERT_EQ(sample->QueryInterface(IID_IMediaSample, reinterpret_cast<void**>(&s1)), S_OK);
    // One reference from SetUp and three from the queries. The interfaces share one count, so the
    // releases below run it down from 4 to 1 whichever pointer is used.
    EXPECT_EQ(sample->ReferenceCount(), 4);
    void* none = reinterpret_cast<void*>(1);
    // A failed query clears the output and takes no reference, which the next Release confirms by
    // returning 3.
    EXPECT_EQ(sample->QueryInterface(IID_IMemAllocator, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(sample->QueryInterface(IID_IMediaSample, nullptr), E_POINTER);
    EXPECT_EQ(s1->Release(), 3u);
    EXPECT_EQ(unknown->Release(), 2u);
    EXPECT_EQ(s2->Release(), 1u);
}

TEST(ExternalBufferSample, TheLastReleaseEndsItAndFreesItsType) {
    FixedClock carried;
    MediaTypeValue type = AudioType(TestSubtype(1));
    type.pUnk = &carried;
    // This reference belongs to the caller's type. The copy made by SetMediaType takes a second
    // one, and destroying the sample must give back exactly that one: 1, 2, 1.
    carried.AddRef();
    BYTE data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    auto* sample = new ExternalBufferSample(nullptr, 0);
    // AddRef returns 1, so a new sample really starts at zero and one Release is enough to destroy
    // it.
    EXPECT_EQ(sample->AddRef(), 1u);
    sample->AttachBuffer(data, 8);
    sample->SetMediaType(&type);
    EXPECT_EQ(carried.refs, 2);
    EXPECT_EQ(sample->Release(), 0u);
    EXPECT_EQ(carried.refs, 1);
    EXPECT_EQ(data[0], 1);  // the data area is the caller's
}

// Receives the grabber's callback with the sample it was handed.
class GrabberCallback : public ISampleGrabberCB {
public:
    // No reference is added for the pointer handed out, because this object does not count them.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ISampleGrabberCB)) {
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The callback lives on the test's stack, so AddRef and Release return fixed values and its
    // lifetime is that of the enclosing scope.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Results are stored and compared by the test once Receive has returned. The sample is
    // examined inside the call, while the grabber is still delivering it.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* s) override {
        ++calls;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        seenPointer = p;
        seenLength = s->GetActualDataLength();
        REFERENCE_TIME a, b;
        timeResult = s->GetTime(&a, &b);
        seenStart = a;
        AM_MEDIA_TYPE* type = nullptr;
        typeResult = s->GetMediaType(&type);
        if (type) {
            typeMatches = IsEqualGUID(type->majortype, MEDIATYPE_Audio);
            // GetMediaType gave out a copy, so it is freed here.
            DeleteMediaTypeCopy(type);
        }
        return S_OK;
    }
    // Not called in this test: mode 0 in SetCallback selects SampleCB.
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return S_OK; }
    int calls = 0;
    BYTE* seenPointer = nullptr;
    LONG seenLength = 0;
    HRESULT timeResult = E_FAIL, typeResult = E_FAIL;
    REFERENCE_TIME seenStart = 0;
    bool typeMatches = false;
};

TEST(ExternalBufferSample, WinesSampleGrabberReceivesItAsAPluginWould) {
    const LONG live = liveObjects;
    auto* source = new TestFilter;
    source->BaseFilter()->AddRef();
    TestPin* out = source->AddPin(L"Out", PINDIR_OUTPUT);
    MediaTypeValue type = AudioType(TestSubtype(1));
    {
        // The block makes the grabber and its interface pointers go away before the source's last
        // Release and the live-object check.
        ComPtr<IBaseFilter> grabber;
        ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabberFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   grabber.OutVoid()), S_OK);
        ComPtr<ISampleGrabber> control = grabber.As<ISampleGrabber>(IID_ISampleGrabber);
        ComPtr<IPin> in = FindPin(grabber.Get(), PINDIR_INPUT);
        ASSERT_EQ(out->Connect(in.Get(), &type), S_OK);
        GrabberCallback callback;
        ASSERT_EQ(control->SetCallback(&callback, 0), S_OK);
        // The grabber keeps a copy of the data only when buffering is on, and GetCurrentBuffer
        // below depends on it.
        ASSERT_EQ(control->SetBufferSamples(TRUE), S_OK);
        ASSERT_EQ(grabber->Run(0), S_OK);

        float block[16];
        for (int i = 0; i < 16; ++i) block[i] = 0.25f * i;
        auto* sample = new ExternalBufferSample(nullptr, 0);
        sample->AddRef();
        sample->AttachBuffer(reinterpret_cast<BYTE*>(block), sizeof(block));
        sample->SetMediaType(&type);
        REFERENCE_TIME start = 0, stop = 10;
        sample->SetTime(&start, &stop);

        ComPtr<IMemInputPin> memory = in.As<IMemInputPin>(IID_IMemInputPin);
        ASSERT_TRUE(memory);
        // With two references held, one Release too many by the receiver would show up as a wrong
        // count and not destroy the sample under the test.
        sample->AddRef();
        HRESULT received = memory->Receive(sample);
        EXPECT_TRUE(SUCCEEDED(received)) << std::hex << received;
        EXPECT_EQ(callback.calls, 1);
        // The address is that of the caller's array, so the data reached the callback without
        // being copied.
        EXPECT_EQ(callback.seenPointer, reinterpret_cast<BYTE*>(block));
        EXPECT_EQ(callback.seenLength, static_cast<LONG>(sizeof(block)));
        EXPECT_EQ(callback.timeResult, S_OK);
        EXPECT_EQ(callback.typeResult, S_OK);
        EXPECT_TRUE(callback.typeMatches);
        LONG size = 0;
        // A null buffer asks for the size alone: 16 floats of 4 bytes, 64 in all. The second call
        // fetches the data.
        ASSERT_EQ(control->GetCurrentBuffer(&size, nullptr), S_OK);
        ASSERT_EQ(size, static_cast<LONG>(sizeof(block)));
        float copy[16] = {};
        ASSERT_EQ(control->GetCurrentBuffer(&size, reinterpret_cast<LONG*>(copy)), S_OK);
        EXPECT_EQ(std::memcmp(copy, block, sizeof(block)), 0);
        // The grabber gave back every reference it took.
        EXPECT_EQ(sample->ReferenceCount(), 2);
        sample->AttachBuffer(nullptr, 0);
        // The delete ends the sample although its count is still 2, as an owner may once no one
        // else holds it. The array was detached just before and stays with the test.
        delete sample;

        ASSERT_EQ(grabber->Stop(), S_OK);
        // The callback object is destroyed before the grabber, being declared later in the same
        // block, so the grabber must let go of its pointer first.
        control->SetCallback(nullptr, 0);
        EXPECT_EQ(out->Disconnect(), S_OK);
        EXPECT_EQ(in->Disconnect(), S_OK);
    }
    // The connection is broken at both ends by now, so the test holds the last reference to the
    // source filter.
    EXPECT_EQ(source->BaseFilter()->Release(), 0u);
    EXPECT_EQ(liveObjects, live);
}

}  // namespace
