// The habits of command-line audio tools, through ostrane.exe and the real
// DLL: where the progress bar and the results go, pipes, output formats and
// dither, RF64 and 20-bit files, names the program does not write.
#include "tests/cli/cli_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

using namespace clitest;

namespace {

std::string Process(const std::string& options, const std::string& in, const std::string& out) {
    return "process " + options + " " + Quote(in) + " " + Quote(out);
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A loud stereo signal of Program's kind: sines near full scale, in 16 bits.
wav::Audio Loud(size_t frames, wav::SampleFormat format = wav::SampleFormat::Int16) {
    return Sines(2, frames, 20000.0, 441.0, format);
}

TEST(Streams, TheProgressBarIsForATerminalOnly) {
    TempFolder dir, out;
    ASSERT_TRUE(WriteWav(dir.Path("a.wav"), Loud(3000)));
    ASSERT_TRUE(WriteWav(dir.Path("b.wav"), Loud(3000)));
    const std::string batch =
        "process --plugin Tremolo " + Quote(dir.Path("a.wav")) + " " + Quote(dir.Path("b.wav")) + " --overwrite --out-dir " + Quote(out.Path("o"));
    // The error output here is a file: a batch, which always had a bar, has none.
    const RunResult plain = Ostrane(batch);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err.find("processing ["), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("\rprocessing"), std::string::npos) << plain.err;
    // --progress asks for it all the same; --no-progress drops it.
    const RunResult forced = Ostrane(batch + " --progress");
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.err.find("processing ["), std::string::npos) << forced.err;
    EXPECT_NE(forced.err.find("100%"), std::string::npos) << forced.err;
    const RunResult dropped = Ostrane(batch + " --no-progress");
    EXPECT_EQ(dropped.exitCode, 0) << dropped.err;
    EXPECT_EQ(dropped.err.find("processing ["), std::string::npos) << dropped.err;
    const RunResult both = Ostrane(batch + " --progress --no-progress");
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--progress"), std::string::npos) << both.err;
}

TEST(Streams, ResultsGiveWallTimeAndTimeInThePlugIns) {
    TempFolder dir;
    // Ten seconds: the times, printed to 1 ms, are long enough to be more than their rounding.
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Loud(10 * 44100)));
    const RunResult r = Ostrane(Process("--plugin Echo", dir.Path("in.wav"), dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    double audio = 0, wall = 0, plugins = 0, factor = 0;
    const size_t at = r.out.find("processed ");
    ASSERT_NE(at, std::string::npos) << r.out;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "processed %lf s of audio in %lf s (%lf s in the plug-ins, %lfx real time)",
                          &audio, &wall, &plugins, &factor),
              4)
        << r.out;
    EXPECT_EQ(audio, 10.0);
    EXPECT_GT(plugins, 0.0);
    EXPECT_GE(wall, plugins);
    // The wall time is printed to 1 ms: the factor lies within what that rounding allows.
    EXPECT_GE(factor, audio / (wall + 0.0005) - 0.1);
    EXPECT_LE(factor, audio / std::max(wall - 0.0005, 0.0001) + 0.1);
}

TEST(Streams, QuietKeepsErrorsAndWarningsAndClippingIsCountedPerChannel) {
    TempFolder dir, out;
    // The left channel near full scale, the right at a quarter: Gain Pan's
    // own settings (-6 dB, the left a further 6 dB down) clip nothing, so
    // the signal is made louder than full scale in a float file first.
    wav::Audio loud = Silence(2, 2000, wav::SampleFormat::Float32);
    for (size_t f = 0; f < 2000; ++f) {
        loud.samples[2 * f] = (f % 4 == 0 ? 5.0 : 0.5) * 32767.0;   // 500 frames at 4x over
        loud.samples[2 * f + 1] = (f % 10 == 0 ? 3.0 : 0.5) * 32767.0;  // 200 at 3x over
    }
    ASSERT_TRUE(WriteWav(dir.Path("loud.wav"), loud));
    // Gain Pan: the left at a quarter (5x becomes 1.25x), the right at a half (3x becomes 1.5x).
    const RunResult single = Ostrane(Process("--quiet --bits 16 --plugin \"Gain Pan\"", dir.Path("loud.wav"),
                                             dir.Path("out.wav")));
    ASSERT_EQ(single.exitCode, 0) << single.err;
    EXPECT_EQ(single.out, "");
    EXPECT_NE(single.err.find("warning: " + dir.Path("out.wav") +
                              ": 700 samples were beyond full scale and were clipped (left 500, right 200)"),
              std::string::npos)
        << single.err;
    // A batch says the same for each file; a float output keeps them and says so.
    const RunResult batch = Ostrane("process --bits float --plugin \"Gain Pan\" " + Quote(dir.Path("loud.wav")) +
                                    " --out-dir " + Quote(out.Path("o")));
    ASSERT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_NE(batch.err.find("warning: " + out.Path("o\\loud.wav") +
                             ": 700 samples are beyond full scale, kept in the float output (left 500, right 200)"),
              std::string::npos)
        << batch.err;
    const wav::Audio kept = ReadWav(out.Path("o\\loud.wav"));
    EXPECT_NEAR(kept.samples[0] / 32767.0, 5.0 * 0.5 * std::pow(10.0, -6.0 / 20), 1e-4);
}

