// ostrane.exe end to end on the jobs of a batch: chains of plug-ins, several
// files into a folder, the host's block size, and the picture of a run.
#include "tests/cli/cli_support.h"
#include "tests/support/png_reader.h"
#include "tools/cli/plot.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <regex>
#include <set>

using namespace clitest;

namespace {

// A noise burst, a tone and silence: something every example changes.
wav::Audio Program(int channels, size_t frames, wav::SampleFormat format) {
    // The tone fills the whole length first, then its start and end are overwritten. With 30000
    // frames, 0 to 2999 become noise, 3000 to 23999 stay tone and 24000 to 29999 become silence.
    wav::Audio a = Sines(channels, frames, 9000.0, 523.0, format);
    uint32_t x = 77;
    for (size_t f = 0; f < frames / 10; ++f) {
        // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise in every
        // run, so the outputs of separate runs can be compared sample by sample.
        x = x * 1664525u + 1013904223u;
        // The top 24 bits of x, divided by 2^24, lie in [0, 1). Doubling and taking 1 off makes
        // that [-1, 1), so the noise stays within 12000 either way. All channels of a frame get
        // the same value.
        for (int c = 0; c < channels; ++c) a.samples[f * channels + c] = 12000.0 * ((x >> 8) / double(1 << 24) * 2 - 1);
    }
    // Multiplying before dividing keeps the start of the silence exact for short lengths: 9000
    // frames give 7200.
    for (size_t f = frames * 8 / 10; f < frames; ++f)
        for (int c = 0; c < channels; ++c) a.samples[f * channels + c] = 0.0;
    return a;
}

// One input and one output, the form without --out-dir. The options go in as they are, so a caller
// quotes any value with spaces in it. The exit code is left for the caller to judge, since some
// tests expect a refusal.
RunResult Process(const std::string& options, const std::string& in, const std::string& out) {
    return Ostrane("process " + options + " " + Quote(in) + " " + Quote(out));
}

// A folder on a command line: without its last backslash, which would escape the closing quote.
std::string FolderArg(const TempFolder& folder) {
    std::string path = folder.Path("");
    path.pop_back();
    return Quote(path);
}

// The largest difference between two samples at the same position, on the scale of the samples.
// Files of unequal length give INFINITY, so a test for closeness fails on them instead of
// comparing only the part they share.
double MostApart(const wav::Audio& a, const wav::Audio& b) {
    if (a.samples.size() != b.samples.size()) return INFINITY;
    double most = 0;
    for (size_t i = 0; i < a.samples.size(); ++i) most = std::max(most, std::fabs(a.samples[i] - b.samples[i]));
    return most;
}

TEST(Chain, TwoPlugInsEqualTheTwoRunsOneAfterTheOther) {
    // 64-bit files carry the host's values between the two runs.
    struct Case { const Example* first; const Example* second; };
    // Each of the three examples stands first once and second once, so a chain that lost or
    // swapped a stage would show for every one of them.
    const Case cases[] = {{&kGainPan, &kEcho}, {&kEcho, &kTremolo}, {&kTremolo, &kGainPan}};
    TempFolder dir;
    const std::string in = dir.Path("in.wav");
    ASSERT_TRUE(WriteWav(in, Program(2, 30000, wav::SampleFormat::Float64)));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first->name) + " > " + c.second->name);
        // The three output names are used again in each case. From the second case on they exist
        // already, so this test also counts on a single-file run replacing its output without
        // --overwrite.
        RunResult one = Process("--plugin " + Quote(c.first->id), in, dir.Path("one.wav"));
        ASSERT_EQ(one.exitCode, 0) << one.err;
        RunResult two = Process("--plugin " + Quote(c.second->id), dir.Path("one.wav"), dir.Path("two.wav"));
        ASSERT_EQ(two.exitCode, 0) << two.err;
        RunResult chain = Process("--plugin " + Quote(c.first->id) + " --plugin " + Quote(c.second->id), in,
                                  dir.Path("chain.wav"));
        ASSERT_EQ(chain.exitCode, 0) << chain.err;
        // Both named, in order.
        const size_t a = chain.out.find(std::string("plug-in: ") + c.first->name);
        const size_t b = chain.out.find(std::string("plug-in: ") + c.second->name);
        // Both names must be found before their order means anything: npos is the largest size_t,
        // so a missing second name would pass the less-than check below.
        ASSERT_NE(a, std::string::npos) << chain.out;
        ASSERT_NE(b, std::string::npos) << chain.out;
        EXPECT_LT(a, b);
        const wav::Audio sequential = ReadWav(dir.Path("two.wav")), chained = ReadWav(dir.Path("chain.wav"));
        EXPECT_LT(MostApart(sequential, chained), 0.01);  // float precision at the host's scale
        // The chain is also held against the first plug-in's output alone. If the second stage did
        // nothing, the comparison above would still hold, with two equal and unprocessed results.
        EXPECT_GT(MostApart(ReadWav(dir.Path("one.wav")), chained), 100.0) << "the second plug-in did something";
    }
}

