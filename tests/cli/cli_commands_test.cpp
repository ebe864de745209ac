// ostrane.exe end to end: its commands, its output files and its refusals,
// with the example plug-ins registered through regsvr32.
#include "isolation/choice.h"
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"
#include "tests/support/png_reader.h"
#include "tests/support/test_registry.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

using namespace clitest;

namespace {

// Tells whether one line holds both texts, in either order. Two searches in the whole output would
// also succeed when a name and an identifier stand in different rows.
bool HasLine(const std::string& text, const std::string& a, const std::string& b) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line feed; it then runs to the end of the text, and the next
        // start lies past the end and stops the loop.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        start = end + 1;
    }
    return false;
}

// The trailing backslash lets a class identifier be added directly.
const char kCategory[] = "CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

TEST(Registration, RegsvrWritesClassCategoryEntryAndPins) {
    for (const Example* e : kExamples) {
        SCOPED_TRACE(e->name);
        const std::string cls = std::string("CLSID\\") + e->id;
        // A null value name reads the key's default value, which holds the server's path. It is
        // searched for the file name instead of compared, because the folder depends on where the
        // program lies.
        std::string server = testreg::StringValue(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", nullptr);
        EXPECT_NE(server.find(e->dll), std::string::npos) << server;
        EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", "ThreadingModel"), "Both");
        EXPECT_TRUE(testreg::KeyExists(HKEY_CLASSES_ROOT, cls + "\\Pins\\In"));
        EXPECT_TRUE(testreg::KeyExists(HKEY_CLASSES_ROOT, cls + "\\Pins\\Out"));
        // The entry under the category carries the name and the class identifier again, so both
        // are held against the same example as the class key above.
        EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, kCategory + std::string(e->id), "FriendlyName"), e->name);
        EXPECT_EQ(testreg::StringValue(HKEY_CLASSES_ROOT, kCategory + std::string(e->id), "CLSID"), e->id);
    }
}

TEST(Registration, UnregisteringRemovesThePlugInFromTheList) {
    const std::string dll = Quote(vhost::ProgramFolder() + kEcho.dll);
    // This changes the registration that the other tests use as well. Until the DLL is registered
    // again, a run that asks for Echo does not find it.
    ASSERT_EQ(clitest::Run("regsvr32.exe /s /u " + dll).exitCode, 0);
    EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, std::string("CLSID\\") + kEcho.id));
    EXPECT_FALSE(testreg::KeyExists(HKEY_CLASSES_ROOT, kCategory + std::string(kEcho.id)));
    RunResult without = Ostrane("list");
    // The plug-in is put back as soon as the listing is captured and before that listing is
    // judged, so a wrong listing does not leave Echo missing for the tests that follow.
    ASSERT_EQ(clitest::Run("regsvr32.exe /s " + dll).exitCode, 0);
    EXPECT_EQ(without.exitCode, 0);
    EXPECT_EQ(without.out.find(kEcho.name), std::string::npos) << without.out;
    // The other plug-in must still be there, or an empty listing would pass the check above.
    EXPECT_NE(without.out.find(kGainPan.name), std::string::npos) << without.out;
    EXPECT_NE(Ostrane("list").out.find(kEcho.name), std::string::npos);
}

TEST(List, ShowsIndexNameAndIdentifierSortedByName) {
    RunResult r = Ostrane("list");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    size_t echo = r.out.find(kEcho.name), gain = r.out.find(kGainPan.name), trem = r.out.find(kTremolo.name);
    // The positions are compared below, and npos would count as a very late one, so each name has
    // to be found first.
    ASSERT_NE(echo, std::string::npos) << r.out;
    ASSERT_NE(gain, std::string::npos) << r.out;
    ASSERT_NE(trem, std::string::npos) << r.out;
    EXPECT_LT(echo, gain);
    EXPECT_LT(gain, trem);
    for (const Example* e : kExamples) EXPECT_TRUE(HasLine(r.out, e->name, e->id)) << r.out;
    // The index shown selects the same entry.
    size_t lineStart = r.out.rfind('\n', echo) + 1;
    // The line with Echo starts after the line feed before it. If there is none, npos + 1 wraps to
    // 0, the start of the text. atoi reads the number there and stops at the first character that
    // is no digit.
    int index = std::atoi(r.out.c_str() + lineStart);
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 10)));
    // The number goes back to the program as the --plugin value, so the listing and the selection
    // have to count in the same order.
    RunResult byIndex = Ostrane("process --plugin " + std::to_string(index) + " " + Quote(dir.Path("in.wav")) + " " +
                                Quote(dir.Path("out.wav")));
    EXPECT_NE(byIndex.out.find(std::string("plug-in: ") + kEcho.name), std::string::npos) << byIndex.out << byIndex.err;
}

