// ostrane.exe end to end on what the adapter's diagnostic lines tell: the
// module lines on the error output, info, list --why, plug-ins that could
// not be connected, and whether a plug-in took a preset.
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"
#include "tests/plugins/hostile_plugins.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace clitest;

namespace {

// Builds the exact text expected for one shipped example, so it is compared with HasLine and not
// searched for. Two channels in and out and a null subtype are fixed here, so it fits only
// plug-ins connected in stereo; the mono test below spells out its own fragment of the line
// instead.
std::string ModuleLine(const Example& e, const char* road) {
    return std::string("Quorvel Ostrane: module id=") + e.id + " name=\"" + e.name + "\" road=" + road +
           " connected=yes in=2 out=2 subtype=null";
}

// Whether the text holds the line whole (the program's lines end in CR LF).
bool HasLine(const std::string& text, const std::string& line) {
    // Cuts the text at each LF, drops one trailing CR and compares what is left. For "a\r\nb\r\n"
    // and "b", the first piece is "a", start moves from 0 to 3, and the second piece "b\r" becomes
    // "b" and matches. An empty text holds no line at all, not even an empty one.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line end still counts: it runs to the end of the text, and start
        // then lands one past the size, which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string one = text.substr(start, end - start);
        if (!one.empty() && one.back() == '\r') one.pop_back();
        if (one == line) return true;
        start = end + 1;
    }
    return false;
}

// Compares addresses, not ids, so the argument must be the kTremolo object itself; a copy of it
// would be taken for a graph plug-in. That is why the case tables here hold pointers to the
// examples.
const char* Road(const Example& e) { return &e == &kTremolo ? "direct" : "graph"; }