TEST(Chain, EachPresetGoesToThePlugInBeforeIt) {
    vhost::AdapterLibrary dll;
    // The presets are made here through the adapter, not by the command line. The library is
    // declared before the handler, so it is destroyed after it, and the code the handler runs in
    // is still loaded when the handler goes.
    ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
    vesk::HandlerPtr handler(dll.CreateAdapterHandler());
    handler->ListPlugins();
    std::vector<unsigned char> gain, echo;
    {
        // The block ends the lives of both modules before handler.reset() below lets go of the
        // handler that created them.
        vesk::ModulePtr g(handler->CreateModuleForClassIdText(kGainPan.id));
        vesk::ModulePtr e(handler->CreateModuleForClassIdText(kEcho.id));
        ASSERT_TRUE(g && e);
        // The second field at 0 leaves the left channel at the plain gain of -20 dB, which is why
        // the check of the audio below needs only one factor for it.
        gain = PresetFromPage(g.get(), {L"-20", L"0"});
        echo = PresetFromPage(e.get(), {L"10", L"0", L"1"});  // 10 ms, wet only
    }
    handler.reset();
    TempFolder dir;
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("gain.preset"), gain, error));
    ASSERT_TRUE(wav::WriteBytes(dir.Path("echo.preset"), echo, error));
    const std::string in = dir.Path("in.wav");
    ASSERT_TRUE(WriteWav(in, Program(2, 20000, wav::SampleFormat::Float64)));

    // The chain runs the echo first, the other way round from how the presets were made. Each
    // --preset stands right after the --plugin it belongs to, and the report checked below names
    // the file together with the plug-in that took it, so a swap would be seen.
    RunResult r = Process("--plugin Echo --preset " + Quote(dir.Path("echo.preset")) + " --plugin \"Gain Pan\" --preset " +
                              Quote(dir.Path("gain.preset")),
                          in, dir.Path("chain.wav"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each plug-in took its own file.
    EXPECT_NE(r.out.find(dir.Path("echo.preset") + " were taken: Quorvel Echo saves the same"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir.Path("gain.preset") + " were taken: Quorvel Gain Pan saves the same"), std::string::npos)
        << r.out;
    const wav::Audio x = ReadWav(in), y = ReadWav(dir.Path("chain.wav"));
    // No --tail is given, so the output is as long as the input, and what the echo would still
    // give after the last frame is cut off.
    ASSERT_EQ(y.Frames(), x.Frames());
    // 20 dB down, 441 frames late, nothing dry.
    const double g = std::pow(10.0, -20.0 / 20);
    for (size_t f = 0; f < x.Frames(); ++f) {
        // g is 0.1, and 10 ms at 44100 Hz are 441 frames. Output frame 441 is therefore a tenth of
        // input frame 0, and the frames before it are 0. The test for f >= 441 also keeps the
        // unsigned subtraction from wrapping. Only the left sample of each pair is compared.
        const double expected = f >= 441 ? x.samples[2 * (f - 441)] * g : 0.0;
        ASSERT_NEAR(y.samples[2 * f], expected, 0.01) << f;
    }

    // A preset before the first of two plug-ins belongs to neither.
    RunResult unclear = Process("--preset " + Quote(dir.Path("echo.preset")) + " --plugin Echo --plugin \"Gain Pan\"", in,
                                dir.Path("unclear.wav"));
    // Exit code 2 marks a command line that is refused. The missing output shows that the refusal
    // came before any result was put in place.
    EXPECT_EQ(unclear.exitCode, 2);
    EXPECT_NE(unclear.err.find("each --preset follows"), std::string::npos) << unclear.err;
    EXPECT_FALSE(FileExists(dir.Path("unclear.wav")));
}

// The percentages of the progress bar, in the order drawn.
std::vector<int> Percentages(const std::string& err) {
    // The bar is drawn again and again into the same text, so one run gives many matches. An error
    // output with no bar in it gives an empty vector, which a caller has to rule out before it
    // asks for the last value.
    std::vector<int> seen;
    // The number may be padded with spaces after the closing bracket, which the pattern takes as
    // one or more. Only the digits are captured, so they go straight to std::stoi.
    const std::regex bar("processing \\[[#-]+\\] +([0-9]+)%");
    for (auto it = std::sregex_iterator(err.begin(), err.end(), bar); it != std::sregex_iterator(); ++it)
        seen.push_back(std::stoi((*it)[1]));
    return seen;
}

TEST(Batch, AFileThatFailsIsReportedAndTheOthersAreProcessed) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("a.wav"), Program(2, 9000, wav::SampleFormat::Int24)));
    ASSERT_TRUE(WriteWav(dir.Path("c.wav"), Program(1, 7000, wav::SampleFormat::Int16)));
    std::string error;
    // The bad file stands between two good ones on the command line, and a file that does not
    // exist comes last. That gives two kinds of failure, one in the content and one on opening,
    // and c.wav shows that the run goes on after the first.
    ASSERT_TRUE(wav::WriteBytes(dir.Path("b.wav"), {'n', 'o', ' ', 'a', 'u', 'd', 'i', 'o', ' ', 'h', 'e', 'r', 'e'}, error));
    const std::string out = dir.Path("out");  // made by the run
    // --progress: the error output here is a file, which gets the bar only when asked for.
    RunResult r = Ostrane("process --progress --plugin \"Gain Pan\" " + Quote(dir.Path("a.wav")) + " " +
                          Quote(dir.Path("b.wav")) + " " + Quote(dir.Path("c.wav")) + " " + Quote(dir.Path("gone.wav")) +
                          " --out-dir " + Quote(out));
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    // The failures, each on its own line, and the files around them processed.
    EXPECT_NE(r.err.find("ostrane: error: " + dir.Path("b.wav") + ": not a WAV"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ostrane: error: " + dir.Path("gone.wav") + ": cannot open"), std::string::npos) << r.err;
    // The times are the frames divided by 44100, to two places: 9000 frames are 0.204 s, shown as
    // 0.20, and 7000 are 0.159 s, shown as 0.16.
    EXPECT_NE(r.out.find(dir.Path("a.wav") + " -> " + out + "\\a.wav: 0.20 s, 2 channels"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir.Path("c.wav") + " -> " + out + "\\c.wav: 0.16 s, 1 channel"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("processed 2 of 4 files (2 failed)"), std::string::npos) << r.out;
    EXPECT_FALSE(FileExists(out + "\\b.wav"));
    EXPECT_FALSE(FileExists(out + "\\gone.wav"));
    // The .part name is the one an output has while it is being written. None may be left behind
    // for a file that failed.
    EXPECT_FALSE(FileExists(out + "\\b.wav.part"));
    // Names, formats and audio as one file's run gives them.
    for (const char* name : {"a.wav", "c.wav"}) {
        SCOPED_TRACE(name);
        // The single run writes into the input folder, so its output needs a prefix to keep off
        // its own input. The files are then compared as bytes, header included, which covers the
        // 24-bit stereo and the 16-bit mono format at once.
        ASSERT_EQ(Process("--plugin \"Gain Pan\"", dir.Path(name), dir.Path(std::string("single_") + name)).exitCode, 0);
        EXPECT_EQ(ReadAll(out + "\\" + name), ReadAll(dir.Path(std::string("single_") + name)));
    }
    // One bar over the whole batch, to its end.
    const std::vector<int> percent = Percentages(r.err);
    // back() on an empty vector is undefined, so a run without a bar has to stop the test here.
    ASSERT_FALSE(percent.empty()) << r.err;
    // A bar for each file would fall back to a low number when the next file starts, and the list
    // would not be sorted. Repeated numbers are allowed.
    EXPECT_TRUE(std::is_sorted(percent.begin(), percent.end())) << r.err;
    EXPECT_EQ(percent.back(), 100);

    // All good: exit code 0.
    TempFolder other;
    // This output folder exists already, unlike the one above, so both ways of naming a folder are
    // run.
    RunResult good = Ostrane("process --quiet --plugin Echo " + Quote(dir.Path("a.wav")) + " " + Quote(dir.Path("c.wav")) +
                             " --out-dir " + FolderArg(other));
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(good.out, "");
    EXPECT_TRUE(FileExists(other.Path("a.wav")));
    EXPECT_TRUE(FileExists(other.Path("c.wav")));
}

TEST(Batch, EachFileMeetsThePlugInAsItWasSetUp) {
    // The echo of the first file does not ring into the second.
    TempFolder dir, out;
    ASSERT_TRUE(WriteWav(dir.Path("loud.wav"), Program(2, 8000, wav::SampleFormat::Float32)));
    // The order on the command line matters. The echo comes 11025 frames late, so if it were
    // carried over, the first frame of the 8000 in loud.wav would sound at frame 3025 of
    // quiet.wav, well inside its 20000.
    ASSERT_TRUE(WriteWav(dir.Path("quiet.wav"), Silence(2, 20000)));
    RunResult r = Ostrane("process --plugin Echo " + Quote(dir.Path("loud.wav")) + " " + Quote(dir.Path("quiet.wav")) +
                          " --out-dir " + FolderArg(out));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const wav::Audio quiet = ReadWav(out.Path("quiet.wav"));
    ASSERT_EQ(quiet.Frames(), 20000u);
    // An exact 0.0 is meant: a single sample other than 0 would make the value positive.
    EXPECT_EQ(Rms(quiet.samples), 0.0);
    EXPECT_NE(r.out.find("quiet.wav: 0.45 s, 2 channels, 44100 Hz, 32-bit float, peak -inf dBFS (input -inf dBFS); "
                         "the output is the input unchanged"),
              std::string::npos)
        << r.out;
}

TEST(Batch, ExistingOutputsAreKeptUnlessOverwriteIsGiven) {
    TempFolder dir, out;
    ASSERT_TRUE(WriteWav(dir.Path("a.wav"), Program(2, 3000, wav::SampleFormat::Int16)));
    ASSERT_TRUE(WriteWav(dir.Path("b.wav"), Program(2, 3000, wav::SampleFormat::Int16)));
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    std::string error;
    // Only a.wav is in the way. The run has one output to refuse and one to write, which shows
    // that the refusal is for the file and not for the batch.
    ASSERT_TRUE(wav::WriteBytes(out.Path("a.wav"), old, error));
    const std::string args = "process --plugin Echo " + Quote(dir.Path("a.wav")) + " " + Quote(dir.Path("b.wav")) +
                             " --out-dir " + FolderArg(out);
    RunResult kept = Ostrane(args);
    EXPECT_EQ(kept.exitCode, 1);
    EXPECT_NE(kept.err.find(out.Path("a.wav") + " exists (--overwrite replaces it)"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadAll(out.Path("a.wav")), old);
    EXPECT_TRUE(FileExists(out.Path("b.wav")));

    // By now b.wav exists too, written by the run before, so --overwrite has to replace both for
    // the exit code to be 0.
    RunResult replaced = Ostrane(args + " --overwrite");
    EXPECT_EQ(replaced.exitCode, 0) << replaced.err;
    // The old file held three bytes, so 3000 frames can only come from the new output.
    EXPECT_EQ(ReadWav(out.Path("a.wav")).Frames(), 3000u);
    // The input folder as the output folder: an output would be its input, which --overwrite does not allow.
    const std::vector<unsigned char> before = ReadAll(dir.Path("a.wav"));
    // This is refused as a wrong command line, with exit code 2, and not as a file that failed.
    // The bytes read before the run show that the input was not touched.
    RunResult inPlace = Ostrane("process --plugin \"Gain Pan\" " + Quote(dir.Path("a.wav")) + " --overwrite --out-dir " +
                                FolderArg(dir));
    EXPECT_EQ(inPlace.exitCode, 2) << inPlace.err;
    EXPECT_NE(inPlace.err.find("is the input"), std::string::npos) << inPlace.err;
    EXPECT_EQ(ReadAll(dir.Path("a.wav")), before);
}

TEST(Batch, RefusalsWriteNothing) {
    TempFolder dir, out;
    ASSERT_TRUE(WriteWav(dir.Path("a.wav"), Silence(2, 100)));
    CreateDirectoryA(dir.Path("sub").c_str(), nullptr);
    // The same file name in another folder: both inputs would go to the same a.wav in the output
    // folder. The write also fails if the folder was not created on the line above.
    ASSERT_TRUE(WriteWav(dir.Path("sub\\a.wav"), Silence(2, 100)));
    ASSERT_TRUE(WriteWav(dir.Path("b.wav"), Silence(2, 100)));
    const std::string a = Quote(dir.Path("a.wav")), o = FolderArg(out);
    struct Case { std::string args; long exitCode; const char* says; };
    // Exit code 2 goes with command lines that contradict themselves, 1 with what only the disk
    // can tell. Without --out-dir the last of two names is the output, which is why --overwrite is
    // refused there and three names are one too many. The last case has missing parents above the
    // folder, whereas the run makes a missing folder when its parent exists.
    const Case cases[] = {
        {"--plugin Echo " + a + " " + Quote(dir.Path("sub\\a.wav")) + " --out-dir " + o, 2, "two inputs are named a.wav"},
        {"--plugin Echo " + a + " " + Quote(out.Path("x.wav")) + " --overwrite", 2, "--overwrite goes with --out-dir"},
        {"--plugin Echo --out-dir " + o, 2, "one or more input files"},
        {"--plugin Echo " + a + " " + a + " " + a, 2, "an input and an output"},
        {"--plugin Echo --plot " + Quote(out.Path("p.png")) + " " + a + " " + Quote(dir.Path("b.wav")) + " --out-dir " + o,
         2, "--plot draws one file"},
        {"--plugin Echo " + a + " --out-dir " + Quote(dir.Path("a.wav")), 1, "is no folder"},
        {"--plugin Echo " + a + " --out-dir " + Quote(dir.Path("no\\such\\folder")), 1, "cannot make the folder"},
    };
    // The cases share one output folder. It is checked after each of them for the outputs that the
    // command lines name there, so the trace points at the case that wrote one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = Ostrane("process " + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(out.Path("a.wav")));
        EXPECT_FALSE(FileExists(out.Path("x.wav")));
        EXPECT_FALSE(FileExists(out.Path("p.png")));
    }
}

TEST(BlockFrames, SmallerHostBlocksGiveTheSameOutput) {
    TempFolder dir;
    const std::string in = dir.Path("in.wav");
    ASSERT_TRUE(WriteWav(in, Program(2, 12000, wav::SampleFormat::Float32)));
    ASSERT_TRUE(WriteWav(dir.Path("mono.wav"), Program(1, 5000, wav::SampleFormat::Float32)));
    for (const Example* e : kExamples) {
        for (const char* file : {"in.wav", "mono.wav"}) {
            SCOPED_TRACE(std::string(e->name) + " " + file);
            // The reference is a run without --block-frames. It is made once for each plug-in and
            // file, and the runs below are all held against it.
            ASSERT_EQ(Process("--plugin " + Quote(e->id), dir.Path(file), dir.Path("256.wav")).exitCode, 0);
            const wav::Audio reference = ReadWav(dir.Path("256.wav"));
            EXPECT_GT(MostApart(reference, ReadWav(dir.Path(file))), 100.0) << "the plug-in did something";
            // The sizes cut the files in different ways. 12000 frames are 187 blocks of 64 and 32
            // frames over, or 47 blocks of 255 and 15 over, so the last block is short; 100
            // divides both 12000 and 5000 evenly; 1 is the smallest size allowed.
            for (int frames : {64, 1, 100, 255}) {
                SCOPED_TRACE(frames);
                RunResult r = Process("--plugin " + Quote(e->id) + " --block-frames " + std::to_string(frames),
                                      dir.Path(file), dir.Path("n.wav"));
                ASSERT_EQ(r.exitCode, 0) << r.err;
                EXPECT_NE(r.out.find("host blocks of " + std::to_string(frames) + (frames == 1 ? " frame" : " frames")),
                          std::string::npos)
                    << r.out;
                // The samples must be equal, not just close: where a block begins and ends may
                // have no influence on the state a plug-in carries from one block to the next.
                EXPECT_EQ(ReadWav(dir.Path("n.wav")).samples, reference.samples);
            }
        }
    }
    // 0 and 257 lie just outside the range. "64.0" and "1e2" begin with a number that is in range,
    // so reading the digits and ignoring the rest would let them through.
    for (const char* bad : {"0", "257", "-1", "64.0", "many", "1e2"}) {
        SCOPED_TRACE(bad);
        RunResult r = Process(std::string("--plugin Echo --block-frames ") + bad, in, dir.Path("bad.wav"));
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("--block-frames needs a whole number of frames from 1 to 256"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(dir.Path("bad.wav")));
    }
}

TEST(Plot, ThePictureDecodesAndShowsTwoTraces) {
    // Gain Pan lowers both channels (the left more): the input shows beyond the output.
    for (int channels : {2, 1}) {
        SCOPED_TRACE(channels);
        TempFolder dir;
        const std::string in = dir.Path("in.wav"), png = dir.Path("run.png");
        // Gain Pan at its own settings leaves the left channel at about 0.25 of the input and the
        // right at about 0.50, so each box has a band that only the input reaches.
        ASSERT_TRUE(WriteWav(in, Program(channels, 44100, wav::SampleFormat::Int24)));
        RunResult r = Process("--plugin \"Gain Pan\" --tail 0.5 --plot " + Quote(png), in, dir.Path("out.wav"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("drew " + png), std::string::npos) << r.out;
        const testpng::Decoded d = testpng::Decode(ReadAll(png));
        ASSERT_TRUE(d.ok) << d.error;
        // The boxes and colours come from the same header the program draws with, so a change of
        // layout there needs no new positions here.
        const plot::Layout layout = plot::PlotLayout(channels);
        ASSERT_EQ(d.picture.width, layout.width);
        ASSERT_EQ(d.picture.height, layout.height);
        // PNG loses nothing, so pixels can be counted by their colour. The counts are low limits:
        // they show that a trace was drawn in its place, not what shape it has.
        for (const auto& box : layout.waveforms) {
            EXPECT_GT(Count(d.picture, box, plot::kInputOnly), 2000u) << "the input's envelope";
            EXPECT_GT(Count(d.picture, box, plot::kBoth), 2000u) << "the output's envelope over it";
        }
        EXPECT_GT(Count(d.picture, layout.spectrum, plot::kInputColour), 300u) << "the input's spectrum";
        EXPECT_GT(Count(d.picture, layout.spectrum, plot::kOutputColour), 300u) << "the output's spectrum";
    }
    // A picture that cannot be written takes the output with it.
    TempFolder dir;
    // The audio itself is fine here and only the picture's folder is missing, so any failure comes
    // from the picture.
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 1000)));
    RunResult r = Process("--plugin Echo --plot " + Quote(dir.Path("no folder\\p.png")), dir.Path("in.wav"),
                          dir.Path("out.wav"));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    EXPECT_FALSE(FileExists(dir.Path("out.wav.part")));
}

