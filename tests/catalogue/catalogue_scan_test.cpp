// The catalogue as the host sees it: the exported DLL, its handler, and filters
// and soft synths registered in the prefix the way plug-ins register themselves,
// walked by the platform's own device enumerator.
#include "tests/catalogue/catalogue_support.h"
#include "platform/owned.h"
#include "tools/host/debug_lines.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>

using cattest::Entry;
using cattest::OrderedId;
using testreg::FilterRecord;
using testreg::GuidText;
using vhost::DiagnosticLine;

namespace {

// Each test writes filter and synth records to the registry, has the handler scan through
// host.List(), and compares the name and identifier pairs with an expectation built from the same
// inputs. The catalogue is state kept by the handler: PluginCount, the index queries and NameFor
// answer from the last scan, so records have to be registered before List() and the queries come
// after it. The later tests also collect the scan's diagnostic lines and match them against the
// filters that were left out. The final test mixes all the rules over 300 generated filters.
const std::vector<std::string> kInOut = {"In", "Out"};
// Wine's sample grabber and null renderer.
const GUID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const GUID kNullRenderer = {0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

// Sets just the identifier, name and pins. The noPinsKey and noClassKey flags keep their defaults,
// so a test that needs one sets it on the returned record before handing that record to AddFilter.
FilterRecord MakeFilter(const GUID& id, const std::string& name, const std::vector<std::string>& pins = kInOut) {
    FilterRecord filter;
    filter.clsid = id;
    filter.friendlyName = name;
    filter.pins = pins;
    return filter;
}

// The names the catalogue leaves out, as the platform's and other known
// non-effect filters call themselves.
const char* const kExcluded[] = {
    "ACELP.net Sipro Lab Audio Decoder",
    "ACELP.net",
    "ACM Wrapper",
    "Analog Video Crossbar",
    "ASF Reader",
    "ASF Writer",
    "Audio Capture",
    "Audio In-Place",
    "Audio Plug-In Chainer",
    "Audio Renderer",
    "AVI Compressor",
    "AVI Decompressor",
    "AVI Draw",
    "AVI Mux",
    "AVI Splitter",
    "BDA IP Sink",
    "BDA MPE Filter",
    "BDA MPE",
    "BDA Network Provider",
    "BDA SLIP Deframer",
    "BDA Transport Information Filter",
    "BDA Transport Information",
    "CC Decoder",
    "CCITT A-Law",
    "CCITT u-Law",
    "Color Space Converter",
    "Default DirectSound Device",
    "DMO Wrapper",
    "DSP Group TrueSpeech(TM)",
    "DV Muxer",
    "DV Splitter",
    "DV Video Decoder",
    "DV Video Encoder",
    "DVD Express Audio Decoder",
    "DVD Navigator",
    "DVDExpress 3D (Aureal)",
    "DVDExpress 3D (Debug)",
    "DVDExpress 3D (Dolby Headphone)",
    "DVDExpress 3D (N-2-2)",
    "DVDExpress 3D (NSC)",
    "DVDExpress 3D (QSurround)",
    "DVDExpress 3D (VMAx)",
    "ESS Maestro",
    "File Source (Async)",
    "File Source (URL)",
    "File Writer",
    "Full Screen Renderer",
    "G.711 Codec",
    "GSM 6.0",
    "GSM 6.01",
    "GSM 6.10",
    "IAC2",
    "IMA ADPCM",
    "Indeo(R) audio software",
    "Indeo\xAE" " audio software",
    "Infinite Pin Tree",
    "Intel RTP SPH for G.711/G.723.1",
    "Internal Script Command Renderer",
    "InterVideo Audio Decoder",
    "Lernout & Hauspie CELP 4.8kbit/s",
    "Lernout & Hauspie SBC 12kbit/s",
    "Lernout & Hauspie SBC 16kbit/s",
    "Lernout & Hauspie SBC 8kbit/s",
    "Line 21 Decoder",
    "Microsoft ADPCM",
    "Microsoft G.723.1",
    "Microsoft Kernel Audio Mixer",
    "Microsoft PCM Audio Mixer",
    "MIDI Parser",
    "MIDI Renderer",
    "MJPEG Compressor",
    "MJPEG Decompressor",
    "MPEG-1 Audio Decoder",
    "MPEG-1 Stream Splitter",
    "MPEG-1 Video Decoder",
    "MPEG-2 Demultiplexer",
    "MPEG-2 Splitter",
    "MPEG Audio Decoder",
    "MPEG Layer-3 Decoder",
    "MPEG Layer-3",
    "MSYUV Color Space Converter Codec",
    "NABTS/FEC Codec Filter",
    "NABTS/FEC Codec",
    "Null Renderer",
    "NullNull",
    "Overlay Mixer",
    "Overlay Mixer2",
    "PCM Silence Suppressor",
    "PCM",
    "QT Decompressor",
    "QuickTime Movie Parser",
    "SAMI (CC) Parser",
    "Sample Grabber",
    "Smart Tee",
    "Tee/Sink-to-Sink Converter",
    "TV Audio",
    "TV Tuner",
    "VBI Surface Allocator",
    "VFW Capture Filter",
    "VFW Capture",
    "VGA 16 Color Ditherer",
    "Video Renderer",
    "VIVO Audio Decoder Filter",
    "Voxware MetaSound Audio Decoder",
    "Voxware MetaSound",
    "Voxware MetaVoice Audio Decoder",
    "Voxware MetaVoice",
    "Voxware Netscape Compatible Codecs",
    "Voxware v1.1.6 Bitstream-Mode Codecs",
    "Voxware v1.1.6/1.1.8 File-Mode Codecs",
    "Voxware v1.1.8 Bitstream-Mode Codecs",
    "WAVE Parser",
    "WDM Video Capture",
    "Windows Media Audio Decoder",
    "Windows Media Audio V1",
    "Windows Media Audio V2",
    "WMAudio Decoder DMO",
    "WMAudio Encoder DMO",
    "WST Codec",
    "WST Decoder",
    "Indeo\xAE" " video 4.3 Decompression Filter",
    "Indeo\xAE" " video 4.3 Compression Filter",
    "Indeo\xAE" " video 4.4 Decompression Filter",
    "Indeo\xAE" " video 4.4 Compression Filter",
    "Indeo\xAE" " video 4.5 Decompression Filter",
    "Indeo\xAE" " video 4.5 Compression Filter",
    "Indeo\xAE" " video 5.0 Decompression Filter",
    "Indeo\xAE" " video 5.0 Compression Filter",
    "AC3 Parser Filter",
    "TrueMotion 2.0 Decompressor",
};

// Both members live for one test. The registration is declared last and so is destroyed first,
// which takes the test's records out of the registry while the host view still exists.
class Catalogue : public testing::Test {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use
    // host.handler without checking that the DLL was loaded.
    void SetUp() override { ASSERT_TRUE(host.Load()) << host.dll.Error(); }

    // A filter that passes the pin test unless pins are given.
    GUID AddFilter(unsigned n, const std::string& name, std::vector<std::string> pins = kInOut) {
        // The identifier depends on n alone. A test can rebuild it with OrderedId(n) to look the
        // filter up later, and has to give each of its filters a different n.
        FilterRecord filter = MakeFilter(OrderedId(n), name, pins);
        reg.AddFilter(filter);
        return filter.clsid;
    }
    // Runs a new scan on each call and keeps both the order and any duplicates of the listing.
    std::vector<std::string> ListedNames() {
        std::vector<std::string> names;
        for (const Entry& e : host.List()) names.push_back(e.name);
        return names;
    }
    // Compares identifiers in their text form. It goes through Entries() rather than List(), so
    // run List() first, as the caller does.
    bool Listed(const GUID& id) {
        for (const Entry& e : host.Entries())
            if (e.id == GuidText(id)) return true;
        return false;
    }

    cattest::HostView host;
    testreg::Registration reg;
};

TEST_F(Catalogue, ThePlatformsOwnFiltersStayOut) {
    // Loading the DLL does not scan by itself: the count is zero before the first List(), and must
    // still be zero after a scan that meets nothing but the platform's own filters.
    EXPECT_EQ(host.handler->PluginCount(), 0);
    // None of them declares a Pins key; the DMOs have no CLSID property.
    EXPECT_TRUE(host.List().empty());
    EXPECT_EQ(host.handler->PluginCount(), 0);

    // With pins declared, Wine's sample grabber ("SampleGrabber") passes, and its
    // null renderer is still left out by name.
    reg.AddPinsToClass(kSampleGrabber, kInOut);
    // With both pins declared, the pin test can no longer be what drops the null renderer, so its
    // absence from the list has to come from its name.
    reg.AddPinsToClass(kNullRenderer, kInOut);
    std::vector<Entry> listed = host.List();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].name, "SampleGrabber");
    EXPECT_EQ(listed[0].id, GuidText(kSampleGrabber));
}