TEST(Process, EveryFormatComesBackInItsOwnFormat) {
    // Gain Pan's own settings: 6 dB down, pan 0.5 (left a further 6 dB down).
    const double left = std::pow(10.0, -6.0 / 20) * 0.5, right = std::pow(10.0, -6.0 / 20);
    // The left factor is about 0.2506 and the right one 0.5012. They differ, so swapped channels
    // would fail in each of the stereo files.
    for (wav::SampleFormat f : {wav::SampleFormat::Int16, wav::SampleFormat::Int24, wav::SampleFormat::Int32,
                                wav::SampleFormat::Float32, wav::SampleFormat::Float64}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(wav::FormatName(f)) + (channels == 1 ? " mono" : " stereo"));
            TempFolder dir;
            wav::Audio in = Sines(channels, 1000, 20000.0, 441.0, f);
            // A rate other than the plug-ins' own shows that the output takes its rate from the
            // input. A gain does not depend on the rate, so the expected values stay the same.
            in.sampleRate = 48000;
            // What the file really holds, after the format's rounding.
            ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
            in = ReadWav(dir.Path("in.wav"));
            RunResult r = Ostrane("process --keep-rate --plugin \"Gain Pan\" " + Quote(dir.Path("in.wav")) + " " +
                                  Quote(dir.Path("out.wav")));
            ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
            wav::Audio out;
            wav::ParseResult read = wav::ReadFile(dir.Path("out.wav"), out);
            ASSERT_TRUE(read.ok) << read.error;
            EXPECT_EQ(out.format, f);
            EXPECT_EQ(out.channels, channels);
            EXPECT_EQ(out.sampleRate, 48000u);
            ASSERT_EQ(out.Frames(), in.Frames());
            // Integers round to their step; floats carry the plug-in's float precision.
            const double step = f == wav::SampleFormat::Int16 ? 1.0 : f == wav::SampleFormat::Int24 ? 1.0 / 256 : 1.0 / 65536;
            // Samples are on the 16-bit scale in all formats, so a 24-bit step is 1/256. Rounding
            // is off by half a step at most, and 0.6 leaves a little room. The second part, 0.02,
            // covers float precision at 20000. That gives 0.62 for 16-bit and about 0.022 for
            // 24-bit.
            const double tolerance = 0.6 * step + 20000.0 * 1e-6;
            for (size_t i = 0; i < in.Frames(); ++i) {
                if (channels == 2) {
                    ASSERT_NEAR(out.samples[2 * i], in.samples[2 * i] * left, tolerance) << i;
                    ASSERT_NEAR(out.samples[2 * i + 1], in.samples[2 * i + 1] * right, tolerance) << i;
                } else {
                    // Mono goes to both channels and comes back as their mean.
                    ASSERT_NEAR(out.samples[i], in.samples[i] * (left + right) / 2, tolerance) << i;
                }
            }
        }
    }
}

TEST(Process, ReportsTimeAndRealTimeFactorAndShowsProgressOnLongFiles) {
    TempFolder dir;
    // 4410 frames are the 0.10 s that the report has to name, and the long file's 44100 * 12
    // frames are its 12.00 s.
    ASSERT_TRUE(WriteWav(dir.Path("short.wav"), Silence(2, 4410)));
    ASSERT_TRUE(WriteWav(dir.Path("long.wav"), Silence(1, 44100 * 12, wav::SampleFormat::Int16)));
    RunResult shortRun = Ostrane("process --plugin Tremolo " + Quote(dir.Path("short.wav")) + " " + Quote(dir.Path("a.wav")));
    ASSERT_EQ(shortRun.exitCode, 0) << shortRun.err;
    EXPECT_NE(shortRun.out.find("real time"), std::string::npos) << shortRun.out;
    EXPECT_NE(shortRun.out.find("processed 0.10 s of audio in"), std::string::npos) << shortRun.out;
    // The first run does not ask for progress and its error output is a file, so no bar may appear
    // in it.
    EXPECT_EQ(shortRun.err.find("processing ["), std::string::npos) << shortRun.err;

    // The error output here is a file, which gets a bar when asked for.
    RunResult longRun =
        Ostrane("process --progress --plugin Tremolo " + Quote(dir.Path("long.wav")) + " " + Quote(dir.Path("b.wav")));
    ASSERT_EQ(longRun.exitCode, 0) << longRun.err;
    EXPECT_NE(longRun.err.find("processing ["), std::string::npos) << longRun.err;
    EXPECT_NE(longRun.err.find("100%"), std::string::npos) << longRun.err;
    EXPECT_NE(longRun.out.find("processed 12.00 s of audio in"), std::string::npos) << longRun.out;

    // The long file is used again, because it is the one that had a bar and a report to leave out.
    RunResult quiet = Ostrane("process --quiet --plugin Tremolo " + Quote(dir.Path("long.wav")) + " " + Quote(dir.Path("c.wav")));
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

TEST(Process, TailLetsTheEchoRingOut) {
    TempFolder dir;
    // The impulse comes 410 frames before the end, far closer than the 11025 frames of the echo,
    // so without a tail the output would hold no echo at all.
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Impulse(4410, 4000, 16000.0)));
    RunResult r = Ostrane("process --plugin Echo --tail 0.5 " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    wav::Audio out = ReadWav(dir.Path("out.wav"));
    // Half a second of tail adds 22050 frames, 26460 in all. The echo is due at frame 4000 + 11025
    // = 15025, inside the added part. It comes back at 0.4 of the impulse, 6400, read from the
    // left sample of the pair.
    ASSERT_EQ(out.Frames(), 4410u + 22050u);
    // The first echo (250 ms) falls after the end of the input.
    EXPECT_NEAR(out.samples[2 * (4000 + 11025)], 16000.0 * 0.4, 1.0);
}

