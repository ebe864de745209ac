// The DMOs of the audio-effect category in the catalogue: one list with the
// filters, sorted by name, each entry knowing its kind; a class listed both
// ways once, as the filter; the exclusion by name, the resampler and keyed
// DMOs left out; and the legacy category's DMO monikers left out as DMOs.
#include "catalogue/catalogue.h"
#include "tests/catalogue/catalogue_support.h"
#include "tools/host/debug_lines.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace catalogue;
using cattest::OrderedId;
using testreg::GuidText;
using vhost::DiagnosticLine;

namespace {

struct Listed {
    std::string name;
    std::string id;
    PluginKind kind;
    bool operator==(const Listed& o) const { return name == o.name && id == o.id && kind == o.kind; }
};

// Lets GoogleTest print readable entries when a comparison of lists fails.
std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.name << " " << l.id << (l.kind == PluginKind::Dmo ? " dmo" : " filter");
}

// The entries with the test's own identifiers, in the catalogue's order.
std::vector<Listed> OwnEntries(unsigned short group) {
    std::vector<Listed> entries;
    for (int i = 0; i < PluginCount(); ++i) {
        const CLSID id = EffectClassId(i);
        // The machine has effects of its own in the catalogue; keeping just those whose Data2 is
        // the test's group makes exact list comparisons possible.
        if (id.Data2 != group) continue;
        entries.push_back({EffectName(i), GuidText(id), EffectKind(i)});
    }
    return entries;
}

testreg::FilterRecord Filter(const GUID& id, const std::string& name) {
    testreg::FilterRecord filter;
    filter.clsid = id;
    filter.friendlyName = name;
    filter.pins = {"In", "Out"};
    return filter;
}

constexpr unsigned short kGroup = 0xD30;

class DmoCatalogue : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
    void TearDown() override {
        // The test's registrations are taken away while COM is still initialised.
        registry.Remove();
        CoUninitialize();
    }
    testreg::Registration registry;
    vhost::DiagnosticCollector collector;
};

// Names are registered out of order and in mixed case. A plain byte comparison would put "alpha
// filter" after "Delta Filter", so the expected list holds only if sorting ignores case.
TEST_F(DmoCatalogue, DmosJoinTheFiltersInOneListSortedByNameAndEachEntryKnowsItsKind) {
    registry.AddFilter(Filter(OrderedId(1, kGroup), "Delta Filter"));
    registry.AddFilter(Filter(OrderedId(2, kGroup), "alpha filter"));
    registry.AddDmo(OrderedId(3, kGroup), "Charlie DMO", "");
    registry.AddDmo(OrderedId(4, kGroup), "Bravo DMO", "");
    registry.AddDmo(OrderedId(5, kGroup), "echo dmo", "");
    ScanEffectFilters();
    const std::vector<Listed> expected = {
        {"alpha filter", GuidText(OrderedId(2, kGroup)), PluginKind::Filter},
        {"Bravo DMO", GuidText(OrderedId(4, kGroup)), PluginKind::Dmo},
        {"Charlie DMO", GuidText(OrderedId(3, kGroup)), PluginKind::Dmo},
        {"Delta Filter", GuidText(OrderedId(1, kGroup)), PluginKind::Filter},
        {"echo dmo", GuidText(OrderedId(5, kGroup)), PluginKind::Dmo},
    };
    EXPECT_EQ(OwnEntries(kGroup), expected);
    // The host's queries see a DMO like any entry.
    const int index = FindEffectClassId(OrderedId(4, kGroup));
    // Fatal, because the index is passed on to PluginClassIdText below.
    ASSERT_GE(index, 0);
    char name[200];
    PluginNameForClassIdText(GuidText(OrderedId(4, kGroup)).c_str(), name);
    EXPECT_STREQ(name, "Bravo DMO");
    // Room for the 38 characters of the identifier and the terminator.
    char idText[39];
    PluginClassIdText(index, idText);
    EXPECT_EQ(idText, GuidText(OrderedId(4, kGroup)));

    // A second listing gives the same, once each.
    ScanEffectFilters();
    EXPECT_EQ(OwnEntries(kGroup), expected);
}