TEST_F(Catalogue, EveryExcludedNameIsLeftOutAndOnlyAnExactMatchIs) {
    unsigned n = 0;
    std::set<std::string> expected;
    // These filters get the default In and Out pins and no synth key, so the name is the one thing
    // that can keep them out of the list.
    for (const char* name : kExcluded) AddFilter(n++, name);
    // Near misses are listed.
    for (const char* miss : {"audio renderer", "Audio Renderer ", " Audio Renderer", "AUDIO RENDERER", "Audio Render",
                             "ACELP", "ACELP.net Sipro", "Null renderer", "PCM ", "Indeo(r) audio software",
                             "Indeo audio software", "SampleGrabber2", "Sample grabber"}) {
        // The near misses vary letter case, add a blank at either end, or shorten or extend an
        // excluded name. Each must be listed, which rules out matching by prefix, without case or
        // after trimming.
        AddFilter(n++, miss);
        expected.insert(miss);
    }
    std::vector<std::string> names = ListedNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    // The set comparison hides duplicates; the size check catches a filter that is listed twice.
    EXPECT_EQ(names.size(), expected.size());
}

TEST_F(Catalogue, IndeoNamesWithTheRegisteredSignAreLeftOut) {
    // Byte 0xAE is the registered sign in code page 1252. Under another ANSI code page it can
    // stand for another character or be lost when the name is converted to UTF-16 and back, so the
    // comparison would mean nothing there.
    if (GetACP() != 1252) GTEST_SKIP() << "ANSI code page is " << GetACP();
    AddFilter(0, "Indeo\xAE" " audio software");
    AddFilter(1, "Indeo(R) audio software");
    AddFilter(2, "Indeo\xAE" " video 5.0 Compression Filter");
    AddFilter(3, "Indeo\xAE" " audio software 2");
    EXPECT_EQ(ListedNames(), std::vector<std::string>{"Indeo\xAE" " audio software 2"});
}