TEST(OutputFiles, APictureNeverTakesThePlaceOfTheAudio) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("keep.wav"), Program(2, 3000, wav::SampleFormat::Int16)));
    ASSERT_TRUE(WriteWav(dir.Path("same.wav"), Program(1, 2000, wav::SampleFormat::Int16)));
    // The bytes of both files are kept to show that each refusal leaves them alone, including
    // same.wav, which two of the cases name as their output.
    const std::vector<unsigned char> keep = ReadAll(dir.Path("keep.wav")), same = ReadAll(dir.Path("same.wav"));
    const std::string k = Quote(dir.Path("keep.wav"));
    struct Case {
        std::string args;
        const char* says;
    };
    // The check has to compare files, not text. Windows takes KEEP.WAV and keep.wav for the same
    // name, and "sub\\.." cancels out even though there is no folder sub. In the last case the
    // output's name is not on the command line at all: it follows from the folder and the input's
    // name.
    const Case cases[] = {
        {"--plot " + k + " " + k + " " + Quote(dir.Path("o.wav")), "--plot names the input file"},
        {"--plot " + Quote(dir.Path("same.wav")) + " " + k + " " + Quote(dir.Path("same.wav")),
         "--plot names the output file"},
        // Spelt otherwise, the same files.
        {"--plot " + Quote(dir.Path("KEEP.WAV")) + " " + k + " " + Quote(dir.Path("o.wav")),
         "--plot names the input file"},
        {"--plot " + Quote(dir.Path("sub\\..\\Same.wav")) + " " + k + " " + Quote(dir.Path("same.wav")),
         "--plot names the output file"},
        // A batch's output.
        {"--plot " + Quote(dir.Path("out\\keep.wav")) + " " + k + " --out-dir " + Quote(dir.Path("out")),
         "--plot names the output file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = Ostrane("process --plugin Echo " + c.args);
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(ReadAll(dir.Path("keep.wav")), keep);
        EXPECT_EQ(ReadAll(dir.Path("same.wav")), same);
        // The whole listing is compared, which also catches a leftover under a name nobody thought
        // of.
        EXPECT_EQ(dir.Names(), (std::set<std::string>{"keep.wav", "same.wav"}));
    }
}