TEST(Process, SaysSoWhenThePlugInLeavesTheAudioAsItWas) {
    // The platform's sample grabber passes audio through; listed once it declares its pins.
    const CLSID grabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
    testreg::Registration registry;
    registry.AddPinsToClass(grabber, {"In", "Out"});
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 3000, 12000.0, 500.0, wav::SampleFormat::Int16)));
    const std::string files = Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav"));
    // The grabber is chosen by its class identifier, so the test does not depend on the name the
    // platform gives it.
    RunResult same = Ostrane("process --plugin " + testreg::GuidText(grabber) + " " + files);
    ASSERT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.out.find("the input unchanged (the plug-in did nothing to it)"), std::string::npos) << same.out;
    // Equal as whole files: the header is the same as well as the samples.
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), ReadAll(dir.Path("in.wav")));

    // The same input through a plug-in that changes it, to show that the message is not printed
    // for every run.
    RunResult changed = Ostrane("process --plugin Echo " + files);
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(changed.out.find("unchanged"), std::string::npos) << changed.out;
}

// A file not at 44100 Hz is refused, saying what the plug-ins' rate would do
// to it; --keep-rate processes it as it is, with a warning for each such file.
TEST(Process, AFileNotAt44100HzIsRefusedUnlessKeepRate) {
    TempFolder dir;
    wav::Audio high = Sines(2, 4800, 9000.0, 300.0, wav::SampleFormat::Int16);
    high.sampleRate = 48000;
    ASSERT_TRUE(WriteWav(dir.Path("high.wav"), high));
    ASSERT_TRUE(WriteWav(dir.Path("cd.wav"), Sines(2, 4410, 9000.0, 300.0, wav::SampleFormat::Int16)));
    // The numbers follow from 48000 / 44100 = 1.088: a delay of 250 ms shrinks to 250 / 1.088 =
    // 230 ms, and 4 Hz rise to 4.35 Hz. The text is shared by the refusal and the warning, which
    // differ only in what comes before and after it.
    const std::string says = dir.Path("high.wav") +
                             ": 48000 Hz, but the plug-ins run at 44100 Hz: their times and frequencies would be off "
                             "by 1.09x (an echo of 250 ms would come out 230 ms, a tremolo of 4 Hz 4.35 Hz)";

    RunResult refused = Ostrane("process --plugin Echo " + Quote(dir.Path("high.wav")) + " " + Quote(dir.Path("out.wav")));
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("ostrane: error: " + says + "; --keep-rate processes it as it is"), std::string::npos)
        << refused.err;
    EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    const std::string batch = "process --plugin Echo " + Quote(dir.Path("high.wav")) + " " + Quote(dir.Path("cd.wav")) +
                              " --out-dir ";
    // In a batch the refusal counts for one file: cd.wav is still processed, and the exit code is
    // 1 because not all of them were.
    RunResult some = Ostrane(batch + Quote(dir.Path("some")));
    EXPECT_EQ(some.exitCode, 1) << some.out << some.err;
    EXPECT_NE(some.err.find("ostrane: error: " + says + "; --keep-rate processes it as it is"), std::string::npos)
        << some.err;
    EXPECT_FALSE(FileExists(dir.Path("some\\high.wav")));
    EXPECT_TRUE(FileExists(dir.Path("some\\cd.wav")));

    // The output name is still free, because the refused run wrote nothing there.
    RunResult kept = Ostrane("process --keep-rate --plugin Echo " + Quote(dir.Path("high.wav")) + " " +
                             Quote(dir.Path("out.wav")));
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.err.find("ostrane: warning: " + says + " (--keep-rate)"), std::string::npos) << kept.err;
    const wav::Audio out = ReadWav(dir.Path("out.wav"));
    EXPECT_EQ(out.sampleRate, 48000u);
    EXPECT_EQ(out.Frames(), 4800u);
    // --quiet does not silence the warning. The two batches use different folders, so the files
    // found in this one come from this run.
    RunResult all = Ostrane(batch + Quote(dir.Path("all")) + " --keep-rate --quiet");
    EXPECT_EQ(all.exitCode, 0) << all.err;
    EXPECT_NE(all.err.find("ostrane: warning: " + says + " (--keep-rate)"), std::string::npos) << all.err;
    // Only the file with the other rate is warned about.
    EXPECT_EQ(all.err.find("cd.wav"), std::string::npos) << all.err;
    EXPECT_TRUE(FileExists(dir.Path("all\\high.wav")));
    EXPECT_TRUE(FileExists(dir.Path("all\\cd.wav")));
}

