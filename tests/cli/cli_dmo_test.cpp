// ostrane.exe end to end with DirectX Media Objects: `list --why` and
// `info --json` carry the kind, `process` runs a DMO and fails for one that
// took no type, as for an unconnected filter.
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"
#include "tests/plugins/test_dmos.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {

// Three DMOs that differ in how they answer, and one filter for contrast, are registered anew for
// each test.
class DmoCommands : public testing::Test {
protected:
    void SetUp() override {
        testdmos::Register(registry, testdmos::CLSID_InPlace, "Test DMO In Place");
        testdmos::Register(registry, testdmos::CLSID_Latency, "Test DMO Latency");
        testdmos::Register(registry, testdmos::CLSID_RefuseAll, "Test DMO Refuse All");
        testplugins::Register(registry, testplugins::CLSID_PassThrough, "Test Pass-Through");
    }
    testreg::Registration registry;
    TempFolder dir;
};

TEST_F(DmoCommands, ListWhyGivesTheKindOfEachEntryAndOfWhatWasLeftOut) {
    RunResult r = Ostrane("list --why --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json doc = ParsedOut(r);
    // Counters rather than flags, so a plug-in listed twice fails as well as one that is missing.
    int dmos = 0, filters = 0;
    for (const Json& p : doc["plugins"].items) {
        SCOPED_TRACE(p["name"].text);
        // Entries are matched by class id, so the other plug-ins installed on the machine do not
        // disturb the counts.
        if (p["id"].text == testreg::GuidText(testdmos::CLSID_InPlace)) {
            ++dmos;
            EXPECT_EQ(p["kind"].text, "dmo");
        }
        if (p["id"].text == testreg::GuidText(testplugins::CLSID_PassThrough)) {
            ++filters;
            EXPECT_EQ(p["kind"].text, "filter");
        }
    }
    EXPECT_EQ(dmos, 1);
    EXPECT_EQ(filters, 1);
    bool resampler = false;
    for (const Json& l : doc["left_out"].items) {
        // The fixture does not register this resampler, so the system itself has to provide it.
        // Both id and kind must match; an entry with the same id but another kind is passed over.
        if (l["id"].text != "{F447B69E-1884-4A7E-8055-346F74D6EDB3}" || l["kind"].text != "dmo") continue;
        resampler = true;
        EXPECT_EQ(l["reason"].text, "not-effect");
    }
    EXPECT_TRUE(resampler) << r.out;

    RunResult text = Ostrane("list --why");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // In the text form the kind follows the id after two spaces, so the search ties the kind to
    // this very plug-in.
    EXPECT_NE(text.out.find(testreg::GuidText(testdmos::CLSID_InPlace) + "  dmo"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Resampler DMO (a DMO) {F447B69E-1884-4A7E-8055-346F74D6EDB3}: a DMO of the effect "
                            "category that is no effect"),
              std::string::npos)
        << text.out;
}

TEST_F(DmoCommands, InfoJsonGivesTheKindTheRoadAndWhatTheDmoTook) {
    RunResult r = Ostrane("info --json --plugin \"DMO In Place\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json doc = ParsedOut(r);
    EXPECT_EQ(doc["kind"].text, "dmo");
    EXPECT_EQ(doc["road"].text, "dmo");
    EXPECT_TRUE(doc["connection"]["connected"].boolean);
    // The DMO was offered types and took float in its plain form; the latency of 0 goes with
    // processing in place.
    EXPECT_EQ(doc["connection"]["subtype"].text, "float");
    EXPECT_EQ(doc["connection"]["form"].text, "plain");
    EXPECT_TRUE(doc["connection"]["in_place"].boolean);
    EXPECT_EQ(doc["connection"]["latency_frames"].number, 0);

    r = Ostrane("info --json --plugin \"DMO Latency\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    doc = ParsedOut(r);
    EXPECT_FALSE(doc["connection"]["in_place"].boolean);
    // Compared with the constant from the test DMO's header, so a new delay there needs no change
    // here.
    EXPECT_EQ(doc["connection"]["latency_frames"].number, testdmos::kLatencyFrames);

    r = Ostrane("info --json --plugin \"Pass-Through\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ParsedOut(r)["kind"].text, "filter");
}

TEST_F(DmoCommands, ProcessRunsADmoAndFailsForOneThatTookNoType) {
    // 16-bit input lets the result be compared byte for byte: every 16-bit value fits exactly in a
    // float, so the way to float and back loses nothing.
    const wav::Audio in = Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    const std::string input = Quote(dir.Path("in.wav")), output = Quote(dir.Path("out.wav"));

    RunResult ran = Ostrane("process --plugin \"DMO In Place\" " + input + " " + output);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    // The whole run of fields is searched for as one string, so their order and spacing are part
    // of the check.
    EXPECT_NE(ran.err.find("road=dmo connected=yes in=2 out=2 subtype=float form=plain inplace=yes latency=0"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), ReadAll(dir.Path("in.wav"))) << "an identity DMO, 16-bit values exact";

    // Writes to a name of its own, because out.wav already exists from the run above and would
    // spoil the check that nothing was written.
    RunResult refused = Ostrane("process --plugin \"DMO Refuse All\" " + input + " " + Quote(dir.Path("no.wav")));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("\"Test DMO Refuse All\" " + testreg::GuidText(testdmos::CLSID_RefuseAll) +
                               " could not be connected: it is a DMO, and it took none of the types offered"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("answer=DMO_E_TYPE_NOT_ACCEPTED"), std::string::npos) << refused.err;
    EXPECT_FALSE(FileExists(dir.Path("no.wav")));

    RunResult allowed =
        Ostrane("process --allow-unconnected --plugin \"DMO Refuse All\" " + input + " " + Quote(dir.Path("no.wav")));
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    // With --allow-unconnected the same refusal is no failure, and the audio passes through
    // unchanged, down to the last byte of the file.
    EXPECT_EQ(ReadAll(dir.Path("no.wav")), ReadAll(dir.Path("in.wav")));
}

// The example DMO, registered the way a user registers it.
class ExampleDmo : public testing::Test {
protected:
    static std::string Dll() { return Quote(vhost::ProgramFolder() + "QuorvelParamEq.dll"); }
    // Registers before each test, and TearDown undoes it. GoogleTest calls TearDown even after a
    // fatal failure here, so the registration does not outlive the test.
    void SetUp() override {
        RunResult r = clitest::Run("regsvr32.exe /s " + Dll());
        ASSERT_EQ(r.exitCode, 0) << "regsvr32 QuorvelParamEq.dll";
    }
    void TearDown() override {
        clitest::Run("regsvr32.exe /s /u " + Dll());
        // The class key itself must be gone, not only its values.
        EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, "CLSID\\" + std::string(kId))) << "unregistered whole";
    }
    // Compared as plain text with the listed id, so the braces and capital letters matter.
    static constexpr const char* kId = "{5C1E8A52-93D4-4F0B-A7E6-2B9D81C4F3A5}";
    TempFolder dir;
};

TEST_F(ExampleDmo, RegsvrListsItAsADmoAndItsBandRaisesATone) {
    RunResult list = Ostrane("list --why --json");
    ASSERT_EQ(list.exitCode, 0) << list.err;
    bool listed = false;
    const Json doc = ParsedOut(list);
    for (const Json& p : doc["plugins"].items)
        if (p["id"].text == kId) {
            listed = true;
            EXPECT_EQ(p["name"].text, "Quorvel Parametric EQ");
            EXPECT_EQ(p["kind"].text, "dmo");
        }
    // The later steps find the plug-in by name, so they would only repeat the failure if it were
    // not listed.
    ASSERT_TRUE(listed) << list.out;

    // A 1 kHz tone at the band's centre comes out 6 dB louder (its gain).
    wav::Audio in = Sines(2, 44100, 3000.0, 1000.0, wav::SampleFormat::Float32);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    RunResult r = Ostrane("process --plugin \"Parametric EQ\" " + Quote(dir.Path("in.wav")) + " " +
                          Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("road=dmo connected=yes in=2 out=2 subtype=float form=plain inplace=yes"), std::string::npos)
        << r.err;
    const wav::Audio out = ReadWav(dir.Path("out.wav"));
    ASSERT_EQ(out.Frames(), in.Frames());
    // Both levels are taken from frame 22050, half of the 44100, to leave out the filter's start.
    // A gain of 6 dB is a ratio of about 1.995.
    const double gain = Rms(Channel(out, 0), 22050) / Rms(Channel(in, 0), 22050);
    EXPECT_NEAR(Db(gain), 6.0, 0.1);

    // Its settings as a preset, and its page as a picture.
    RunResult saved = Ostrane("preset save --plugin \"Parametric EQ\" " + Quote(dir.Path("eq.preset")));
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    // The size adds up as 4 bytes of tag, 4 of count and 3 * 4 = 12 of values.
    EXPECT_EQ(ReadAll(dir.Path("eq.preset")).size(), 20u) << "PKIT, a count of 3, three values";
    RunResult page = Ostrane("editor --plugin \"Parametric EQ\" --screenshot " + Quote(dir.Path("page.png")));
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_TRUE(FileExists(dir.Path("page.png")));
}

}  // namespace