TEST(OutputFiles, AnOutputAndItsPictureGoInPlaceTogetherOrNotAtAll) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Program(2, 5000, wav::SampleFormat::Int16)));
    const std::vector<unsigned char> old = {'o', 'l', 'd'};
    std::string error;
    // Both targets exist with known bytes, so a half-finished replacement shows as a changed file,
    // and putting things back can be checked exactly.
    ASSERT_TRUE(wav::WriteBytes(dir.Path("out.wav"), old, error));
    ASSERT_TRUE(wav::WriteBytes(dir.Path("p.png"), old, error));
    const std::string args = "process --plugin Echo --plot " + Quote(dir.Path("p.png")) + " " +
                             Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    // Another program holds the picture's file: it cannot be replaced, so the
    // output that was put in place first is taken back.
    HANDLE held = CreateFileA(dir.Path("p.png").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    // CreateFileA reports failure with INVALID_HANDLE_VALUE, not null. The handle shares reading
    // only, so as long as it is open no one else can write, delete or replace the picture.
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunResult r = Ostrane(args);
    // The handle has to be closed before the second run below, which expects to replace the same
    // file.
    CloseHandle(held);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot replace " + dir.Path("p.png")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), old);
    EXPECT_EQ(ReadAll(dir.Path("p.png")), old);
    // No temporary file and no saved copy of the old output may stay behind once the change has
    // been undone.
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.wav", "out.wav", "p.png"}));
    // Let go, both are replaced.
    RunResult again = Ostrane(args);
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(ReadWav(dir.Path("out.wav")).Frames(), 5000u);
    EXPECT_TRUE(testpng::Decode(ReadAll(dir.Path("p.png"))).ok);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"in.wav", "out.wav", "p.png"}));
}