TEST(Refusals, UsageErrorsExitWithTwoAndWriteNothing) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Silence(2, 100)));
    const std::string in = Quote(dir.Path("in.wav")), out = Quote(dir.Path("out.wav"));
    struct Case { std::string args; const char* says; };
    // Each text is a piece of the message that has to appear. An option that belongs to another
    // command, such as --screenshot for process, "does not apply", while one that no command has
    // is "unknown"; the cases keep the two answers apart.
    const Case cases[] = {
        {"", "no command"},
        {"frobnicate", "unknown command"},
        {"list extra", "no arguments"},
        {"list --plugin Echo", "does not apply"},
        {"process " + in + " " + out, "--plugin"},
        {"process --plugin Echo " + in, "input and an output"},
        {"process --plugin Echo " + in + " " + out + " extra", "input and an output"},
        {"process --plugin", "needs a value"},
        {"process --plugin Echo --tail soon " + in + " " + out, "--tail"},
        {"process --plugin Echo --tail -1 " + in + " " + out, "--tail"},
        {"process --plugin Echo --volume 3 " + in + " " + out, "unknown option"},
        {"process --plugin Echo -b 24 " + in + " " + out, "unknown option -b"},
        {"process --plugin Echo --screenshot x.png " + in + " " + out, "does not apply"},
        {"editor", "--plugin"},
        {"editor --plugin Echo " + out, "no file"},
        {"preset", "save or load"},
        {"preset copy --plugin Echo " + out, "save or load"},
        {"preset save " + out, "--plugin"},
        {"preset save --plugin Echo", "one FILE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = Ostrane(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The usage is shown along with the message for each of these errors.
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
    }
}

TEST(Help, VersionIsTheProgramsVersion) {
    // The option works on its own and behind a command, and the command is then not run: the
    // output is compared whole, so a listing after the version would fail.
    for (const char* args : {"--version", "list --version"}) {
        SCOPED_TRACE(args);
        const RunResult r = Ostrane(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "ostrane " OSTRANE_VERSION "\r\n");  // a text line of the console
        EXPECT_EQ(r.err, "");
    }
}

// Each command's help comes from its row: its own usage, options with their
// ranges and exit codes, the same for "help COMMAND" and "COMMAND --help".
TEST(Help, EachCommandHasItsOwnHelp) {
    const RunResult usage = Ostrane("--help");
    ASSERT_EQ(usage.exitCode, 0) << usage.err;
    EXPECT_NE(usage.out.find("usage:"), std::string::npos) << usage.out;
    for (const char* command : {"list", "info", "process", "editor", "preset"}) {
        SCOPED_TRACE(command);
        const RunResult help = Ostrane(std::string("help ") + command);
        const RunResult flag = Ostrane(std::string(command) + " --help");
        ASSERT_EQ(help.exitCode, 0) << help.err;
        EXPECT_EQ(flag.exitCode, 0) << flag.err;
        EXPECT_EQ(help.out, flag.out);
        // Without this check, a program that printed the general usage for each request would pass
        // the comparison above.
        EXPECT_NE(help.out, usage.out);
        // rfind with position 0 can only match at the very start, so this asks whether the text
        // begins with the command's own name.
        EXPECT_EQ(help.out.rfind(std::string("ostrane ") + command + ": ", 0), 0u) << help.out;
        EXPECT_NE(help.out.find("exit codes:"), std::string::npos) << help.out;
    }
    const RunResult process = Ostrane("help process");
    // The option and its range have to stand in the same line, since other options in this text
    // have ranges too.
    EXPECT_TRUE(HasLine(process.out, "--tail SECONDS", "from 0 to 3600")) << process.out;
    EXPECT_TRUE(HasLine(process.out, "--block-frames N", "from 1 to 256")) << process.out;
    EXPECT_TRUE(HasLine(process.out, "--adapter PATH", "adapter")) << process.out;
    EXPECT_EQ(process.out.find("--screenshot"), std::string::npos) << process.out;  // the editor's
    EXPECT_EQ(process.out.find("ostrane list"), std::string::npos) << process.out;

    // Asking for help on a command that does not exist is an error of usage, unlike the requests
    // above, which exit with 0.
    const RunResult unknown = Ostrane("help frobnicate");
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown command"), std::string::npos) << unknown.err;
}