TEST(AdapterLines, ProcessEditorAndPresetShowTheModulesLines) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 500)));
    // The preset load case in the table reads this file, so it has to exist before the loop
    // starts.
    ASSERT_EQ(Ostrane("preset save --plugin Echo " + Quote(dir.Path("e.preset"))).exitCode, 0);
    const std::string files = Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    struct Case { std::string args; const Example* e; };
    // The process cases share one out.wav, so from the second one on the run also has to succeed
    // over an existing output. The chain of Gain Pan and Echo stands twice because each entry
    // looks for one module's line, and both modules must have theirs.
    const Case cases[] = {
        {"process --plugin Echo " + files, &kEcho},
        {"process --plugin Tremolo " + files, &kTremolo},
        {"process --plugin \"Gain Pan\" --plugin Echo " + files, &kGainPan},
        {"process --plugin \"Gain Pan\" --plugin Echo " + files, &kEcho},
        {"editor --plugin Echo --screenshot " + Quote(dir.Path("e.png")), &kEcho},
        {"preset save --plugin \"Gain Pan\" " + Quote(dir.Path("g.preset")), &kGainPan},
        {"preset load --plugin Echo " + Quote(dir.Path("e.preset")), &kEcho},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = Ostrane(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(HasLine(r.err, ModuleLine(*c.e, Road(*c.e)))) << r.err;
        EXPECT_EQ(r.out.find("Quorvel Ostrane:"), std::string::npos) << "only on the error output";
    }
    // With --quiet a successful run leaves the error output completely empty, so the module lines
    // asserted above must disappear too.
    RunResult quiet = Ostrane("process --quiet --plugin Echo " + files);
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST(Info, JsonNamesTheRoadAndTheConnectionOfEachExample) {
    struct Case { const Example* e; int pages; };
    // The number is the count of editor pages. Tremolo has none, so has_editor must be false for
    // it and the text form must say "none"; the other two have one page each.
    const Case cases[] = {{&kGainPan, 1}, {&kEcho, 1}, {&kTremolo, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e->name);
        // The plug-in is chosen by its id here, where the other tests choose by name, so this also
        // covers selection by class identifier.
        RunResult r = Ostrane("info --json --plugin " + Quote(c.e->id));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const clitest::Json doc = ParsedOut(r);
        EXPECT_EQ(doc["name"].text, c.e->name);
        EXPECT_EQ(doc["id"].text, c.e->id);
        EXPECT_EQ(doc["road"].text, Road(*c.e));
        const clitest::Json& connection = doc["connection"];
        EXPECT_TRUE(connection["connected"].boolean);
        EXPECT_EQ(connection["in"].number, 2);
        EXPECT_EQ(connection["out"].number, 2);
        EXPECT_EQ(connection["subtype"].text, "null");
        EXPECT_EQ(doc["editor"]["pages"].number, c.pages);
        EXPECT_EQ(doc["editor"]["has_editor"].boolean, c.pages > 0);
        EXPECT_GT(doc["settings_bytes"].number, 0);
        const std::string server = doc["registry"]["server"].text;
        // Only the tail of the server path is compared with the DLL's name, because the folder in
        // front depends on where the plug-ins are registered from. The whole path goes into the
        // failure message.
        EXPECT_EQ(server.substr(server.size() - std::string(c.e->dll).size()), c.e->dll) << server;
        EXPECT_EQ(doc["registry"]["threading_model"].text, "Both");
        // Fatal on purpose: the next two lines index items 0 and 1, which must not be reached with
        // fewer pins. The same holds for the check of adapter_lines before its item 0 is read.
        ASSERT_EQ(doc["registry"]["pins"].items.size(), 2u);
        EXPECT_EQ(doc["registry"]["pins"].items[0]["name"].text, "In");
        EXPECT_EQ(doc["registry"]["pins"].items[1]["name"].text, "Out");
        // Exactly one adapter line means that the connected module line is the whole story: a
        // refusal or fault reported on the way would add to the count.
        ASSERT_EQ(doc["adapter_lines"].items.size(), 1u);
        EXPECT_EQ(doc["adapter_lines"].items[0].text, ModuleLine(*c.e, Road(*c.e)));

        // The same facts for people.
        RunResult text = Ostrane("info --plugin " + Quote(c.e->id));
        ASSERT_EQ(text.exitCode, 0) << text.err;
        EXPECT_NE(text.out.find(std::string("audio road:  ") + Road(*c.e)), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("connection:  2 channels in, 2 out, null subtype"), std::string::npos) << text.out;
        // Checked as a whole line and not with find, since "1 page" would also be found inside a
        // wrong "1 pages".
        EXPECT_TRUE(HasLine(text.out, c.pages ? "editor:      yes, 1 page" : "editor:      none")) << text.out;
        EXPECT_NE(text.out.find(std::string("server:      ") + server), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("pins:        In, Out"), std::string::npos) << text.out;
    }
    struct Refusal { const char* args; long exitCode; const char* says; };
    // Exit code 2 stands for a command line that is wrong in itself, 1 for a well-formed one that
    // could not be carried out, here because no plug-in is called Reverb. In both cases the
    // message goes to the error output and the standard output stays empty.
    const Refusal refusals[] = {
        {"info", 2, "info needs --plugin"},
        {"info --plugin Echo --plugin Tremolo", 2, "info takes one --plugin"},
        {"info --plugin Echo extra", 2, "no file arguments"},
        {"info --plugin Echo --preset x", 2, "--preset does not apply"},
        {"info --plugin Reverb", 1, "no plug-in matches"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.args);
        RunResult r = Ostrane(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(List, JsonHoldsTheListAsTheTextShowsIt) {
    RunResult text = Ostrane("list");
    RunResult json = Ostrane("list --json");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const clitest::Json doc = ParsedOut(json);
    const auto& plugins = doc["plugins"].items;
    // A lower bound, since the machine may have further plug-ins registered; the three examples
    // are looked for by name and id below, wherever they stand in the list.
    ASSERT_GE(plugins.size(), 3u);
    EXPECT_FALSE(doc.Has("left_out")) << "only with --why";
    for (size_t i = 0; i < plugins.size(); ++i) {
        // The index is the zero-based position in the array. JSON numbers are read as doubles,
        // hence the cast. The text form is only searched for the same names and ids, so its order
        // is not checked here.
        EXPECT_EQ(plugins[i]["index"].number, static_cast<double>(i));
        EXPECT_NE(text.out.find(plugins[i]["name"].text), std::string::npos);
        EXPECT_NE(text.out.find(plugins[i]["id"].text), std::string::npos);
    }
    for (const Example* e : kExamples) {
        SCOPED_TRACE(e->name);
        EXPECT_TRUE(std::any_of(plugins.begin(), plugins.end(),
                                [&](const clitest::Json& p) { return p["name"].text == e->name && p["id"].text == e->id; }));
    }
}

TEST(List, WhySaysForEachFilterLeftOutWhy) {
    // Beside the platform's own filters: one pin short, and a soft synth.
    testreg::Registration registry;
    // Fresh identifiers keep these registrations apart from whatever the machine already has, and
    // they are kept in variables because the expected lines further down are built from them.
    const GUID onePin = testreg::NewGuid();
    // With "In" as its only pin, the reason must count 1 in and 0 out.
    testplugins::Register(registry, onePin, "Test One Pin", {"In"});
    const GUID synth = testreg::NewGuid();
    testplugins::Register(registry, synth, "Test Synth");
    const std::string description = "Test Synth";
    // Registered first as an ordinary filter and then as a synth as well. The report must give the
    // synth reason for it. AddSynth takes the description by address, which is why it is a named
    // string and not a literal.
    registry.AddSynth(testreg::GuidText(synth), &description);
    // Three that the adapter reports alike, with no In or Out pin: told apart by the registry.
    struct Unpinned {
        const char* name;
        testreg::FilterRecord filter;
        const char* says;
    };
    // The filter records start empty and are filled in below, each with the one defect that should
    // lead to its text. All three share the same main reason and differ only in the part in
    // brackets.
    Unpinned unpinned[] = {
        {"Test No Pins", {}, "(it has no Pins key)"},
        {"Test Other Pins", {}, "(it declares 0 in and 0 out)"},
        {"Test No Class", {}, "(its class has no key under CLSID)"},
    };
    unpinned[0].filter.noPinsKey = true;
    // A Pins key that exists but names neither In nor Out, so the count is 0 and 0. This separates
    // it from the first record, where the key itself is absent.
    unpinned[1].filter.pins = {"Sink"};
    unpinned[2].filter.noClassKey = true;
    // Taken by reference, because the identifier made here must stay in the record: the expected
    // lines are built from u.filter.clsid after the run.
    for (Unpinned& u : unpinned) {
        u.filter.clsid = testreg::NewGuid();
        u.filter.friendlyName = u.name;
        registry.AddFilter(u.filter);
    }

    RunResult r = Ostrane("list --why");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t heading = r.out.find("left out of the catalogue (");
    ASSERT_NE(heading, std::string::npos) << r.out;
    // Reads the number just behind the opening bracket; atoi stops at the first character that is
    // not a digit, so the rest of the heading does not matter. It is compared with the lines
    // actually listed and with the JSON form.
    const int count = std::atoi(r.out.c_str() + heading + std::strlen("left out of the catalogue ("));
    // One line per filter left out, each with its reason.
    std::vector<std::string> lines;
    // Takes everything from the line after the heading to the end of the output, so the left-out
    // list must be the last thing printed: any line added after it would be counted as a filter
    // and break the comparison with the heading's number. The pieces keep their CR, which is
    // harmless as they are only searched and checked for their indent.
    for (size_t at = r.out.find('\n', heading) + 1; at < r.out.size();) {
        const size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(static_cast<int>(lines.size()), count) << r.out;
    EXPECT_GE(count, 3);
    // Each listed line must contain one of these phrases, whatever filters the machine has. A new
    // or reworded reason in the program needs an entry here, or the test fails on machines where
    // it occurs.
    const char* reasons[] = {"on the adapter's list of filters that are no effects", "a soft synth",
                             "does not declare one input and one output pin", "gives no class identifier",
                             "gives no name", "faulted while it was examined", "stands for a DMO",
                             "a DMO of the effect category that is no effect"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(line.compare(0, 2, "  "), 0);
        EXPECT_TRUE(std::any_of(std::begin(reasons), std::end(reasons),
                                [&](const char* reason) { return line.find(reason) != std::string::npos; }));
    }
    EXPECT_NE(r.out.find("  Test One Pin " + testreg::GuidText(onePin) +
                         ": its registration does not declare one input and one output pin (it declares 1 in and 0 out)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Test Synth " + testreg::GuidText(synth) + ": a soft synth"), std::string::npos) << r.out;
    // HasLine makes the bracketed part the end of the line, so nothing may follow it; a plain
    // search would let extra text pass.
    for (const Unpinned& u : unpinned)
        EXPECT_TRUE(HasLine(r.out, std::string("  ") + u.name + " " + testreg::GuidText(u.filter.clsid) +
                                       ": its registration does not declare one input and one output pin " + u.says))
            << r.out;
    // The platform's own filters are among them: its sample grabber has no Pins key.
    EXPECT_NE(r.out.find("{C1F400A0-3F08-11D3-9F0B-006008039E37}: its registration does not declare one input and one "
                         "output pin (it has no Pins key)"),
              std::string::npos)
        << r.out;
    // The first hit in the whole output must be the first hit after the heading. If the filter
    // also stood in the catalogue above, say at 40 with the heading at 500, the left side would be
    // 40 and the right side more than 500.
    EXPECT_EQ(r.out.find("Test One Pin", 0), r.out.find("Test One Pin", heading)) << "not in the list itself";

    RunResult json = Ostrane("list --why --json");
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const clitest::Json doc = ParsedOut(json);
    // The number from the earlier text run must hold for this separate run as well, since the
    // registrations have not changed in between.
    ASSERT_EQ(static_cast<int>(doc["left_out"].items.size()), count);
    for (const auto& item : doc["left_out"].items) {
        EXPECT_FALSE(item["reason"].text.empty());
        EXPECT_FALSE(item["says"].text.empty());
        if (item["name"].text == "Test No Pins") {
            EXPECT_NE(item["says"].text.find("(it has no Pins key)"), std::string::npos) << item["says"].text;
        }
    }
}

class TestPlugIns : public testing::Test {
protected:
    // googletest builds a new fixture for each test and calls this first, so each test registers
    // its plug-ins anew and has its own folder. The command lines below use shorter names such as
    // "Refuse All", which have to match the full names given here.
    void SetUp() override {
        testplugins::Register(registry, testplugins::CLSID_RefuseAll, "Test Refuse All");
        testplugins::Register(registry, testplugins::CLSID_MonoOnly, "Test Mono Only");
        testplugins::Register(registry, testplugins::CLSID_PassThrough, "Test Pass-Through");
    }
    testreg::Registration registry;
    TempFolder dir;
};

TEST_F(TestPlugIns, AGraphThatDidNotConnectFailsWithTheRefusals) {
    const wav::Audio in = Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    const std::string input = Quote(dir.Path("in.wav")), output = Quote(dir.Path("out.wav"));
    // The second chain begins with Echo, which does connect: one unconnected plug-in anywhere is
    // enough to fail the whole run.
    const char* chains[] = {"--plugin \"Refuse All\"", "--plugin Echo --plugin \"Refuse All\""};
    for (const char* chain : chains) {
        SCOPED_TRACE(chain);
        RunResult r = Ostrane(std::string("process ") + chain + " " + input + " " + output);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("ostrane: error: \"Test Refuse All\" " + testreg::GuidText(testplugins::CLSID_RefuseAll) +
                             " could not be connected"),
                  std::string::npos)
            << r.err;
        // The reason: each format it refused, with its answer.
        EXPECT_NE(r.err.find("  Quorvel Ostrane: refused id=" + testreg::GuidText(testplugins::CLSID_RefuseAll)),
                  std::string::npos)
            << r.err;
        // The format and the answer are looked for separately from the refused line's beginning,
        // so the test does not depend on which format was offered first or on the code it was
        // refused with.
        EXPECT_NE(r.err.find("subtype=float"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" answer="), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--allow-unconnected"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
        // The name with .part is checked along with the final one, so a failed run may not leave a
        // half-written file under either name.
        EXPECT_FALSE(FileExists(dir.Path("out.wav.part")));
    }
    // A batch writes nothing either, not even its folder.
    RunResult batch = Ostrane("process --plugin \"Refuse All\" " + input + " --out-dir " + Quote(dir.Path("batch")));
    EXPECT_EQ(batch.exitCode, 1);
    EXPECT_FALSE(FileExists(dir.Path("batch")));

    // Asked for, the audio passes through as it always did, with a warning.
    RunResult allowed = Ostrane("process --allow-unconnected --plugin \"Refuse All\" " + input + " " + output);
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_NE(allowed.err.find("ostrane: warning: \"Test Refuse All\""), std::string::npos) << allowed.err;
    EXPECT_NE(allowed.err.find("passes through unchanged"), std::string::npos) << allowed.err;
    EXPECT_NE(allowed.out.find("the input unchanged (the plug-in is not connected)"), std::string::npos)
        << allowed.out;
    // Compares the files byte for byte, headers included, so the run must keep the sample format
    // as well as the sound. The earlier failing runs wrote no out.wav, so the file read here comes
    // from this run.
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), ReadAll(dir.Path("in.wav")));

    // info says the same.
    RunResult info = Ostrane("info --json --plugin \"Refuse All\"");
    // For info an unconnected plug-in is a finding and not an error: the exit code is 0, where
    // process ends with 1 for the same plug-in.
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const clitest::Json doc = ParsedOut(info);
    EXPECT_EQ(doc["road"].text, "graph");
    EXPECT_FALSE(doc["connection"]["connected"].boolean);
    EXPECT_EQ(doc["connection"]["in"].number, 0);
    EXPECT_GT(doc["adapter_lines"].items.size(), 8u) << "a refusal per layout and subtype";
}

TEST_F(TestPlugIns, APlugInConnectedInAnotherLayoutProcesses) {
    // Mono in and out: a stereo file's mean, four times louder, on both channels.
    wav::Audio in = Silence(2, 1000);
    // Samples are interleaved, left at 2f and right at 2f + 1. Different values on the two sides
    // show the mixing: the mean of 1000 and 3000 is 2000, and four times that is the 8000 expected
    // on both channels. Taking the left channel alone would give 4000, the right alone 12000.
    for (size_t f = 0; f < 1000; ++f) {
        in.samples[2 * f] = 1000.0;
        in.samples[2 * f + 1] = 3000.0;
    }
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    RunResult r = Ostrane("process --plugin \"Mono Only\" " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Only a fragment of the module line is searched for, because ModuleLine always writes two
    // channels in and out.
    EXPECT_NE(r.err.find("road=graph connected=yes in=1 out=1 subtype=null"), std::string::npos) << r.err;
    const wav::Audio out = ReadWav(dir.Path("out.wav"));
    ASSERT_EQ(out.Frames(), 1000u);
    EXPECT_NEAR(out.samples[0], 8000.0, 0.01);
    EXPECT_NEAR(out.samples[1], 8000.0, 0.01);
    RunResult info = Ostrane("info --plugin \"Mono Only\"");
    EXPECT_NE(info.out.find("connection:  1 channel in, 1 out, null subtype"), std::string::npos) << info.out;
}

TEST_F(TestPlugIns, APlugInThatSavesNoSettingsLoadsNone) {
    ASSERT_EQ(Ostrane("preset save --plugin Echo " + Quote(dir.Path("e.preset"))).exitCode, 0);
    RunResult save = Ostrane("preset save --plugin Pass-Through " + Quote(dir.Path("p.preset")));
    EXPECT_EQ(save.exitCode, 1);
    EXPECT_NE(save.err.find("Test Pass-Through saved no settings"), std::string::npos) << save.err;
    EXPECT_FALSE(FileExists(dir.Path("p.preset")));
    // The preset is a valid one made by Echo, so the file itself is readable. The error must name
    // the real obstacle: a plug-in that saves nothing offers nothing to compare after the load.
    RunResult load = Ostrane("preset load --plugin Pass-Through " + Quote(dir.Path("e.preset")));
    EXPECT_EQ(load.exitCode, 1);
    EXPECT_NE(load.err.find("ostrane: error: Test Pass-Through saves no settings, so it cannot load"), std::string::npos)
        << load.err;
    EXPECT_EQ(load.out.find("loaded"), std::string::npos) << load.out;

    // process hands it the file all the same, and says it cannot be checked.
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 100)));
    // Here the same situation is only a note: the run ends with 0, because the audio can be
    // processed even when the effect of the preset cannot be confirmed.
    RunResult process = Ostrane("process --plugin Pass-Through --preset " + Quote(dir.Path("e.preset")) + " " +
                                Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
    EXPECT_EQ(process.exitCode, 0) << process.err;
    EXPECT_NE(process.out.find("note: Test Pass-Through saves no settings, so whether it took"), std::string::npos)
        << process.out;
}

TEST(Preset, ProcessSaysWhetherThePlugInTookThePreset) {
    TempFolder dir;
    ASSERT_EQ(Ostrane("preset save --plugin Echo " + Quote(dir.Path("e.preset"))).exitCode, 0);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 100)));
    const std::string files = Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    RunResult taken = Ostrane("process --plugin Echo --preset " + Quote(dir.Path("e.preset")) + " " + files);
    EXPECT_EQ(taken.exitCode, 0) << taken.err;
    // Whether a preset was taken is judged by having the plug-in save its settings after the load
    // and comparing the result with the file. The search stops at the opening bracket, so what
    // follows it is left open.
    EXPECT_NE(taken.out.find("the settings of " + dir.Path("e.preset") +
                             " were taken: Quorvel Echo saves the same settings back ("),
              std::string::npos)
        << taken.out;
    // A record the plug-in loads but saves back otherwise (more bytes than it
    // reads): a note, and the run goes on; with --preset-strict, an error.
    std::vector<unsigned char> longer = ReadAll(dir.Path("e.preset"));
    // The four extra bytes leave the record at the front intact, so Echo's Load succeeds, but what
    // it saves back is four bytes shorter than the file. That is the one difference the note and
    // the strict error rest on.
    longer.insert(longer.end(), {1, 2, 3, 4});
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("long.preset"), longer, error)) << error;
    const std::string preset = " --preset " + Quote(dir.Path("long.preset")) + " ";
    RunResult other = Ostrane("process --plugin Echo" + preset + files);
    EXPECT_EQ(other.exitCode, 0) << other.err;
    EXPECT_NE(other.out.find("note: Quorvel Echo now saves different settings than " + dir.Path("long.preset")),
              std::string::npos)
        << other.out;
    EXPECT_TRUE(FileExists(dir.Path("out.wav")));
    // The note belongs to the standard output, so --quiet removes it, and the mismatch alone still
    // does not change the exit code.
    RunResult quiet = Ostrane("process --quiet --plugin Echo" + preset + files);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // The runs above wrote this file. It has to go before the strict runs, or the check that they
    // write no out.wav would find the old one and fail.
    DeleteFileA(dir.Path("out.wav").c_str());
    // The quiet strict case shows that --quiet drops the note but not the error. The preset load
    // case never names out.wav; for it only the exit code and the message tell anything.
    for (const std::string& args : {"process --preset-strict --plugin Echo" + preset + files,
                                    "process --quiet --preset-strict --plugin Echo" + preset + files,
                                    "preset load --preset-strict --plugin Echo " + Quote(dir.Path("long.preset"))}) {
        SCOPED_TRACE(args);
        RunResult strict = Ostrane(args);
        EXPECT_EQ(strict.exitCode, 1) << strict.out << strict.err;
        EXPECT_NE(strict.err.find("ostrane: error: Quorvel Echo now saves different settings than " +
                                  dir.Path("long.preset") + " holds (--preset-strict)"),
                  std::string::npos)
            << strict.err;
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    }
}