TEST(OutputFiles, AnInputAtTheOutputsTemporaryNameIsKept) {
    // out.wav.part is the input: the output is written under another name.
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("out.wav.part"), Program(2, 4000, wav::SampleFormat::Int16)));
    // The input's bytes are read before the run, because a program that used its usual temporary
    // name would write over them.
    const std::vector<unsigned char> input = ReadAll(dir.Path("out.wav.part"));
    RunResult r = Process("--plugin \"Gain Pan\"", dir.Path("out.wav.part"), dir.Path("out.wav"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadAll(dir.Path("out.wav.part")), input);
    ASSERT_EQ(ReadWav(dir.Path("out.wav")).Frames(), 4000u);
    EXPECT_GT(MostApart(ReadWav(dir.Path("out.wav")), ReadWav(dir.Path("out.wav.part"))), 100.0) << "processed";
    // The other temporary name is gone as well: only the input and the output are left.
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"out.wav", "out.wav.part"}));
    // An output in place of its input is refused, and the input stays.
    const std::vector<unsigned char> output = ReadAll(dir.Path("out.wav"));
    RunResult inPlace = Process("--plugin \"Gain Pan\"", dir.Path("out.wav"), dir.Path("out.wav"));
    EXPECT_EQ(inPlace.exitCode, 2) << inPlace.err;
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), output);
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"out.wav", "out.wav.part"}));
}