TEST_F(Catalogue, PinsMustDeclareExactlyOneInputAndOneOutput) {
    const char* kPins[] = {"In", "Out", "Input", "Output"};
    std::set<std::string> expected;
    // The four mask bits stand for In, Out, Input and Output in that order, so the loop registers
    // all 16 subsets, including the empty one.
    for (unsigned mask = 0; mask < 16; ++mask) {
        std::vector<std::string> pins;
        std::string name = "Pins";
        for (int b = 0; b < 4; ++b)
            if (mask & (1u << b)) {
                pins.push_back(kPins[b]);
                name += std::string(" ") + kPins[b];
            }
        AddFilter(mask, name, pins);
        // Exclusive or: exactly one of In and Input may be present, and likewise for Out and
        // Output. Masks 3, 6, 9 and 12 pass. Mask 7 (In, Out, Input) fails because it has two
        // inputs.
        bool oneIn = ((mask & 1) != 0) != ((mask & 4) != 0);
        bool oneOut = ((mask & 2) != 0) != ((mask & 8) != 0);
        if (oneIn && oneOut) expected.insert(name);
    }
    ASSERT_EQ(expected.size(), 4u);
    // Other subkeys do not count.
    AddFilter(20, "Extra Input Output Other", {"Input", "Output", "Other"});
    expected.insert("Extra Input Output Other");
    AddFilter(21, "Extra Sidechain In", {"Sidechain", "In"});
    AddFilter(22, "Extra in out lower case", {"in", "out"});  // the registry ignores case
    expected.insert("Extra in out lower case");
    // This differs from mask 0 above: there the pin list is empty but the flag is not set, here
    // the record asks for no Pins key at all.
    FilterRecord noPins = MakeFilter(OrderedId(23), "No Pins key", {});
    noPins.noPinsKey = true;
    reg.AddFilter(noPins);
    // The record keeps its default In and Out pins, so the noClassKey flag is all that separates
    // it from a filter that would be listed.
    FilterRecord noClass = MakeFilter(OrderedId(24), "No class key");
    noClass.noClassKey = true;
    reg.AddFilter(noClass);

    std::vector<std::string> names = ListedNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size());
}

