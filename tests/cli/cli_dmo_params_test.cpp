// ostrane.exe end to end with a DMO's parameters: `info` lists them from an
// instance of its own, `process --param` sets them through the settings the
// module loads, and every way that can go wrong is refused.
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"
#include "tests/plugins/test_dmos.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace clitest;

namespace {

// The search is case-sensitive and exact, so expected texts must match ostrane's output in
// spelling, spacing and column padding.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What info --json says of one parameter.
struct ExpectedParam {
    const char* name;
    const char* unit;
    const char* type;
    // One figure, neutral, is held against both "default" and "current" in the JSON, so a row fits
    // only an instance whose values nobody has changed.
    float min, max, neutral;
    // Stays empty for float and int parameters; for enum and bool the position of a text is the
    // number it stands for.
    std::vector<std::string> texts;
};

// N comes from the length of the expected array, so adding a row also raises the number of
// parameters required. A fatal failure here returns from this helper only, and the calling test
// goes on.
template <size_t N>
void ExpectParams(const std::vector<Json>& params, const ExpectedParam (&expected)[N]) {
    // Has to come before the loop, which indexes params up to N - 1.
    ASSERT_EQ(params.size(), N);
    for (size_t i = 0; i < N; ++i) {
        SCOPED_TRACE(expected[i].name);
        const Json& p = params[i];
        // The reported index must equal the position in the list, so the order of the rows counts
        // too.
        EXPECT_EQ(p["index"].number, static_cast<double>(i));
        EXPECT_EQ(p["name"].text, expected[i].name);
        EXPECT_EQ(p["unit"].text, expected[i].unit);
        EXPECT_EQ(p["type"].text, expected[i].type);
        // Floats, written in the fewest digits that give them back.
        EXPECT_EQ(static_cast<float>(p["min"].number), expected[i].min);
        EXPECT_EQ(static_cast<float>(p["max"].number), expected[i].max);
        EXPECT_EQ(static_cast<float>(p["default"].number), expected[i].neutral);
        EXPECT_EQ(static_cast<float>(p["current"].number), expected[i].neutral);
        std::vector<std::string> texts;
        for (const Json& t : p["texts"].items) texts.push_back(t.text);
        // Compares count, order and spelling at once; a parameter without texts must give an empty
        // list.
        EXPECT_EQ(texts, expected[i].texts);
    }
}

// Each test gets fresh registrations, a temporary folder and one input file. Tests pick a plug-in
// by part of its name, such as "Gain Params" or "Not Saved", so each such part must go on matching
// a single registered name.
class DmoParams : public testing::Test {
protected:
    void SetUp() override {
        testdmos::Register(registry, testdmos::CLSID_Params, "Test DMO Gain Params");
        testdmos::Register(registry, testdmos::CLSID_ParamsNotSaved, "Test DMO Params Not Saved");
        testdmos::Register(registry, testdmos::CLSID_ParamsFault, "Test DMO Params Fault");
        testdmos::Register(registry, testdmos::CLSID_InPlace, "Test DMO In Place");
        testplugins::Register(registry, testplugins::CLSID_PassThrough, "Test Pass-Through");
        input = dir.Path("in.wav");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its input.
        ASSERT_TRUE(WriteWav(input, Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Float32)));
    }

    // The default name out.wav is also the one the refusal tests look for afterwards. A test that
    // runs twice and needs both results passes a name of its own.
    RunResult Process(const std::string& options, const std::string& out = "out.wav") {
        return Ostrane("process " + options + " " + Quote(input) + " " + Quote(dir.Path(out)));
    }

    // The output is the input times the factor, within the float road's rounding.
    void ExpectScaled(const std::string& out, double factor) {
        const wav::Audio in = ReadWav(input), got = ReadWav(dir.Path(out));
        // Equal sizes are needed before the loop, which reads got at every index of in.
        ASSERT_EQ(got.samples.size(), in.samples.size());
        double worst = 0;
        for (size_t i = 0; i < in.samples.size(); ++i)
            worst = std::max(worst, std::fabs(got.samples[i] - factor * in.samples[i]));
        // The limit is absolute, in sample units, and applies to the largest single deviation, so
        // one bad sample is enough to fail.
        EXPECT_LT(worst, 0.01) << "times " << factor;
    }

    testreg::Registration registry;
    TempFolder dir;
    std::string input;
};

