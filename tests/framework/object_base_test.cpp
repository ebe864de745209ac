// Reference counting, interface lookup, aggregation, the live object count and
// the on-demand automation library; the default allocator helper.
#include "framework/object_base.h"
#include "platform/owned.h"

#include <gtest/gtest.h>

namespace {

// These sizes hold for 4-byte pointers. AM_MEDIA_TYPE is three GUIDs (48), two flags and a size
// (12), and two pointers and a length (12), which makes 72. WAVEFORMATEX is 18 because it is
// packed; normal alignment would round it up to 20.
static_assert(sizeof(AM_MEDIA_TYPE) == 72);
static_assert(sizeof(AM_SAMPLE2_PROPERTIES) == 48);
static_assert(sizeof(WAVEFORMATEX) == 18);

// An object with one further interface (IPersist) routed to its outer unknown.
class Counted : public ObjectBase, public IPersist {
public:
    // With no outer unknown the object answers for itself. `destroyed` points to a counter owned
    // by the test, which can still be read once the object is gone.
    explicit Counted(IUnknown* outerUnknown = nullptr, int* destructions = nullptr)
        : ObjectBase(outerUnknown), destroyed(destructions) {}
    ~Counted() override {
        if (touchInDestructor) {
            // References taken and given back while ending must not end it again.
            AddReference();
            ReleaseReference();
        }
        if (destroyed) ++*destroyed;
    }
    // Handles its own interface first and leaves the rest to the base. A null `out` also goes to
    // the base, which answers E_POINTER.
    HRESULT STDMETHODCALLTYPE LookupInterface(REFIID iid, void** out) override {
        if (out && IsEqualIID(iid, IID_IPersist)) return ReturnInterface(static_cast<IPersist*>(this), out);
        return ObjectBase::LookupInterface(iid, out);
    }
    // Supplies the three IUnknown methods that IPersist brings in. When the object is aggregated
    // they go to the outer unknown, not to the object's own count.
    OBJECT_ROUTED_UNKNOWN
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override { *out = CLSID_NULL; return S_OK; }

    int* destroyed;
    bool touchInDestructor = false;
};

// An outer unknown that records what reaches it.
class Outer : public IUnknown {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        ++queries;
        lastIid = iid;
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    int queries = 0;
    // Starts at 1 for the test's own reference. The object lives on the stack and Release deletes
    // nothing, so the count can be read at any time.
    LONG refs = 1;
    IID lastIid = IID_NULL;
};

// A new object starts at 0 references, not 1, so whoever creates it must take the first one. It
// already counts as a live object before that.
TEST(ObjectBaseTest, FirstAddRefIsOneAndTheMatchingReleaseEndsTheObject) {
    const LONG live = liveObjects;
    int destructions = 0;
    auto* object = new Counted(nullptr, &destructions);
    EXPECT_EQ(liveObjects, live + 1);
    EXPECT_EQ(object->ReferenceCount(), 0);
    IUnknown* unknown = object->PrimaryUnknown();
    EXPECT_EQ(unknown->AddRef(), 1u);
    EXPECT_EQ(unknown->AddRef(), 2u);
    // Released through IPersist, yet the result is 1: without an outer unknown, all interfaces
    // share one count.
    EXPECT_EQ(static_cast<IPersist*>(object)->Release(), 1u);
    EXPECT_EQ(destructions, 0);
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(liveObjects, live);
}

TEST(ObjectBaseTest, ReferencesTakenWhileEndingDoNotEndItTwice) {
    const LONG live = liveObjects;
    int destructions = 0;
    auto* object = new Counted(nullptr, &destructions);
    object->touchInDestructor = true;
    object->AddReference();
    // The release drops the count from 1 to 0 and starts the destructor, which takes and returns a
    // reference of its own. A second pass through 0 would push `destructions` to 2.
    EXPECT_EQ(object->ReleaseReference(), 0u);
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(liveObjects, live);
}

TEST(ObjectBaseTest, LookupAnswers) {
    auto* object = new Counted;
    IUnknown* unknown = object->PrimaryUnknown();
    unknown->AddRef();
    // A non-null start value proves that a failed lookup clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(unknown->QueryInterface(IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(unknown->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, unknown);
    EXPECT_EQ(object->ReferenceCount(), 2);
    static_cast<IUnknown*>(out)->Release();
    ComPtr<IPersist> persist;
    ASSERT_EQ(unknown->QueryInterface(IID_IPersist, persist.OutVoid()), S_OK);
    // COM identity: asking for IUnknown through any interface must lead back to the same pointer.
    ComPtr<IUnknown> back;
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, back.OutVoid()), S_OK);
    EXPECT_EQ(back.Get(), unknown);
    persist.Reset();
    back.Reset();
    EXPECT_EQ(unknown->Release(), 0u);
}

