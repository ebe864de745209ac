// Pin and media type enumerators, and the object list behind the first.
#include "tests/support/framework_fixtures.h"

#include <gtest/gtest.h>

using namespace fwtest;

namespace {

// Fixture that turns leaks into failures. A test works on one filter kept alive by the reference
// taken in SetUp, and TearDown compares reference and object counts with those noted at the start,
// so a test must release what it fetches before it ends.
class EnumeratorTest : public testing::Test {
protected:
    void SetUp() override {
        // Noted before the filter is made, so that the filter itself is part of the balance
        // checked at the end.
        liveAtStart = liveObjects;
        filter = new TestFilter;
        filter->BaseFilter()->AddRef();
        filterRefs = RefCountOf(filter->BaseFilter());
    }
    void TearDown() override {
        // Every enumerator and pin handed out has been given back.
        EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs);
        // Zero means this was the last reference; the filter is destroyed by its own count and not
        // by delete.
        EXPECT_EQ(filter->BaseFilter()->Release(), 0u);
        EXPECT_EQ(liveObjects, liveAtStart);
    }
    ComPtr<IEnumPins> Pins() {
        ComPtr<IEnumPins> e;
        EXPECT_EQ(filter->EnumPins(e.Out()), S_OK);
        return e;
    }
    ComPtr<IEnumMediaTypes> Types(TestPin* pin) {
        ComPtr<IEnumMediaTypes> e;
        EXPECT_EQ(pin->EnumMediaTypes(e.Out()), S_OK);
        return e;
    }

    LONG liveAtStart = 0;
    TestFilter* filter = nullptr;
    ULONG filterRefs = 0;
};

