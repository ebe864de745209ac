// The command-line host's own pieces without the adapter: its command line
// and chains, its JSON, the measures and picture of the plot, and the files
// it writes whole or not at all.
#include "tests/cli/cli_common.h"
#include "tests/cli/json_reader.h"
#include "tools/cli/args.h"
#include "tools/cli/json.h"
#include "tools/cli/part_file.h"
#include "tools/cli/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <set>

using namespace clitest;

namespace {

// Small inputs made here go straight into the host's pieces, and the results are held against
// literal values, a read-back or a slow direct computation. Command lines pass through Parse,
// which adds the program name that ParseArgs expects as its first word, and then through Links,
// which turns them into a chain. The envelope and spectrum builders, fed in blocks, must agree
// with DirectEnvelope and DirectSpectrum, and pictures are judged by counting colours or comparing
// pixels. Part files follow one order: Create, write, Close, PutInPlace, with real files in a
// TempFolder.
bool Parse(std::vector<const char*> words, cli::Args& args, std::string& error) {
    words.insert(words.begin(), "ostrane");
    return cli::ParseArgs(static_cast<int>(words.size()), words.data(), args, error);
}

// Even the cases with an error must pass ParseArgs, because the binding is judged afterwards by
// Links. The parser therefore has to keep the order in which --plugin and --preset came: with A,
// preset a, B, the preset goes to A and B gets an empty one.
TEST(CommandLine, ChainsBindEachPresetToItsPlugIn) {
    struct Case {
        std::vector<const char*> words;
        std::vector<std::pair<std::string, std::string>> links;  // plug-in, preset
        const char* error;                                        // or null
    };
    // The error is a fragment looked for in the message, so the wording around it may change. A
    // preset in front is clear with one plug-in but not with two, hence the refusal there. No
    // words at all give an empty chain and no error.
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
            // What Links leaves in its list after a failure is not checked, so callers should not
            // count on it.
            continue;
        }
        ASSERT_TRUE(ok) << error;
        // This has to stop the test on a mismatch, since the loop below indexes the expected links
        // by the length of the actual ones.
        ASSERT_EQ(links.size(), c.links.size());
        for (size_t i = 0; i < links.size(); ++i) {
            EXPECT_EQ(links[i].plugin, c.links[i].first);
            EXPECT_EQ(links[i].preset, c.links[i].second);
        }
    }
}

