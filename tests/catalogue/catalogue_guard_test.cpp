// The scans' catch-all guards, made to fault and throw through the scan
// hook, and the synth pair as the effect scan sees it.
#include "catalogue/catalogue.h"
#include "platform/owned.h"
#include "tests/catalogue/catalogue_support.h"
#include "tests/support/faults.h"
#include "tools/host/debug_lines.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

using namespace catalogue;
using cattest::OrderedId;
using testreg::GuidText;

namespace {

using faults::WriteThroughNull;

// What the hook does, and where.
struct Injection {
    ScanPoint point = ScanPoint::EffectAppended;
    int atCall = -1;            // 1-based call of that point; -1: never
    bool fault = true;          // fault, or throw
    int calls = 0;
};
Injection injection;

void Inject(ScanPoint point, int) {
    if (point != injection.point) return;
    if (++injection.calls != injection.atCall) return;
    if (injection.fault) WriteThroughNull();
    throw std::runtime_error("injected");
}

std::string Text(const CLSID& id) {
    char text[39];
    ClassIdText(id, text);
    return text;
}

class ScanGuard : public testing::Test {
protected:
    void SetUp() override {
        // The process's first C++ exception sets up the unwinder, which keeps
        // handles of its own; have it happen before anything is counted.
        try {
            throw std::runtime_error("warm-up");
        } catch (...) {
        }
        injection = Injection();
        scanProbe = &Inject;
    }
    void TearDown() override { scanProbe = nullptr; }

    std::vector<std::string> AddEffects(int count) {
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            testreg::FilterRecord filter;
            filter.clsid = OrderedId(static_cast<unsigned>(i), 0x6A7D);
            filter.friendlyName = "Guarded " + std::string(1, static_cast<char>('E' - i)) + " effect";
            filter.pins = {"Input", "Output"};
            reg.AddFilter(filter);
            ids.push_back(GuidText(filter.clsid));
        }
        return ids;
    }
    // Every entry has its own name and identifier, and the pair is in order.
    void ExpectCompleteAndSorted(const NameList& names, const ClassIdList& ids) {
        ASSERT_EQ(names.Count(), ids.Count());
        for (int i = 0; i < names.Count(); ++i) {
            ASSERT_NE(names[i], nullptr);
            if (i > 0) {
                EXPECT_EQ(NameOrdersAfter(names[i - 1], names[i]), 0) << i;
            }
        }
    }
    std::map<std::string, std::string> Listed() {
        std::map<std::string, std::string> byId;
        for (int i = 0; i < EffectClassIds().Count(); ++i) byId[Text(EffectClassIds()[i])] = EffectNames()[i];
        return byId;
    }

    testreg::Registration reg;
};