// A preset whose Load the plug-in answers with a failure (empty, not a
// record, another plug-in's) fails the command with the adapter's line, and
// nothing is written.
TEST(Preset, APresetThePlugInDoesNotTakeFailsTheCommand) {
    TempFolder dir;
    ASSERT_EQ(Ostrane("preset save --plugin Echo " + Quote(dir.Path("echo.preset"))).exitCode, 0);
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("empty.preset"), {}, error)) << error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("random.preset"), {0x13, 0x99, 0x42, 0x07, 0xFE, 0x55, 0x00, 0x81, 0x3C}, error))
        << error;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 100)));
    const std::string files = Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    // Three ways to be wrong for Gain Pan: no bytes, bytes that form no record, and a good record
    // that belongs to Echo. Each goes through all five commands, fifteen runs in one folder, so a
    // file left by any run would also make the later checks fail.
    for (const char* preset : {"empty.preset", "random.preset", "echo.preset"}) {
        const std::string p = Quote(dir.Path(preset));
        for (const std::string& args :
             {"process --plugin \"Gain Pan\" --preset " + p + " " + files,
              "process --quiet --plugin \"Gain Pan\" --preset " + p + " " + files,
              "process --plugin Echo --plugin \"Gain Pan\" --preset " + p + " " + Quote(dir.Path("in.wav")) +
                  " --out-dir " + Quote(dir.Path("batch")),
              "preset load --plugin \"Gain Pan\" " + p,
              "editor --plugin \"Gain Pan\" --preset " + p + " --screenshot " + Quote(dir.Path("shot.png"))}) {
            SCOPED_TRACE(args);
            RunResult r = Ostrane(args);
            EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
            // The search ends at "code=" because the answer may differ between the three presets;
            // only the plug-in and the failing call are fixed. In the chain with Echo in front,
            // this also shows that --preset goes to the plug-in named just before it.
            EXPECT_NE(r.err.find("Quorvel Ostrane: settings-failed id=" + std::string(kGainPan.id) + " call=Load code="),
                      std::string::npos)
                << r.err;
            EXPECT_NE(r.err.find("ostrane: error: \"Quorvel Gain Pan\" did not take the settings of " + dir.Path(preset) +
                                 ": its Load answered "),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(r.out.find("loaded"), std::string::npos) << r.out;
            EXPECT_FALSE(FileExists(dir.Path("out.wav")));
            EXPECT_FALSE(FileExists(dir.Path("batch\\in.wav")));
            EXPECT_FALSE(FileExists(dir.Path("shot.png")));
        }
    }
}