TEST_F(DmoParams, InfoJsonListsTheParametersWithTheirTexts) {
    RunResult r = Ostrane("info --json --plugin \"Gain Params\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json doc = ParsedOut(r);
    const auto& params = doc["parameters"].items;
    // For enum and bool the range counts the texts: Mode runs 0 to 2 for Soft, Hard, Off, and its
    // default 0 is Soft.
    const ExpectedParam expected[] = {
        {"Gain", "times", "float", 0, 4, 1, {}},
        {"Steps", "", "int", 0, 10, 5, {}},
        {"Mode", "", "enum", 0, 2, 0, {"Soft", "Hard", "Off"}},
        {"Invert", "", "bool", 0, 1, 0, {"No", "Yes"}},
    };
    ExpectParams(params, expected);

    // A DMO without IMediaParamInfo and a filter have none.
    for (const char* other : {"DMO In Place", "Pass-Through"}) {
        SCOPED_TRACE(other);
        r = Ostrane(std::string("info --json --plugin \"") + other + "\"");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json none = ParsedOut(r);
        // Both halves matter: the key has to be present, and its value has to be null and not an
        // empty list.
        EXPECT_TRUE(none.Has("parameters") && none["parameters"].IsNull()) << r.out;
    }

    r = Ostrane("info --plugin \"Gain Params\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The text form pads names to the longest plus two spaces: Invert has 6 letters, so Gain is
    // followed by 4 spaces. Enum values appear by their text, so default 0 reads Soft.
    EXPECT_TRUE(Has(r.out, "parameters:  4")) << r.out;
    EXPECT_TRUE(Has(r.out, "Gain    float 0 to 4 times, default 1, now 1")) << r.out;
    EXPECT_TRUE(Has(r.out, "Mode    enum  Soft|Hard|Off, default Soft, now Soft")) << r.out;
}

TEST_F(DmoParams, AParameterSetChangesTheOutputAsTheDmoDoes) {
    // The run without --param sets the baseline: Gain is 1 and Invert is No, so the factor is 1.
    RunResult plain = Process("--plugin \"Gain Params\"", "plain.wav");
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ExpectScaled("plain.wav", 1.0);

    // By number, by text (case ignored), and the option's = form; names without case.
    RunResult set = Process("--plugin \"Gain Params\" --param gain=2.5 --param=Invert=yes --param Mode=Hard");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    // The report uses the DMO's own spelling whatever was typed: gain becomes Gain and yes becomes
    // Yes, in the order given.
    EXPECT_TRUE(Has(set.out, "parameters of Test DMO Gain Params: Gain=2.5 times, Invert=Yes, Mode=Hard, taken")) << set.out;
    // Gain 2.5 and the sign change of Invert give -2.5; Mode=Hard has no share in the factor.
    ExpectScaled("out.wav", -2.5);

    // A boolean by its number, an integer one.
    RunResult numbers = Process("--plugin \"Gain Params\" --param Invert=1 --param Steps=10", "numbers.wav");
    ASSERT_EQ(numbers.exitCode, 0) << numbers.err;
    // Gain keeps its default 1 and Invert=1 flips the sign, so the factor is -1; Steps=10 leaves
    // it alone.
    ExpectScaled("numbers.wav", -1.0);
}

TEST_F(DmoParams, ParametersGoOnTopOfThePresetAndBelongToThePluginBeforeThem) {
    // A preset of the DMO's own form: "TPRM", then Gain 3, Steps 5, Mode 0, Invert 0.
    std::vector<unsigned char> preset = {'T', 'P', 'R', 'M'};
    // Each value is stored as the four raw bytes of a float in the machine's byte order, so the
    // preset is 4 + 4 * 4 = 20 bytes long.
    for (float v : {3.0f, 5.0f, 0.0f, 0.0f}) {
        unsigned char b[4];
        std::memcpy(b, &v, 4);
        preset.insert(preset.end(), b, b + 4);
    }
    const std::string presetPath = dir.Path("gain3.preset");
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(presetPath, preset, error)) << error;

    RunResult r = Process("--plugin \"Gain Params\" --preset " + Quote(presetPath) + " --param Invert=Yes");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The 3 can only come from the preset and the minus sign only from --param. Had the parameter
    // started from the defaults, the factor would be -1.
    ExpectScaled("out.wav", -3.0);

    // In a chain each --param is the one of the --plugin before it.
    r = Process("--plugin \"Gain Params\" --param Gain=2 --plugin \"Gain Params\" --param Gain=0.25", "chain.wav");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectScaled("chain.wav", 0.5);
    // The first Gain=2 is valid, but the second belongs to a DMO without parameters. That one
    // refusal stops the whole chain before an output exists.
    r = Process("--plugin \"Gain Params\" --param Gain=2 --plugin \"DMO In Place\" --param Gain=2", "no.wav");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(Has(r.err, "\"Test DMO In Place\" has no parameters to set")) << r.err;
    EXPECT_FALSE(FileExists(dir.Path("no.wav")));
}

TEST_F(DmoParams, WrongParametersAreUsageErrorsThatSayWhatIsTaken) {
    struct Case {
        const char* options;
        const char* says;
    };
    // The rows cover plug-ins without parameters, an unknown name, values out of range or of the
    // wrong form, a missing name or value, and a --param ahead of its plug-in. The last row needs
    // two --plugin options, since its message concerns a chain. A row may hold just part of the
    // message, as it is searched for inside the error output.
    const Case cases[] = {
        {"--plugin \"DMO In Place\" --param Gain=2",
         "\"Test DMO In Place\" has no parameters to set (it offers no IMediaParamInfo and IMediaParams)"},
        {"--plugin \"Pass-Through\" --param Gain=2", "\"Test Pass-Through\" has no parameters to set"},
        {"--plugin \"Gain Params\" --param Volume=2",
         "--param Volume: no such parameter; the parameters are Gain, Steps, Mode, Invert"},
        {"--plugin \"Gain Params\" --param Gain=4.5", "--param Gain=4.5: Gain takes a number from 0 to 4 (times)"},
        {"--plugin \"Gain Params\" --param Gain=-1", "Gain takes a number from 0 to 4 (times)"},
        {"--plugin \"Gain Params\" --param Gain=loud", "Gain takes a number from 0 to 4 (times)"},
        {"--plugin \"Gain Params\" --param Steps=2.5", "Steps takes a whole number from 0 to 10"},
        {"--plugin \"Gain Params\" --param Mode=Medium", "Mode takes one of Soft, Hard, Off (or 0 to 2)"},
        {"--plugin \"Gain Params\" --param Mode=3", "Mode takes one of Soft, Hard, Off (or 0 to 2)"},
        {"--plugin \"Gain Params\" --param Invert=maybe", "Invert takes one of No, Yes (or 0 to 1)"},
        {"--plugin \"Gain Params\" --param Gain", "--param needs NAME=VALUE, not \"Gain\""},
        {"--plugin \"Gain Params\" --param =2", "--param needs NAME=VALUE, not \"=2\""},
        {"--param Gain=2 --plugin \"Gain Params\" --plugin \"Gain Params\"",
         "--param before the first --plugin: with a chain, each --param follows the --plugin it is for"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        RunResult r = Process(c.options);
        // Exit code 2 stands for a command line that is refused; a run that fails later gives 1,
        // as in the tests below.
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_TRUE(Has(r.err, c.says)) << r.err;
        EXPECT_TRUE(Has(r.err, "usage:")) << r.err;
        // All rows share one folder and one output name, so a file written by one row would also
        // fail the rows after it.
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    }
}

TEST_F(DmoParams, SettingsThatDoNotCarryTheParametersFailTheRun) {
    // Gain=2 is a valid value, so the command line passes. The failure appears when the value is
    // read back after the settings are loaded and is 0, which is why the exit code is 1 and not 2.
    RunResult r = Process("--plugin \"Not Saved\" --param Gain=2");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "--param: \"Test DMO Params Not Saved\" saves settings that do not carry its parameters "
                           "(Gain is 0 after they are loaded, not 2)"))
        << r.err;
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    // Only the input may remain in the folder, which catches leftovers under any name, not just
    // out.wav.
    EXPECT_TRUE(dir.Names().count("in.wav") && dir.Names().size() == 1) << "no temporary file left";

    // Without --param it runs as any DMO.
    r = Process("--plugin \"Not Saved\"");
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(DmoParams, AFaultInOstranesOwnInstanceFailsTheCommandAndNothingElse) {
    // The command fails with 1, yet standard output still carries the other facts; the error goes
    // to standard error. 0xC0000005 is the Windows code for an access violation.
    RunResult r = Ostrane("info --plugin \"Params Fault\"");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "its parameters cannot be shown: it faulted in GetParamInfo (exception 0xC0000005) on "
                           "ostrane's own instance"))
        << r.err;
    EXPECT_TRUE(Has(r.out, "audio road:  dmo")) << "the rest is shown: " << r.out;

    // With process the same fault ends the run, since the parameter cannot be set without its
    // description.
    r = Process("--plugin \"Params Fault\" --param Gain=2");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "it faulted in GetParamInfo")) << r.err;
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));
}