TEST_F(ScanGuard, AFaultOrExceptionEndsTheEffectScanAndKeepsWhatWasFound) {
    std::vector<std::string> ids = AddEffects(5);
    ScanEffectFilters();
    ASSERT_EQ(PluginCount(), 5);
    std::map<std::string, std::string> all = Listed();
    // The platform's moniker walk itself keeps handles; the scan may add none.
    int fullWalk = cattest::HandleGrowthOfWalk("");
    int handles = cattest::OpenHandleCount();
    ScanEffectFilters();
    EXPECT_EQ(cattest::OpenHandleCount() - handles, fullWalk);

    // Where it ends, how many of ours are listed by then, the last of ours
    // walked, and whether that one is said to be left out by the fault.
    struct Case { ScanPoint point; int call; int kept; int lastWalked; bool leftOut; };
    const Case cases[] = {
        {ScanPoint::EffectAppended, 2, 2, 1, false},  // listed just before
        {ScanPoint::PinTest, 3, 2, 2, true},          // with the third filter's keys open
        {ScanPoint::PinTest, 1, 0, 0, true},
    };
    for (const Case& c : cases)
        for (bool fault : {true, false}) {
            SCOPED_TRACE(testing::Message() << "call " << c.call << (fault ? " fault" : " exception"));
            int walked = cattest::HandleGrowthOfWalk(ids[c.lastWalked]);
            injection = Injection();
            injection.point = c.point;
            injection.atCall = c.call;
            injection.fault = fault;
            handles = cattest::OpenHandleCount();
            vhost::DiagnosticCollector collector;
            ScanEffectFilters();
            std::vector<std::string> faulted;
            for (const vhost::DiagnosticLine& l : collector.Take("left-out"))
                if (l["reason"] == "fault") {
                    faulted.push_back(l["name"]);
                    EXPECT_EQ(l["answer"], fault ? "EXCEPTION_ACCESS_VIOLATION" : "GCC_EXCEPTION") << l.text;
                }
            EXPECT_EQ(faulted, c.leftOut ? std::vector<std::string>{all[ids[c.lastWalked]]}
                                         : std::vector<std::string>{});
            EXPECT_EQ(injection.calls, c.call);
            ASSERT_EQ(PluginCount(), c.kept);
            ExpectCompleteAndSorted(EffectNames(), EffectClassIds());
            // The first ones the enumerator walked, each with its own name.
            std::map<std::string, std::string> expected;
            for (int i = 0; i < c.kept; ++i) expected[ids[i]] = all[ids[i]];
            EXPECT_EQ(Listed(), expected);
            // Keys held when the scan ended are closed.
            EXPECT_EQ(cattest::OpenHandleCount() - handles, walked);
        }
    // A scan after a fault is whole again.
    injection = Injection();
    ScanEffectFilters();
    EXPECT_EQ(Listed(), all);
}

TEST_F(ScanGuard, AFaultInTheIdentifierTestLeavesOutOnlyThatFilter) {
    std::vector<std::string> ids = AddEffects(4);
    // Count the identifier tests: ours come last in the walk.
    injection.point = ScanPoint::IdentifierTest;
    ScanEffectFilters();
    ASSERT_EQ(PluginCount(), 4);
    std::map<std::string, std::string> all = Listed();
    int tests = injection.calls;
    int fullWalk = cattest::HandleGrowthOfWalk("");

    struct Case { int call; size_t missing; bool fault; };
    for (Case c : {Case{tests - 3, 0, true}, Case{tests - 1, 2, true}, Case{tests, 3, false}}) {
        injection = Injection();
        injection.point = ScanPoint::IdentifierTest;
        injection.atCall = c.call;
        injection.fault = c.fault;
        int handles = cattest::OpenHandleCount();
        vhost::DiagnosticCollector collector;
        ScanEffectFilters();
        std::vector<vhost::DiagnosticLine> faulted;
        for (const vhost::DiagnosticLine& l : collector.Take("left-out"))
            if (l["reason"] == "fault") faulted.push_back(l);
        ASSERT_EQ(faulted.size(), 1u);
        EXPECT_EQ(faulted[0]["name"], all[ids[c.missing]]);
        EXPECT_EQ(faulted[0]["code"], c.fault ? "0xC0000005" : "0x20474343") << faulted[0].text;
        EXPECT_EQ(injection.calls, tests);   // the walk went on to the end
        EXPECT_EQ(cattest::OpenHandleCount() - handles, fullWalk);
        std::map<std::string, std::string> expected = all;
        expected.erase(ids[c.missing]);
        EXPECT_EQ(Listed(), expected) << c.call;
        ExpectCompleteAndSorted(EffectNames(), EffectClassIds());
    }
}