// A 16-bit stereo file of `frames` frames whose samples are silence but for
// a burst of a tone at each of the starts given; the silence is not written
// (a sparse file where the file system makes one).
void WriteLongFile(const std::string& path, uint64_t frames, const std::vector<uint64_t>& bursts, size_t burstFrames) {
    // An empty file gives the 44 bytes of header to start from. Only its two sizes have to be
    // changed, since they are the only fields here that depend on the length.
    wav::Audio header = Silence(2, 0, wav::SampleFormat::Int16);
    std::vector<unsigned char> head = wav::Encode(header);
    // Two channels of two bytes make 4 bytes a frame. The sizes in the header have 32 bits, so 36
    // + data has to stay below 4 GiB; the test's fifteen minutes come to 158,760,000 bytes.
    const uint64_t data = frames * 4;
    for (int i = 0; i < 4; ++i) {
        // Both sizes are stored with the lowest byte first: at 4 all that follows the first 8
        // bytes, at 40 the samples alone. The cast keeps the low 8 bits of each shift.
        head[4 + i] = static_cast<unsigned char>((36 + data) >> (8 * i));
        head[40 + i] = static_cast<unsigned char>(data >> (8 * i));
    }
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    // ASSERT macros return from the function they stand in, so they need one that returns void.
    // They end this helper, not the test that called it.
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(WriteFile(h, head.data(), static_cast<DWORD>(head.size()), &wrote, nullptr));
    std::vector<int16_t> tone(2 * burstFrames);
    for (size_t f = 0; f < burstFrames; ++f)
        tone[2 * f] = tone[2 * f + 1] = static_cast<int16_t>(9000 * std::sin(f * 0.05));
    for (uint64_t start : bursts) {
        LARGE_INTEGER at;
        // Frame numbers become file positions behind the 44-byte header: frame 2000 starts at byte
        // 8044.
        at.QuadPart = static_cast<LONGLONG>(44 + start * 4);
        SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
        ASSERT_TRUE(WriteFile(h, tone.data(), static_cast<DWORD>(tone.size() * 2), &wrote, nullptr));
    }
    LARGE_INTEGER end;
    // The length is set outright, so the file has all its frames even when the last burst ends
    // before them.
    end.QuadPart = static_cast<LONGLONG>(44 + data);
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
}