// A repeated --tail or --out-dir fails in ParseArgs itself, unlike a repeated --plugin, which
// chains need. The two spellings, with a space and with an equals sign, count as the same option.
TEST(CommandLine, OptionsOnceFlagsWithoutValues) {
    struct Case {
        std::vector<const char*> words;
        const char* error;
    };
    // An empty value after the equals sign counts as a missing one. --json is a flag, so giving it
    // a value makes it an unknown option instead of being quietly accepted.
    const Case cases[] = {
        {{"--tail", "1", "--tail", "2"}, "--tail is given twice"},
        {{"--out-dir", "a", "--out-dir=b"}, "--out-dir is given twice"},
        {{"--block-frames"}, "needs a value"},
        {{"--plot="}, "needs a value"},
        {{"--json=yes"}, "unknown option --json"},
        {{"--colour", "red"}, "unknown option --colour"},
        {{"-b", "24"}, "unknown option -b"},  // not a file named "-b"
        {{"process", "-quiet"}, "unknown option -quiet"},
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
    // The flag --why takes no value, so --out-dir right after it is still read as an option. That
    // one takes "d", which leaves in.wav as the second positional word.
    ASSERT_TRUE(Parse({"process", "--why", "--out-dir", "d", "in.wav", "--overwrite"}, args, error)) << error;
    EXPECT_EQ(args.positional, (std::vector<std::string>{"process", "in.wav"}));
    EXPECT_EQ(args.Option("--out-dir"), "d");
    EXPECT_TRUE(args.Has("--overwrite"));
    EXPECT_TRUE(args.Has("--why"));
    EXPECT_FALSE(args.Has("--json"));
    // ParseArgs accepted --why because it knows the option; whether it suits the command at hand
    // is a second question, answered by OnlyOptions from the list it is given.
    EXPECT_FALSE(cli::OnlyOptions(args, {"--out-dir", "--overwrite"}, error));
    EXPECT_NE(error.find("--why does not apply"), std::string::npos) << error;
}

TEST(CommandLine, DashDashEndsTheOptionsAndADashIsAName) {
    cli::Args args;
    std::string error;
    // The first -- is dropped and ends the options, so --quiet sets no flag and the second -- is
    // kept as a name. A lone dash is a name on either side of it.
    ASSERT_TRUE(Parse({"process", "-", "--plugin", "Echo", "--", "--quiet", "-b", "-", "--"}, args, error)) << error;
    EXPECT_EQ(args.positional, (std::vector<std::string>{"process", "-", "--quiet", "-b", "-", "--"}));
    EXPECT_EQ(args.Option("--plugin"), "Echo");
    EXPECT_FALSE(args.Has("--quiet"));
    // A value may begin with a dash: its range decides.
    ASSERT_TRUE(Parse({"--plot", "-x.png"}, args, error)) << error;
    EXPECT_EQ(args.Option("--plot"), "-x.png");
}

TEST(CommandLine, CountsAreWholeNumbersInTheirRange) {
    struct Case { const char* text; bool ok; int value; };
    // The range is inclusive at both ends. "064" is read as decimal 64, where octal would give 52.
    // The eleven-digit number does not fit a 32-bit int and must be refused, not wrapped into the
    // range. A leading space is refused too, although strtol would skip it.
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
    // The space after \x01 is needed: a hex escape in C++ swallows all hex digits that follow, and
    // "ca" would be two of them. The string covers the quote, the backslash, a control character
    // and a two-byte UTF-8 letter.
    w.Key("name").String("Quorvel \"Echo\" \\ \x01 caf\xC3\xA9");  // UTF-8 in, UTF-8 out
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
    // The byte came back from the reader above yet is absent from the raw text, so it must have
    // been written as an escape.
    EXPECT_EQ(text.find('\x01'), std::string::npos) << "control characters are escaped";
}

// With true the writer puts the whole document on one line, ended by one newline, so that records
// can be told apart by their lines.
TEST(Json, ARecordOnOneLineAndRealNumbers) {
    cli::JsonWriter w(true);
    // Real takes the number of decimals: -6.0206 with two becomes -6.02, and 1.23456 with three
    // becomes 1.235. JSON has no infinity, so the level of silence, minus infinity in decibels, is
    // written as null.
    w.BeginObject().Key("peak").BeginArray().Real(-6.0206, 2).Real(-INFINITY, 2).EndArray();
    w.Key("seconds").Real(1.23456, 3).Key("nested").BeginObject().Key("n").Number(7).EndObject().EndObject();
    const std::string text = w.Text();
    EXPECT_EQ(text, "{\"peak\": [-6.02, null], \"seconds\": 1.235, \"nested\": {\"n\": 7}}\n");
    clitest::Json doc;
    std::string error;
    ASSERT_TRUE(clitest::ParseJson(text, doc, error)) << error;
    EXPECT_DOUBLE_EQ(doc["seconds"].number, 1.235);
}

// The other JSON tests trust this reader's verdict, so it must not be lenient. The texts are
// empty, cut off, without a colon, with a trailing comma, with words after the end, with an open
// string, with half a literal and with a key that is no string.
TEST(Json, TheReaderRefusesWhatIsNoJson) {
    for (const char* text : {"", "{", "{\"a\" 1}", "[1,]", "{\"a\":1} x", "\"open", "nul", "{1:2}"}) {
        SCOPED_TRACE(text);
        clitest::Json doc;
        std::string error;
        EXPECT_FALSE(clitest::ParseJson(text, doc, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(PlotMeasures, EnvelopeHoldsEachStretchsLowestAndHighest) {
    wav::Audio a = Silence(2, 10);
    for (size_t f = 0; f < 10; ++f) {
        // On the left, frame f holds f tenths of full scale, negative when f is even and positive
        // when odd. Column 2 of five then covers frames 4 and 5 and must read -0.4 and 0.5. The
        // right channel stays at one half.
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
    // The samples are cut to ten so that they match one channel of ten frames. They are the first
    // ten interleaved values, left and right mixed, so the check asks merely that the column is
    // not empty.
    mono.samples.resize(10);
    e = plot::MakeEnvelope(mono, 1, 10, 1);
    EXPECT_LE(e.low[0], e.high[0]);
}

TEST(PlotMeasures, SpectrumReadsASinesLevelAtItsFrequency) {
    const double binHz = 44100.0 / 4096;
    // The frequency sits exactly on bin 93, about 1001 Hz. Between two bins the sine's energy
    // would be shared by its neighbours and the peak would read lower than its true level.
    const double hz = 93 * binHz;
    struct Case { double amplitude; int channels; };
    for (const Case c : {Case{1.0, 2}, Case{0.5, 2}, Case{0.25, 1}}) {
        SCOPED_TRACE(c.amplitude);
        wav::Audio a = Silence(2, 44100);
        a.channels = c.channels;
        a.samples.resize(44100 * c.channels);
        for (size_t f = 0; f < 44100; ++f)
            for (int ch = 0; ch < c.channels; ++ch)
                a.samples[f * c.channels + ch] = c.amplitude * wav::kFullScale * std::sin(2 * 3.141592653589793 * hz * f / 44100);
        plot::Spectrum s = plot::LevelSpectrum(a);
        EXPECT_DOUBLE_EQ(s.binHz, binHz);
        // A real signal of 4096 points has 4096 / 2 + 1 different bins, from zero to half the
        // sample rate.
        ASSERT_EQ(s.db.size(), 2049u);
        const auto peak = std::max_element(s.db.begin(), s.db.end()) - s.db.begin();
        EXPECT_EQ(peak, 93);
        // Levels are relative to a full-scale sine: amplitude 1 reads 0 dB, 0.5 reads -6.02 and
        // 0.25 reads -12.04. The mono case must follow the same scale as stereo.
        EXPECT_NEAR(s.db[93], 20 * std::log10(c.amplitude), 0.05);
        EXPECT_LT(s.db[300], s.db[93] - 60) << "far from the sine";
    }
    // Audio shorter than a frame is read in the frame's middle: a short burst
    // of a sine reads as its share of the frame's energy, not as nothing.
    wav::Audio burst = Silence(2, 512);
    for (size_t f = 0; f < 512; ++f)
        burst.samples[2 * f] = burst.samples[2 * f + 1] = wav::kFullScale * std::sin(2 * 3.141592653589793 * hz * f / 44100);
    plot::Spectrum shortOne = plot::LevelSpectrum(burst);
    // In the middle of the frame the window is close to 1, so 512 frames of the sine sum to about
    // 256, against 1024 for a sine that fills the frame. The ratio is 0.25, or -12.04 dB; the
    // tolerance leaves room for the window's slight fall at the burst's edges.
    EXPECT_NEAR(shortOne.db[93], 20 * std::log10(2 * 512.0 / 4096), 0.5);
    // Silence has no level; a short file is one padded frame.
    plot::Spectrum silent = plot::LevelSpectrum(Silence(2, 100));
    EXPECT_TRUE(std::isinf(silent.db[10]) && silent.db[10] < 0);
    // Even with no audio the spectrum keeps its full number of bins, so code that walks them needs
    // no special case.
    EXPECT_EQ(plot::LevelSpectrum(Silence(2, 0)).db.size(), 2049u);
}

TEST(PlotPicture, ShowsTheInputAndTheOutputInEachPanel) {
    // A tone, and the same at half its level with a tail; each column of the
    // picture holds whole periods of it.
    wav::Audio in = Silence(2, 22050), out = Silence(2, 30000);
    for (size_t f = 0; f < 22050; ++f)
        for (int c = 0; c < 2; ++c) {
            // At 4410 Hz a period is ten frames. The channel number is added to the phase, so the
            // right channel is not a copy of the left. The input peaks at 0.8 and the output at
            // 0.4, which leaves a band where the input alone shows.
            in.samples[2 * f + c] = 0.8 * wav::kFullScale * std::sin(2 * 3.141592653589793 * 4410.0 * f / 44100 + c);
            out.samples[2 * f + c] = in.samples[2 * f + c] / 2;
        }
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        wav::Audio i = in, o = out;
        if (channels == 1) {
            // The left channels alone.
            i.channels = o.channels = 1;
            // The lengths are taken from in and out, whose channel count still fits their samples,
            // while the copies are already marked mono. The resize comes last and cuts off the
            // stale interleaved rest.
            for (size_t f = 0; f < in.Frames(); ++f) i.samples[f] = in.samples[2 * f];
            for (size_t f = 0; f < out.Frames(); ++f) o.samples[f] = out.samples[2 * f];
            i.samples.resize(in.Frames());
            o.samples.resize(out.Frames());
        }
        vhost::Picture p = plot::Draw(i, o, "test");
        const plot::Layout layout = plot::PlotLayout(channels);
        ASSERT_EQ(p.width, layout.width);
        ASSERT_EQ(p.height, layout.height);
        // There is one waveform panel for each channel but a single spectrum panel, which both
        // traces share.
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

// The measures as they were computed on the whole audio at once: each
// column's frames, and each frame of the spectrum, read directly (the
// spectrum through a plain discrete Fourier transform).
plot::Envelope DirectEnvelope(const wav::Audio& audio, int channel, size_t frames, int columns) {
    plot::Envelope e;
    // An empty column is low at plus infinity and high at minus infinity. The first real value
    // replaces both through min and max, and a column that gets none stays recognisable.
    e.low.assign(columns, INFINITY);
    e.high.assign(columns, -INFINITY);
    for (int col = 0; col < columns && frames > 0; ++col) {
        // Both bounds are cut to whole frames, and the end is raised to at least one frame past
        // the start. With 10 frames in 40 columns, column 5 runs from 1.25 to 1.5, both cut to 1,
        // and the end becomes 2, so it shows frame 1.
        const size_t start = static_cast<size_t>(static_cast<double>(col) * frames / columns);
        const size_t end = std::max(static_cast<size_t>(static_cast<double>(col + 1) * frames / columns), start + 1);
        // The axis may be longer than the audio, so the second condition keeps the read within the
        // samples.
        for (size_t f = start; f < end && f < audio.Frames(); ++f) {
            const double v = audio.samples[f * audio.channels + channel] / wav::kFullScale;
            e.low[col] = std::min(e.low[col], v);
            e.high[col] = std::max(e.high[col], v);
        }
    }
    return e;
}

std::vector<double> DirectSpectrum(const wav::Audio& audio, size_t n, size_t maxFrames) {
    const double pi = 3.141592653589793;
    const size_t have = audio.Frames(), hop = n / 2;
    std::vector<double> db(n / 2 + 1, -INFINITY);
    if (have == 0) return db;
    // Frames overlap by half, and the count is rounded up so that a padded last frame covers the
    // rest. With n = 64, 100 frames of audio give (36 + 31) / 32 + 1 = 3, starting at 0, 32 and
    // 64.
    const size_t frames = have <= n ? 1 : (have - n + hop - 1) / hop + 1;
    const size_t used = std::min(frames, maxFrames);
    std::vector<double> power(n / 2 + 1, 0.0);
    for (size_t k = 0; k < used; ++k) {
        // When there are more frames than allowed, those used are spread evenly, first and last
        // included. 31 frames cut to 5 give 0, 7, 15, 22 and 30. The max keeps the divisor from
        // being zero when a single frame is allowed, which is then frame 0.
        const size_t frame = used == frames ? k : k * (frames - 1) / std::max<size_t>(used - 1, 1);
        // Short audio is centred: 10 frames in 64 start at -27. The conversion to a signed type
        // comes before the minus, as an unsigned value would wrap round to a huge start.
        const long long start = have < n ? -static_cast<long long>((n - have) / 2)
                                         : static_cast<long long>(frame * hop);
        for (int c = 0; c < audio.channels; ++c) {
            for (size_t b = 0; b <= n / 2; ++b) {
                std::complex<double> sum = 0.0;
                for (size_t i = 0; i < n; ++i) {
                    const long long f = start + static_cast<long long>(i);
                    const double v = f >= 0 && f < static_cast<long long>(have)
                                         ? audio.samples[f * audio.channels + c] / wav::kFullScale
                                         : 0.0;
                    // The sample is weighted with a Hann window, then turned by the bin's
                    // frequency. The window averages one half, and a sine puts half its amplitude
                    // in the positive bin, so full scale sums to n / 4, the reference used below.
                    sum += v * (0.5 - 0.5 * std::cos(2 * pi * i / n)) * std::polar(1.0, -2 * pi * b * i / n);
                }
                power[b] += std::norm(sum);
            }
        }
    }
    for (size_t b = 0; b <= n / 2; ++b) {
        // Power is averaged over frames and channels before the logarithm, so a sine in one of two
        // channels reads 3 dB lower than in both. Means at or below the floor stay at minus
        // infinity, which keeps the logarithm away from zero.
        const double mean = power[b] / (static_cast<double>(used) * audio.channels);
        if (mean > 1e-20) db[b] = 10 * std::log10(mean) - 20 * std::log10(n / 4.0);
    }
    return db;
}

// The same seed gives the same noise, so a failure can be repeated. The unsigned arithmetic wraps
// by definition. The low eight bits, the least random in such a generator, are dropped, and the
// other 24 are scaled to at least -1 and below 1 of full scale.
wav::Audio Noise(int channels, size_t frames, uint32_t seed) {
    wav::Audio a = Silence(channels, frames);
    for (double& v : a.samples) {
        seed = seed * 1664525u + 1013904223u;
        v = ((seed >> 8) / double(1 << 24) * 2 - 1) * wav::kFullScale;
    }
    return a;
}

TEST(PlotMeasures, GatheredBlockByBlockTheyAreWhatTheWholeAudioGives) {
    // Envelopes: stretches longer and shorter than a frame, and an axis longer than the audio.
    struct EnvelopeCase {
        size_t have, frames;
        int columns;
    };
    for (const EnvelopeCase c : {EnvelopeCase{10, 10, 5},
                                 {10, 20, 4},
                                 {10, 10, 40},
                                 {1000, 1000, 903},
                                 {999, 3000, 7},
                                 {0, 10, 5},
                                 {5, 0, 3}}) {
        const wav::Audio a = Noise(2, c.have, 5);
        SCOPED_TRACE(std::to_string(c.have) + " frames on " + std::to_string(c.frames) + " in " +
                     std::to_string(c.columns) + " columns");
        const plot::Envelope direct = DirectEnvelope(a, 1, c.frames, c.columns);
        // Value by value: the builder has no block form.
        plot::EnvelopeBuilder builder(c.frames, c.columns);
        // The builder gets no more values than its axis has frames; with 5 frames of audio on an
        // axis of 0 it gets none. The values are the right channel's, matching channel 1 in the
        // direct computation.
        for (size_t f = 0; f < std::min(c.have, c.frames); ++f) builder.Add(a.samples[2 * f + 1] / wav::kFullScale);
        // Exact equality is fair here, infinities included: min and max pick one of the values and
        // compute nothing, so no rounding can differ.
        EXPECT_EQ(builder.Result().low, direct.low);
        EXPECT_EQ(builder.Result().high, direct.high);
        EXPECT_EQ(plot::MakeEnvelope(a, 1, c.frames, c.columns).high, direct.high);
    }
    // Spectra: audio shorter than a frame, one frame exactly, a padded last
    // frame, every frame and frames spread over the audio.
    struct SpectrumCase {
        int channels;
        size_t have;
        size_t maxFrames;
    };
    // The direct transform costs about n * n / 2 steps for each frame and channel, so a small n
    // keeps it quick.
    const size_t n = 64;
    for (const SpectrumCase c : {SpectrumCase{2, 10, 50},
                                 {1, 64, 50},
                                 {2, 65, 50},
                                 {1, 100, 50},
                                 {2, 1000, 50},
                                 {2, 1000, 5},
                                 {1, 997, 1},
                                 {2, 0, 50}}) {
        const wav::Audio a = Noise(c.channels, c.have, 9);
        const std::vector<double> direct = DirectSpectrum(a, n, c.maxFrames);
        // Blocks of 1 and 7 make frames straddle several calls, 64 matches the frame length, and
        // 1000 completes many frames in one call. The result must not depend on the division.
        for (size_t block : {1u, 7u, 64u, 1000u}) {
            SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.have) + " frames, at most " +
                         std::to_string(c.maxFrames) + ", blocks of " + std::to_string(block));
            // The builder is told the length beforehand: it needs it to centre short audio and to
            // spread a limited number of frames before the audio has arrived.
            plot::SpectrumBuilder builder(44100, c.channels, c.have, static_cast<int>(n),
                                          static_cast<int>(c.maxFrames));
            for (size_t at = 0; at < c.have; at += block)
                builder.Add(a.samples.data() + at * c.channels, std::min(block, c.have - at));
            const plot::Spectrum s = builder.Finish();
            ASSERT_EQ(s.db.size(), direct.size());
            for (size_t b = 0; b < direct.size(); ++b) {
                // Infinities are compared apart, because the difference of two equal ones is not a
                // number and EXPECT_NEAR would fail.
                if (std::isinf(direct[b]))
                    EXPECT_TRUE(std::isinf(s.db[b]) && s.db[b] < 0) << b;
                else
                    EXPECT_NEAR(s.db[b], direct[b], 1e-6) << b;
            }
        }
    }
}

TEST(PlotPicture, TracesGatheredBlockByBlockDrawTheSamePicture) {
    // An output longer than its input (a tail), mono and stereo.
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        const wav::Audio in = Noise(channels, 30000, 3);
        wav::Audio out = Noise(channels, 40000, 4);
        for (double& v : out.samples) v /= 3;
        const vhost::Picture whole = plot::Draw(in, out, "test");
        // Each trace is given its own length and the length of the time axis. The input gets the
        // output's length as its axis, so that both are drawn to the same scale.
        plot::Trace input(channels, 44100, in.Frames(), out.Frames()),
            output(channels, 44100, out.Frames(), out.Frames());
        for (size_t at = 0; at < out.Frames(); at += 256) {
            const size_t n = std::min<size_t>(256, out.Frames() - at);
            // The input ends inside a block: the one at 29952 has 48 of its frames left, and later
            // blocks bring it none.
            if (at < in.Frames()) input.Add(in.samples.data() + at * channels, std::min(n, in.Frames() - at));
            output.Add(out.samples.data() + at * channels, n);
        }
        // Both traces are finished before a peak is read or a picture drawn.
        input.Finish();
        output.Finish();
        double peak = 0;
        for (double v : in.samples) peak = std::max(peak, std::fabs(v) / wav::kFullScale);
        EXPECT_DOUBLE_EQ(input.Peak(), peak);
        const vhost::Picture streamed = plot::Draw(input, output, "test");
        ASSERT_EQ(streamed.width, whole.width);
        ASSERT_EQ(streamed.height, whole.height);
        EXPECT_TRUE(streamed.rgb == whole.rgb);
    }
}

// A file holding the text.
void Put(const TempFolder& folder, const std::string& name, const std::string& text) {
    std::string error;
    // A failed ASSERT leaves just this helper, not the test that called it; the failure is
    // recorded and the test goes on.
    ASSERT_TRUE(wav::WriteBytes(folder.Path(name), std::vector<uint8_t>(text.begin(), text.end()), error)) << error;
}

// Writes the text and closes the part file, which must already be created. The destination is
// untouched until PutInPlace. A failed write skips the Close, and the error text is dropped.
bool Written(cli::PartFile& file, const std::string& text) {
    std::string error;
    return file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()) && file.Close(error);
}

// This process's mark in its part files' names: ".ostrane-<pid>-".
std::string OwnMark() { return ".ostrane-" + std::to_string(GetCurrentProcessId()) + "-"; }

TEST(PartFiles, ATemporaryNameTakesNoFilesPlace) {
    TempFolder folder;
    Put(folder, "out.wav.part", "an input");
    cli::PartFile a, b, c, d;
    std::string error;
    ASSERT_TRUE(a.Create(folder.Path("out.wav"), {}, error)) << error;
    const std::string first = a.Temporary();
    EXPECT_EQ(first.rfind(folder.Path("out.wav") + OwnMark(), 0), 0u) << first;
    EXPECT_EQ(first.substr(first.size() - 5), ".part") << first;
    ASSERT_TRUE(b.Create(folder.Path("out.wav"), {}, error)) << error;
    // The first part file still holds the plain name, so a second one for the same destination
    // gets a number before the ending.
    EXPECT_EQ(b.Temporary(), first.substr(0, first.size() - 5) + "-1.part");
    // Nor a destination it goes in place with.
    ASSERT_TRUE(d.Create(folder.Path("x.png"), {}, error)) << error;
    // Creating and discarding d shows which name this process would pick for x.png and frees it
    // again. Given that name in capitals as another destination, c must choose a different one,
    // although no such file exists on the disk.
    std::string taken = d.Temporary();
    d.Discard();
    for (char& ch : taken) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ASSERT_TRUE(c.Create(folder.Path("x.png"), {taken}, error)) << error;
    EXPECT_FALSE(cli::SamePath(c.Temporary(), taken)) << c.Temporary();
    a.Discard();
    b.Discard();
    c.Discard();
    EXPECT_EQ(folder.Names(), std::set<std::string>{"out.wav.part"});
    EXPECT_EQ(ReadText(folder.Path("out.wav.part")), "an input");
    // A missing folder is error 3, path not found, where a missing file in an existing folder
    // would be error 2.
    EXPECT_FALSE(a.Create(folder.Path("no folder\\out.wav"), {}, error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // What the system's code means, not only its number.
    EXPECT_NE(error.find("not found (error 3)"), std::string::npos) << error;
}

TEST(PartFiles, ASizeWrittenLastGoesBackInPlace) {
    // A WAV file of a length found at the end: its header is written again.
    TempFolder folder;
    const std::vector<double> samples = {1, -2, 3, -4, 5, -6};
    cli::PartFile part;
    std::string error;
    ASSERT_TRUE(part.Create(folder.Path("out.wav"), {}, error)) << error;
    wav::Writer writer;
    ASSERT_TRUE(writer.Begin(part, 2, 44100, wav::SampleFormat::Int16, wav::Writer::kUnknownLength));
    // More than the part file buffers, so the header is on the disk when it is rewritten.
    std::vector<double> many(2 * 70000, 7.0);
    ASSERT_TRUE(writer.Write(many.data(), 70000));
    ASSERT_TRUE(writer.Write(samples.data(), 3));
    // Finish goes back to the header, so the part file must still be open; Close and PutInPlace
    // come after it.
    ASSERT_TRUE(writer.Finish());
    ASSERT_TRUE(part.Close(error)) << error;
    ASSERT_TRUE(cli::PutInPlace({&part}, error)) << error;
    wav::Audio a;
    const wav::ParseResult r = wav::ReadFile(folder.Path("out.wav"), a);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.warning, "");
    // 70000 frames and then 3 more make 70003. The last six values come back exactly, being small
    // whole numbers that 16 bits can hold.
    ASSERT_EQ(a.Frames(), 70003u);
    EXPECT_EQ(std::vector<double>(a.samples.end() - 6, a.samples.end()), samples);
}

TEST(PartFiles, FilesGoInPlaceTogetherOrNotAtAll) {
    TempFolder folder;
    std::string error;
    {
        SCOPED_TRACE("new files, then files that replace them");
        for (const char* text : {"first", "second"}) {
            cli::PartFile a, b;
            // Each part file is told the other's destination, so its temporary name cannot collide
            // with it. The first pass finds no files there, and the second replaces those of the
            // first.
            ASSERT_TRUE(a.Create(folder.Path("a.wav"), {folder.Path("b.png")}, error));
            ASSERT_TRUE(b.Create(folder.Path("b.png"), {folder.Path("a.wav")}, error));
            ASSERT_TRUE(Written(a, std::string("audio ") + text));
            ASSERT_TRUE(Written(b, std::string("picture ") + text));
            ASSERT_TRUE(cli::PutInPlace({&a, &b}, error)) << error;
            EXPECT_EQ(ReadText(folder.Path("a.wav")), std::string("audio ") + text);
            EXPECT_EQ(ReadText(folder.Path("b.png")), std::string("picture ") + text);
            EXPECT_EQ(folder.Names(), (std::set<std::string>{"a.wav", "b.png"}));
        }
    }
    {
        SCOPED_TRACE("the second cannot be put in place: the first is undone");
        // The handle shares reading but not deleting, so Windows refuses to move or replace b.png
        // while it is open. It must stay open until PutInPlace has returned.
        HANDLE held = CreateFileA(folder.Path("b.png").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        cli::PartFile a, b;
        ASSERT_TRUE(a.Create(folder.Path("a.wav"), {}, error));
        ASSERT_TRUE(b.Create(folder.Path("b.png"), {}, error));
        ASSERT_TRUE(Written(a, "audio third"));
        ASSERT_TRUE(Written(b, "picture third"));
        EXPECT_FALSE(cli::PutInPlace({&a, &b}, error));
        CloseHandle(held);
        EXPECT_NE(error.find(folder.Path("b.png")), std::string::npos) << error;
        EXPECT_EQ(ReadText(folder.Path("a.wav")), "audio second");
        EXPECT_EQ(ReadText(folder.Path("b.png")), "picture second");
        // The part objects are still alive here, so it is PutInPlace that cleared the temporary
        // files and the kept copy of a.wav, not their destructors.
        EXPECT_EQ(folder.Names(), (std::set<std::string>{"a.wav", "b.png"}));
    }
    {
        SCOPED_TRACE("a new file undone");
        HANDLE held = CreateFileA(folder.Path("b.png").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        cli::PartFile a, b;
        // There was no new.wav before, so undoing it means removing it instead of bringing an old
        // file back.
        ASSERT_TRUE(a.Create(folder.Path("new.wav"), {}, error));
        ASSERT_TRUE(b.Create(folder.Path("b.png"), {}, error));
        ASSERT_TRUE(Written(a, "audio"));
        ASSERT_TRUE(Written(b, "picture"));
        EXPECT_FALSE(cli::PutInPlace({&a, &b}, error));
        CloseHandle(held);
        EXPECT_EQ(folder.Names(), (std::set<std::string>{"a.wav", "b.png"}));
    }
    // Destinations that are folders or read-only are refused before anything moves.
    CreateDirectoryA(folder.Path("dir.png").c_str(), nullptr);
    Put(folder, "locked.png", "kept");
    SetFileAttributesA(folder.Path("locked.png").c_str(), FILE_ATTRIBUTE_READONLY);
    for (const char* name : {"dir.png", "locked.png"}) {
        SCOPED_TRACE(name);
        cli::PartFile a, b;
        // a.wav stands first in the list and would be replaced before the bad destination was
        // reached, so its old text shows that both destinations were checked beforehand.
        ASSERT_TRUE(a.Create(folder.Path("a.wav"), {}, error));
        ASSERT_TRUE(b.Create(folder.Path(name), {}, error));
        ASSERT_TRUE(Written(a, "audio fourth"));
        ASSERT_TRUE(Written(b, "picture fourth"));
        EXPECT_FALSE(cli::PutInPlace({&a, &b}, error));
        EXPECT_NE(error.find(std::string(name) == "dir.png" ? "is a folder" : "is read-only"), std::string::npos)
            << error;
        EXPECT_EQ(ReadText(folder.Path("a.wav")), "audio second");
        EXPECT_EQ(folder.Names(), (std::set<std::string>{"a.wav", "b.png", "dir.png", "locked.png"}));
    }
    EXPECT_EQ(ReadText(folder.Path("locked.png")), "kept");
    // Written files that were never put in place leave nothing behind.
    {
        cli::PartFile a;
        ASSERT_TRUE(a.Create(folder.Path("gone.wav"), {}, error));
        ASSERT_TRUE(Written(a, "audio"));
    }
    EXPECT_EQ(folder.Names().count("gone.wav.part"), 0u);
}

// A file going in place through a link replaces the link, never the file it
// points to; alone, or with another that fails and undoes it.
TEST(PartFiles, ALinkIsReplacedNotItsTarget) {
    for (bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "together, the second fails" : "alone");
        TempFolder folder;
        std::string error;
        Put(folder, "bystander.wav", "bystander");
        Put(folder, "b.png", "picture");
        ASSERT_TRUE(MakeLink(folder.Path("link.wav"), folder.Path("bystander.wav")));
        ASSERT_EQ(ReadText(folder.Path("link.wav")), "bystander");
        // Declared after the folder, the part files are destroyed before it, so no open file
        // stands in the way of its removal.
        cli::PartFile a, b;
        ASSERT_TRUE(a.Create(folder.Path("link.wav"), {}, error)) << error;
        ASSERT_TRUE(Written(a, "output"));
        if (!secondFails) {
            ASSERT_TRUE(cli::PutInPlace({&a}, error)) << error;
            EXPECT_EQ(ReadText(folder.Path("link.wav")), "output");
        } else {
            ASSERT_TRUE(b.Create(folder.Path("b.png"), {}, error)) << error;
            ASSERT_TRUE(Written(b, "new picture"));
            HANDLE held = CreateFileA(folder.Path("b.png").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
            EXPECT_FALSE(cli::PutInPlace({&a, &b}, error));
            CloseHandle(held);
            // The name reads as the bystander again, so the link itself was put back after the
            // second file failed.
            EXPECT_EQ(ReadText(folder.Path("link.wav")), "bystander");
            EXPECT_EQ(ReadText(folder.Path("b.png")), "picture");
        }
        EXPECT_EQ(ReadText(folder.Path("bystander.wav")), "bystander");
        EXPECT_EQ(folder.Names(), (std::set<std::string>{"b.png", "bystander.wav", "link.wav"}));
    }
}

TEST(PartFiles, IdentityTellsOneFileByAnyOfItsNames) {
    TempFolder folder;
    Put(folder, "a.wav", "a");
    Put(folder, "b.wav", "b");
    ASSERT_TRUE(MakeLink(folder.Path("to_a.wav"), folder.Path("a.wav")));
    cli::FileIdentity x, y;
    ASSERT_TRUE(cli::IdentityOf(folder.Path("a.wav"), &x));
    ASSERT_TRUE(cli::IdentityOf(folder.Path("b.wav"), &y));
    EXPECT_FALSE(x == y);
    EXPECT_FALSE(cli::IdentityOf(folder.Path("none.wav"), &y));
    // The folder sub does not exist; Windows folds the two dots away before it looks on the disk.
    // The link has a different full path, so only the file's identity can match it.
    for (const char* same : {"a.wav", "A.WAV", ".\\a.wav", "sub\\..\\a.wav", "to_a.wav"})
        EXPECT_TRUE(cli::SameFile(folder.Path("a.wav"), folder.Path(same))) << same;
    for (const char* other : {"b.wav", "a.wav.part", "none.wav"})
        EXPECT_FALSE(cli::SameFile(folder.Path("a.wav"), folder.Path(other))) << other;
    // A name that does not exist yet is compared by its full path.
    EXPECT_TRUE(cli::SameFile(folder.Path("none.wav"), folder.Path("NONE.wav")));
}

// The mark a process of that id and start time puts in its part files' names.
std::string MarkOf(DWORD pid, HANDLE process) {
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    char mark[64];
    std::snprintf(mark, sizeof mark, ".ostrane-%lu-%08lX%08lX", static_cast<unsigned long>(pid),
                  static_cast<unsigned long>(created.dwHighDateTime), static_cast<unsigned long>(created.dwLowDateTime));
    return mark;
}

TEST(PartFiles, OnlyThePartFilesOfRunsThatEndedAreRemoved) {
    TempFolder folder;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    char ended[] = "cmd.exe /c exit 0";
    char waiting[] = "cmd.exe /c exit 0";
    PROCESS_INFORMATION gone = {}, alive = {};
    ASSERT_TRUE(CreateProcessA(nullptr, ended, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &gone));
    // The open handle keeps the id from being reused and the start time readable after the process
    // has ended, so the mark is taken before the handle is closed.
    WaitForSingleObject(gone.hProcess, 10000);
    const std::string dead = MarkOf(gone.dwProcessId, gone.hProcess);
    CloseHandle(gone.hProcess);
    CloseHandle(gone.hThread);
    // Started suspended, the process does not run its command, so it cannot end before the part
    // files are swept.
    ASSERT_TRUE(CreateProcessA(nullptr, waiting, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                               &alive));
    const std::string living = MarkOf(alive.dwProcessId, alive.hProcess);
    const std::string mine = MarkOf(GetCurrentProcessId(), GetCurrentProcess());

    // A dead run's leftovers come in three forms: the plain name, the numbered one, and a
    // destination's earlier file kept aside.
    const std::set<std::string> removed = {"a.wav" + dead + ".part", "b.png" + dead + "-2.part",
                                           "c.wav" + dead + ".kept.part"};
    // These stay for different reasons: their run is alive or is this one, a writer holds the
    // file, or the name does not fit the pattern. The misfits have no mark, no start time, one
    // that is not hexadecimal, another ending, or an extra letter after the mark.
    const std::set<std::string> kept = {
        "d.wav" + living + ".part", "e.wav" + mine + ".part", "held.wav" + dead + "-1.part",
        "song.wav.part",   "f.wav.ostrane-12.part", "g.wav.ostrane-1-XYZ.part", "h.wav" + dead + ".partial",
        "i.wav" + dead + "x.part"};
    for (const auto& set : {removed, kept})
        for (const std::string& name : set) Put(folder, name, "x");
    // A writer holds its part file open without delete sharing.
    HANDLE held = CreateFileA(folder.Path("held.wav" + dead + "-1.part").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The result counts the files really removed, so the held one, though its run is dead, is left
    // out. The empty name gives the folder's path with its last backslash.
    EXPECT_EQ(cli::RemoveDeadPartFiles(folder.Path("")), 3);
    CloseHandle(held);
    // A suspended process would not end by itself, so it is terminated before its handles are
    // closed.
    TerminateProcess(alive.hProcess, 0);
    CloseHandle(alive.hProcess);
    CloseHandle(alive.hThread);
    EXPECT_EQ(folder.Names(), kept);
}

TEST(PartFiles, SamePathComparesFullPathsWithoutCase) {
    TempFolder folder;
    const std::string a = folder.Path("Keep.wav");
    EXPECT_TRUE(cli::SamePath(a, folder.Path("KEEP.WAV")));
    EXPECT_TRUE(cli::SamePath(a, folder.Path("sub\\..\\keep.wav")));
    EXPECT_TRUE(cli::SamePath(a, folder.Path(".\\keep.wav")));
    EXPECT_FALSE(cli::SamePath(a, folder.Path("keep.wav.part")));
    EXPECT_FALSE(cli::SamePath(a, folder.Path("other\\keep.wav")));
    char current[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, current);
    // A bare name is completed with the current directory, which belongs to the whole process. It
    // is set back below so that later tests are not affected and the folder can be removed, as
    // Windows does not delete a current directory.
    ASSERT_TRUE(SetCurrentDirectoryA(folder.Path("").c_str()));
    EXPECT_TRUE(cli::SamePath("keep.wav", a));
    SetCurrentDirectoryA(current);
}

}  // namespace