TEST(Refusals, BadInputExitsWithOneAndWritesNothing) {
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("good.wav"), Silence(2, 100)));
    // Unsupported audio: 8-bit, three channels, and a file that is no WAV at all.
    std::vector<uint8_t> eightBit = wav::Encode(Silence(1, 100, wav::SampleFormat::Int16));
    // The encoded file is sound, and only the low bytes of single header fields are changed. The
    // high bytes are 0 already, since the values are small.
    eightBit[34] = 8;          // bits per sample
    eightBit[32] = 1;          // frame size
    // 99 mono frames of two bytes are 198 bytes, which is also 33 whole frames of the 6 bytes set
    // below. The channel count is then the thing to object to, not a frame cut in half.
    std::vector<uint8_t> threeChannels = wav::Encode(Silence(1, 99, wav::SampleFormat::Int16));
    threeChannels[22] = 3;
    threeChannels[32] = 6;
    std::string error;
    ASSERT_TRUE(wav::WriteBytes(dir.Path("8bit.wav"), eightBit, error));
    ASSERT_TRUE(wav::WriteBytes(dir.Path("3ch.wav"), threeChannels, error));
    ASSERT_TRUE(wav::WriteBytes(dir.Path("text.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '!', '!', '!', '!'}, error));
    const std::string good = Quote(dir.Path("good.wav")), out = Quote(dir.Path("out.wav"));

    struct Case { std::string args; const char* says; };
    // Names match in part, so "Quorvel" fits several plug-ins and is refused instead of taking the
    // first. The editor and preset cases name out.wav as their file as well, so the same checks
    // after each run cover the screenshot and the saved record.
    const Case cases[] = {
        {"process --plugin Reverb " + good + " " + out, "no plug-in matches"},
        {"process --plugin Quorvel " + good + " " + out, "more than one plug-in"},
        {"process --plugin {00000000-0000-0000-0000-000000000000} " + good + " " + out, "no plug-in matches"},
        {"process --plugin Echo " + Quote(dir.Path("missing.wav")) + " " + out, "cannot open"},
        {"process --plugin Echo " + Quote(dir.Path("8bit.wav")) + " " + out, "8-bit"},
        {"process --plugin Echo " + Quote(dir.Path("3ch.wav")) + " " + out, "channel count 3"},
        {"process --plugin Echo " + Quote(dir.Path("text.wav")) + " " + out, "not a WAV"},
        {"process --plugin Echo --preset " + Quote(dir.Path("missing.bin")) + " " + good + " " + out, "preset"},
        {"process --plugin Echo " + good + " " + Quote(dir.Path("no folder\\out.wav")), "cannot write"},
        {"editor --plugin Tremolo --screenshot " + Quote(dir.Path("out.wav")), "no editor page"},
        {"editor --plugin Nothing --screenshot " + Quote(dir.Path("out.wav")), "no plug-in matches"},
        {"preset load --plugin Echo " + Quote(dir.Path("missing.bin")), "cannot read"},
        {"preset save --plugin Reverb " + out, "no plug-in matches"},
        {"list --adapter " + Quote(dir.Path("missing.dll")), "cannot load the adapter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = Ostrane(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The prefix marks a failure of the work itself, with exit code 1; errors in the command
        // line exit with 2.
        EXPECT_NE(r.err.find("ostrane: error:"), std::string::npos);
        EXPECT_FALSE(FileExists(dir.Path("out.wav")));
        EXPECT_FALSE(FileExists(dir.Path("out.wav.part")));
    }
}

TEST(Preset, SaveThenLoadIntoTheSamePlugInAndIntoAnother) {
    TempFolder dir;
    RunResult saved = Ostrane("preset save --plugin Echo " + Quote(dir.Path("echo.preset")));
    ASSERT_EQ(saved.exitCode, 0) << saved.err;
    std::vector<unsigned char> bytes = ReadAll(dir.Path("echo.preset"));
    EXPECT_FALSE(bytes.empty());
    // The size reported has to be the size on disk.
    EXPECT_NE(saved.out.find(std::to_string(bytes.size()) + " bytes"), std::string::npos) << saved.out;
    // Saving twice gives the same record.
    ASSERT_EQ(Ostrane("preset save --plugin Echo " + Quote(dir.Path("again.preset"))).exitCode, 0);
    // The two records come from separate runs, so nothing that changes from one run to the next
    // may be part of them.
    EXPECT_EQ(ReadAll(dir.Path("again.preset")), bytes);

    RunResult same = Ostrane("preset load --plugin Echo " + Quote(dir.Path("echo.preset")));
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_NE(same.out.find("saves the same settings"), std::string::npos) << same.out;

    // Another plug-in's record: its Load answers a failure, and the command fails.
    RunResult other = Ostrane("preset load --plugin \"Gain Pan\" " + Quote(dir.Path("echo.preset")));
    // The file itself is readable, so the failure comes from the plug-in's answer and not from
    // opening the file.
    EXPECT_EQ(other.exitCode, 1) << other.err;
    EXPECT_NE(other.err.find("did not take the settings of"), std::string::npos) << other.err;
}

TEST(Editor, ScreenshotShowsThePageWithItsControls) {
    TempFolder dir;
    const std::string png = dir.Path("echo.png");
    RunResult r = Ostrane("editor --plugin Echo --screenshot " + Quote(png));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const testpng::Decoded d = testpng::Decode(ReadAll(png));
    // The picture is usable only when decoding succeeded, so the test stops here otherwise.
    ASSERT_TRUE(d.ok) << d.error;
    // Three rows of label, slider and value field make a page wider than tall.
    const vhost::Picture& picture = d.picture;
    EXPECT_GT(picture.width, 200);
    EXPECT_GT(picture.height, 60);
    EXPECT_GT(picture.width, picture.height);
    // White value fields and dark text both show: the controls were drawn.
    size_t white = 0, dark = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.Pixel(x, y);
            // A pixel holds red, green and blue from bit 16 down. Red is taken without a mask,
            // which counts on the bits above it being 0.
            const int r = p >> 16, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // The limits leave some room on both sides, so shades close to white and close to
            // black count too.
            if (r > 245 && g > 245 && b > 245) ++white;
            if (r < 90 && g < 90 && b < 90) ++dark;
        }
    }
    // Three fields of at least 40 by 12 white pixels make 1440. It is a low limit that does not
    // tie the test to the exact size of the page.
    EXPECT_GT(white, 3u * 40 * 12) << "three value fields";
    EXPECT_GT(dark, 100u) << "labels and values";
}

TEST(Editor, ClosingTheWindowSavesWhatTheUserSet) {
    TempFolder dir;
    const std::string preset = dir.Path("set.preset");
    // The program's path is quoted in case its folder has spaces. The string is not const because
    // CreateProcessA takes a pointer to writable text.
    std::string line = Quote(vhost::ProgramFolder() + "ostrane.exe") + " editor --plugin \"Gain Pan\" --save-preset " + Quote(preset);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The program may be idle for the first time before its window is there, so this wait alone is
    // not enough and the loop below keeps looking.
    WaitForInputIdle(pi.hProcess, 30000);
    // The window, and then the page in it, appear while the program starts.
    HWND window = nullptr, gainField = nullptr;
    // The wait doubles as a pause of 20 ms between two looks. The loop ends when the gain field is
    // found or when the program has ended, and in the second case gainField is still null.
    while (!gainField && WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT) {
        // The window is found by its class name alone, so no other window of this class may be
        // open during the test.
        window = FindWindowA("OstraneEditorHost", nullptr);
        if (window && IsWindowVisible(window)) gainField = FindById(window, 1002);
    }
    // The process and both handles are cleaned up first, because FAIL returns from the test.
    // Ending a process that has already ended does no harm here.
    if (!gainField) {
        TerminateProcess(pi.hProcess, 99);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        FAIL() << "the editor window and its page did not appear";
    }
    // Type a gain into the page, as a user would, then close the window.
    SendMessageW(gainField, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"-20"));
    // SendMessageW returns only after the field has taken the text, so the posted close cannot
    // overtake it. Posting does not wait for the window to close; the wait on the process does
    // that.
    PostMessageA(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    // A start value other than 0 makes the check below fail if the exit code could not be read.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 0u);
    ASSERT_TRUE(FileExists(preset));

    // The saved gain is what the user typed.
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 2000, 10000.0, 300.0)));
    RunResult r = Ostrane("process --plugin \"Gain Pan\" --preset " + Quote(preset) + " " + Quote(dir.Path("in.wav")) +
                          " " + Quote(dir.Path("out.wav")));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    wav::Audio in = ReadWav(dir.Path("in.wav")), out = ReadWav(dir.Path("out.wav"));
    // The right channel is measured because the pan leaves it at the gain alone, while the left is
    // lowered further. -20 dB means that its level is a tenth of the input's.
    EXPECT_NEAR(Db(Rms(Channel(out, 1)) / Rms(Channel(in, 1))), -20.0, 0.01);
}