TEST_F(Catalogue, SynthsWithADescriptionAreLeftOut) {
    std::string d127(127, 'd');
    std::string d128(128, 'd');
    std::string empty;
    std::string plain = "A Synth";
    // A null description registers the synth key without a description, which is a different case
    // from an empty one. Both leave the filter in the list.
    struct Case { const char* name; const std::string* description; bool listed; };
    const Case cases[] = {
        {"Synth described", &plain, false},
        {"Synth description 127", &d127, false},
        {"Synth description 128", &d128, true},
        {"Synth description empty", &empty, true},
        {"Synth description missing", nullptr, true},
    };
    std::set<std::string> expected;
    unsigned n = 0;
    for (const Case& c : cases) {
        // The filter and the synth key share this identifier; that is the only link between them,
        // as the names and descriptions are unrelated.
        GUID id = AddFilter(n++, c.name);
        reg.AddSynth(GuidText(id), c.description);
        if (c.listed) expected.insert(c.name);
    }
    // A synth subkey written in lower case still names the class.
    std::string lower = GuidText(AddFilter(n++, "Synth lower-case key"));
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return static_cast<char>(tolower(c)); });
    reg.AddSynth(lower, &plain);
    // A synth key that is no identifier excludes nothing.
    reg.AddSynth("Not an identifier", &plain);
    AddFilter(n++, "Plain effect");
    expected.insert("Plain effect");

    std::vector<std::string> names = ListedNames();
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
    EXPECT_EQ(names.size(), expected.size());
}