// Both registrations share one identifier but carry different names, so the surviving entry shows
// which of them was used.
TEST_F(DmoCatalogue, AClassRegisteredAsAFilterAndAsADmoIsListedOnceAsTheFilter) {
    registry.AddFilter(Filter(OrderedId(1, kGroup), "Both Ways"));
    registry.AddDmo(OrderedId(1, kGroup), "Both Ways DMO", "");
    ScanEffectFilters();
    const std::vector<Listed> expected = {{"Both Ways", GuidText(OrderedId(1, kGroup)), PluginKind::Filter}};
    EXPECT_EQ(OwnEntries(kGroup), expected);
}

TEST_F(DmoCatalogue, ExcludedNamesResamplerAndKeyedDmosAreLeftOutWithTheirReasons) {
    registry.AddDmo(OrderedId(1, kGroup), "DMO Wrapper", "");     // a name on the exclusion list
    // Differs from the excluded name only in case, which shows that the exclusion is
    // case-sensitive.
    registry.AddDmo(OrderedId(2, kGroup), "dmo wrapper", "");     // not that name
    registry.AddDmo(OrderedId(9, kGroup), "Keyed Effect", "", true);
    // Takes what was collected earlier and ignores it, so the checks below concern this scan's
    // lines.
    collector.Take();
    ScanEffectFilters();
    const std::vector<Listed> expected = {{"dmo wrapper", GuidText(OrderedId(2, kGroup)), PluginKind::Dmo}};
    EXPECT_EQ(OwnEntries(kGroup), expected);
    // A negative index means the class is not in the catalogue.
    EXPECT_LT(FindEffectClassId(CLSID_AudioResamplerDmo), 0);

    // These flags prove that the expected lines appeared; the checks inside the loop alone would
    // pass if no line came at all.
    bool excluded = false;
    bool resampler = false;
    for (const DiagnosticLine& line : collector.Take("left-out")) {
        SCOPED_TRACE(line.text);
        // Being left out takes two forms: an excluded DMO is reported with a reason, while a keyed
        // one must leave no line.
        EXPECT_NE(line["id"], GuidText(OrderedId(9, kGroup))) << "a keyed DMO is not enumerated at all";
        if (line["id"] == GuidText(OrderedId(1, kGroup))) {
            excluded = true;
            EXPECT_EQ(line["name"], "DMO Wrapper");
            EXPECT_EQ(line["reason"], "excluded");
            EXPECT_EQ(line["kind"], "dmo");
        }
        // The kind is tested as well, so a line about the same identifier under another kind does
        // not count.
        if (line["id"] == GuidText(CLSID_AudioResamplerDmo) && line["kind"] == "dmo") {
            resampler = true;
            EXPECT_EQ(line["reason"], "not-effect");
        }
    }
    EXPECT_TRUE(excluded);
    EXPECT_TRUE(resampler) << "the platform's resampler is in the category of a fresh prefix";
}

// Registers nothing itself and relies on the DMO entries the platform already has.
TEST_F(DmoCatalogue, TheLegacyCategorysDmoMonikersAreLeftOutAsDmosNotAsEntriesWithoutIdentifier) {
    collector.Take();
    ScanEffectFilters();
    int dmoMonikers = 0;
    for (const DiagnosticLine& line : collector.Take("left-out")) {
        SCOPED_TRACE(line.text);
        // Checked on every line, before the filter on the reason below, so a moniker whose
        // identifier could not be found fails the test whatever its kind.
        EXPECT_NE(line["reason"], "no-identifier");
        if (line["reason"] != "dmo") continue;
        ++dmoMonikers;
        // 38 is the length of an identifier in text: 32 hex digits, 4 hyphens and 2 braces.
        EXPECT_EQ(line["id"].size(), 38u) << "the identifier comes from the moniker's name";
        EXPECT_FALSE(line["name"].empty());
    }
    // Without at least one such line the loop would have proved nothing about the monikers.
    EXPECT_GT(dmoMonikers, 0) << "the platform lists its DMO decoders in the legacy category";
}

}  // namespace