// A variable of this process's environment, which the programs it starts inherit.
class ScopedEnvironment {
public:
    // The variable is set in the test's own process, so only programs started while the object
    // lives see it. The name is kept as a pointer and must outlive the object, which a string
    // literal does.
    ScopedEnvironment(const char* variable, const std::string& value) : name(variable) {
        SetEnvironmentVariableA(variable, value.c_str());
    }
    // A null value deletes the variable; a value it had before is not put back. So two of these
    // for the same variable must not overlap, as the end of the first would also take away the
    // setting of the second.
    ~ScopedEnvironment() { SetEnvironmentVariableA(name, nullptr); }

private:
    const char* name;
};

// Makes the hostile plug-ins of the programs started fail in the call, the way
// given, on its at-th time (the variable the test plug-ins' DLL reads as it loads).
class HostileFailure : ScopedEnvironment {
public:
    // With trace, each block also writes the plug-in's own debug output, without a line end.
    HostileFailure(HostileCall call, HostileKind kind, int at, bool trace = false)
        : ScopedEnvironment("TEST_PLUGINS_HOSTILE", std::to_string(call) + "," + std::to_string(kind) + "," +
                                                        std::to_string(at) + "," + (trace ? "1" : "0")) {}
};

// The adapter's line for a null write in the plug-in's call.
std::string FaultLine(const GUID& id, const char* call) {
    // The code and answer are those of a Windows access violation, so the line fits only
    // HostileNullWrite. A call that merely answers a failure is reported by a settings-failed line
    // instead.
    return "Quorvel Ostrane: fault id=" + testreg::GuidText(id) + " call=" + call +
           " code=0xC0000005 answer=EXCEPTION_ACCESS_VIOLATION";
}