TEST_F(Catalogue, OnlyTheFirst250SynthKeysAreExamined) {
    for (unsigned n = 0; n < 300; ++n) {
        // Every one of the 300 filters passes the name and pin tests and has a described synth
        // key, so a filter can be listed only because its synth key was not examined.
        GUID id = AddFilter(n, "Synth " + std::to_string(1000 + n));
        std::string description = "Synth " + std::to_string(n);
        reg.AddSynth(GuidText(id), &description);
    }
    // The registry's own order of the subkeys decides which 250 are examined.
    std::vector<std::string> keys;
    HKEY synths;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\MfxSoftSynths", 0, KEY_READ, &synths), ERROR_SUCCESS);
    char key[128];
    for (DWORD i = 0;; ++i) {
        // RegEnumKeyExA overwrites size with the length of the name it returned, so it has to be
        // reset on each turn. After a 38-character identifier it would hold 38, too small for the
        // next name and its terminator.
        DWORD size = sizeof key;
        if (RegEnumKeyExA(synths, i, key, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        keys.push_back(key);
    }
    RegCloseKey(synths);
    // The loop above stops on any error, not just at the end of the keys. This check makes sure
    // that the whole list was read before it is split at 250.
    ASSERT_EQ(keys.size(), 300u);

    std::vector<Entry> listed = host.List();
    std::set<std::string> listedIds;
    for (const Entry& e : listed) listedIds.insert(e.id);
    EXPECT_EQ(listed.size(), 50u);
    // Keys 0 to 249 exclude their filters, and keys 250 to 299 are never looked at, which leaves
    // exactly those 50 filters in the list.
    EXPECT_EQ(listedIds, std::set<std::string>(keys.begin() + 250, keys.end()));
}

TEST_F(Catalogue, ListIsSortedByNameWithIdentifiersPaired) {
    // Each case registers its names in enumeration order and expects this order.
    struct Case { std::vector<std::string> names; std::vector<int> sorted; };
    // The numbers in sorted are positions in names. The order is not a plain sort: "A" comes after
    // "AA" and "AB", and names that differ only in case can fall either way. Chorus stays ahead of
    // the later chorus in the first case, while the later reverb goes ahead of Reverb in the
    // second. Changing the registration order of a case can therefore change its result.
    const Case cases[] = {
        {{"delay", "Chorus", "DELAY 2", "chorus"}, {1, 3, 2, 0}},   // Chorus, chorus, DELAY 2, delay
        {{"Reverb", "Delay", "reverb", "Chorus"}, {3, 1, 2, 0}},    // Chorus, Delay, reverb, Reverb
        {{"AB", "AA", "A"}, {1, 0, 2}},                             // AA, AB, A
        {{"Only"}, {0}},
    };
    for (const Case& c : cases) {
        // Each case has its own registration, which is undone at the end of the turn, so no names
        // carry over into the next case.
        testreg::Registration caseReg;
        std::vector<std::string> ids;
        for (unsigned i = 0; i < c.names.size(); ++i) {
            FilterRecord filter = MakeFilter(OrderedId(i, 0x5047), c.names[i]);
            caseReg.AddFilter(filter);
            ids.push_back(GuidText(filter.clsid));
        }
        // The premise: the device enumerator walks them in the order registered here.
        std::vector<std::string> walked;
        // The walk also returns the platform's own filters. Only the ones registered here are
        // kept, in the order they were walked.
        for (const std::string& id : cattest::EnumeratedClassIds())
            if (std::find(ids.begin(), ids.end(), id) != ids.end()) walked.push_back(id);
        ASSERT_EQ(walked, ids);

        std::vector<Entry> expected;
        for (int i : c.sorted) expected.push_back({c.names[i], ids[i]});
        EXPECT_EQ(host.List(), expected) << c.names[0];
    }
    // With the last case's registration gone, a scan must come back empty and not keep earlier
    // entries.
    EXPECT_TRUE(host.List().empty());
}

TEST_F(Catalogue, ListingAgainReplacesTheCatalogue) {
    AddFilter(0, "Echo");
    GUID flanger = AddFilter(1, "Flanger");
    AddFilter(2, "Compressor");
    std::vector<Entry> first = host.List();
    ASSERT_EQ(first.size(), 3u);
    // A second scan with nothing changed must give the same three entries, not six.
    EXPECT_EQ(host.List(), first);
    EXPECT_EQ(host.handler->PluginCount(), 3);

    // Removes the class's own key tree but not its entry under the category's Instance key. The
    // next scan has to drop Flanger all the same.
    testreg::DeleteTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(flanger));
    std::vector<Entry> third = host.List();
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(third[0].name, "Compressor");
    EXPECT_EQ(third[1].name, "Echo");
}

TEST_F(Catalogue, QueriesByIndexAndByIdentifierText) {
    FilterRecord filter = MakeFilter({0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}}, "Known Effect");
    reg.AddFilter(filter);
    AddFilter(1, "Other Effect");
    ASSERT_EQ(host.List().size(), 2u);

    // The text takes 38 characters: 32 digits, four hyphens and two braces. The last byte is for
    // the terminator.
    char id[39];
    host.handler->PluginClassIdText(0, id);
    // Index 0 is a position in the sorted list, and "Known Effect" sorts before "Other Effect".
    EXPECT_STREQ(id, "{36A22460-0CC9-11D0-8574-00A0C9053912}");
    EXPECT_EQ(std::strlen(id), 38u);

    EXPECT_EQ(host.NameFor("{36A22460-0CC9-11D0-8574-00A0C9053912}"), "Known Effect");
    // Lower-case digits find the same entry, so letter case in the identifier does not matter.
    EXPECT_EQ(host.NameFor("{36a22460-0cc9-11d0-8574-00a0c9053912}"), "Known Effect");
    EXPECT_EQ(host.NameFor(GuidText(OrderedId(1))), "Other Effect");
    for (const std::string& text : {std::string(""), std::string("Known Effect"), GuidText(OrderedId(2)),
                                    std::string("{36A22460-0CC9-11D0-8574-00A0C9053912}    "),
                                    std::string("{36A22460-0CC9-11D0-8574-00A0C9053912}") + std::string(300, ' '),
                                    std::string("36A22460-0CC9-11D0-8574-00A0C9053912")})
        EXPECT_EQ(host.NameFor(text), "Unknown") << '"' << text << '"';
}