// Starts from no stored choice and no override, and leaves none.
class Isolate : public testing::Test {
protected:
    void SetUp() override {
        // A null value removes the variable from this process, and the programs it starts inherit
        // its environment. An override left there would decide instead of the stored choice.
        SetEnvironmentVariableA(isolation::kOverrideVariable, nullptr);
        Clear();
    }
    void TearDown() override { Clear(); }
    static void Clear() {
        // The key belongs to the user who runs the tests, and it goes with all that is stored
        // under it. A key that is not there is the state wanted, so that answer counts as success.
        const LONG r = RegDeleteTreeA(HKEY_CURRENT_USER, isolation::kChoiceKey);
        ASSERT_TRUE(r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) << r;
    }
};

// The stored choice of where a plug-in runs: shown, set, shown by list and
// info, taken by the adapter; and process --isolate for one run.
TEST_F(Isolate, TheChoiceIsShownSetAndTakenByTheAdapter) {
    // This returns a value, so it can only use EXPECT: the test goes on after a parse error, with
    // whatever doc then holds.
    auto json = [](const RunResult& r) {
        Json doc;
        std::string error;
        EXPECT_TRUE(ParseJson(r.out, doc, error)) << error << r.out;
        return doc;
    };
    // Runs the list anew on each call, so it shows what is stored at that moment. A plug-in
    // missing from the list fails the test by itself; the false returned for it would otherwise
    // pass where "not isolated" is expected.
    auto listed = [&](const char* name) {
        const Json doc = json(Ostrane("list --json"));
        for (const Json& p : doc["plugins"].items)
            if (p["name"].text == name) return p["isolated"].boolean;
        ADD_FAILURE() << name << " not listed";
        return false;
    };
    const std::string echo = std::string("--plugin ") + Quote(kEcho.name);
    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 3000, 20000.0, 441.0, wav::SampleFormat::Float32)));
    auto process = [&](const std::string& options, const char* out) {
        RunResult r = Ostrane("process " + options + " " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path(out)));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        return r;
    };

    // Without a word after the plug-in the command shows the choice, and with one it sets it.
    // "default" takes away the plug-in's own choice.
    ASSERT_EQ(Ostrane("isolate " + echo + " default").exitCode, 0);
    RunResult shown = Ostrane("isolate " + echo);
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Quorvel Echo: in process (auto)"), std::string::npos) << shown.out;
    // This run gives the audio that both isolated runs are held against at the end, so it has to
    // be certain that it ran in process.
    EXPECT_EQ(process(echo, "in_process.wav").err.find("isolated=yes"), std::string::npos);

    RunResult set = Ostrane("isolate " + echo + " isolated");
    EXPECT_EQ(set.exitCode, 0) << set.err;
    EXPECT_NE(set.out.find("Quorvel Echo: isolated (its own choice)"), std::string::npos) << set.out;
    EXPECT_TRUE(listed(kEcho.name));
    // The choice belongs to one plug-in; the others stay as they were.
    EXPECT_FALSE(listed(kGainPan.name));
    const Json info = json(Ostrane("info " + echo + " --json"));
    EXPECT_TRUE(info["isolation"]["isolated"].boolean);
    // "plug-in" says that the answer comes from the plug-in's own choice and not from the default
    // for all.
    EXPECT_EQ(info["isolation"]["from"].text, "plug-in");
    // Nothing on this command line asks for isolation, so the line in the error output shows that
    // the stored choice was taken.
    RunResult isolated = process(echo, "isolated.wav");
    EXPECT_NE(isolated.err.find("isolated=yes server="), std::string::npos) << isolated.err;

    // The choice is cleared before the next run, or its isolation could come from there instead of
    // from --isolate.
    ASSERT_EQ(Ostrane("isolate " + echo + " default").exitCode, 0);
    EXPECT_FALSE(listed(kEcho.name));
    RunResult once = process("--isolate " + echo, "isolate_flag.wav");
    EXPECT_NE(once.err.find("isolated=yes server="), std::string::npos) << once.err;

    // The same audio whichever way it ran.
    const wav::Audio a = ReadWav(dir.Path("in_process.wav"));
    // Equal to the last bit: passing the samples to another process and back may not change them.
    EXPECT_EQ(ReadWav(dir.Path("isolated.wav")).samples, a.samples);
    EXPECT_EQ(ReadWav(dir.Path("isolate_flag.wav")).samples, a.samples);

    EXPECT_EQ(Ostrane("isolate " + echo + " sideways").exitCode, 2);
    // "default" means going back to the default for all, so it needs a plug-in to apply to.
    // "isolated" and "auto" are accepted without one.
    EXPECT_EQ(Ostrane("isolate default").exitCode, 2);
}

