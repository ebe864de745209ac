// The command-line host's own pieces without the adapter: its command line
// and chains, its JSON, and the measures and picture of the plot.
#include "tests/cli/json_reader.h"
#include "tools/cli/args.h"
#include "tools/cli/json.h"
#include "tools/cli/plot.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

bool Parse(std::vector<const char*> words, cli::Args& args, std::string& error) {
    words.insert(words.begin(), "ostrane");
    return cli::ParseArgs(static_cast<int>(words.size()), words.data(), args, error);
}

TEST(CommandLine, ChainsBindEachPresetToItsPlugIn) {
    struct Case {
        std::vector<const char*> words;
        std::vector<std::pair<std::string, std::string>> links;  // plug-in, preset
        const char* error;                                        // or null
    };
    const Case cases[] = {
        {{"--plugin", "A"}, {{"A", ""}}, nullptr},
        {{"--plugin", "A", "--preset", "a", "--plugin", "B"}, {{"A", "a"}, {"B", ""}}, nullptr},
        {{"--plugin", "A", "--plugin", "B", "--preset", "b"}, {{"A", ""}, {"B", "b"}}, nullptr},
        {{"--plugin=A", "--preset=a", "--plugin=A", "--preset=a2"}, {{"A", "a"}, {"A", "a2"}}, nullptr},
        // With one plug-in, the preset may come first, as it always could.
        {{"--preset", "a", "--plugin", "A"}, {{"A", "a"}}, nullptr},
        {{"--preset", "a", "--plugin", "A", "--plugin", "B"}, {}, "each --preset follows"},
        {{"--plugin", "A", "--preset", "a", "--preset", "b"}, {}, "two --preset"},
        {{"--preset", "a", "--plugin", "A", "--preset", "b"}, {}, "two --preset"},
        {{"--preset", "a", "--preset", "b", "--plugin", "A"}, {}, "given twice"},
        {{}, {}, nullptr},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const char* w : c.words) trace += std::string(w) + " ";
        SCOPED_TRACE(trace);
        cli::Args args;
        std::string error;
        ASSERT_TRUE(Parse(c.words, args, error)) << error;
        std::vector<cli::Link> links;
        const bool ok = cli::Links(args, links, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(links.size(), c.links.size());
        for (size_t i = 0; i < links.size(); ++i) {
            EXPECT_EQ(links[i].plugin, c.links[i].first);
            EXPECT_EQ(links[i].preset, c.links[i].second);
        }
    }
}