// The two hostile plug-ins (graph and direct road) and the audio call each fails in.
struct AudioFault {
    // Carries its own quotes so that it can go straight into a command line. One name is the
    // beginning of the other and both are registered, so the id in the fault line is what proves
    // which plug-in ran.
    const char* plugin;
    const GUID* id;
    // The call is what the hostile DLL is told to fail in, callName is what the adapter prints for
    // it; the two must name the same method or the expected fault line is never found.
    HostileCall call;
    const char* callName;
};
const AudioFault kAudioFaults[] = {
    {"\"Test Hostile\"", &testplugins::CLSID_Hostile, HostileReceive, "Receive"},
    {"\"Test Hostile Direct\"", &testplugins::CLSID_HostileDirect, HostileProcessFloatBlock, "ProcessFloatBlock"},
};

void RegisterAudioFaults(testreg::Registration& registry) {
    // These names must stay equal to the quoted ones in kAudioFaults, which the command lines use.
    testplugins::Register(registry, testplugins::CLSID_Hostile, "Test Hostile");
    testplugins::Register(registry, testplugins::CLSID_HostileDirect, "Test Hostile Direct");
}

// A plug-in that faults while the audio runs (a null write at its tenth block)
// fails that file, with the adapter's fault line, and writes nothing for it;
// in a batch the next file, on a fresh module, is processed.
TEST(FaultingPlugIns, AFaultWhileTheAudioRunsFailsThatFileOnly) {
    testreg::Registration registry;
    RegisterAudioFaults(registry);
    for (const AudioFault& c : kAudioFaults) {
        SCOPED_TRACE(c.callName);
        TempFolder dir;
        // Twelve blocks of 256 frames, so the tenth block falls inside the first file with two
        // still to come. The second file has the same length and would meet the fault as well if
        // each module counted from one again.
        ASSERT_TRUE(WriteWav(dir.Path("first.wav"), Sines(2, 12 * 256, 9000.0, 300.0, wav::SampleFormat::Int16)));
        ASSERT_TRUE(WriteWav(dir.Path("second.wav"), Sines(2, 12 * 256, 9000.0, 300.0, wav::SampleFormat::Int16)));
        const std::string fault = FaultLine(*c.id, c.callName);
        // The setting lasts for both runs below, and each started program counts its calls from
        // the start. In the batch the tenth block therefore lies in first.wav again, and
        // second.wav is past it.
        HostileFailure failAtTen(c.call, HostileNullWrite, 10);

        RunResult one = Ostrane(std::string("process --plugin ") + c.plugin + " " + Quote(dir.Path("first.wav")) + " " +
                                Quote(dir.Path("out.wav")));
        EXPECT_EQ(one.exitCode, 1) << one.err;
        EXPECT_NE(one.err.find(fault), std::string::npos) << one.err;
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
        EXPECT_FALSE(FileExists(dir.Path("out.wav.part")));

        RunResult batch = Ostrane(std::string("process --plugin ") + c.plugin + " " + Quote(dir.Path("first.wav")) +
                                  " " + Quote(dir.Path("second.wav")) + " --out-dir " + Quote(dir.Path("batch")));
        EXPECT_EQ(batch.exitCode, 1) << batch.err;
        EXPECT_NE(batch.err.find(fault), std::string::npos) << batch.err;
        EXPECT_FALSE(FileExists(dir.Path("batch\\first.wav")));
        // Fatal, because the file is read right after; the program's output is added to show why
        // it was not written.
        ASSERT_TRUE(FileExists(dir.Path("batch\\second.wav"))) << batch.out << batch.err;
        // The second file met a working module: the plug-in's level of 0.5.
        const wav::Audio in = ReadWav(dir.Path("second.wav"));
        const wav::Audio out = ReadWav(dir.Path("batch\\second.wav"));
        ASSERT_EQ(out.samples.size(), in.samples.size());
        // Compares the overall level and not single samples. A module that did nothing would give
        // the full level and a silent one zero, both far outside the slack of 2.0.
        EXPECT_NEAR(Rms(out.samples), 0.5 * Rms(in.samples), 2.0);
    }
}