TEST_F(Catalogue, IndexOutsideTheListWritesAnEmptyText) {
    AddFilter(0, "Echo");
    ASSERT_EQ(host.List().size(), 1u);
    // With one entry, only index 0 is valid. Index 1 equals the count, and the two extremes would
    // overflow careless index arithmetic.
    for (int index : {-1, 1, 2, 1000000, INT_MAX, INT_MIN}) {
        char name[200];
        char id[39];
        // The buffers are filled first so that a zero in the first byte can only have been written
        // by the call.
        std::memset(name, 'x', sizeof name);
        std::memset(id, 'x', sizeof id);
        host.handler->PluginName(index, name);
        host.handler->PluginClassIdText(index, id);
        EXPECT_EQ(name[0], 0) << index;
        EXPECT_EQ(id[0], 0) << index;
    }
}

TEST_F(Catalogue, LongNamesAreCutTo199Bytes) {
    std::string n199(199, 'L');
    // The different first letters L, M and N fix the sort order, so the cut names can be compared
    // by position. This one has 200 characters and loses one; the next has 300 and loses 101.
    std::string n200 = "M" + std::string(199, 'm');
    std::string n300 = "N" + std::string(299, 'n');
    AddFilter(0, n199);
    AddFilter(1, n200);
    AddFilter(2, n300);
    std::vector<std::string> names = ListedNames();
    EXPECT_EQ(names, (std::vector<std::string>{n199, n200.substr(0, 199), n300.substr(0, 199)}));
    // The cut name is what the identifier finds too.
    EXPECT_EQ(host.NameFor(GuidText(OrderedId(2))), n300.substr(0, 199));
}

TEST_F(Catalogue, AThreadWithoutComListsNothing) {
    AddFilter(0, "Echo");
    ASSERT_EQ(host.List().size(), 1u);
    // A local struct can hold a static function with the calling convention that CreateThread
    // needs. Main never initialises COM on its thread.
    struct Job {
        static DWORD WINAPI Main(void* handler) {
            static_cast<AdapterHandlerBase*>(handler)->ListPlugins();
            return 0;
        }
    };
    HANDLE thread = CreateThread(nullptr, 0, &Job::Main, host.handler.get(), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The wait ensures the scan has finished before its results are read, and that the thread no
    // longer uses the handler.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // Echo was listed before the thread ran. A scan that cannot reach the enumerator has to empty
    // the catalogue, not leave the old entry in place.
    EXPECT_EQ(host.handler->PluginCount(), 0);
    EXPECT_EQ(host.NameFor(GuidText(OrderedId(0))), "Unknown");
}

// Monikers the device enumerator hands out for the category, readable or not.
int WalkedFilterCount() {
    ComPtr<ICreateDevEnum> devices;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC, IID_ICreateDevEnum,
                                devices.OutVoid())))
        return -1;
    ComPtr<IEnumMoniker> filters;
    // An empty category is reported as S_FALSE without an enumerator, which FAILED would not
    // catch. That case counts as zero filters, while -1 means the device enumerator could not be
    // created.
    if (devices->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, filters.Out(), 0) != S_OK) return 0;
    int count = 0;
    ComPtr<IMoniker> moniker;
    while (filters->Next(1, moniker.Out(), nullptr) == S_OK) ++count;
    return count;
}

