// The owners of references, handles, keys, blocks and variants: each gives
// back what it holds exactly once, on every path, and gives back nothing it
// was told to let go. They speak the same verbs, and every one moves.
#include "platform/guarded_calls.h"
#include "platform/locks.h"
#include "platform/owned.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// A reference-counted object that records its count and its end.
class Counted : public IUnknown {
public:
    // The flag belongs to the test and must outlive the object, since Release writes through the
    // pointer.
    explicit Counted(bool* ended) : ended(ended) {}
    // Answers both identifiers with the same pointer, which is enough to test queries and counts.
    // The tests call nothing on an IPersist obtained here beyond what IUnknown has.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IPersist) {
            *out = this;
            // By the COM rule the caller owns the reference it is handed, so a successful query
            // raises the count.
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++count; }
    // Deletes nothing at zero, because the objects are locals of the tests and are read after
    // their last release. One release too many would wrap the unsigned count to 4294967295 and
    // show up.
    STDMETHODIMP_(ULONG) Release() override {
        ULONG left = --count;
        if (left == 0) *ended = true;
        return left;
    }
    // Starts with the creator's own reference. It is public so that the tests can read it and set
    // it.
    ULONG count = 1;

private:
    bool* ended;
};

TEST(ComPtrOwner, AdoptedReferenceIsGivenBackOnceWhenTheOwnerEnds) {
    bool ended = false;
    Counted object(&ended);
    {
        ComPtr<IUnknown> owner;
        owner.Adopt(&object);
        // Adopt takes over the reference that exists already and adds none, so the one release at
        // the end of the scope brings the count to 0.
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
        // Share adds a reference of its own (1 to 2) and leaves the creator's alone, which is why
        // the object survives the scope with a count of 1.
        ComPtr<IUnknown> shared = ComPtr<IUnknown>::Share(&object);
        EXPECT_EQ(object.count, 2u);
        ComPtr<IUnknown> copy = shared;
        EXPECT_EQ(object.count, 3u);
        // A move passes the reference along: the count stays at 3 and the source ends up empty.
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
    // Set to 2 by hand, so that a release that should not happen shows as 1 while the object still
    // lives.
    object.count = 2;
    {
        ComPtr<IUnknown> owner;
        owner.Adopt(&object);
        IUnknown* handed = owner.Detach();
        EXPECT_EQ(handed, &object);
        EXPECT_FALSE(owner);
    }
    EXPECT_EQ(object.count, 2u);
    {
        ComPtr<IUnknown> owner;
        owner.Adopt(&object);
        owner.Abandon();
        EXPECT_FALSE(owner);
    }
    // The abandoned reference is still counted, though nobody holds it now. A release on Abandon,
    // or at the end of the owner, would have left 1.
    EXPECT_EQ(object.count, 2u);
    EXPECT_FALSE(ended);
}

TEST(ComPtrOwner, OutDropsWhatIsHeldAndAsQueriesAnotherInterface) {
    bool ended = false;
    Counted object(&ended);
    // The count runs from 1 to 2 here, to 3 with the query, back to 2 through Out, and to 1 with
    // the Reset. The creator's reference is the one left.
    ComPtr<IUnknown> owner = ComPtr<IUnknown>::Share(&object);
    ComPtr<IPersist> persist = owner.As<IPersist>(IID_IPersist);
    EXPECT_TRUE(persist);
    EXPECT_EQ(object.count, 3u);
    // The identifier decides, not the template type: Counted refuses IID_IStream, and a refused
    // query gives an empty owner and leaves the count alone.
    ComPtr<IPersist> none = owner.As<IPersist>(IID_IStream);
    EXPECT_FALSE(none);
    *owner.Out() = nullptr;
    EXPECT_EQ(object.count, 2u);
    persist.Reset();
    EXPECT_EQ(object.count, 1u);
    // Resetting an empty owner must not release again.
    persist.Reset();
    EXPECT_EQ(object.count, 1u);
}

// The call fails for a value that is not an open handle. Windows reuses closed values, so ask
// before anything else is opened, or a new handle may answer for the old one.
bool HandleIsOpen(HANDLE h) {
    DWORD flags = 0;
    return GetHandleInformation(h, &flags) != 0;
}

TEST(OwnedHandleOwner, ClosesOnAdoptAndEndButNotWhatWasDetached) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(first && second);
    HANDLE taken = nullptr;
    {
        OwnedHandle owner(first);
        // Adopting closes the handle held before, so first is closed here while second stays open.
        owner.Adopt(second);
        EXPECT_FALSE(HandleIsOpen(first));
        EXPECT_TRUE(HandleIsOpen(second));
        EXPECT_EQ(owner.Get(), second);
        taken = owner.Detach();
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
    // The query succeeds only on an open key with the right to read, so it checks both the handle
    // and the access it was opened with.
    EXPECT_EQ(RegQueryInfoKeyA(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // A failed open leaves the owner empty, having closed what it held.
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, "Software\\No Such Key Of Quorvel Ostrane"));
    EXPECT_FALSE(key);
    key.Reset();
    EXPECT_FALSE(key);
}

// Shared by the block tests. Each sets the count back to 0 first but leaves lastFreed alone, so
// lastFreed means something only after a free has been counted.
int freedCount = 0;
void* lastFreed = nullptr;
// Frees nothing, because the blocks in these tests are local integers. It has to be a named
// function, as its address is a template argument.
void CountingFree(void* p) {
    ++freedCount;
    lastFreed = p;
}

TEST(OwnedBlockOwner, FreesTheOldBlockOnAdoptAndTheHeldOneAtTheEnd) {
    int a = 0, b = 0;
    freedCount = 0;
    {
        OwnedBlock<int, &CountingFree> owner;
        EXPECT_FALSE(owner);
        owner.Adopt(&a);
        // An empty owner has no old block, so the first Adopt must not call the free function.
        EXPECT_EQ(freedCount, 0);
        owner.Adopt(&b);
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
        owner.Adopt(block);
        EXPECT_EQ(owner.Get(), block);
    }
    // What the task allocator frees it no longer owns.
    IMalloc* malloc = nullptr;
    ASSERT_EQ(CoGetMalloc(1, &malloc), S_OK);
    // DidAlloc answers 1 for its own block, 0 for a foreign one and -1 when it cannot tell, so
    // anything but 1 passes.
    EXPECT_NE(malloc->DidAlloc(block), 1);
    malloc->Release();
}

TEST(OwnedVariantOwner, ResetLeavesAnEmptyVariantThatAResetAgainDoesNotFree) {
    OwnedVariant value;
    EXPECT_EQ(value->vt, VT_EMPTY);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(L"Quorvel");
    value.Reset();
    EXPECT_EQ(value->vt, VT_EMPTY);
    // The value is wiped along with the type, so no stale string pointer stays behind in the empty
    // variant.
    EXPECT_EQ(value->bstrVal, nullptr);
    value.Reset();
    EXPECT_EQ(value->vt, VT_EMPTY);
    // Abandon drops contents that are not the owner's without freeing them.
    BSTR foreign = SysAllocString(L"foreign");
    value->vt = VT_BSTR;
    value->bstrVal = foreign;
    value.Abandon();
    EXPECT_EQ(value->vt, VT_EMPTY);
    // Reading the length, 7 letters, shows that the string is still allocated. The test frees it
    // itself, since the owner has let go.
    EXPECT_EQ(SysStringLen(foreign), 7u);
    SysFreeString(foreign);
}

// Every owner moves and (but for ComPtr, whose copy adds a reference) does not
// copy; the locks neither move nor copy.
template <class T>
constexpr bool kMovesOnly = std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T> &&
                            !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>;
static_assert(std::is_nothrow_move_constructible_v<ComPtr<IUnknown>> && std::is_copy_constructible_v<ComPtr<IUnknown>>);
// The copy checks matter as much as the move checks: a type that quietly copied when asked to move
// would pass the latter.
static_assert(kMovesOnly<OwnedHandle>);
static_assert(kMovesOnly<RegKey>);
static_assert(kMovesOnly<TaskMem<void>>);
static_assert(kMovesOnly<OwnedVariant>);
static_assert(kMovesOnly<GuardedRef<IUnknown>>);
static_assert(kMovesOnly<SignalEvent>);
// Windows does not allow a critical section to be moved or copied once it is set up. An ordinary
// copy constructor would accept a temporary too, so this check also rules out copying.
static_assert(!std::is_move_constructible_v<CriticalSection> && !std::is_move_assignable_v<CriticalSection>);
static_assert(!std::is_move_constructible_v<ScopedLock> && !std::is_move_assignable_v<ScopedLock>);
static_assert(!std::is_move_constructible_v<ScopedLockPair> && !std::is_move_assignable_v<ScopedLockPair>);

TEST(OwnedHandleOwner, MovingHandsTheHandleOnAndClosesWhatTheTargetHeld) {
    HANDLE first = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(first && second);
    {
        OwnedHandle a(first);
        OwnedHandle b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), first);
        OwnedHandle c(second);
        // The target closes second before or as it takes over first, and b is left empty, so one
        // owner remains for the one handle.
        c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_FALSE(HandleIsOpen(second));
        EXPECT_EQ(c.Get(), first);
        c = std::move(c);  // a move onto itself keeps the handle
        EXPECT_EQ(c.Get(), first);
        EXPECT_TRUE(HandleIsOpen(first));
    }
    EXPECT_FALSE(HandleIsOpen(first));
}