// A plug-in that writes its own debug output without line ends before each
// block and faults in its third: the adapter's fault line is found all the
// same, the file fails and nothing is written.
TEST(FaultingPlugIns, APlugInsOwnDebugOutputDoesNotHideItsFault) {
    testreg::Registration registry;
    RegisterAudioFaults(registry);
    for (const AudioFault& c : kAudioFaults) {
        SCOPED_TRACE(c.callName);
        TempFolder dir;
        ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 12 * 256, 9000.0, 300.0, wav::SampleFormat::Int16)));
        // The last argument turns on the plug-in's own output. The fault comes at the third block,
        // so unfinished text from the plug-in already stands in front of the adapter's line.
        HostileFailure tracedFaultAtThree(c.call, HostileNullWrite, 3, true);
        RunResult r = Ostrane(std::string("process --plugin ") + c.plugin + " " + Quote(dir.Path("in.wav")) + " " +
                              Quote(dir.Path("out.wav")));
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        // The whole line is required here, so the plug-in's text may not stay glued to the front
        // of the fault line; a plain search would not notice that.
        EXPECT_TRUE(HasLine(r.err, FaultLine(*c.id, c.callName))) << r.err;
        EXPECT_NE(r.err.find(std::string("faulted in ") + c.callName), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("wrote"), std::string::npos) << r.out;
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    }
}

