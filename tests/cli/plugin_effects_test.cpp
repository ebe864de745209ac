// The example plug-ins' effects measured on their output: settings typed into
// their pages, saved as presets, and audio run through ostrane.exe; and a
// preset saved from one module changing another module's output the same way.
#include "platform/owned.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <sstream>

using namespace clitest;

namespace {

// The adapter loaded in this process, as a host loads it.
class Adapter : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests use the handler without
    // checking it again.
    void SetUp() override {
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        ASSERT_TRUE(handler);
        handler->ListPlugins();
    }
    // Lets the handler go while the library it came from is still held by the fixture.
    void TearDown() override { handler.reset(); }

    // The caller owns the module and has to check it for null. Tests call this several times to
    // get modules whose settings can be compared.
    vesk::ModulePtr Module(const Example& e) {
        return vesk::ModulePtr(handler->CreateModuleForClassIdText(e.id));
    }
    // A module's settings after typing values into its page.
    std::vector<unsigned char> PresetFromPage(const Example& e, const std::vector<const wchar_t*>& values) {
        auto module = Module(e);
        EXPECT_TRUE(module);
        // ASSERT_ macros work only in functions returning void, so a missing module is recorded by
        // the EXPECT above and left here by hand, before it is dereferenced.
        if (!module) return {};
        std::vector<unsigned char> preset = clitest::PresetFromPage(module.get(), values);
        EXPECT_FALSE(preset.empty());
        return preset;
    }
    // Runs a file through ostrane.exe with a preset; answers the output.
    wav::Audio ProcessWithPreset(const Example& e, const std::vector<unsigned char>& preset, const wav::Audio& in,
                                 const std::string& extra = "") {
        TempFolder dir;
        std::string error;
        EXPECT_TRUE(wav::WriteBytes(dir.Path("p.preset"), preset, error));
        EXPECT_TRUE(WriteWav(dir.Path("in.wav"), in));
        // The plug-in is named by its class identifier, which no other plug-in's name can be
        // confused with. Paths are quoted since the temporary folder may contain spaces.
        RunResult r = Ostrane("process --plugin " + Quote(e.id) + " --preset " + Quote(dir.Path("p.preset")) + " " +
                              extra + " " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The file is read before `dir` goes out of scope. After a failed run the exit code check
        // above has already put the program's output in the test log.
        return ReadWav(dir.Path("out.wav"));
    }

    // Declared before the handler, so that it is destroyed after it.
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
};

// {F22EA93E-1F81-4D97-8AB3-1DFD6FA7F9A6}
const GUID kDirectProcess = {0xF22EA93E, 0x1F81, 0x4D97, {0x8A, 0xB3, 0x1D, 0xFD, 0x6F, 0xA7, 0xF9, 0xA6}};

// A burst of pseudo-random values followed by silence.
wav::Audio NoiseBurst(size_t frames, size_t burst, double amplitude) {
    // Both channels get the same values, which lets a test compare the left input with the right
    // output. The start value is fixed, so each run sees the same noise.
    wav::Audio a = Silence(2, frames);
    uint32_t x = 12345;
    for (size_t f = 0; f < burst; ++f) {
        x = x * 1664525u + 1013904223u;
        // The upper 24 bits of x divided by 2^24 lie in [0, 1), and the scaling moves them to
        // [-amplitude, amplitude). The 32-bit product above wraps, as the generator needs.
        double v = amplitude * ((x >> 8) / double(1 << 24) * 2 - 1);
        a.samples[2 * f] = a.samples[2 * f + 1] = v;
    }
    return a;
}

// How much of x appears in y at the lag: the least-squares level.
double LevelAt(const std::vector<double>& x, const std::vector<double>& y, size_t lag) {
    // For y = k * x at the lag, the sum of x*y over the sum of x*x is k. Other copies of the
    // signal must not overlap the burst at this lag, or they leak into the result. A silent x
    // gives 0 instead of a division by zero.
    double xy = 0, xx = 0;
    for (size_t i = 0; i + lag < y.size() && i < x.size(); ++i) {
        xy += x[i] * y[i + lag];
        xx += x[i] * x[i];
    }
    return xx > 0 ? xy / xx : 0;
}

// Pan lowers the channel it moves away from by a factor of 1 - |pan| and leaves the other alone. A
// pan of -0.5 halves the right channel, 20 * log10(0.5) = -6.0206 dB; a pan of 0.25 leaves 0.75 on
// the left, -2.4988 dB, which adds to the gain of 6 dB.
TEST_F(Adapter, GainAndPanAsSetOnThePage) {
    struct Case { const wchar_t* gain; const wchar_t* pan; double leftDb; double rightDb; };
    const Case cases[] = {
        {L"-12", L"0", -12.0, -12.0},
        {L"0", L"-0.5", 0.0, -6.0206},
        {L"6", L"0.25", 6.0 - 2.4988, 6.0},
        {L"3", L"1", -INFINITY, 3.0},
    };
    const wav::Audio in = Sines(2, 8820, 8000.0, 441.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("gain ") + std::to_string(c.leftDb) + " / " + std::to_string(c.rightDb));
        std::vector<unsigned char> preset = PresetFromPage(kGainPan, {c.gain, c.pan});
        wav::Audio out = ProcessWithPreset(kGainPan, preset, in);
        ASSERT_EQ(out.Frames(), in.Frames());
        // Output over input for the same channel, so the level of the test signal cancels out and
        // only the plug-in's factor remains.
        const double left = Rms(Channel(out, 0)) / Rms(Channel(in, 0));
        const double right = Rms(Channel(out, 1)) / Rms(Channel(in, 1));
        // Silence has no finite level in dB, so the fully panned side is compared as an exact
        // zero.
        if (std::isinf(c.leftDb)) EXPECT_EQ(left, 0.0);
        else EXPECT_NEAR(Db(left), c.leftDb, 0.01);
        EXPECT_NEAR(Db(right), c.rightDb, 0.01);
    }
}