TEST_F(DmoParams, HelpNamesTheOption) {
    RunResult r = Ostrane("help process");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Has(r.out, "--param NAME=VALUE")) << r.out;
    // info knows of parameters but does not set them, so the option is refused there as a usage
    // error.
    r = Ostrane("info --plugin \"Gain Params\" --param Gain=2");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, "--param does not apply to this command")) << r.err;
}

}  // namespace

namespace {

// The example DMO, registered through regsvr32 as a user would, for these tests.
class ParamEqParams : public testing::Test {
protected:
    // Runs once for the whole suite. regsvr32 works silently with /s and returns 0 on success; the
    // result is kept in a flag for SetUp to check.
    static void SetUpTestSuite() {
        registered = clitest::Run("regsvr32.exe /s " + Quote(vhost::ProgramFolder() + kParamEq.dll)).exitCode == 0;
    }
    static void TearDownTestSuite() { clitest::Run("regsvr32.exe /s /u " + Quote(vhost::ProgramFolder() + kParamEq.dll)); }
    // Checked before each test, so a failed registration is reported by name and the test bodies
    // are skipped.
    void SetUp() override { ASSERT_TRUE(registered) << "regsvr32 " << kParamEq.dll; }

    // A sine through the equaliser; its level change in dB once the band has settled.
    double LevelChange(double hz, const std::string& params) {
        // Every call within a test reuses these two names, so a later run replaces the earlier
        // output. The exit code check below is what exposes a run that left the old file in place.
        const std::string in = dir.Path("sine.wav"), out = dir.Path("eq.wav");
        const wav::Audio sine = Sines(2, 22050, 2000.0, hz, wav::SampleFormat::Float32);
        EXPECT_TRUE(WriteWav(in, sine));
        const RunResult r =
            Ostrane("process --plugin \"Parametric EQ\" " + params + " " + Quote(in) + " " + Quote(out));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const wav::Audio got = ReadWav(out);
        // NAN makes the caller's EXPECT_NEAR fail, because no comparison with it holds. An ASSERT
        // cannot be used here, as it needs a function returning void.
        if (got.Frames() != sine.Frames()) return NAN;
        // Measures the first channel from frame 11025, the second half of the 22050, so the start
        // of the filter does not count. Doubling the level would give about 6.02 dB.
        return Db(Rms(Channel(got, 0), 11025) / Rms(Channel(sine, 0), 11025));
    }

