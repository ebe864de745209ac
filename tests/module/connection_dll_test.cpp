// Through the exported DLL: plug-ins that accept only some formats connect in
// the first layout and subtype they take, and the adapter's diagnostic lines
// say what was tried, what was refused and what the module came to.
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

using namespace testplugins;
using vhost::DiagnosticLine;

namespace {

// Loads the adapter DLL as a host would, creates modules for test plug-ins and checks both the
// audio they return and the diagnostic lines they cause. kVariants holds the refusals expected, in
// order, and the link that holds in the end. The fixture registers the plug-ins, has the handler
// list them and gathers lines in a collector. Taking lines also removes them, so a test takes one
// kind after another and can then show that nothing further was said. The probe shared with the
// plug-ins tells what reached them.
struct Attempt {
    const char* link;
    int in, out;
    const char* subtype;
};

// What one plug-in must come to. When connected is false, in and out are 0 and subtype is null,
// the values the module line then shows.
struct Variant {
    GUID clsid;
    const char* name;
    bool connected;
    int in, out;
    const char* subtype;
    std::vector<Attempt> refused;  // in the order tried
};

const char* const kTypeNotAccepted = "VFW_E_TYPE_NOT_ACCEPTED";

// The full order of attempts: the subtype changes slowest, null before float, then the input
// layout, and fastest the output layout, stereo before mono. That makes 2 x 2 x 2 = 8.
const std::vector<Attempt> kEveryAttemptAtTheInput = {
    {"input", 2, 2, "null"},  {"input", 2, 1, "null"},  {"input", 1, 2, "null"},  {"input", 1, 1, "null"},
    {"input", 2, 2, "float"}, {"input", 2, 1, "float"}, {"input", 1, 2, "float"}, {"input", 1, 1, "float"},
};

// Refusals stop at the first attempt that both pins accept. For the mono-only plug-in, 2/2 and 2/1
// fail at the input, 1/2 passes the input and fails at the output, and 1/1 connects. The
// mono-output one refuses only 2/2, at its output, then takes 2/1.
const Variant kVariants[] = {
    {CLSID_PassThrough, "Test Pass-Through", true, 2, 2, "null", {}},
    {CLSID_FloatSubtypeOnly, "Test Float Subtype Only", true, 2, 2, "float",
     {{"input", 2, 2, "null"}, {"input", 2, 1, "null"}, {"input", 1, 2, "null"}, {"input", 1, 1, "null"}}},
    {CLSID_MonoInOnly, "Test Mono In Only", true, 1, 2, "null", {{"input", 2, 2, "null"}, {"input", 2, 1, "null"}}},
    {CLSID_MonoOutOnly, "Test Mono Out Only", true, 2, 1, "null", {{"output", 2, 2, "null"}}},
    {CLSID_MonoOnly, "Test Mono Only", true, 1, 1, "null",
     {{"input", 2, 2, "null"}, {"input", 2, 1, "null"}, {"output", 1, 2, "null"}}},
    // The probe finds every layout refused with the null subtype; the float
    // attempts are made all the same, up to the very last.
    {CLSID_FloatSubtypeMonoOnly, "Test Float Subtype Mono Only", true, 1, 1, "float",
     {{"input", 2, 2, "null"}, {"input", 2, 1, "null"}, {"input", 1, 2, "null"}, {"input", 1, 1, "null"},
      {"input", 2, 2, "float"}, {"input", 2, 1, "float"}, {"output", 1, 2, "float"}}},
    {CLSID_RefuseAll, "Test Refuse All", false, 0, 0, "null", kEveryAttemptAtTheInput},
};

class ConnectionThroughDll : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module(), nullptr) << DllPath();
        for (const Variant& v : kVariants) Register(registry, v.clsid, v.name);
        Register(registry, CLSID_NoMemInput, "Test No MemInput");
        Register(registry, CLSID_NoOutput, "Test No Output");
        Register(registry, CLSID_RefuseSink, "Test Refuse Sink");
        Register(registry, CLSID_Optional, "Test Optional Interfaces");
        ResetProbe();
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        // Comes after the registrations above, so that the plug-ins are in the handler's catalogue
        // when Create asks for them by class id.
        handler->ListPlugins();
        collector.Take();
    }
    void TearDown() override {
        // The handler goes first, so that what it still holds is given back before the counts are
        // compared.
        handler.reset();
        EXPECT_EQ(Probe()->outstandingReferences, 0);
        EXPECT_EQ(Probe()->filtersCreated, Probe()->filtersDestroyed);
    }
    // Gives null when the handler makes no module, so callers assert on the result before using
    // it.
    vesk::ModulePtr Create(const GUID& clsid) {
        vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(clsid).c_str()));
        if (module) module->AttachToHost(&engine);
        return module;
    }

    testreg::Registration registry;
    vhost::DiagnosticCollector collector;
    // Declared before the handler so that it outlives it: the handler's code comes from this DLL.
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vhost::RecordingEngine engine;
};