// process --json: one record per file, on one line, that a script reads;
// what is beyond full scale counted per channel, recomputed from the same
// run written in floats, where nothing is clipped.
TEST_F(Adapter, JsonRecordsCountWhatAPlus12DbPresetClips) {
    // `out` is a second folder used by the batch at the end, apart from the inputs and the single
    // outputs in `dir`.
    TempFolder dir, out;
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("plus12.preset"), PresetFromPage(kGainPan, {L"12", L"0"}), error));
    // The input is 16-bit, and no --bits is given in the --json runs, so the record's "bits" is
    // expected to be 16 as well.
    const wav::Audio in = Sines(2, 8820, 16000.0, 441.0, wav::SampleFormat::Int16);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    const std::string chain = "--plugin " + Quote(kGainPan.id) + " --preset " + Quote(dir.Path("plus12.preset"));
    const RunResult floats = Ostrane("process --bits float " + chain + " " + Quote(dir.Path("in.wav")) + " " +
                                     Quote(dir.Path("float.wav")));
    ASSERT_EQ(floats.exitCode, 0) << floats.err;
    const wav::Audio exact = ReadWav(dir.Path("float.wav"));
    double expectedClipped[2] = {0, 0}, peak[2] = {0, 0};
    for (size_t i = 0; i < exact.samples.size(); ++i) {
        // Rounded before the comparison, because the count is of values that do not fit after
        // rounding: 32767.4 becomes 32767 and is no clip, 32767.6 becomes 32768 and is one. The
        // peak below is taken from the value before rounding.
        const double v = std::rint(exact.samples[i]);
        expectedClipped[i % 2] += v > 32767 || v < -32768;
        peak[i % 2] = std::max(peak[i % 2], std::fabs(exact.samples[i]));
    }
    // Without plenty of clipping on both channels, the equal counts checked below would show
    // little.
    ASSERT_GT(expectedClipped[0], 1000);
    ASSERT_GT(expectedClipped[1], 1000);

    const RunResult r = Ostrane("process --json " + chain + " " + Quote(dir.Path("in.wav")) + " " +
                                Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line break means one record on one line, which is what lets the batch below be split at
    // line ends.
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    Json record;
    ASSERT_TRUE(ParseJson(r.out, record, error)) << error << "\n" << r.out;
    EXPECT_EQ(record["input"].text, dir.Path("in.wav"));
    EXPECT_EQ(record["output"].text, dir.Path("out.wav"));
    EXPECT_EQ(record["rate"].number, 44100);
    EXPECT_EQ(record["channels"].number, 2);
    EXPECT_EQ(record["bits"].text, "16");
    EXPECT_EQ(record["frames"].number, 8820);
    EXPECT_EQ(record["result"].text, "written");
    // Fatal, because the loop below indexes both arrays.
    ASSERT_EQ(record["beyond_full_scale"].items.size(), 2u);
    ASSERT_EQ(record["peak_dbfs"].items.size(), 2u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(record["beyond_full_scale"].items[c].number, expectedClipped[c]) << c;
        // 0 dBFS is 32767 on the host's scale, the value a float sample of 1.0 has. A clipped
        // signal thus has a peak above 0 dB, taken before clamping.
        EXPECT_NEAR(record["peak_dbfs"].items[c].number, 20 * std::log10(peak[c] / 32767.0), 0.01) << c;
    }
    EXPECT_TRUE(record["clipped"].boolean);
    ASSERT_EQ(record["plugins"].items.size(), 1u);
    const Json& plugin = record["plugins"].items[0];
    EXPECT_EQ(plugin["name"].text, kGainPan.name);
    EXPECT_EQ(plugin["id"].text, kGainPan.id);
    EXPECT_EQ(plugin["road"].text, "graph");
    EXPECT_TRUE(plugin["connection"]["connected"].boolean);
    EXPECT_GT(record["plugin_seconds"].number, 0.0);
    // The time of the whole run includes the time spent in the plug-in, so it cannot be the
    // smaller one.
    EXPECT_GE(record["wall_seconds"].number, record["plugin_seconds"].number);
    // The same counts on the error output, for people.
    EXPECT_NE(r.err.find("warning: " + dir.Path("out.wav") + ": " +
                         std::to_string(static_cast<int>(expectedClipped[0] + expectedClipped[1])) +
                         " samples were beyond full scale and were clipped"),
              std::string::npos)
        << r.err;

    // A batch: a record per file, a failed one too.
    const RunResult batch = Ostrane("process --json " + chain + " " + Quote(dir.Path("in.wav")) + " " +
                                    Quote(dir.Path("missing.wav")) + " --out-dir " + Quote(out.Path("o")));
    // One failed file makes the exit code 1, though the other file was written.
    EXPECT_EQ(batch.exitCode, 1) << batch.err;
    std::istringstream lines(batch.out);
    std::vector<Json> records;
    // Each line has to be a whole JSON value on its own. The records come in the order of the
    // arguments, so the missing file is the second.
    for (std::string line; std::getline(lines, line);) {
        records.emplace_back();
        ASSERT_TRUE(ParseJson(line, records.back(), error)) << error << "\n" << line;
    }
    ASSERT_EQ(records.size(), 2u) << batch.out;
    EXPECT_EQ(records[0]["result"].text, "written");
    EXPECT_EQ(records[0]["beyond_full_scale"].items[1].number, expectedClipped[1]);
    EXPECT_EQ(records[1]["input"].text, dir.Path("missing.wav"));
    EXPECT_EQ(records[1]["result"].text, "failed");
    EXPECT_NE(records[1]["error"].text.find("cannot open"), std::string::npos);
}