TEST(Pipes, ADashReadsTheStandardInputAndWritesTheStandardOutput) {
    TempFolder dir;
    const wav::Audio in = Sines(2, 5000, 9000.0, 300.0, wav::SampleFormat::Int24);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    const RunResult files = Ostrane(Process("--plugin Echo", dir.Path("in.wav"), dir.Path("files.wav")));
    ASSERT_EQ(files.exitCode, 0) << files.err;
    const std::vector<unsigned char> expected = ReadAll(dir.Path("files.wav"));
    const wav::Audio fromFiles = ReadWav(dir.Path("files.wav"));

    struct Case {
        const char* what;
        std::vector<uint8_t> input;
        bool lengthKnown;
    };
    std::vector<uint8_t> unknown = wav::Encode(in);
    for (int i = 0; i < 4; ++i) unknown[4 + i] = unknown[40 + i] = 0xFF;  // as tools write to pipes
    const Case cases[] = {
        {"a stream with its length", wav::Encode(in), true},
        {"a stream of no length", unknown, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> output;
        const RunResult piped = OstranePiped("process --plugin Echo - -", c.input, output);
        ASSERT_EQ(piped.exitCode, 0) << piped.err;
        // The results go to the error output: the standard output is the file's.
        EXPECT_NE(piped.err.find("wrote -"), std::string::npos) << piped.err;
        wav::Audio a;
        const wav::ParseResult read = wav::Parse(output, a);
        ASSERT_TRUE(read.ok) << read.error;
        EXPECT_EQ(a.format, wav::SampleFormat::Int24);
        EXPECT_EQ(a.samples, fromFiles.samples);
        if (c.lengthKnown) {
            EXPECT_EQ(output, expected);  // byte for byte: the sizes as a file has them
        } else {
            EXPECT_EQ(Le32(output, 4), 0xFFFFFFFFu);  // a length not known is not made up
        }
        // From the pipe into a file: its sizes put in at the end.
        std::vector<uint8_t> results;
        const RunResult toFile = OstranePiped("process --plugin Echo - " + Quote(dir.Path("fromPipe.wav")), c.input,
                                              results);
        ASSERT_EQ(toFile.exitCode, 0) << toFile.err;
        EXPECT_NE(std::string(results.begin(), results.end()).find("wrote "), std::string::npos);  // the results
        EXPECT_EQ(ReadWav(dir.Path("fromPipe.wav")).samples, fromFiles.samples);
        wav::Audio checked;
        EXPECT_EQ(wav::ReadFile(dir.Path("fromPipe.wav"), checked).warning, "");
    }
    // A file into the pipe.
    std::vector<uint8_t> output;
    const RunResult fromFile = OstranePiped("process --plugin Echo " + Quote(dir.Path("in.wav")) + " -", {}, output);
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_EQ(output, expected);
}

// The output of the echo over a known input, in 64-bit floats: the values the
// reduced formats are recomputed from.
struct Reference {
    TempFolder dir;
    wav::Audio exact;
    Reference() {
        // Values between the steps of every format, and some beyond full scale.
        wav::Audio in = Sines(2, 6000, 30000.0, 187.0, wav::SampleFormat::Float64);
        for (size_t i = 0; i < in.samples.size(); i += 97) in.samples[i] *= 1.4;
        EXPECT_TRUE(WriteWav(dir.Path("in.wav"), in));
        const RunResult r = Ostrane(Process("--bits double --plugin Echo", dir.Path("in.wav"), dir.Path("exact.wav")));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        exact = ReadWav(dir.Path("exact.wav"));
    }
    wav::Audio Run(const std::string& options) const {
        const RunResult r = Ostrane(Process(options + " --plugin Echo", dir.Path("in.wav"), dir.Path("out.wav")));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return ReadWav(dir.Path("out.wav"));
    }
};

// The generator the README documents, written again here.
struct DocumentedDither {
    uint64_t state;
    double Next() {
        auto draw = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return static_cast<double>(state >> 32) / 4294967296.0;
        };
        const double u1 = draw();
        return u1 - draw();
    }
};