// Frames of a 16-bit stereo file, read where they are.
std::vector<int16_t> FramesAt(const std::string& path, uint64_t start, size_t count) {
    // The samples are found by seeking past a 44-byte header, so a long file is not read whole. An
    // empty vector means that the file could not be opened or that it ended before count frames
    // were read.
    std::vector<int16_t> samples(2 * count);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(44 + start * 4);
    DWORD got = 0;
    // The conditions are tried from left to right, so a file that did not open is neither sought
    // nor read.
    if (h == INVALID_HANDLE_VALUE || !SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ||
        !ReadFile(h, samples.data(), static_cast<DWORD>(samples.size() * 2), &got, nullptr) ||
        got != samples.size() * 2)
        samples.clear();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return samples;
}

TEST(LongFiles, AFileLongerThanMemoryHeldBeforeStreamsThrough) {
    // Fifteen minutes of 16-bit stereo (159 MB): held whole as doubles, with
    // its output, it took more than the program's address space.
    TempFolder dir;
    const uint64_t frames = 15ull * 60 * 44100;
    const size_t burst = 2000;
    // The start, the middle and the very end: frames 0, 19,845,000 and 39,688,000. The last burst
    // ends with the file, so an output cut short would lose it.
    const std::vector<uint64_t> bursts = {0, frames / 2, frames - burst};
    WriteLongFile(dir.Path("long.wav"), frames, bursts, burst);
    // The tremolo on its direct road: the cheapest plug-in.
    RunResult r = Process("--plugin Tremolo", dir.Path("long.wav"), dir.Path("out.wav"));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("wrote " + dir.Path("out.wav") + ": 900.00 s, peak "), std::string::npos) << r.out;
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    ASSERT_TRUE(GetFileAttributesExA(dir.Path("out.wav").c_str(), GetFileExInfoStandard, &data));
    // The lower half of the size is enough, because 158,760,044 bytes fit in 32 bits.
    EXPECT_EQ(static_cast<uint64_t>(data.nFileSizeLow), 44 + frames * 4);
    // Each burst came through at the tremolo's level (1 to 0.5 of it), the silence as silence.
    for (uint64_t start : bursts) {
        SCOPED_TRACE(start);
        const std::vector<int16_t> in = FramesAt(dir.Path("long.wav"), start, burst);
        const std::vector<int16_t> out = FramesAt(dir.Path("out.wav"), start, burst);
        ASSERT_EQ(out.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            // One step either way allows for rounding to 16 bits, and the division below drops a
            // half. An input of 9000 may come out anywhere from 4499 to 9001.
            ASSERT_LE(std::abs(out[i]), std::abs(in[i]) + 1) << i;
            ASSERT_GE(std::abs(out[i]), std::abs(in[i]) / 2 - 1) << i;
        }
        // The last burst has nothing after it, so the silence is checked only where 1000 more
        // frames exist. They hold 2000 samples in stereo.
        if (start + burst + 1000 <= frames) {
            EXPECT_EQ(FramesAt(dir.Path("out.wav"), start + burst, 1000), std::vector<int16_t>(2000, 0));
        }
    }
}