TEST_F(Adapter, EchoAtItsDelayAndLevel) {
    struct Case { const wchar_t* delay; const wchar_t* feedback; const wchar_t* mix; size_t lag; double mixLevel; double fb; };
    const Case cases[] = {
        {L"100", L"0.5", L"0.5", 4410, 0.5, 0.5},
        {L"37", L"0", L"1", 1632, 1.0, 0.0},      // 37 ms is 1631.7 frames: the nearest frame
        {L"1000", L"0.9", L"0.25", 44100, 0.25, 0.9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lag);
        std::vector<unsigned char> preset = PresetFromPage(kEcho, {c.delay, c.feedback, c.mix});
        // The burst of 1000 frames is shorter than the smallest lag, 1632, so the copies do not
        // overlap and each level can be measured alone. The length leaves room for the second
        // echo, which ends at 2 * lag + 1000.
        const wav::Audio in = NoiseBurst(3 * c.lag + 1000, 1000, 12000.0);
        wav::Audio out = ProcessWithPreset(kEcho, preset, in);
        const std::vector<double> x = Channel(in, 0), y = Channel(out, 1);
        // Correlation finds the echo past the dry part.
        double score = 0;
        // The search starts past the burst, where the dry part no longer lines up with it, and
        // ends at one and a half lags, before the second echo at two.
        size_t found = BestLag(x, y, 1100, 3 * c.lag / 2, &score);
        EXPECT_EQ(found, c.lag);
        EXPECT_GT(score, 0.3);
        EXPECT_NEAR(LevelAt(x, y, 0), 1.0 - c.mixLevel, 1e-4);
        EXPECT_NEAR(LevelAt(x, y, c.lag), c.mixLevel, 1e-4);
        EXPECT_NEAR(LevelAt(x, y, 2 * c.lag), c.mixLevel * c.fb, 1e-4);
    }
}