TEST(CommandLine, OptionsOnceFlagsWithoutValues) {
    struct Case {
        std::vector<const char*> words;
        const char* error;
    };
    const Case cases[] = {
        {{"--tail", "1", "--tail", "2"}, "--tail is given twice"},
        {{"--out-dir", "a", "--out-dir=b"}, "--out-dir is given twice"},
        {{"--block-frames"}, "needs a value"},
        {{"--plot="}, "needs a value"},
        {{"--json=yes"}, "unknown option --json"},
        {{"--colour", "red"}, "unknown option --colour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        cli::Args args;
        std::string error;
        EXPECT_FALSE(Parse(c.words, args, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    cli::Args args;
    std::string error;
    ASSERT_TRUE(Parse({"process", "--why", "--out-dir", "d", "in.wav", "--overwrite"}, args, error)) << error;
    EXPECT_EQ(args.positional, (std::vector<std::string>{"process", "in.wav"}));
    EXPECT_EQ(args.Option("--out-dir"), "d");
    EXPECT_TRUE(args.Has("--overwrite"));
    EXPECT_TRUE(args.Has("--why"));
    EXPECT_FALSE(args.Has("--json"));
    EXPECT_FALSE(cli::OnlyOptions(args, {"--out-dir", "--overwrite"}, error));
    EXPECT_NE(error.find("--why does not apply"), std::string::npos) << error;
}

TEST(CommandLine, CountsAreWholeNumbersInTheirRange) {
    struct Case { const char* text; bool ok; int value; };
    const Case cases[] = {
        {"1", true, 1}, {"256", true, 256}, {"064", true, 64}, {"0", false, 0}, {"257", false, 0},
        {"-5", false, 0}, {"64.5", false, 0}, {"6x", false, 0}, {"", false, 0}, {"99999999999", false, 0},
        {" 64", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int value = -1;
        EXPECT_EQ(cli::ParseCount(c.text, 1, 256, value), c.ok);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST(Json, WrittenDocumentsReadBack) {
    cli::JsonWriter w;
    w.BeginObject();
    w.Key("name").String("Quorvel \"Echo\" \\ \x01 caf\xE9");  // the last in the ANSI code page
    w.Key("count").Number(-42);
    w.Key("yes").Bool(true).Key("no").Bool(false).Key("nothing").Null();
    w.Key("empty_list").BeginArray().EndArray();
    w.Key("empty_object").BeginObject().EndObject();
    w.Key("list").BeginArray().Number(1).String("two").BeginObject().Key("three").Number(3).EndObject().EndArray();
    w.EndObject();
    const std::string text = w.Text();
    clitest::Json doc;
    std::string error;
    ASSERT_TRUE(clitest::ParseJson(text, doc, error)) << error << "\n" << text;
    ASSERT_EQ(doc.type, clitest::Json::Type::Object);
    EXPECT_EQ(doc["name"].text, "Quorvel \"Echo\" \\ \x01 caf\xC3\xA9") << "UTF-8 in the document";
    EXPECT_EQ(doc["count"].number, -42);
    EXPECT_TRUE(doc["yes"].boolean);
    EXPECT_EQ(doc["no"].type, clitest::Json::Type::Bool);
    EXPECT_FALSE(doc["no"].boolean);
    EXPECT_TRUE(doc.Has("nothing"));
    EXPECT_TRUE(doc["nothing"].IsNull());
    EXPECT_EQ(doc["empty_list"].type, clitest::Json::Type::Array);
    EXPECT_TRUE(doc["empty_list"].items.empty());
    EXPECT_EQ(doc["empty_object"].type, clitest::Json::Type::Object);
    ASSERT_EQ(doc["list"].items.size(), 3u);
    EXPECT_EQ(doc["list"].items[1].text, "two");
    EXPECT_EQ(doc["list"].items[2]["three"].number, 3);
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\x01'), std::string::npos) << "control characters are escaped";
}

TEST(Json, TheReaderRefusesWhatIsNoJson) {
    for (const char* text : {"", "{", "{\"a\" 1}", "[1,]", "{\"a\":1} x", "\"open", "nul", "{1:2}"}) {
        SCOPED_TRACE(text);
        clitest::Json doc;
        std::string error;
        EXPECT_FALSE(clitest::ParseJson(text, doc, error));
        EXPECT_FALSE(error.empty());
    }
}

wav::Audio Stereo(size_t frames, uint32_t rate = 44100) {
    wav::Audio a;
    a.channels = 2;
    a.sampleRate = rate;
    a.format = wav::SampleFormat::Float32;
    a.samples.assign(frames * 2, 0.0);
    return a;
}

TEST(PlotMeasures, EnvelopeHoldsEachStretchsLowestAndHighest) {
    wav::Audio a = Stereo(10);
    for (size_t f = 0; f < 10; ++f) {
        a.samples[2 * f] = (f % 2 ? 1.0 : -1.0) * f * wav::kFullScale / 10;
        a.samples[2 * f + 1] = wav::kFullScale / 2;
    }
    // Five columns over ten frames: two frames each.
    plot::Envelope e = plot::MakeEnvelope(a, 0, 10, 5);
    ASSERT_EQ(e.low.size(), 5u);
    for (int c = 0; c < 5; ++c) {
        EXPECT_NEAR(e.low[c], -0.1 * (2 * c), 1e-12) << c;
        EXPECT_NEAR(e.high[c], 0.1 * (2 * c + 1), 1e-12) << c;
    }
    // A time axis longer than the audio (an output with a tail): stretches past
    // its end are empty.
    e = plot::MakeEnvelope(a, 1, 20, 4);
    EXPECT_DOUBLE_EQ(e.low[0], 0.5);
    EXPECT_DOUBLE_EQ(e.high[1], 0.5);
    EXPECT_GT(e.low[2], e.high[2]);
    EXPECT_GT(e.low[3], e.high[3]);
    // More columns than frames: each column still shows the frame under it.
    e = plot::MakeEnvelope(a, 0, 10, 40);
    EXPECT_NEAR(e.high[39], 0.9, 1e-12);
    EXPECT_NEAR(e.low[0], 0.0, 1e-12);
    // A mono file's only channel answers for any channel asked.
    wav::Audio mono = a;
    mono.channels = 1;
    mono.samples.resize(10);
    e = plot::MakeEnvelope(mono, 1, 10, 1);
    EXPECT_LE(e.low[0], e.high[0]);
}

TEST(PlotMeasures, SpectrumReadsASinesLevelAtItsFrequency) {
    const double binHz = 44100.0 / 4096;
    const double hz = 93 * binHz;
    struct Case { double amplitude; int channels; };
    for (const Case c : {Case{1.0, 2}, Case{0.5, 2}, Case{0.25, 1}}) {
        SCOPED_TRACE(c.amplitude);
        wav::Audio a = Stereo(44100);
        a.channels = c.channels;
        a.samples.resize(44100 * c.channels);
        for (size_t f = 0; f < 44100; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                a.samples[f * c.channels + ch] = c.amplitude * wav::kFullScale * std::sin(2 * 3.141592653589793 * hz * f / 44100);
        plot::Spectrum s = plot::LevelSpectrum(a);
        EXPECT_DOUBLE_EQ(s.binHz, binHz);
        ASSERT_EQ(s.db.size(), 2049u);
        const auto peak = std::max_element(s.db.begin(), s.db.end()) - s.db.begin();
        EXPECT_EQ(peak, 93);
        EXPECT_NEAR(s.db[93], 20 * std::log10(c.amplitude), 0.05);
        EXPECT_LT(s.db[300], s.db[93] - 60) << "far from the sine";
    }
    // Audio shorter than a frame is read in the frame's middle: a short burst
    // of a sine reads as its share of the frame's energy, not as nothing.
    wav::Audio burst = Stereo(512);
    for (size_t f = 0; f < 512; ++f)
        burst.samples[2 * f] = burst.samples[2 * f + 1] = wav::kFullScale * std::sin(2 * 3.141592653589793 * hz * f / 44100);
    plot::Spectrum shortOne = plot::LevelSpectrum(burst);
    EXPECT_NEAR(shortOne.db[93], 20 * std::log10(2 * 512.0 / 4096), 0.5);
    // Silence has no level; a short file is one padded frame.
    plot::Spectrum silent = plot::LevelSpectrum(Stereo(100));
    EXPECT_TRUE(std::isinf(silent.db[10]) && silent.db[10] < 0);
    EXPECT_EQ(plot::LevelSpectrum(Stereo(0)).db.size(), 2049u);
}

size_t Count(const vhost::Picture& p, const plot::Layout::Box& b, uint32_t colour) {
    size_t n = 0;
    for (int y = b.top; y <= b.bottom; ++y)
        for (int x = b.left; x <= b.right; ++x) n += p.Pixel(x, y) == colour;
    return n;
}

TEST(PlotPicture, ShowsTheInputAndTheOutputInEachPanel) {
    // A tone, and the same at half its level with a tail; each column of the
    // picture holds whole periods of it.
    wav::Audio in = Stereo(22050), out = Stereo(30000);
    for (size_t f = 0; f < 22050; ++f)
        for (int c = 0; c < 2; ++c) {
            in.samples[2 * f + c] = 0.8 * wav::kFullScale * std::sin(2 * 3.141592653589793 * 4410.0 * f / 44100 + c);
            out.samples[2 * f + c] = in.samples[2 * f + c] / 2;
        }
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        wav::Audio i = in, o = out;
        if (channels == 1) {
            // The left channels alone.
            i.channels = o.channels = 1;
            for (size_t f = 0; f < in.Frames(); ++f) i.samples[f] = in.samples[2 * f];
            for (size_t f = 0; f < out.Frames(); ++f) o.samples[f] = out.samples[2 * f];
            i.samples.resize(in.Frames());
            o.samples.resize(out.Frames());
        }
        vhost::Picture p = plot::Draw(i, o, "test");
        const plot::Layout layout = plot::PlotLayout(channels);
        ASSERT_EQ(p.width, layout.width);
        ASSERT_EQ(p.height, layout.height);
        ASSERT_EQ(layout.waveforms.size(), static_cast<size_t>(channels));
        for (const auto& box : layout.waveforms) {
            EXPECT_GT(Count(p, box, plot::kInputOnly), 1000u) << "the input beyond the output";
            EXPECT_GT(Count(p, box, plot::kBoth), 1000u) << "the output over the input";
            EXPECT_EQ(Count(p, box, plot::kOutputOnly), 0u) << "the output lies within the input";
        }
        EXPECT_GT(Count(p, layout.spectrum, plot::kInputColour), 200u);
        EXPECT_GT(Count(p, layout.spectrum, plot::kOutputColour), 200u);
        // Text was drawn: dark pixels left of the panels (the tick labels).
        size_t dark = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < layout.waveforms[0].left - 8; ++x) dark += (p.Pixel(x, y) & 0xFF) < 0x90;
        EXPECT_GT(dark, 50u);
    }
}

}  // namespace