TEST_F(ConnectionThroughDll, EachVariantConnectsItsFirstAcceptedLayoutAndTheLinesSayWhatWasTried) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        vesk::ModulePtr module = Create(v.clsid);
        ASSERT_NE(module, nullptr);
        const std::string id = testreg::GuidText(v.clsid);

        // Takes the refusals only; graph lines and the module line are left for the later calls.
        std::vector<DiagnosticLine> refused = collector.Take("refused");
        ASSERT_EQ(refused.size(), v.refused.size());
        for (size_t i = 0; i < refused.size(); ++i) {
            SCOPED_TRACE(refused[i].text);
            const Attempt& a = v.refused[i];
            EXPECT_EQ(refused[i]["id"], id);
            EXPECT_EQ(refused[i]["link"], a.link);
            EXPECT_EQ(refused[i]["in"], std::to_string(a.in));
            EXPECT_EQ(refused[i]["out"], std::to_string(a.out));
            EXPECT_EQ(refused[i]["subtype"], a.subtype);
            EXPECT_EQ(refused[i]["code"], "0x8004022A");
            EXPECT_EQ(refused[i]["answer"], kTypeNotAccepted);
        }

        std::vector<DiagnosticLine> graph = collector.Take("graph");
        if (v.connected) {
            // The message with graph[0] is evaluated only if the check fails, when the list is not
            // empty.
            EXPECT_TRUE(graph.empty()) << graph[0].text;
        } else {
            ASSERT_EQ(graph.size(), 1u);
            EXPECT_EQ(graph[0]["id"], id);
            EXPECT_EQ(graph[0]["step"], "connect");
            EXPECT_EQ(graph[0]["answer"], kTypeNotAccepted);
        }

        // Refusals and graph lines are already gone, so exactly one line left means that nothing
        // else was said.
        std::vector<DiagnosticLine> lines = collector.Take();
        ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string("no line") : lines[0].text);
        const DiagnosticLine& m = lines[0];
        EXPECT_EQ(m.event, "module");
        EXPECT_EQ(m["id"], id);
        EXPECT_EQ(m["name"], v.name);
        EXPECT_EQ(m["road"], "graph");
        EXPECT_EQ(m["connected"], v.connected ? "yes" : "no");
        EXPECT_EQ(m["in"], std::to_string(v.in));
        EXPECT_EQ(m["out"], std::to_string(v.out));
        EXPECT_EQ(m["subtype"], v.subtype);
        module.reset();
        EXPECT_TRUE(collector.Take().empty()) << "destruction says nothing";
    }
}