// The device enumerator's property bags with Read replaced for one filter: the
// friendly name is read as usual, then the identifier's Read records what it is
// handed and faults inside the bag.
namespace hostilebag {

using ReadFn = HRESULT(STDMETHODCALLTYPE*)(IPropertyBag*, LPCOLESTR, VARIANT*, IErrorLog*);
ReadFn originalRead = nullptr;
std::wstring targetName;
bool armed = false;
BSTR nameHandedOut = nullptr;  // the friendly name the scan got (and freed since)
VARTYPE typeHandedIn = VT_ILLEGAL;
BSTR textHandedIn = reinterpret_cast<BSTR>(1);
int faults = 0;

HRESULT STDMETHODCALLTYPE Read(IPropertyBag* bag, LPCOLESTR property, VARIANT* value, IErrorLog* log) {
    if (std::wstring(property) == L"CLSID" && armed) {
        armed = false;
        typeHandedIn = value->vt;
        textHandedIn = value->bstrVal;
        ++faults;
        WriteThroughNull();
    }
    HRESULT hr = originalRead(bag, property, value, log);
    if (std::wstring(property) == L"FriendlyName" && SUCCEEDED(hr) && value->vt == VT_BSTR &&
        targetName == value->bstrVal) {
        armed = true;
        nameHandedOut = value->bstrVal;
    }
    return hr;
}

// Replaces slot 3 (Read) of the bags' shared table while it lives.
class Patch {
public:
    Patch() {
        ComPtr<ICreateDevEnum> devices;
        ComPtr<IEnumMoniker> filters;
        ComPtr<IMoniker> moniker;
        ComPtr<IPropertyBag> bag;
        if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                    devices.OutVoid())) ||
            devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, filters.Out(), 0) != S_OK ||
            filters->Next(1, moniker.Out(), nullptr) != S_OK ||
            FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.OutVoid())))
            return;
        slot = *reinterpret_cast<void***>(bag.Get()) + 3;
        DWORD old;
        if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &old)) {
            slot = nullptr;
            return;
        }
        protection = old;
        originalRead = reinterpret_cast<ReadFn>(*slot);
        *slot = reinterpret_cast<void*>(&Read);
    }
    ~Patch() {
        if (!slot) return;
        *slot = reinterpret_cast<void*>(originalRead);
        DWORD old;
        VirtualProtect(slot, sizeof(void*), protection, &old);
    }
    bool Applied() const { return slot != nullptr; }

private:
    void** slot = nullptr;
    DWORD protection = 0;
};

}  // namespace hostilebag

// A fault inside the bag's Read of the identifier: the variant it was handed
// holds no text (not the friendly name read and freed before), so nothing is
// freed twice, and only that filter is left out.
TEST_F(ScanGuard, AFaultInsideThePropertyBagsReadFreesNoTextTwice) {
    std::vector<std::string> ids = AddEffects(3);
    ScanEffectFilters();
    ASSERT_EQ(PluginCount(), 3);
    std::map<std::string, std::string> all = Listed();

    hostilebag::Patch patch;
    ASSERT_TRUE(patch.Applied());
    hostilebag::targetName = std::wstring(L"Guarded D effect");  // the second one
    hostilebag::armed = false;
    hostilebag::faults = 0;
    for (int round = 0; round < 3; ++round) {
        ScanEffectFilters();
        ASSERT_EQ(hostilebag::faults, round + 1);
        EXPECT_NE(hostilebag::nameHandedOut, nullptr);
        EXPECT_EQ(hostilebag::typeHandedIn, VT_BSTR);
        EXPECT_EQ(hostilebag::textHandedIn, nullptr) << "the freed friendly name was handed in again";
        std::map<std::string, std::string> expected = all;
        expected.erase(ids[1]);
        EXPECT_EQ(Listed(), expected);
    }
}