// No preset is given, so the plug-in's own settings apply: 250 ms is 11025 frames, the dry part is
// 0.6, the first echo 0.4 and the second 0.4 * 0.4 = 0.16. The 30000 frames hold the second echo,
// which ends at 23050.
TEST_F(Adapter, EchoOwnSettingsAre250MsAtFortyPercent) {
    const wav::Audio in = NoiseBurst(30000, 1000, 12000.0);
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    RunResult r = Ostrane("process --plugin Echo " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    wav::Audio out = ReadWav(dir.Path("out.wav"));
    const std::vector<double> x = Channel(in, 0), y = Channel(out, 0);
    EXPECT_EQ(BestLag(x, y, 1100, 20000), 11025u);
    EXPECT_NEAR(LevelAt(x, y, 0), 0.6, 1e-4);
    EXPECT_NEAR(LevelAt(x, y, 11025), 0.4, 1e-4);
    EXPECT_NEAR(LevelAt(x, y, 22050), 0.16, 1e-4);
}

TEST_F(Adapter, TremoloSwellsAndDipsAtItsRateThroughTheDirectInterface) {
    // The plug-in offers the direct float interface, so the module calls it instead of the graph.
    CLSID clsid;
    // The identifier in braces is 38 characters: 32 hex digits, 4 hyphens and 2 braces. They are
    // plain ASCII, so widening them one by one gives the text CLSIDFromString expects.
    std::wstring id(kTremolo.id, kTremolo.id + 38);
    ASSERT_EQ(CLSIDFromString(id.c_str(), &clsid), S_OK);
    {
        // The inner block releases both interfaces before the program is run on the same plug-in.
        ComPtr<IUnknown> plugin;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, plugin.OutVoid()), S_OK);
        ComPtr<IUnknown> direct;
        EXPECT_EQ(plugin->QueryInterface(kDirectProcess, direct.OutVoid()), S_OK);
    }

    // A steady level shows the level curve itself: 4 Hz, down to 0.5.
    wav::Audio in = Silence(2, 44100);
    // With a constant input, the output divided by the input is the tremolo's gain at each frame.
    for (double& v : in.samples) v = 10000.0;
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    RunResult r = Ostrane("process --plugin Tremolo " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    wav::Audio out = ReadWav(dir.Path("out.wav"));
    std::vector<double> level = Channel(out, 0);
    for (double& v : level) v /= 10000.0;
    EXPECT_NEAR(level[0], 1.0, 1e-5);
    // Quarter, half and whole cycles of 11025 frames, across block edges.
    for (size_t cycle = 0; cycle < 4; ++cycle) {
        SCOPED_TRACE(cycle);
        const size_t start = cycle * 11025;
        // A quarter cycle is 2756.25 frames, so the frame tested lies beside the exact point. A
        // sine-shaped curve is steepest there, about 1.4e-4 a frame, hence the wider tolerance
        // than at the flat turning points.
        EXPECT_NEAR(level[start + 2756], 0.75, 2e-4);
        EXPECT_NEAR(level[start + 5512], 0.5, 1e-4);
        EXPECT_NEAR(level[start + 11025 - 1], 1.0, 1e-4);
    }
    size_t lowest = std::min_element(level.begin(), level.begin() + 11025) - level.begin();
    // Half a cycle is 5512.5 frames, so the lowest point falls between two frames, and either of
    // them is accepted.
    EXPECT_NEAR(static_cast<double>(lowest), 5512.5, 1.0);
    EXPECT_NEAR(Channel(out, 1)[5512] / 10000.0, 0.5, 1e-4);
}