TEST(OutputFormat, BitsAndDitherAreRecomputedFromTheExactOutput) {
    const Reference reference;
    ASSERT_EQ(reference.exact.format, wav::SampleFormat::Float64);
    struct Case {
        const char* options;
        wav::SampleFormat format;
        double step;       // of the format, in the host's scale; 0 for floats
        double lo, hi;     // its range
        int64_t seed;      // -1: no dither
    };
    const Case cases[] = {
        {"--bits 16", wav::SampleFormat::Int16, 1.0, -32768, 32767, -1},
        {"--bits 24", wav::SampleFormat::Int24, 1.0 / 256, -8388608, 8388607, -1},
        {"--bits 20", wav::SampleFormat::Int20, 1.0 / 16, -524288, 524287, -1},
        {"--bits 32", wav::SampleFormat::Int32, 1.0 / 65536, -2147483648.0, 2147483647.0, -1},
        {"--bits 16 --dither", wav::SampleFormat::Int16, 1.0, -32768, 32767, 1},
        {"--bits 16 --dither --dither-seed 7", wav::SampleFormat::Int16, 1.0, -32768, 32767, 7},
        {"--bits 24 --dither", wav::SampleFormat::Int24, 1.0 / 256, -8388608, 8388607, 1},
        {"--bits float", wav::SampleFormat::Float32, 0, 0, 0, -1},
        {"--bits float --dither", wav::SampleFormat::Float32, 0, 0, 0, -1},  // floats are not reduced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const wav::Audio out = reference.Run(c.options);
        ASSERT_EQ(out.format, c.format);
        ASSERT_EQ(out.samples.size(), reference.exact.samples.size());
        DocumentedDither dither{static_cast<uint64_t>(c.seed)};
        size_t dithered = 0;
        for (size_t i = 0; i < out.samples.size(); ++i) {
            const double v = reference.exact.samples[i];
            double expected;
            if (c.step == 0) {
                expected = static_cast<double>(static_cast<float>(v / 32767.0)) * 32767.0;
            } else {
                const double offset = c.seed >= 0 ? dither.Next() : 0.0;
                expected = std::clamp(std::rint(v / c.step + offset), c.lo, c.hi) * c.step;
                dithered += c.seed >= 0 && expected != std::clamp(std::rint(v / c.step), c.lo, c.hi) * c.step;
            }
            ASSERT_EQ(out.samples[i], expected) << i << " from " << v;
        }
        if (c.seed >= 0) {
            EXPECT_GT(dithered, out.samples.size() / 4);
        }
    }
    // Without --bits the output keeps the input's format.
    EXPECT_EQ(reference.Run("").format, wav::SampleFormat::Float64);
}

TEST(OutputFormat, WrongBitsAndNamesThatAreNoWavAreUsageErrors) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Loud(1000)));
    ASSERT_TRUE(WriteWav(dir.Path("song.flac"), Loud(1000)));
    const std::string in = Quote(dir.Path("in.wav"));
    struct Case { std::string args; const char* says; };
    const Case cases[] = {
        {"process --plugin Echo --bits 8 " + in + " " + Quote(dir.Path("out.wav")), "--bits"},
        {"process --plugin Echo --dither-seed x " + in + " " + Quote(dir.Path("out.wav")), "--dither-seed"},
        {"process --plugin Echo " + in + " " + Quote(dir.Path("out.mp3")), "out.mp3"},
        {"process --plugin Echo " + in + " " + Quote(dir.Path("out")), "WAV"},
        {"process --plugin Echo " + Quote(dir.Path("song.flac")) + " --out-dir " + Quote(dir.Path("o")), "song.flac"},
        {"process --plugin Echo - --out-dir " + Quote(dir.Path("o")), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const RunResult r = Ostrane(c.args);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.wav", "song.flac"}));
    }
    // The case of the extension is the file system's business.
    const RunResult upper = Ostrane(Process("--plugin Echo", dir.Path("in.wav"), dir.Path("OUT.WAV")));
    EXPECT_EQ(upper.exitCode, 0) << upper.err;
}