TEST_F(ConnectionThroughDll, EachConnectedVariantProcessesStereoAndMonoBlocksWithItsGain) {
    struct Case {
        GUID clsid;
        float gain;
        int in, out;
        GUID subtype;
    };
    const Case cases[] = {
        {CLSID_PassThrough, 1.0f, 2, 2, GUID_NULL},
        {CLSID_FloatSubtypeOnly, 0.5f, 2, 2, MEDIASUBTYPE_IEEE_FLOAT},
        {CLSID_MonoInOnly, 0.25f, 1, 2, GUID_NULL},
        {CLSID_MonoOutOnly, 2.0f, 2, 1, GUID_NULL},
        {CLSID_MonoOnly, 4.0f, 1, 1, GUID_NULL},
        {CLSID_FloatSubtypeMonoOnly, 0.125f, 1, 1, MEDIASUBTYPE_IEEE_FLOAT},
    };
    const int frames = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(testreg::GuidText(c.clsid));
        vesk::ModulePtr module = Create(c.clsid);
        ASSERT_NE(module, nullptr);
        for (int channels : {2, 1}) {
            SCOPED_TRACE(channels == 2 ? "stereo block" : "mono block");
            const LONG received = Probe()->receiveCalls;
            std::vector<double> in(channels * frames);
            for (int f = 0; f < frames; ++f) {
                // The channels repeat after 7 and 5 frames and run from -3000 to 3000 and from 250
                // down to -1750, so swapped channels show.
                in[f * channels] = 1000.0 * (f % 7 - 3);
                if (channels == 2) in[f * 2 + 1] = 250.0 - 500.0 * (f % 5);
            }
            std::vector<double> s = in;
            ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), frames, channels));
            EXPECT_GT(Probe()->receiveCalls, received);
            // The link keeps its layout whatever the block: a mono block reaches the stereo
            // pass-through as 2 channels.
            EXPECT_EQ(Probe()->lastChannels, c.in);
            EXPECT_EQ(Probe()->lastSubtype, c.subtype);
            for (int f = 0; f < frames; ++f) {
                for (int ch = 0; ch < channels; ++ch) {
                    // Only stereo links both ways keep the channels apart; a mono
                    // link anywhere carries the mean of a stereo block's two.
                    double want = channels == 1 ? in[f]
                                  : c.in == 2 && c.out == 2 ? in[f * 2 + ch]
                                                            : 0.5 * (in[f * 2] + in[f * 2 + 1]);
                    // Frame 0 of a stereo block is -3000 and 250, mean -1375; with mono input and
                    // gain 0.25 both channels must come back as -343.75.
                    want *= c.gain;
                    // A relative tolerance for float arithmetic, plus an absolute one for samples
                    // that should be zero.
                    ASSERT_NEAR(s[f * channels + ch], want, 1e-6 * std::fabs(want) + 1e-6)
                        << "frame " << f << " channel " << ch;
                }
            }
        }
    }
}

TEST_F(ConnectionThroughDll, NothingIsSaidPerBlock) {
    // One stereo link, one mono link and two plug-ins that do not connect, one refusing the
    // formats and one without a memory input.
    for (GUID clsid : {CLSID_PassThrough, CLSID_MonoOnly, CLSID_RefuseAll, CLSID_NoMemInput}) {
        vesk::ModulePtr module = Create(clsid);
        ASSERT_NE(module, nullptr);
        collector.Take();
        std::vector<double> block(2 * 64, 1000.0);
        for (int i = 0; i < 20; ++i) engine.ProcessInterleaved(module.get(), block.data(), 64, 2);
        for (int i = 0; i < 20; ++i) engine.ProcessInterleaved(module.get(), block.data(), 64, 1);
        std::vector<DiagnosticLine> lines = collector.Take();
        EXPECT_TRUE(lines.empty()) << lines[0].text;
    }
}

TEST_F(ConnectionThroughDll, ThePluginThatRefusesEverythingLeavesEveryBlockAsItCame) {
    vesk::ModulePtr module = Create(CLSID_RefuseAll);
    ASSERT_NE(module, nullptr);
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        std::vector<double> in(channels * 100);
        for (size_t i = 0; i < in.size(); ++i) in[i] = 300.0 * (static_cast<double>(i) - 40.0);
        std::vector<double> s = in;
        ASSERT_TRUE(engine.ProcessInterleaved(module.get(), s.data(), 100, channels));
        // Exact equality and no tolerance: the block is to come back untouched, and the call still
        // reports success.
        EXPECT_EQ(s, in);
    }
    // Counts since SetUp, for both blocks: without a connection the filter is neither run nor fed.
    EXPECT_EQ(Probe()->receiveCalls, 0);
    EXPECT_EQ(Probe()->runCalls, 0);
}