// The third module keeps its own settings as a control: it shows that the equal outputs come from
// the settings and not from modules that ignore them.
TEST_F(Adapter, PresetFromOneModuleChangesAnotherTheSameWay) {
    struct Case { const Example* e; std::vector<const wchar_t*> values; };
    const Case cases[] = {
        {&kEcho, {L"50", L"0.3", L"0.7"}},
        {&kGainPan, {L"-9.5", L"-0.75"}},
    };
    const wav::Audio signal = NoiseBurst(8000, 500, 9000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.e->name);
        auto first = Module(*c.e);
        auto second = Module(*c.e);
        auto untouched = Module(*c.e);
        ASSERT_TRUE(first && second && untouched);
        {
            // The inner block closes the editor before the settings are saved, so they must
            // outlast the page they were typed into.
            EditorWindow editor(first.get());
            for (size_t i = 0; i < c.values.size(); ++i) ASSERT_TRUE(editor.SetParameter(static_cast<int>(i), c.values[i]));
        }
        vhost::MemoryByteStream saved;
        first->SaveSettings(&saved);
        ASSERT_FALSE(saved.bytes.empty());
        // A fresh stream with a copy of the bytes, so that its count of read calls starts at zero
        // and covers the loading alone.
        vhost::MemoryByteStream load;
        load.bytes = saved.bytes;
        second->LoadSettings(&load);
        // As many calls as bytes: the settings are read one byte at a time, up to their end.
        EXPECT_EQ(load.readCalls, static_cast<int>(saved.bytes.size()));

        const std::vector<double> a = ProcessStereo(first.get(), signal.samples);
        const std::vector<double> b = ProcessStereo(second.get(), signal.samples);
        const std::vector<double> plain = ProcessStereo(untouched.get(), signal.samples);
        // Compared without a tolerance, since two modules with the same settings must compute the
        // same values. The next two checks rule out that the settings, or the plug-in as a whole,
        // had no effect.
        EXPECT_EQ(a, b);
        EXPECT_NE(a, plain);
        EXPECT_NE(a, signal.samples);

        // The loaded module shows the settings on its own page too.
        EditorWindow shown(second.get());
        // The text is compared as typed, so the values in the cases must be written the way the
        // page prints them.
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(shown.ParameterText(static_cast<int>(i)), c.values[i]);
    }
}

}  // namespace