// A fault outside the audio (while settings are loaded or saved, while the
// editor is open, while a module is examined or ends) fails the command or
// the file with the adapter's fault line, the call named, and nothing written.
class FaultsOutsideTheAudio : public testing::Test {
protected:
    void SetUp() override {
        testplugins::Register(registry, testplugins::CLSID_Hostile, "Test Hostile");
        testplugins::RegisterPage(registry, testplugins::CLSID_HostilePage);
        ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 4 * 256, 9000.0, 300.0, wav::SampleFormat::Int16)));
        // Saved while no failure is set, so the hostile plug-in behaves and h.preset is a good
        // record for the tests to load. If this or the line above fails, googletest skips the test
        // body, and no test runs on missing files.
        RunResult save = Ostrane("preset save --plugin \"Test Hostile\" " + Quote(dir.Path("h.preset")));
        ASSERT_EQ(save.exitCode, 0) << save.err;
    }
    testreg::Registration registry;
    TempFolder dir;
};

// A Save that answers a failure (after writing its record) fails preset save
// and the editor's --save-preset, with the adapter's line, and nothing is written.
TEST_F(FaultsOutsideTheAudio, ASaveThatAnswersAFailureWritesNothing) {
    const std::string hostile = "--plugin \"Test Hostile\" ";
    const std::string saved = Quote(dir.Path("s.preset"));
    // In the editor case the screenshot is checked too: a failed save must also keep back the
    // picture asked for in the same command, so the command writes both files or neither.
    for (const std::string& args : {"preset save " + hostile + saved,
                                    "editor " + hostile + "--screenshot " + Quote(dir.Path("shot.png")) +
                                        " --save-preset " + saved}) {
        SCOPED_TRACE(args);
        HostileFailure saveFails(HostileSave, HostileAnswersFailure, 1);
        RunResult r = Ostrane(args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.err, "Quorvel Ostrane: settings-failed id=" +
                                       testreg::GuidText(testplugins::CLSID_Hostile) +
                                       " call=Save code=0x80004005 answer=E_FAIL"))
            << r.err;
        EXPECT_NE(r.err.find("ostrane: error: \"Test Hostile\" could not save its settings: its Save answered "
                             "E_FAIL (0x80004005); nothing was written"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(FileExists(dir.Path("s.preset")));
        EXPECT_FALSE(FileExists(dir.Path("shot.png")));
    }
}

TEST_F(FaultsOutsideTheAudio, FailTheCommandWithTheFaultLine) {
    const std::string hostile = "--plugin \"Test Hostile\" ";
    const std::string preset = Quote(dir.Path("h.preset"));
    const std::string files = Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    const std::string shot = Quote(dir.Path("shot.png")), saved = Quote(dir.Path("saved.preset"));
    struct Case {
        HostileCall call;
        const char* callName;
        std::string args;
        // The full message expected is the plug-in's quoted name followed by this text, so the
        // same call can be told apart by the moment it happened, such as a Save after loading and
        // a Save while examined.
        const char* says;  // what the error says it was doing
    };
    const Case cases[] = {
        {HostileLoad, "Load", "process " + hostile + "--preset " + preset + " " + files,
         "faulted in Load while it loaded the settings of"},
        // First in a chain, and quiet: still said, and the run fails.
        {HostileLoad, "Load", "process --quiet " + hostile + "--preset " + preset + " --plugin Echo " + files,
         "faulted in Load while it loaded the settings of"},
        {HostileSave, "Save", "process " + hostile + "--preset " + preset + " " + files,
         "faulted in Save while it saved its settings after loading"},
        {HostileLeaveGraph, "RemoveFilter", "process " + hostile + files,
         "faulted in RemoveFilter as its module ended"},
        {HostileLoad, "Load", "preset load " + hostile + preset, "faulted in Load while it loaded the settings of"},
        {HostileSave, "Save", "preset load " + hostile + preset, "faulted in Save while it saved its settings"},
        {HostileSave, "Save", "preset save " + hostile + saved, "faulted in Save while it saved its settings"},
        {HostileLoad, "Load", "editor " + hostile + "--preset " + preset + " --screenshot " + shot,
         "faulted in Load while it loaded the settings of"},
        {HostileSave, "Save", "editor " + hostile + "--screenshot " + shot + " --save-preset " + saved,
         "faulted in Save while it saved its settings"},
        {HostileDeactivate, "Deactivate", "editor " + hostile + "--screenshot " + shot + " --save-preset " + saved,
         "faulted in Deactivate while its editor was open"},
        {HostileGetPages, "GetPages", "info " + hostile, "faulted in GetPages while it was examined"},
        {HostileSave, "Save", "info --json " + hostile, "faulted in Save while it was examined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // The first such call of the run is the one that faults, so each case's text must describe
        // the earliest moment at which the command makes that call.
        HostileFailure failFirst(c.call, HostileNullWrite, 1);
        RunResult r = Ostrane(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
        EXPECT_TRUE(HasLine(r.err, FaultLine(testplugins::CLSID_Hostile, c.callName))) << r.err;
        EXPECT_NE(r.err.find("ostrane: error: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("\"Test Hostile\" ") + c.says), std::string::npos) << r.err;
        // This wording belongs to faults during processing. Since process is among the commands
        // here, the check makes sure that a fault in loading, saving or ending is not blamed on
        // the audio.
        EXPECT_EQ(r.err.find("while the audio ran"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("loaded "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("saved "), std::string::npos) << r.out;
        // One list for all commands. A case that never names one of these files passes that check
        // trivially; for the others it covers both the final name and the .part name.
        for (const char* name :
             {"out.wav", "out.wav.part", "shot.png", "shot.png.part", "saved.preset", "saved.preset.part"})
            EXPECT_FALSE(FileExists(dir.Path(name))) << name;
    }
}

TEST_F(FaultsOutsideTheAudio, InABatchOnlyTheFileWhoseModuleFaultedFails) {
    // The second file's module faults as its preset is loaded; the files around it are processed.
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        ASSERT_TRUE(CopyFileA(dir.Path("in.wav").c_str(), dir.Path(name).c_str(), FALSE));
    // The count runs on across the modules of one program, and each file gets a module of its own
    // that loads the preset once. The second Load is thus the one for b.wav, and c.wav shows that
    // the batch goes on after it.
    HostileFailure failSecond(HostileLoad, HostileNullWrite, 2);
    RunResult r = Ostrane("process --plugin \"Test Hostile\" --preset " + Quote(dir.Path("h.preset")) + " " +
                          Quote(dir.Path("a.wav")) + " " + Quote(dir.Path("b.wav")) + " " + Quote(dir.Path("c.wav")) +
                          " --out-dir " + Quote(dir.Path("out")));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.err, FaultLine(testplugins::CLSID_Hostile, "Load"))) << r.err;
    // In a batch the error begins with the input file's path, so the reader can tell which of the
    // three failed; the summary then counts 2 of 3 as processed, yet the exit code is still 1.
    EXPECT_NE(r.err.find("ostrane: error: " + dir.Path("b.wav") + ": \"Test Hostile\" faulted in Load while it loaded"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(FileExists(dir.Path("out\\a.wav")));
    EXPECT_FALSE(FileExists(dir.Path("out\\b.wav")));
    EXPECT_TRUE(FileExists(dir.Path("out\\c.wav")));
    EXPECT_NE(r.out.find("processed 2 of 3 files (1 failed)"), std::string::npos) << r.out;
}


// A plug-in without an output pin: nothing was offered to it, and the
// command-line host says so instead of a refusal of formats.
TEST(NoPinPlugIns, AreSaidToLackThePinNotToRefuseFormats) {
    testreg::Registration registry;
    testplugins::Register(registry, testplugins::CLSID_NoOutput, "Test No Output");
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 2 * 256, 9000.0, 300.0, wav::SampleFormat::Int16)));
    // Shared by both checks below, so info and process must give the reason in the same words.
    const std::string lacks = "the plug-in has no output pin, so no format was offered";

    RunResult info = Ostrane("info --plugin \"No Output\"");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("not connected: " + lacks), std::string::npos) << info.out;
    // The text "took none" must stay out of both commands' output, because it would suggest that
    // formats had been tried and refused.
    EXPECT_EQ(info.out.find("took none"), std::string::npos) << info.out;

    RunResult run = Ostrane("process --plugin \"No Output\" " + Quote(dir.Path("in.wav")) + " " +
                            Quote(dir.Path("out.wav")));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("could not be connected: its audio needs the adapter's graph, and " + lacks),
              std::string::npos)
        << run.err;
    // The adapter's own line must be on the error output as well, naming the step that stopped the
    // graph, so the error can be traced to the output pin.
    EXPECT_NE(run.err.find("graph id=" + testreg::GuidText(testplugins::CLSID_NoOutput) + " step=output-pin"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("took none"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));
}

}  // namespace