TEST_F(EnumeratorTest, OnePinComesOnceUntilReset) {
    TestPin* pin = filter->AddPin(L"Only", PINDIR_INPUT);
    ComPtr<IEnumPins> e = Pins();
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs + 1);  // the enumerator holds the filter
    IPin* got = nullptr;
    // A value Next could not plausibly report, so a count left unwritten would show.
    ULONG fetched = 99;
    EXPECT_EQ(e->Next(1, &got, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got, pin->Pin());
    got->Release();
    EXPECT_EQ(e->Next(1, &got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    // The fetched count may be null when a single item is asked for, since the result code alone
    // tells whether it came.
    EXPECT_EQ(e->Next(1, &got, nullptr), S_OK);
    got->Release();
}

TEST_F(EnumeratorTest, ArgumentChecksOnBothEnumerators) {
    TestPin* pin = filter->AddPin(L"A", PINDIR_OUTPUT);
    filter->AddPin(L"B", PINDIR_OUTPUT);
    pin->offered = {AudioType(TestSubtype(1)), AudioType(TestSubtype(2))};
    ComPtr<IEnumPins> pins = Pins();
    ComPtr<IEnumMediaTypes> types = Types(pin);
    IPin* p[2] = {};
    AM_MEDIA_TYPE* t[2] = {};
    // With more than one item requested, a null count is refused: S_FALSE could not tell the
    // caller how many slots were filled.
    EXPECT_EQ(pins->Next(2, p, nullptr), E_INVALIDARG);
    EXPECT_EQ(types->Next(2, t, nullptr), E_INVALIDARG);
    EXPECT_EQ(pins->Next(1, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(types->Next(1, nullptr, nullptr), E_POINTER);
    ULONG fetched = 5;
    // The two enumerators differ on a request for nothing: pins answer S_FALSE, media types S_OK.
    // Both still write a count of 0, and the full fetches below show that neither has moved.
    EXPECT_EQ(pins->Next(0, p, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(types->Next(0, t, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);

    // Two at a time with a fetched count.
    EXPECT_EQ(pins->Next(2, p, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    p[0]->Release();
    p[1]->Release();
    EXPECT_EQ(types->Next(2, t, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    // Media types come out as copies that the caller must free, where pins come out as references
    // to release.
    EXPECT_TRUE(MediaTypesEqual(t[1], &pin->offered[1]));
    DeleteMediaTypeCopy(t[0]);
    DeleteMediaTypeCopy(t[1]);

    // Both enumerators go through the same COM identity checks, so they are viewed as plain
    // IUnknown pointers.
    for (IUnknown* e : {static_cast<IUnknown*>(pins.Get()), static_cast<IUnknown*>(types.Get())}) {
        // Starting from a non-null value proves that a refused query clears the output pointer.
        void* none = reinterpret_cast<void*>(1);
        EXPECT_EQ(e->QueryInterface(IID_IPin, &none), E_NOINTERFACE);
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(e->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        ComPtr<IUnknown> self;
        ASSERT_EQ(e->QueryInterface(IID_IUnknown, self.OutVoid()), S_OK);
        EXPECT_EQ(self.Get(), e);
    }
    ComPtr<IEnumPins> samePins;
    EXPECT_EQ(pins->QueryInterface(IID_IEnumPins, samePins.OutVoid()), S_OK);
    EXPECT_EQ(samePins.Get(), pins.Get());
    ComPtr<IEnumMediaTypes> sameTypes;
    EXPECT_EQ(types->QueryInterface(IID_IEnumMediaTypes, sameTypes.OutVoid()), S_OK);
    EXPECT_EQ(types->QueryInterface(IID_IEnumPins, samePins.OutVoid()), E_NOINTERFACE);
}

TEST_F(EnumeratorTest, AChangedPinSetRestartsWithoutRepeatingPins) {
    TestPin* a = filter->AddPin(L"A", PINDIR_OUTPUT);
    ComPtr<IEnumPins> e = Pins();
    IPin* got = nullptr;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    got->Release();

    TestPin* b = filter->AddPin(L"B", PINDIR_OUTPUT);
    filter->BumpPinVersion();
    // Skip and Clone only report that the pin set has changed. Next is the call that refreshes the
    // enumerator, as the fetch below shows.
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumPins* clone = reinterpret_cast<IEnumPins*>(1);
    EXPECT_EQ(e->Clone(&clone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(clone, nullptr);

    // The refresh starts over; A was handed out already, so B comes next.
    IPin* two[2] = {};
    ULONG fetched = 0;
    // Two pins are wanted and the filter has two, but A is passed over after the restart, so only
    // B fills a slot and the answer is S_FALSE with a count of 1.
    EXPECT_EQ(e->Next(2, two, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(two[0], b->Pin());
    two[0]->Release();
    // Skipping nothing moves nothing, which makes it a plain test of whether the versions agree.
    EXPECT_EQ(e->Skip(0), S_OK);  // in sync again
    (void)a;
}

TEST_F(EnumeratorTest, APinThatVanishesEndsTheWalk) {
    filter->AddPin(L"A", PINDIR_OUTPUT);
    filter->AddPin(L"B", PINDIR_OUTPUT);
    ComPtr<IEnumPins> e = Pins();
    // The filter loses a pin without changing its version.
    TestPin* last = filter->pins.back();
    filter->pins.pop_back();
    IPin* two[2] = {};
    ULONG fetched = 0;
    // The enumerator was made when there were two pins. A is found, the second position yields
    // nothing, and the unchanged version gives no cause for a refresh, so the whole call fails
    // instead of returning a partial result.
    EXPECT_EQ(e->Next(2, two, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    // The failure keeps no reference on the pin it had already found.
    EXPECT_EQ(two[0], nullptr);
    EXPECT_EQ(fetched, 0u);
    // Taken out of the filter's list, the pin is now the test's to delete.
    delete last;
}

TEST_F(EnumeratorTest, PinSkipAndClone) {
    filter->AddPin(L"A", PINDIR_OUTPUT);
    TestPin* b = filter->AddPin(L"B", PINDIR_OUTPUT);
    TestPin* c = filter->AddPin(L"C", PINDIR_OUTPUT);
    ComPtr<IEnumPins> e = Pins();
    // Asking for more than the three pins left must not move the position; the later Skip(1)
    // followed by B proves that it did not.
    EXPECT_EQ(e->Skip(4), S_FALSE);
    // As a signed int this count is -1, which would slip through a signed comparison with the pins
    // left.
    EXPECT_EQ(e->Skip(0xFFFFFFFF), S_FALSE);
    EXPECT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumPins> clone;
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
    IPin* got = nullptr;
    ASSERT_EQ(clone->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, b->Pin());
    got->Release();
    // The original did not move with the clone.
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, b->Pin());
    got->Release();
    ASSERT_EQ(clone->Next(1, &got, nullptr), S_OK);
    EXPECT_EQ(got, c->Pin());
    got->Release();
    // With A skipped and B fetched, the original stands at position 2 of 3. Skip(2) is one too
    // many, Skip(1) lands exactly on the end, and Skip(0) is still accepted there.
    EXPECT_EQ(e->Skip(2), S_FALSE);
    EXPECT_EQ(e->Skip(1), S_OK);
    EXPECT_EQ(e->Skip(0), S_OK);
    EXPECT_EQ(e->Clone(nullptr), E_POINTER);
}

TEST_F(EnumeratorTest, ACloneKeepsThePinsAlreadyHandedOut) {
    TestPin* a = filter->AddPin(L"A", PINDIR_OUTPUT);
    TestPin* b = filter->AddPin(L"B", PINDIR_OUTPUT);
    ComPtr<IEnumPins> e = Pins();
    IPin* got = nullptr;
    ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
    got->Release();
    ComPtr<IEnumPins> clone;
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
    // The clone was made after A was handed out, so it must carry that record with it; otherwise
    // its restart would offer A a second time.
    filter->BumpPinVersion();
    // Both restart, and neither hands out A again.
    for (IEnumPins* en : {e.Get(), clone.Get()}) {
        ASSERT_EQ(en->Next(1, &got, nullptr), S_OK);
        EXPECT_EQ(got, b->Pin());
        got->Release();
        // B was the only pin not yet handed out, so the walk is over although the filter still has
        // two pins.
        EXPECT_EQ(en->Next(1, &got, nullptr), S_FALSE);
    }
    (void)a;
}

TEST_F(EnumeratorTest, MediaTypesRunOutWithSFalseAndKeepCounting) {
    TestPin* pin = filter->AddPin(L"A", PINDIR_OUTPUT);
    pin->offered = {AudioType(TestSubtype(1))};
    ComPtr<IEnumMediaTypes> e = Types(pin);
    EXPECT_EQ(RefCountOf(filter->BaseFilter()), filterRefs + 1);  // through the pin
    AM_MEDIA_TYPE* t[3] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(3, t, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    ASSERT_NE(t[0], nullptr);
    EXPECT_TRUE(MediaTypesEqual(t[0], &pin->offered[0]));
    EXPECT_NE(t[0]->pbFormat, pin->offered[0].pbFormat);  // its own block
    DeleteMediaTypeCopy(t[0]);
    auto* typed = static_cast<MediaTypeEnumerator*>(e.Get());
    // The position advances with the question to the pin, even when the answer is no: position 0
    // gives the type, position 1 gives nothing and ends the call, leaving 2 after a single type.
    // The third slot is never asked for.
    EXPECT_EQ(typed->Position(), 2);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(typed->Position(), 0);
}

TEST_F(EnumeratorTest, MediaTypeSkipAsksThePinForTheLastSkippedPosition) {
    TestPin* pin = filter->AddPin(L"A", PINDIR_OUTPUT);
    pin->offered = {AudioType(TestSubtype(1))};
    // A fresh enumerator for each call means the count starts from 0. Skip(n) then asks for
    // position n - 1: Skip(1) asks for 0, which exists, and Skip(2) for 1, which does not.
    EXPECT_EQ(Types(pin)->Skip(1), S_OK);
    EXPECT_EQ(Types(pin)->Skip(2), S_FALSE);
    // Skipping nothing asks for position -1, which this pin refuses.
    EXPECT_EQ(Types(pin)->Skip(0), S_FALSE);

    ComPtr<IEnumMediaTypes> e = Types(pin);
    ASSERT_EQ(e->Skip(1), S_OK);
    AM_MEDIA_TYPE* t = reinterpret_cast<AM_MEDIA_TYPE*>(1);
    // The accepted Skip(1) left the enumerator just past the only type.
    EXPECT_EQ(e->Next(1, &t, nullptr), S_FALSE);
}

TEST_F(EnumeratorTest, MediaTypeCloneContinuesAndVersionChangesAreCaught) {
    TestPin* pin = filter->AddPin(L"A", PINDIR_OUTPUT);
    pin->offered = {AudioType(TestSubtype(1)), AudioType(TestSubtype(2))};
    ComPtr<IEnumMediaTypes> e = Types(pin);
    ASSERT_EQ(e->Skip(1), S_OK);
    ComPtr<IEnumMediaTypes> clone;
    ASSERT_EQ(e->Clone(clone.Out()), S_OK);
    AM_MEDIA_TYPE* t = nullptr;
    // The clone starts at position 1 like its source, and fetching from it leaves the source where
    // it was: both deliver the second type.
    ASSERT_EQ(clone->Next(1, &t, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(t->subtype, TestSubtype(2)));
    DeleteMediaTypeCopy(t);
    ASSERT_EQ(e->Next(1, &t, nullptr), S_OK);
    EXPECT_TRUE(IsEqualGUID(t->subtype, TestSubtype(2)));
    DeleteMediaTypeCopy(t);

    // Unlike the pin enumerator, this one does not refresh itself in Next. It keeps failing until
    // Reset, which takes up the new version and starts over.
    pin->SetTypeVersion(2);
    ULONG fetched = 7;
    EXPECT_EQ(e->Next(1, &t, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
    // A caller must not read the count after this failure, as it still holds whatever was there
    // before.
    EXPECT_EQ(fetched, 7u);  // untouched
    EXPECT_EQ(e->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumMediaTypes* none = reinterpret_cast<IEnumMediaTypes*>(1);
    EXPECT_EQ(e->Clone(&none), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Next(1, &t, nullptr), S_OK);
    DeleteMediaTypeCopy(t);
}

TEST_F(EnumeratorTest, AFormatlessTypeWithAnUnknownIsHandedOverWhole) {
    TestPin* pin = filter->AddPin(L"A", PINDIR_OUTPUT);
    FixedClock carried;  // any object will do
    MediaTypeValue type = PartialType(MEDIATYPE_Audio, TestSubtype(9));
    type.pUnk = &carried;
    // The pointer was stored by plain assignment, so the reference that the type will later give
    // up has to be added by hand. Copying the type into the list adds the second one.
    carried.AddRef();
    pin->offered.push_back(type);
    EXPECT_EQ(carried.refs, 2);
    {
        // The inner scope ends the enumerator before the offered types are cleared.
        ComPtr<IEnumMediaTypes> e = Types(pin);
        AM_MEDIA_TYPE* t = nullptr;
        ASSERT_EQ(e->Next(1, &t, nullptr), S_OK);
        EXPECT_EQ(t->pUnk, &carried);
        EXPECT_EQ(carried.refs, 3);  // the enumerator's copy carries one
        DeleteMediaTypeCopy(t);
        EXPECT_EQ(carried.refs, 2);
    }
    // The pin outlives this test body while the clock is a local, so the pin's reference must go
    // now and not at teardown, when the object would be gone.
    pin->offered.clear();
    FreeMediaTypeContents(&type);
    EXPECT_EQ(carried.refs, 0);
}

TEST(ObjectListTest, AppendFindRemoveAndCopy) {
    ObjectList list;
    // The list stores bare addresses and does not look behind them, so uninitialised variables
    // serve as objects.
    int a, b, c;
    EXPECT_EQ(list.FindObject(&a), nullptr);
    ObjectList::Node* na = list.AppendObject(&a);
    list.AppendObject(&b);
    list.AppendObject(&a);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.FindObject(&a), na);  // the first node holding it
    EXPECT_EQ(list.FindObject(&c), nullptr);
    EXPECT_EQ(list.Head(), na);
    EXPECT_EQ(list.Tail()->previous->object, &b);

    ObjectList copy;
    copy.AppendObject(&c);
    // The other list's objects go behind those already present, in their order: c, then a, b, a.
    EXPECT_TRUE(copy.AppendList(list));
    std::vector<void*> walked;
    for (ObjectList::Node* n = copy.Head(); n; n = n->next) walked.push_back(n->object);
    EXPECT_EQ(walked, (std::vector<void*>{&c, &a, &b, &a}));

    list.RemoveAllObjects();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    // Emptying the source leaves the copy at four, so the copy has nodes of its own and shares
    // only the object pointers.
    EXPECT_EQ(copy.Count(), 4);
}

}  // namespace