TEST(OwnedHandleOwner, AbandonLetsTheHandleGoOpen) {
    HANDLE h = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(h, nullptr);
    {
        OwnedHandle owner(h);
        owner.Abandon();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(HandleIsOpen(h));
    CloseHandle(h);
}

TEST(RegKeyOwner, MovesAdoptsDetachesAndAbandons) {
    HKEY software = nullptr;
    // Opened without an owner, so that the test has the plain key to compare with and to query
    // after the owners are gone.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software", 0, KEY_READ, &software), ERROR_SUCCESS);
    {
        RegKey a;
        a.Adopt(software);
        RegKey b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), software);
        RegKey c;
        c = std::move(b);
        EXPECT_FALSE(b);
        HKEY handed = c.Detach();
        EXPECT_EQ(handed, software);
        EXPECT_FALSE(c);
        // The same key goes back into the owner to be abandoned, so the single query after the
        // scope covers both ways of letting go.
        c.Adopt(handed);
        c.Abandon();
        EXPECT_FALSE(c);
    }
    // Neither the detached nor the abandoned key was closed.
    DWORD subkeys = 0;
    EXPECT_EQ(RegQueryInfoKeyA(software, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(software);
}

TEST(OwnedBlockOwner, MovingHandsTheBlockOnAndFreesWhatTheTargetHeld) {
    int a = 0, b = 0;
    freedCount = 0;
    {
        OwnedBlock<int, &CountingFree> first(&a);
        OwnedBlock<int, &CountingFree> second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.Get(), &a);
        OwnedBlock<int, &CountingFree> third(&b);
        third = std::move(second);
        EXPECT_EQ(freedCount, 1);
        EXPECT_EQ(lastFreed, &b);
        EXPECT_EQ(third.Detach(), &a);
        // b has been counted as freed once already. Adopting it again does no harm, since
        // CountingFree only counts.
        third.Adopt(&b);
        third.Abandon();
    }
    // Still the one call from the move assignment: neither the detached a nor the abandoned b was
    // freed.
    EXPECT_EQ(freedCount, 1);
}