// An aggregated object has two faces. Its primary unknown keeps a private count and belongs to the
// outer object, while the further interfaces it hands out count on the outer unknown and ask it
// for lookups.
TEST(ObjectBaseTest, AnAggregatedObjectSharesItsOutersIdentityAndCount) {
    const LONG live = liveObjects;
    Outer outer;
    int destructions = 0;
    auto* inner = new Counted(&outer, &destructions);
    EXPECT_EQ(inner->Outer(), &outer);
    IUnknown* own = inner->PrimaryUnknown();
    own->AddRef();  // the outer's reference on its inner object

    // The object's own lookup answers its own primary interface.
    void* out = nullptr;
    ASSERT_EQ(own->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, own);
    EXPECT_NE(out, static_cast<void*>(&outer));
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(outer.queries, 0);

    // Its further interfaces count on, and ask, the outer unknown.
    ASSERT_EQ(own->QueryInterface(IID_IPersist, &out), S_OK);
    auto* persist = static_cast<IPersist*>(out);
    EXPECT_EQ(outer.refs, 2);  // the reference handed out is the outer's
    EXPECT_EQ(inner->ReferenceCount(), 1);
    persist->AddRef();
    EXPECT_EQ(outer.refs, 3);
    persist->Release();
    // Two releases, one for the AddRef above and one for the reference the query handed out, bring
    // the outer count from 3 back to 1.
    persist->Release();
    EXPECT_EQ(outer.refs, 1);
    EXPECT_EQ(inner->ReferenceCount(), 1);
    IUnknown* viaPersist = nullptr;
    // `persist` holds no reference any more, but it stays usable because the reference behind
    // `own` keeps the inner object alive.
    ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaPersist)), S_OK);
    EXPECT_EQ(viaPersist, &outer);
    EXPECT_EQ(outer.queries, 1);
    EXPECT_TRUE(IsEqualIID(outer.lastIid, IID_IUnknown));
    viaPersist->Release();

    EXPECT_EQ(own->Release(), 0u);
    EXPECT_EQ(destructions, 1);
    EXPECT_EQ(liveObjects, live);
}

TEST(ObjectBaseTest, TheAutomationLibraryGoesWithTheLastObject) {
    // The library is unloaded when the live count falls to 0, so one object left over from another
    // test would keep it loaded and spoil the checks below.
    ASSERT_EQ(liveObjects, 0) << "an earlier test left objects alive";
    auto* first = new Counted;
    first->AddReference();
    EXPECT_FALSE(AutomationLibraryLoaded());
    HMODULE library = LoadAutomationLibrary();
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(LoadAutomationLibrary(), library);  // loaded once
    EXPECT_NE(GetProcAddress(library, "LoadRegTypeLib"), nullptr);

    auto* second = new Counted;
    second->AddReference();
    first->ReleaseReference();
    EXPECT_TRUE(AutomationLibraryLoaded());  // one object still lives
    // The count goes from 1 to 0 here, and the library goes with it. The handle in `library` must
    // not be used after this.
    second->ReleaseReference();
    EXPECT_FALSE(AutomationLibraryLoaded());

    // A new object does not bring it back; asking does.
    auto* third = new Counted;
    third->AddReference();
    EXPECT_FALSE(AutomationLibraryLoaded());
    EXPECT_NE(LoadAutomationLibrary(), nullptr);
    third->ReleaseReference();
    EXPECT_FALSE(AutomationLibraryLoaded());
}

TEST(ObjectBaseTest, ReturnInterfaceAddsAReference) {
    Outer object;
    EXPECT_EQ(ReturnInterface(&object, nullptr), E_POINTER);
    // The refusal must come before the reference is taken, otherwise the caller would owe one it
    // does not know of.
    EXPECT_EQ(object.refs, 1);
    void* out = nullptr;
    EXPECT_EQ(ReturnInterface(&object, &out), S_OK);
    EXPECT_EQ(out, &object);
    EXPECT_EQ(object.refs, 2);
}

TEST(ObjectBaseTest, TheDefaultAllocatorIsThePlatformsAndWorks) {
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(CreateDefaultAllocator(allocator.Out()), S_OK);
    ASSERT_TRUE(allocator);
    // Asks for two buffers of 4096 bytes, alignment 1 and no prefix. The allocator may round sizes
    // up, so the checks ask for at least 4096.
    ALLOCATOR_PROPERTIES wanted{2, 4096, 1, 0}, actual{};
    ASSERT_EQ(allocator->SetProperties(&wanted, &actual), S_OK);
    EXPECT_GE(actual.cbBuffer, 4096);
    ASSERT_EQ(allocator->Commit(), S_OK);
    ComPtr<IMediaSample> sample;
    ASSERT_EQ(allocator->GetBuffer(sample.Out(), nullptr, nullptr, 0), S_OK);
    EXPECT_GE(sample->GetSize(), 4096);
    // The buffer goes back before Decommit, as an allocator keeps its memory while a sample is
    // still out.
    sample.Reset();
    EXPECT_EQ(allocator->Decommit(), S_OK);
    EXPECT_EQ(CreateDefaultAllocator(nullptr), E_POINTER);
}

}  // namespace