TEST(LongFiles, AnOutputOver4GiBIsWrittenAsRf64) {
    // An hour of tail at 200 kHz in 64-bit floats is 5.8 GB: once refused,
    // now RF64. Its header is read from the pipe, which is then closed: the
    // run stops there, as a pipeline's writer does when its reader had enough.
    TempFolder dir;
    wav::Audio big = Silence(1, 100, wav::SampleFormat::Float64);
    // The high rate makes the output large from a tiny input. It is not 44100 Hz, so the run needs
    // --keep-rate.
    big.sampleRate = 200000;
    ASSERT_TRUE(WriteWav(dir.Path("big.wav"), big));
    std::vector<uint8_t> header;
    // A pipe cannot be wound back to fill in sizes at the end. The first 100 bytes therefore have
    // to hold the final sizes before any of the tail has been processed.
    const RunResult r = OstranePiped("process --plugin Echo --keep-rate --tail 3600 " + Quote(dir.Path("big.wav")) +
                                         " -",
                                     {}, header, 100);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write the standard output"), std::string::npos) << r.err;
    // The readers below index up to byte 43 without a check of their own.
    ASSERT_EQ(header.size(), 100u);
    auto u32 = [&](size_t at) {
        // The bytes are promoted to int before the shift. The top one is cast to unsigned first,
        // because a value of 128 or more shifted by 24 would not fit a signed int.
        return header[at] | (header[at + 1] << 8) | (header[at + 2] << 16) | (static_cast<uint32_t>(header[at + 3]) << 24);
    };
    auto u64 = [&](size_t at) { return u32(at) | (uint64_t{u32(at + 4)} << 32); };
    // That is 720,000,100 frames and 5,760,000,800 bytes, above the 4,294,967,295 that a 32-bit
    // size can hold.
    const uint64_t frames = 100 + 3600ull * 200000, data = frames * 8;
    EXPECT_EQ(std::memcmp(header.data(), "RF64", 4), 0);
    // All bits set in the old size field tells a reader to take the size from the ds64 chunk.
    EXPECT_EQ(u32(4), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(header.data() + 12, "ds64", 4), 0);
    EXPECT_EQ(u64(28), data);
    EXPECT_EQ(u64(36), frames);
    // The parts besides the samples add up to 86 bytes. With the first 8 the header is 94 bytes
    // long, so the 100 bytes read hold all of it.
    EXPECT_EQ(u64(20), data + 36 + 8 + 18 + 12 + 8 + 4);  // everything after the first 8 bytes
}

}  // namespace