    static bool registered;
    TempFolder dir;
};
bool ParamEqParams::registered = false;

TEST_F(ParamEqParams, InfoJsonListsItsParameters) {
    RunResult r = Ostrane("info --json --plugin \"Parametric EQ\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json doc = ParsedOut(r);
    EXPECT_EQ(doc["kind"].text, "dmo");
    const ExpectedParam expected[] = {
        {"Center", "Hz", "float", 80, 16000, 1000, {}},
        {"Bandwidth", "semitones", "float", 1, 36, 12, {}},
        {"Gain", "dB", "float", -15, 15, 6, {}},
    };
    ExpectParams(doc["parameters"].items, expected);

    r = Ostrane("info --plugin \"Parametric EQ\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Bandwidth is the longest name here, so just two spaces follow it.
    EXPECT_TRUE(Has(r.out, "Bandwidth  float 1 to 36 semitones, default 12, now 12")) << r.out;
}

// The band's model: a peaking band lifts or cuts a sine at its centre by
// exactly its gain, and leaves one far from it; a gain of 0 leaves the audio
// as it is.
TEST_F(ParamEqParams, ParametersChangeTheOutputAsTheBandSays) {
    struct Case {
        double hz;
        const char* params;
        double db;
        double within;
    };
    // The 3000 Hz row shows that Center moves the band. In the last row 60 Hz lies 50 times below
    // the centre, about 68 semitones away from a band 6 semitones wide, so a 12 dB gain must
    // hardly reach it.
    const Case cases[] = {
        {1000, "", 6.0, 0.05},  // its own default gain
        {1000, "--param Gain=0", 0.0, 1e-4},
        {1000, "--param Gain=12", 12.0, 0.05},
        {1000, "--param gain=-9", -9.0, 0.05},
        {3000, "--param Gain=12 --param Center=3000", 12.0, 0.05},
        {60, "--param Gain=12 --param Center=3000 --param Bandwidth=6", 0.0, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.hz) + " Hz " + c.params);
        EXPECT_NEAR(LevelChange(c.hz, c.params), c.db, c.within);
    }
}

TEST_F(ParamEqParams, ValuesOutOfItsRangesAreRefusedWithTheRange) {
    const std::string in = dir.Path("in.wav");
    ASSERT_TRUE(WriteWav(in, Sines(2, 1000, 2000.0, 440.0)));
    // Starts with a space so that it can follow the last option directly.
    const std::string tail = " " + Quote(in) + " " + Quote(dir.Path("out.wav"));
    RunResult r = Ostrane("process --plugin \"Parametric EQ\" --param Center=20000" + tail);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, "Center takes a number from 80 to 16000 (Hz)")) << r.err;
    r = Ostrane("process --plugin \"Parametric EQ\" --param Q=2" + tail);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Has(r.err, "no such parameter; the parameters are Center, Bandwidth, Gain")) << r.err;
    // Both refused runs name the same output, so one check at the end covers the two.
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));
}

}  // namespace