// What auto found is shown, taken by the adapter, and forgotten when the
// plug-in is set in process. (The adapter's own finding is the isolation
// test's; here it is stored as the adapter stores it.)
TEST_F(Isolate, AutoSaysWhyAPlugInRunsIsolatedAndInProcessForgetsIt) {
    const std::string echo = std::string("--plugin ") + Quote(kEcho.name);
    // An empty word only shows the choice, any other sets it and returns what the program says
    // about the new state. Each call is a run of its own, so the answer has to come from what is
    // stored.
    auto text = [&](const std::string& word) {
        RunResult r = Ostrane("isolate " + echo + (word.empty() ? "" : " " + word));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    EXPECT_NE(text("").find("Quorvel Echo: in process (auto)"), std::string::npos);
    // The finding is one text with the reason first and the call after a space. The program turns
    // it into a sentence, and info --json gives the two parts apart, as "fault" and "Receive".
    ASSERT_TRUE(isolation::MarkAutoIsolated(kEcho.id, "fault Receive"));
    EXPECT_NE(text("").find("Quorvel Echo: isolated (auto: it faulted in Receive)"), std::string::npos) << text("");
    Json info;
    std::string error;
    ASSERT_TRUE(ParseJson(Ostrane("info " + echo + " --json").out, info, error)) << error;
    EXPECT_TRUE(info["isolation"]["isolated"].boolean);
    // The choice itself is still auto; being isolated is what auto made of the finding.
    EXPECT_EQ(info["isolation"]["choice"].text, "auto");
    EXPECT_EQ(info["isolation"]["reason"].text, "fault");
    EXPECT_EQ(info["isolation"]["call"].text, "Receive");

    TempFolder dir;
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), Sines(2, 3000, 20000.0, 441.0, wav::SampleFormat::Float32)));
    RunResult run = Ostrane("process " + echo + " " + Quote(dir.Path("in.wav")) + " " + Quote(dir.Path("out.wav")));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("isolated=yes server="), std::string::npos) << run.err;
    // The adapter names the plug-in by its class identifier and says that the isolation came from
    // a finding, not from a choice.
    EXPECT_NE(run.err.find("auto-isolated id=" + std::string(kEcho.id)), std::string::npos) << run.err;

    // A second finding takes the place of the first. This one has no call after the reason, and
    // the sentence names none.
    ASSERT_TRUE(isolation::MarkAutoIsolated(kEcho.id, "host-ended"));
    EXPECT_NE(text("").find("isolated (auto: a host ended with a module of it alive)"), std::string::npos);
    EXPECT_NE(text("in-process").find("Quorvel Echo: in process (its own choice)"), std::string::npos);
    // Had the finding survived the in-process choice, going back to auto would isolate the plug-in
    // again. It reads "in process" here, so the finding is gone.
    EXPECT_NE(text("auto").find("Quorvel Echo: in process (auto, its own choice)"), std::string::npos);
    // This also removes the plug-in's own choice, which the checks of the default for all need: an
    // own choice would come before it.
    EXPECT_NE(text("default").find("Quorvel Echo: in process (auto)"), std::string::npos);

    // The default for all takes auto too.
    RunResult all = Ostrane("isolate");
    EXPECT_NE(all.out.find("default for all plug-ins: auto"), std::string::npos) << all.out;
    ASSERT_EQ(Ostrane("isolate isolated").exitCode, 0);
    // Without a choice of its own, the plug-in follows the default, and the text says where the
    // answer came from. The fixture's TearDown clears this default again, so it does not reach
    // other tests.
    EXPECT_NE(text("").find("Quorvel Echo: isolated (the default for all)"), std::string::npos);
    ASSERT_EQ(Ostrane("isolate auto").exitCode, 0);
    EXPECT_NE(text("").find("Quorvel Echo: in process (auto, the default for all)"), std::string::npos);
}

}  // namespace