// An RF64 image of the audio's plain image: ds64 first, the 32-bit sizes 0xFFFFFFFF.
std::vector<uint8_t> AsRf64(const std::vector<uint8_t>& riff) {
    const uint32_t dataSize = Le32(riff, 40);
    std::vector<uint8_t> out = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
    auto put64 = [&](uint64_t v) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put64(riff.size() - 8 + 36);
    put64(dataSize);
    put64(dataSize / 4);
    out.insert(out.end(), 4, 0);
    out.insert(out.end(), riff.begin() + 12, riff.begin() + 40);  // fmt and the data chunk's name
    out.insert(out.end(), 4, 0xFF);
    out.insert(out.end(), riff.begin() + 44, riff.end());
    return out;
}

TEST(Formats, AnRf64FileIsReadEndToEnd) {
    TempFolder dir;
    const wav::Audio in = Sines(2, 7000, 9000.0, 300.0, wav::SampleFormat::Int16);
    const std::vector<uint8_t> riff = wav::Encode(in);
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("plain.wav"), riff, error));
    ASSERT_TRUE(wav::WriteBytes(dir.Path("big.wav"), AsRf64(riff), error));
    const RunResult plain = Ostrane(Process("--plugin Echo", dir.Path("plain.wav"), dir.Path("a.wav")));
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const RunResult rf64 = Ostrane(Process("--plugin Echo", dir.Path("big.wav"), dir.Path("b.wav")));
    ASSERT_EQ(rf64.exitCode, 0) << rf64.err;
    EXPECT_NE(rf64.out.find("0.16 s, 2 channels, 44100 Hz, 16-bit integer"), std::string::npos) << rf64.out;
    // Small enough for a plain file: written as one, the same bytes.
    EXPECT_EQ(ReadAll(dir.Path("b.wav")), ReadAll(dir.Path("a.wav")));
}

TEST(Formats, TwentyBitsIn24ComeBackAs20In24) {
    TempFolder dir;
    // 20 valid bits declared in 3-byte containers.
    wav::Audio in = Sines(2, 4000, 12000.0, 250.0, wav::SampleFormat::Int20);
    ASSERT_TRUE(WriteWav(dir.Path("in20.wav"), in));
    const RunResult r = Ostrane(Process("--plugin Echo", dir.Path("in20.wav"), dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("20-bit integer (in 24)"), std::string::npos) << r.out;
    const std::vector<unsigned char> bytes = ReadAll(dir.Path("out.wav"));
    ASSERT_GT(bytes.size(), 68u);
    EXPECT_EQ(bytes[20] | (bytes[21] << 8), 0xFFFE);
    EXPECT_EQ(bytes[34], 24);  // the container
    EXPECT_EQ(bytes[38], 20);  // the valid bits
    // Rounded to 20 bits: as the exact output rounded to steps of 1/16.
    const RunResult exact = Ostrane(Process("--bits double --plugin Echo", dir.Path("in20.wav"), dir.Path("exact.wav")));
    ASSERT_EQ(exact.exitCode, 0) << exact.err;
    const wav::Audio out = ReadWav(dir.Path("out.wav")), reference = ReadWav(dir.Path("exact.wav"));
    EXPECT_EQ(out.format, wav::SampleFormat::Int20);
    ASSERT_EQ(out.samples.size(), reference.samples.size());
    for (size_t i = 0; i < out.samples.size(); ++i)
        ASSERT_EQ(out.samples[i], std::rint(reference.samples[i] * 16) / 16) << i;
}

TEST(Errors, SayWhatThePlatformsCodeMeans) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Loud(100)));
    const RunResult folder = Ostrane("process --plugin Echo " + Quote(dir.Path("in.wav")) + " --out-dir " +
                                     Quote(dir.Path("no\\such\\folder")));
    EXPECT_EQ(folder.exitCode, 1);
    EXPECT_NE(folder.err.find("cannot make the folder"), std::string::npos) << folder.err;
    EXPECT_NE(folder.err.find("not found (error 3)"), std::string::npos) << folder.err;
    const RunResult file = Ostrane(Process("--plugin Echo", dir.Path("in.wav"), dir.Path("no folder\\out.wav")));
    EXPECT_EQ(file.exitCode, 1);
    EXPECT_NE(file.err.find("not found (error 3)"), std::string::npos) << file.err;
}

}  // namespace
