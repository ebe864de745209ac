// The owners of references, handles, keys, blocks and variants: each gives
// back what it holds exactly once, on every path, and gives back nothing it
// was told to let go.
#include "platform/owned.h"

#include <gtest/gtest.h>

namespace {

// A reference-counted object that records its count and its end.
class Counted : public IUnknown {
public:
    explicit Counted(bool* ended) : ended(ended) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPersist) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --count;
        if (left == 0) *ended = true;
        return left;
    }
    ULONG count = 1;

private:
    bool* ended;
};

TEST(ComPtrOwner, AdoptedReferenceIsGivenBackOnceWhenTheOwnerEnds) {
    bool ended = false;
    Counted object(&ended);
    {
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(&object);
        EXPECT_EQ(object.count, 1u);
        EXPECT_EQ(owner.Get(), &object);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(object.count, 0u);
}

TEST(ComPtrOwner, SharingCopyingAndMovingKeepTheCountBalanced) {
    bool ended = false;
    Counted object(&ended);
    {
        ComPtr<IUnknown> shared = ComPtr<IUnknown>::Share(&object);
        EXPECT_EQ(object.count, 2u);
        ComPtr<IUnknown> copy = shared;
        EXPECT_EQ(object.count, 3u);
        ComPtr<IUnknown> moved = std::move(copy);
        EXPECT_EQ(object.count, 3u);
        EXPECT_FALSE(copy);
        moved = shared;  // self-held: the new reference is taken before the old one goes
        EXPECT_EQ(object.count, 3u);
        moved = nullptr;
        EXPECT_EQ(object.count, 2u);
    }
    EXPECT_EQ(object.count, 1u);
    EXPECT_FALSE(ended);
}

TEST(ComPtrOwner, DetachHandsTheReferenceOnAndAbandonLetsItGoUnreleased) {
    bool ended = false;
    Counted object(&ended);
    object.count = 2;
    {
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(&object);
        IUnknown* handed = owner.Detach();
        EXPECT_EQ(handed, &object);
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(object.count, 2u);
    {
        ComPtr<IUnknown> owner = ComPtr<IUnknown>::Adopt(&object);
        owner.Abandon();
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(object.count, 2u);
    EXPECT_FALSE(ended);
}

TEST(ComPtrOwner, OutDropsWhatIsHeldAndAsQueriesAnotherInterface) {
    bool ended = false;
    Counted object(&ended);
    ComPtr<IUnknown> owner = ComPtr<IUnknown>::Share(&object);
    ComPtr<IPersist> persist = owner.As<IPersist>(IID_IPersist);
    EXPECT_TRUE(persist);
    EXPECT_EQ(object.count, 3u);
    ComPtr<IPersist> none = owner.As<IPersist>(IID_IStream);
    EXPECT_FALSE(none);
    *owner.Out() = nullptr;
    EXPECT_EQ(object.count, 2u);
    persist.Reset();
    EXPECT_EQ(object.count, 1u);
    persist.Reset();
    EXPECT_EQ(object.count, 1u);
}

bool HandleIsOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(OwnedHandleOwner, ClosesOnResetAndEndButNotWhatWasTaken) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(first && second);
    HANDLE taken = nullptr;
    {
        OwnedHandle owner(first);
        owner.Reset(second);
        EXPECT_FALSE(HandleIsOpen(first));
        EXPECT_TRUE(HandleIsOpen(second));
        EXPECT_EQ(owner.Get(), second);
        taken = owner.Take();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(HandleIsOpen(taken));
    {
        OwnedHandle owner(taken);
    }
    EXPECT_FALSE(HandleIsOpen(taken));
}

TEST(RegKeyOwner, OpensForReadingAndClosesOnEveryPath) {
    RegKey key;
    EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, "Software"));
    HKEY opened = key.Get();
    ASSERT_NE(opened, nullptr);
    DWORD subkeys = 0;
    EXPECT_EQ(RegQueryInfoKeyA(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // A failed open leaves the owner empty, having closed what it held.
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, "Software\\No Such Key Of Quorvel Ostrane"));
    EXPECT_FALSE(key);
    key.Close();
    EXPECT_FALSE(key);
}

int freedCount = 0;
void* lastFreed = nullptr;
void CountingFree(void* p) {
    ++freedCount;
    lastFreed = p;
}

TEST(OwnedBlockOwner, FreesTheOldBlockOnResetAndTheHeldOneAtTheEnd) {
    int a = 0, b = 0;
    freedCount = 0;
    {
        OwnedBlock<int, &CountingFree> owner;
        EXPECT_FALSE(owner);
        owner.Reset(&a);
        EXPECT_EQ(freedCount, 0);
        owner.Reset(&b);
        EXPECT_EQ(freedCount, 1);
        EXPECT_EQ(lastFreed, &a);
        EXPECT_EQ(owner.Get(), &b);
    }
    EXPECT_EQ(freedCount, 2);
    EXPECT_EQ(lastFreed, &b);
}

TEST(OwnedBlockOwner, TaskMemoryIsGivenBackToTheTaskAllocator) {
    void* block = CoTaskMemAlloc(64);
    ASSERT_NE(block, nullptr);
    {
        TaskMem<void> owner;
        owner.Reset(block);
        EXPECT_EQ(owner.Get(), block);
    }
    // What the task allocator frees it no longer owns.
    IMalloc* malloc = nullptr;
    ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
    EXPECT_NE(malloc->DidAlloc(block), 1);
    malloc->Release();
}

TEST(OwnedVariantOwner, ClearLeavesAnEmptyVariantThatAClearAgainDoesNotFree) {
    OwnedVariant value;
    EXPECT_EQ(value->vt, VT_EMPTY);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(L"Quorvel");
    value.Clear();
    EXPECT_EQ(value->vt, VT_EMPTY);
    EXPECT_EQ(value->bstrVal, nullptr);
    value.Clear();
    EXPECT_EQ(value->vt, VT_EMPTY);
    // Forget drops contents that are not the owner's without freeing them.
    BSTR foreign = SysAllocString(L"foreign");
    value->vt = VT_BSTR;
    value->bstrVal = foreign;
    value.Forget();
    EXPECT_EQ(value->vt, VT_EMPTY);
    EXPECT_EQ(SysStringLen(foreign), 7u);
    SysFreeString(foreign);
}

}  // namespace