TEST_F(ConnectionThroughDll, OtherReasonsAGraphDoesNotRunAreSaid) {
    struct Case {
        GUID clsid;
        const char* event;
        const char* step;    // for graph lines
        const char* answer;  // empty: no code
        size_t count;
    };
    // One plug-in appears twice because a row looks at a single kind of line; the module is
    // created anew for each row.
    const Case cases[] = {
        {CLSID_NoOutput, "graph", "output-pin", "", 1},
        {CLSID_NoMemInput, "no-memory-input", "", "", 1},
        // No layout can feed an input without a memory input pin: only the first is tried.
        {CLSID_NoMemInput, "refused", "", "E_NOINTERFACE", 1},
        // The output pin refuses the sink in every layout.
        {CLSID_RefuseSink, "refused", "", "VFW_E_NO_ACCEPTABLE_TYPES", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testreg::GuidText(c.clsid));
        vesk::ModulePtr module = Create(c.clsid);
        ASSERT_NE(module, nullptr);
        std::vector<DiagnosticLine> lines = collector.Take(c.event);
        ASSERT_EQ(lines.size(), c.count);
        for (const DiagnosticLine& l : lines) {
            SCOPED_TRACE(l.text);
            EXPECT_EQ(l["id"], testreg::GuidText(c.clsid));
            // A line without a step reads as an empty string, which is what the rows for other
            // events hold.
            EXPECT_EQ(l["step"], c.step);
            EXPECT_EQ(l["answer"], c.answer);
            if (c.event == std::string("refused")) {
                EXPECT_EQ(l["link"], c.clsid == CLSID_RefuseSink ? "output" : "input");
            }
        }
        std::vector<DiagnosticLine> modules = collector.Take("module");
        ASSERT_EQ(modules.size(), 1u);
        EXPECT_EQ(modules[0]["connected"], "no");
        // Drops the lines this row did not ask for, so they cannot be counted in the next one.
        collector.Take();
    }
}

TEST_F(ConnectionThroughDll, ThePluginWithTheDirectInterfaceTakesTheDirectRoad) {
    vesk::ModulePtr module = Create(CLSID_Optional);
    ASSERT_NE(module, nullptr);
    std::vector<DiagnosticLine> lines = collector.Take();
    // One line altogether, so no format was refused and no graph step was reported on the way.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].event, "module");
    EXPECT_EQ(lines[0]["road"], "direct");
    EXPECT_EQ(lines[0]["connected"], "yes");
    EXPECT_EQ(lines[0]["in"], "2");
    EXPECT_EQ(lines[0]["out"], "2");
}

TEST_F(ConnectionThroughDll, AModuleThatIsNotCreatedSaysWhy) {
    testreg::FilterRecord missing;
    missing.clsid = testreg::NewGuid();
    missing.friendlyName = "Test Server Missing";
    missing.pins = {"In", "Out"};
    // Registered with a file that does not exist, so the class is listed but its creation fails.
    missing.server = vhost::ProgramFolder() + "no_such_plugin.dll";
    registry.AddFilter(missing);
    // Listed again because SetUp did so before this record existed.
    handler->ListPlugins();
    collector.Take();

    const GUID unlisted = testreg::NewGuid();
    struct Case {
        std::string text;
        const char* step;
        std::string id;
        bool code;
    };
    const Case cases[] = {
        {testreg::GuidText(unlisted), "catalogue", testreg::GuidText(unlisted), false},
        {"not an identifier", "parse", "not an identifier", true},
        {testreg::GuidText(missing.clsid), "create", testreg::GuidText(missing.clsid), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(handler->CreateModuleForClassIdText(c.text.c_str()), nullptr);
        std::vector<DiagnosticLine> lines = collector.Take();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].event, "not-created");
        EXPECT_EQ(lines[0]["step"], c.step);
        EXPECT_EQ(lines[0]["id"], c.id);
        // Counts the field instead of reading it, to tell an absent code from an empty one.
        EXPECT_EQ(lines[0].fields.count("code"), c.code ? 1u : 0u);
        if (c.code) {
            // A failure HRESULT has its top bit set, so its eight-digit hex text starts with 0x8
            // or higher and never with 0x0.
            EXPECT_NE(lines[0]["code"].substr(0, 3), "0x0") << "a failure's code";
        }
    }
    std::vector<DiagnosticLine> created = {};
    // Asked once more to check the name: the line carries the friendly name from the registration
    // although the server could not be loaded.
    EXPECT_EQ(handler->CreateModuleForClassIdText(testreg::GuidText(missing.clsid).c_str()), nullptr);
    created = collector.Take();
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0]["name"], "Test Server Missing");
}

}  // namespace