// Every filter the walk hands out is either listed or said to be left out, once.
TEST_F(Catalogue, EachOfThePlatformsOwnFiltersLeftOutIsSaidWithItsReason) {
    // The collector has to exist before the scan whose lines it gathers.
    vhost::DiagnosticCollector collector;
    const int walked = WalkedFilterCount();
    ASSERT_GT(walked, 0);
    host.List();
    std::vector<DiagnosticLine> lines = collector.Take("left-out");
    // The DMO category's lines (the platform's resampler) come after the filters'.
    std::vector<DiagnosticLine> dmoLines;
    while (!lines.empty() && lines.back()["kind"] == "dmo") {
        // Lines are taken from the back and inserted at the front, so dmoLines keeps the order in
        // which they were written and lines is left with the filters' own.
        dmoLines.insert(dmoLines.begin(), lines.back());
        lines.pop_back();
    }
    // None of the platform's filters is listed, so each one walked must account for exactly one
    // line.
    EXPECT_EQ(static_cast<int>(lines.size()), walked);
    ASSERT_EQ(dmoLines.size(), 1u);
    EXPECT_EQ(dmoLines[0]["reason"], "not-effect");
    EXPECT_EQ(dmoLines[0]["id"], "{F447B69E-1884-4A7E-8055-346F74D6EDB3}");
    std::set<std::string> reasons;
    for (const DiagnosticLine& l : lines) {
        SCOPED_TRACE(l.text);
        EXPECT_FALSE(l["name"].empty());
        reasons.insert(l["reason"]);
        if (l["reason"] == "pins") {
            EXPECT_EQ(l["id"].size(), 38u);
            EXPECT_EQ(l["in"], "0");
            EXPECT_EQ(l["out"], "0");
        }
        if (l["reason"] == "dmo") {
            EXPECT_EQ(l["id"].size(), 38u) << "the DMO's identifier, from its moniker's name";
        }
        if (l["name"] == "Null Renderer") {
            EXPECT_EQ(l["reason"], "excluded");
        }
    }
    // Wine's filters declare no pins, its DMO decoders (listed in the filter
    // category too, without an identifier) are DMOs, and some names are on the list.
    EXPECT_EQ(reasons, (std::set<std::string>{"dmo", "excluded", "pins"}));
    // Taking without a kind returns whatever else was said. Nothing may be left, so this scan
    // wrote no other diagnostics.
    EXPECT_TRUE(collector.Take().empty());

    // A scan again says it all again.
    host.List();
    EXPECT_EQ(collector.Take("left-out").size(), lines.size() + dmoLines.size());
}