TEST(OwnedVariantOwner, MovingHandsTheContentsOnAndDetachHandsThemOut) {
    OwnedVariant a;
    a->vt = VT_BSTR;
    a->bstrVal = SysAllocString(L"Quorvel");
    OwnedVariant b(std::move(a));
    EXPECT_EQ(a->vt, VT_EMPTY);
    ASSERT_EQ(b->vt, VT_BSTR);
    OwnedVariant c;
    c->vt = VT_I4;
    c = std::move(b);
    EXPECT_EQ(b->vt, VT_EMPTY);
    ASSERT_EQ(c->vt, VT_BSTR);
    // A plain VARIANT has no destructor, so from here the test owns the string and has to clear
    // it.
    VARIANT handed = c.Detach();
    EXPECT_EQ(c->vt, VT_EMPTY);
    ASSERT_EQ(handed.vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(handed.bstrVal), 7u);
    VariantClear(&handed);
}

TEST(GuardedRefOwner, MovingHandsTheReferenceOnAndGivesBackWhatTheTargetHeld) {
    bool firstEnded = false, secondEnded = false;
    Counted first(&firstEnded), second(&secondEnded);
    // Declared outside the scope so that it outlives the references built on it.
    GuardedCalls calls;
    {
        GuardedRef<IUnknown> a(calls);
        a.Adopt(&first);
        GuardedRef<IUnknown> b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.Get(), &first);
        GuardedRef<IUnknown> c(calls);
        c.Adopt(&second);
        // The target gives back second, whose count falls from 1 to 0 and sets its flag, while
        // first only changes owner.
        c = std::move(b);
        EXPECT_TRUE(secondEnded);
        EXPECT_FALSE(firstEnded);
        EXPECT_EQ(c.Detach(), &first);
    }
    EXPECT_FALSE(firstEnded);
    EXPECT_EQ(first.count, 1u);
}

TEST(SignalEventOwner, MovingHandsTheEventOn) {
    SignalEvent a(true);
    HANDLE h = a.Get();
    ASSERT_NE(h, nullptr);
    SignalEvent b(std::move(a));
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(b.Get(), h);
    b.Set();
    // A wait of 0 tests the event without blocking, so signalled and cleared can be told apart at
    // once.
    EXPECT_EQ(b.Wait(0), WAIT_OBJECT_0);
    b.Clear();
    EXPECT_EQ(b.Wait(0), WAIT_TIMEOUT);
}

}  // namespace
