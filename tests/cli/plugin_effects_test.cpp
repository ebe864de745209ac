// The example plug-ins' effects measured on their output: settings typed into
// their pages, saved as presets, and audio run through ostrane.exe; and a
// preset saved from one module changing another module's output the same way.
#include "platform/owned.h"
#include "tests/cli/cli_support.h"

#include <gtest/gtest.h>
#include <cmath>
#include <memory>

using namespace clitest;

namespace {

// The adapter loaded in this process, as a host loads it.
class Adapter : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        ASSERT_TRUE(handler);
        handler->ListPlugins();
    }
    void TearDown() override { handler.reset(); }

    vesk::ModulePtr Module(const Example& e) {
        return vesk::ModulePtr(handler->CreateModuleForClassIdText(e.id));
    }
    // A module's settings after typing values into its page.
    std::vector<unsigned char> PresetFromPage(const Example& e, const std::vector<const wchar_t*>& values) {
        auto module = Module(e);
        EXPECT_TRUE(module);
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
        RunResult r = Ostrane("process --plugin " + Quote(e.id) + " --preset " + Quote(dir.Path("p.preset")) + " " +
                              extra + " " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return ReadWav(dir.Path("out.wav"));
    }

    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
};

// {F22EA93E-1F81-4D97-8AB3-1DFD6FA7F9A6}
const GUID kDirectProcess = {0xF22EA93E, 0x1F81, 0x4D97, {0x8A, 0xB3, 0x1D, 0xFD, 0x6F, 0xA7, 0xF9, 0xA6}};

// A burst of pseudo-random values followed by silence.
wav::Audio NoiseBurst(size_t frames, size_t burst, double amplitude) {
    wav::Audio a = Silence(2, frames);
    uint32_t x = 12345;
    for (size_t f = 0; f < burst; ++f) {
        x = x * 1664525u + 1013904223u;
        double v = amplitude * ((x >> 8) / double(1 << 24) * 2 - 1);
        a.samples[2 * f] = a.samples[2 * f + 1] = v;
    }
    return a;
}

// How much of x appears in y at the lag: the least-squares level.
double LevelAt(const std::vector<double>& x, const std::vector<double>& y, size_t lag) {
    double xy = 0, xx = 0;
    for (size_t i = 0; i + lag < y.size() && i < x.size(); ++i) {
        xy += x[i] * y[i + lag];
        xx += x[i] * x[i];
    }
    return xx > 0 ? xy / xx : 0;
}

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
        const double left = Rms(Channel(out, 0)) / Rms(Channel(in, 0));
        const double right = Rms(Channel(out, 1)) / Rms(Channel(in, 1));
        if (std::isinf(c.leftDb)) EXPECT_EQ(left, 0.0);
        else EXPECT_NEAR(Db(left), c.leftDb, 0.01);
        EXPECT_NEAR(Db(right), c.rightDb, 0.01);
    }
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
        const wav::Audio in = NoiseBurst(3 * c.lag + 1000, 1000, 12000.0);
        wav::Audio out = ProcessWithPreset(kEcho, preset, in);
        const std::vector<double> x = Channel(in, 0), y = Channel(out, 1);
        // Correlation finds the echo past the dry part.
        double score = 0;
        size_t found = BestLag(x, y, 1100, 3 * c.lag / 2, &score);
        EXPECT_EQ(found, c.lag);
        EXPECT_GT(score, 0.3);
        EXPECT_NEAR(LevelAt(x, y, 0), 1.0 - c.mixLevel, 1e-4);
        EXPECT_NEAR(LevelAt(x, y, c.lag), c.mixLevel, 1e-4);
        EXPECT_NEAR(LevelAt(x, y, 2 * c.lag), c.mixLevel * c.fb, 1e-4);
    }
}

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
    std::wstring id(kTremolo.id, kTremolo.id + 38);
    ASSERT_EQ(CLSIDFromString(id.c_str(), &clsid), S_OK);
    {
        ComPtr<IUnknown> plugin;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, plugin.OutVoid()), S_OK);
        ComPtr<IUnknown> direct;
        EXPECT_EQ(plugin->QueryInterface(kDirectProcess, direct.OutVoid()), S_OK);
    }

    // A steady level shows the level curve itself: 4 Hz, down to 0.5.
    wav::Audio in = Silence(2, 44100);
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
        EXPECT_NEAR(level[start + 2756], 0.75, 2e-4);
        EXPECT_NEAR(level[start + 5512], 0.5, 1e-4);
        EXPECT_NEAR(level[start + 11025 - 1], 1.0, 1e-4);
    }
    size_t lowest = std::min_element(level.begin(), level.begin() + 11025) - level.begin();
    EXPECT_NEAR(static_cast<double>(lowest), 5512.5, 1.0);
    EXPECT_NEAR(Channel(out, 1)[5512] / 10000.0, 0.5, 1e-4);
}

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
            EditorWindow editor(first.get());
            for (size_t i = 0; i < c.values.size(); ++i) ASSERT_TRUE(editor.SetParameter(static_cast<int>(i), c.values[i]));
        }
        vhost::MemoryByteStream saved;
        first->SaveSettings(&saved);
        ASSERT_FALSE(saved.bytes.empty());
        vhost::MemoryByteStream load;
        load.bytes = saved.bytes;
        second->LoadSettings(&load);
        EXPECT_EQ(load.readCalls, static_cast<int>(saved.bytes.size()));

        const std::vector<double> a = ProcessStereo(first.get(), signal.samples);
        const std::vector<double> b = ProcessStereo(second.get(), signal.samples);
        const std::vector<double> plain = ProcessStereo(untouched.get(), signal.samples);
        EXPECT_EQ(a, b);
        EXPECT_NE(a, plain);
        EXPECT_NE(a, signal.samples);

        // The loaded module shows the settings on its own page too.
        EditorWindow shown(second.get());
        for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(shown.ParameterText(static_cast<int>(i)), c.values[i]);
    }
}

}  // namespace