TEST_F(Catalogue, AFilterLeftOutIsSaidWithItsIdentifierAndReason) {
    const std::string plain = "A Synth";
    AddFilter(0, "Audio Renderer");
    const GUID synth = AddFilter(1, "Test Synth Filter");
    reg.AddSynth(GuidText(synth), &plain);
    const GUID oneIn = AddFilter(2, "Test Only In", {"In"});
    const GUID twoOut = AddFilter(3, "Test Two Outs", {"In", "Out", "Output"});
    FilterRecord noPins = MakeFilter(OrderedId(4), "Test No Pins Key", {});
    noPins.noPinsKey = true;
    reg.AddFilter(noPins);
    const GUID badId = AddFilter(5, "Test Bad Identifier");
    const std::string instance = std::string("CLSID\\") + testreg::kLegacyFilterCategory + "\\Instance\\";
    // Overwrites just the CLSID value of the category entry that AddFilter has written. The
    // enumerator still hands the filter out with its name, but its identifier no longer parses.
    testreg::SetString(HKEY_CLASSES_ROOT, instance + GuidText(badId), "CLSID", "not an identifier");
    const GUID listed = AddFilter(6, "Test Listed");

    vhost::DiagnosticCollector collector;
    host.List();
    std::map<std::string, DiagnosticLine> byName;
    // The platform's own lines land in this map too, which does no harm because the test looks up
    // its own names.
    for (DiagnosticLine& l : collector.Take("left-out")) byName[l["name"]] = l;

    struct Case {
        const char* name;
        std::string id;  // empty: not written
        const char* reason;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Audio Renderer", "", "excluded", "", ""},
        {"Test Synth Filter", GuidText(synth), "soft-synth", "", ""},
        {"Test Only In", GuidText(oneIn), "pins", "1", "0"},
        {"Test Two Outs", GuidText(twoOut), "pins", "1", "2"},
        {"Test No Pins Key", GuidText(noPins.clsid), "pins", "0", "0"},
        {"Test Bad Identifier", "", "no-identifier", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(byName.count(c.name), 1u);
        const DiagnosticLine& l = byName[c.name];
        // A lookup gives empty text for a field that is absent, so the field count is what proves
        // that no id was written. "Audio Renderer" has a valid identifier, yet its line must not
        // carry one.
        EXPECT_EQ(l.fields.count("id"), c.id.empty() ? 0u : 1u) << l.text;
        EXPECT_EQ(l["id"], c.id);
        EXPECT_EQ(l["reason"], c.reason);
        EXPECT_EQ(l["in"], c.in);
        EXPECT_EQ(l["out"], c.out);
    }
    EXPECT_EQ(byName["Test Bad Identifier"]["answer"], "CO_E_CLASSSTRING");
    EXPECT_EQ(byName.count("Test Listed"), 0u);
    EXPECT_TRUE(Listed(listed));
}

// 300 filters of every kind; the listing holds exactly those that pass the
// name, synth and pin tests, ordered by name, with identifiers paired.
TEST_F(Catalogue, ThreeHundredFiltersListExactlyThePassingOnes) {
    // A fixed seed and a small linear congruential generator give the same 300 filters on every
    // run. The unsigned arithmetic wraps by definition, and the result is taken from the upper 16
    // bits because the low bits of such a generator repeat quickly. Adding or moving a call to
    // next changes everything drawn after it.
    unsigned seed = 12345;
    auto next = [&](unsigned range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    const char* kPins[] = {"In", "Out", "Input", "Output", "Other"};
    const char* kNearMisses[] = {"audio renderer", "NULL RENDERER", "avi splitter", "Sample grabber"};
    const std::string described = "Soft Synth";
    std::vector<Entry> expected;
    int synths = 0;
    for (unsigned n = 0; n < 300; ++n) {
        FilterRecord filter;
        filter.clsid = OrderedId(n, 0x3000);
        bool nameOk = true;
        if (n % 10 == 3) {
            // Draws an index from 0 to 129, so the table of excluded names must keep at least 130
            // entries.
            filter.friendlyName = kExcluded[next(130)];
            nameOk = false;
        } else if (n < 4 * 10 && n % 10 == 7) {
            // Happens for n of 7, 17, 27 and 37, which use near misses 0 to 3 once each.
            filter.friendlyName = kNearMisses[n / 10];
        } else {
            for (int i = 0; i < 6; ++i) {
                char c = static_cast<char>('a' + next(26));
                filter.friendlyName += next(2) ? static_cast<char>(c - 0x20) : c;
            }
            char index[8];
            // A blank, three digits and the terminator take five of the eight bytes. The number
            // keeps the generated names distinct even if the six random letters repeat.
            std::snprintf(index, sizeof index, " %03u", n);
            filter.friendlyName += index;
        }
        // Five bits, one for each pin name. The fifth, "Other", has no part in the two checks
        // below because such a pin must not affect the result.
        unsigned mask = next(32);
        for (int b = 0; b < 5; ++b)
            if (mask & (1u << b)) filter.pins.push_back(kPins[b]);
        bool oneIn = ((mask & 1) != 0) != ((mask & 4) != 0);
        bool oneOut = ((mask & 2) != 0) != ((mask & 8) != 0);
        bool pinsOk = oneIn && oneOut;
        // One value in twenty drops the Pins key and another the class key. Either one fails the
        // filter whatever its mask says.
        unsigned shape = next(20);
        if (shape == 0) {
            filter.noPinsKey = true;
            pinsOk = false;
        } else if (shape == 1) {
            filter.noClassKey = true;
            pinsOk = false;
        }
        bool synth = false;
        unsigned synthKind = next(10);
        if (synthKind < 2) {
            reg.AddSynth(GuidText(filter.clsid), &described);
            synth = true;
            ++synths;
        } else if (synthKind == 2) {
            // A synth key without a description does not exclude the filter, so synth stays false
            // here.
            reg.AddSynth(GuidText(filter.clsid), nullptr);
        }
        reg.AddFilter(filter);
        if (nameOk && !synth && pinsOk) expected.push_back({filter.friendlyName, GuidText(filter.clsid)});
    }
    // These two checks guard the generator: if too few synths or passing filters were drawn, the
    // comparison below would prove little.
    ASSERT_GT(synths, 30);
    ASSERT_GT(expected.size(), 40u);
    // Distinct and prefix-free names: ASCII order without case is then the only order.
    auto upper = [](std::string s) {
        // toupper is undefined for negative values, so the character goes through unsigned char
        // first.
        for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return s;
    };
    std::sort(expected.begin(), expected.end(),
              [&](const Entry& a, const Entry& b) { return upper(a.name) < upper(b.name); });

    std::vector<Entry> listed = host.List();
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(host.List(), listed);
    // Looks each entry up by its identifier as well, which would expose a name paired with the
    // wrong one.
    for (const Entry& e : expected) EXPECT_EQ(host.NameFor(e.id), e.name);
}

}  // namespace