TEST_F(ScanGuard, AFaultEndsTheSynthScanAndKeepsCompleteSortedEntries) {
    const std::string names[] = {"Synth Delta", "synth alpha", "Synth Charlie", "SYNTH BRAVO", "Synth Echo"};
    std::vector<std::string> keys;
    for (int i = 0; i < 5; ++i) {
        keys.push_back(GuidText(OrderedId(static_cast<unsigned>(i), 0x5E7A)));
        reg.AddSynth(keys.back(), &names[i]);
    }
    ScanSoftSynths();
    ASSERT_EQ(SynthNames().Count(), 5);
    std::vector<std::string> sorted;
    for (int i = 0; i < 5; ++i) {
        sorted.push_back(SynthNames()[i]);
        // Identifier i belongs to the name it was registered with.
        int registered = static_cast<int>(std::find(std::begin(names), std::end(names), sorted.back()) - std::begin(names));
        EXPECT_EQ(Text(SynthClassIds()[i]), keys[registered]);
    }
    EXPECT_EQ(sorted, (std::vector<std::string>{"synth alpha", "SYNTH BRAVO", "Synth Charlie", "Synth Delta", "Synth Echo"}));
    int handles = cattest::OpenHandleCount();

    for (bool fault : {true, false}) {
        injection = Injection();
        injection.point = ScanPoint::SynthAppended;
        injection.atCall = 3;
        injection.fault = fault;
        ScanSoftSynths();
        ASSERT_EQ(SynthNames().Count(), 3);
        ExpectCompleteAndSorted(SynthNames(), SynthClassIds());
        // The first three subkeys, in the pair's order.
        std::set<std::string> found;
        for (int i = 0; i < 3; ++i) found.insert(Text(SynthClassIds()[i]));
        EXPECT_EQ(found, (std::set<std::string>{keys[0], keys[1], keys[2]}));
        EXPECT_EQ(cattest::OpenHandleCount(), handles);
    }
}

TEST_F(ScanGuard, SynthPairHoldsDescriptionsUpTo127BytesAndAtMost250Keys) {
    std::string d127(127, 'x');
    std::string d128(128, 'y');
    reg.AddSynth(GuidText(OrderedId(0, 0x5E7B)), &d127);
    reg.AddSynth(GuidText(OrderedId(1, 0x5E7B)), &d128);
    reg.AddSynth("Not an identifier", &d127);
    // Descriptions of another type are read as they are; 128 bytes without a
    // terminator do not fit and are never read past the buffer.
    const std::string binary128(128, 'b');
    const std::string binary127(127, 'c');
    for (unsigned n : {2u, 3u}) {
        std::string key = GuidText(OrderedId(n, 0x5E7B));
        reg.AddSynth(key, nullptr);
        const std::string& data = n == 2 ? binary128 : binary127;
        HKEY synth;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("SOFTWARE\\Classes\\MfxSoftSynths\\" + key).c_str(), 0,
                                KEY_SET_VALUE, &synth), ERROR_SUCCESS);
        RegSetValueExA(synth, "Description", 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(synth);
    }
    ScanSoftSynths();
    ASSERT_EQ(SynthNames().Count(), 3);
    EXPECT_EQ(std::string(SynthNames()[0]), binary127);
    EXPECT_EQ(std::string(SynthNames()[1]), d127);
    EXPECT_EQ(std::string(SynthNames()[2]), d127);
    EXPECT_EQ(Text(SynthClassIds()[0]), GuidText(OrderedId(3, 0x5E7B)));
    std::set<std::string> ids = {Text(SynthClassIds()[1]), Text(SynthClassIds()[2])};
    // A key that is no identifier contributes the null identifier.
    EXPECT_EQ(ids, (std::set<std::string>{GuidText(OrderedId(0, 0x5E7B)), Text(GUID_NULL)}));

    reg.Remove();
    for (unsigned i = 0; i < 300; ++i) {
        std::string d = "Synth " + std::to_string(i);
        reg.AddSynth(GuidText(OrderedId(i, 0x5E7C)), &d);
    }
    ScanSoftSynths();
    EXPECT_EQ(SynthNames().Count(), 250);
    ExpectCompleteAndSorted(SynthNames(), SynthClassIds());
    // Twice in a row: the same pair, not a doubled one.
    std::vector<std::string> first;
    for (int i = 0; i < SynthNames().Count(); ++i) first.push_back(SynthNames()[i] + Text(SynthClassIds()[i]));
    ScanSoftSynths();
    std::vector<std::string> second;
    for (int i = 0; i < SynthNames().Count(); ++i) second.push_back(SynthNames()[i] + Text(SynthClassIds()[i]));
    EXPECT_EQ(first, second);
}

}  // namespace
