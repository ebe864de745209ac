// Through the exported DLL: DirectX Media Objects of the audio-effect category
// take the DMO road. The types are tried in their fixed order and the first
// taken is kept; blocks run in place or through the buffers with the host's
// frame count and the exact values of the other roads; the module line says
// what was taken; teardown gives every reference back.
#include "tests/plugins/test_dmos.h"
#include "tests/support/test_registry.h"
#include "tools/host/debug_lines.h"
#include "tools/host/vesk_host.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

using namespace testdmos;
using vhost::DiagnosticLine;

namespace {

// One expected "refused" line. The strings are matched against the line's fields, so link is
// "input" or "output", whichever side of the DMO said no to the type.
struct Attempt {
    const char* link;
    int in, out;
    const char* subtype;
    const char* form;
};

// What one test DMO should end up with after Create. A DMO that takes no type is still given a
// module, with connected false, channel counts of 0 and "none" for both strings.
struct Variant {
    GUID clsid;
    const char* name;
    bool connected;
    int in, out;
    const char* subtype;
    const char* form;
    bool inPlace;
    int latency;
    std::vector<Attempt> refused;  // in the order tried
};

// Every type in the order the road tries them, all refused at the input.
std::vector<Attempt> EveryTypeAtTheInput() {
    // The nesting is the order: subtype outermost, then layout, then form. That makes 2 x 4 x 2 =
    // 16 attempts, with the eight float ones first.
    std::vector<Attempt> all;
    for (const char* subtype : {"float", "pcm16"})
        for (auto layout : {std::pair{2, 2}, {2, 1}, {1, 2}, {1, 1}})
            for (const char* form : {"plain", "extensible"})
                all.push_back({"input", layout.first, layout.second, subtype, form});
    return all;
}

// The float half of the full list: one subtype, four layouts and two forms make eight entries. A
// DMO that takes PCM alone refuses exactly these and accepts the ninth, plain pcm16 with two
// channels each way.
std::vector<Attempt> FloatTypesAtTheInput() {
    std::vector<Attempt> all = EveryTypeAtTheInput();
    all.resize(8);
    return all;
}

// Each row's refusals end just before the type it takes. For the mono DMO, the four attempts with
// stereo input fail at the input. One channel in and two out then passes the input and fails at
// the output in both forms, which leaves one in and one out, plain, as the seventh attempt.
const Variant kVariants[] = {
    {CLSID_InPlace, "Test DMO In Place", true, 2, 2, "float", "plain", true, 0, {}},
    {CLSID_BuffersOnly, "Test DMO Buffers Only", true, 2, 2, "float", "plain", false, 0, {}},
    {CLSID_PcmOnly, "Test DMO PCM Only", true, 2, 2, "pcm16", "plain", true, 0, FloatTypesAtTheInput()},
    // It offers in place, but its input and output differ: the buffers.
    {CLSID_MonoInOnly, "Test DMO Mono In Only", true, 1, 2, "float", "plain", false, 0,
     {{"input", 2, 2, "float", "plain"},
      {"input", 2, 2, "float", "extensible"},
      {"input", 2, 1, "float", "plain"},
      {"input", 2, 1, "float", "extensible"}}},
    {CLSID_MonoOnly, "Test DMO Mono Only", true, 1, 1, "float", "plain", true, 0,
     {{"input", 2, 2, "float", "plain"},
      {"input", 2, 2, "float", "extensible"},
      {"input", 2, 1, "float", "plain"},
      {"input", 2, 1, "float", "extensible"},
      {"output", 1, 2, "float", "plain"},
      {"output", 1, 2, "float", "extensible"}}},
    {CLSID_ExtensibleOnly, "Test DMO Extensible Only", true, 2, 2, "float", "extensible", true, 0,
     {{"input", 2, 2, "float", "plain"}}},
    {CLSID_RefuseAll, "Test DMO Refuse All", false, 0, 0, "none", "none", false, 0, EveryTypeAtTheInput()},
    {CLSID_Latency, "Test DMO Latency", true, 2, 2, "float", "plain", false, kLatencyFrames, {}},
};

// Loads the real adapter DLL with the test DMOs registered and collects the diagnostic lines it
// writes. Modules are locals of the tests, so they are gone before TearDown releases the handler,
// and the handler goes while the DLL member is still loaded.
class DmoRoadThroughDll : public testing::Test {
protected:
    // The DMOs are registered before ListPlugins so that the list can take them in. The probe is
    // reset before the DLL is loaded, so its counts cover the listing too. The last Take drops the
    // lines written so far, leaving a test with the lines of its own modules.
    void SetUp() override {
        ASSERT_NE(Probe(), nullptr) << DllPath();
        for (const Variant& v : kVariants) Register(registry, v.clsid, v.name);
        Register(registry, CLSID_KeepsBuffer, "Test DMO Keeps Buffer");
        ResetProbe();
        ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
        handler.reset(dll.CreateAdapterHandler());
        handler->ListPlugins();
        collector.Take();
    }
    void TearDown() override { handler.reset(); }

    // Asks for the module by the text form of the class id, as a host does, and attaches it to the
    // recording engine so that Run can follow at once. The result may be null, so callers check it
    // first.
    vesk::ModulePtr Create(const GUID& clsid) {
        vesk::ModulePtr module(handler->CreateModuleForClassIdText(testreg::GuidText(clsid).c_str()));
        if (module) module->AttachToHost(&engine);
        return module;
    }
    // Runs the values through the module as one host block.
    std::vector<double> Run(VeskModule* module, std::vector<double> values, int channels) {
        // The values are a copy, processed in place and returned, so the caller can still compare
        // with its input. The count is in frames: 200 values in 2 channels are 100 frames, and an
        // empty vector is a block of 0 frames.
        const int frames = static_cast<int>(values.size()) / channels;
        EXPECT_TRUE(engine.ProcessInterleaved(module, values.data(), frames, channels));
        return values;
    }

    testreg::Registration registry;
    vhost::DiagnosticCollector collector;
    vhost::AdapterLibrary dll;
    vesk::HandlerPtr handler;
    vhost::RecordingEngine engine;
};

// Makes the variants one after another with the same handler, so both the collector and the probe
// carry over from row to row. Taking the lines empties them for the next row, and the probe's
// counts are compared as differences.
TEST_F(DmoRoadThroughDll, EachVariantTakesItsFirstAcceptedTypeAndTheLinesSayWhatWasTried) {
    for (const Variant& v : kVariants) {
        SCOPED_TRACE(v.name);
        vesk::ModulePtr module = Create(v.clsid);
        ASSERT_NE(module, nullptr);
        const std::string id = testreg::GuidText(v.clsid);

        std::vector<DiagnosticLine> refused = collector.Take("refused");
        // This has to stop the test on a mismatch, because the loop below uses the same index into
        // both lists.
        ASSERT_EQ(refused.size(), v.refused.size());
        for (size_t i = 0; i < refused.size(); ++i) {
            SCOPED_TRACE(refused[i].text);
            const Attempt& a = v.refused[i];
            EXPECT_EQ(refused[i]["id"], id);
            EXPECT_EQ(refused[i]["link"], a.link);
            EXPECT_EQ(refused[i]["in"], std::to_string(a.in));
            EXPECT_EQ(refused[i]["out"], std::to_string(a.out));
            EXPECT_EQ(refused[i]["subtype"], a.subtype);
            EXPECT_EQ(refused[i]["form"], a.form);
            // 0x80040205 is VFW_E_FILTER_ACTIVE among the filter codes: named as the DMO's.
            EXPECT_EQ(refused[i]["code"], "0x80040205");
            EXPECT_EQ(refused[i]["answer"], "DMO_E_TYPE_NOT_ACCEPTED");
        }

        // The refused lines were taken by kind above, which leaves the module line to be found
        // here. There is one for each module made, connected or not.
        std::vector<DiagnosticLine> lines = collector.Take("module");
        ASSERT_EQ(lines.size(), 1u);
        const DiagnosticLine& line = lines[0];
        SCOPED_TRACE(line.text);
        EXPECT_EQ(line["id"], id);
        EXPECT_EQ(line["name"], v.name);
        EXPECT_EQ(line["road"], "dmo");
        EXPECT_EQ(line["connected"], v.connected ? "yes" : "no");
        EXPECT_EQ(line["in"], std::to_string(v.in));
        EXPECT_EQ(line["out"], std::to_string(v.out));
        EXPECT_EQ(line["subtype"], v.subtype);
        EXPECT_EQ(line["form"], v.form);
        EXPECT_EQ(line["inplace"], v.inPlace ? "yes" : "no");
        EXPECT_EQ(line["latency"], std::to_string(v.latency));

        // A DMO that refused everything has no accepted format to compare, and the probe is not
        // reset between the rows.
        if (v.connected) {
            const TestDmoProbe* p = Probe();
            EXPECT_EQ(p->inputFormat.Format.nChannels, v.in);
            EXPECT_EQ(p->outputFormat.Format.nChannels, v.out);
            EXPECT_EQ(p->inputFormat.Format.nSamplesPerSec, 44100u);
            EXPECT_EQ(p->inputSubtype, std::string(v.subtype) == "pcm16" ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT);
            const bool extensible = std::string(v.form) == "extensible";
            // The extensible form is looked at first because it hides the sample type: the tag
            // then says WAVE_FORMAT_EXTENSIBLE for either subtype, and the real type stands in
            // SubFormat, which is checked next.
            EXPECT_EQ(p->inputFormat.Format.wFormatTag, extensible ? WAVE_FORMAT_EXTENSIBLE
                                                        : std::string(v.subtype) == "pcm16" ? WAVE_FORMAT_PCM
                                                                                            : WAVE_FORMAT_IEEE_FLOAT);
            if (extensible) {
                EXPECT_EQ(p->inputFormat.SubFormat, p->inputSubtype);
            }
        }
        // Read just before the module ends, since the count already holds the DMOs of the earlier
        // rows. Exactly one more must be destroyed by the reset.
        const LONG destroyed = Probe()->destroyed;
        module.reset();
        EXPECT_EQ(Probe()->destroyed, destroyed + 1) << "the DMO was not given back";
    }
    EXPECT_EQ(Probe()->created, Probe()->destroyed);
}

// The same input goes through a plain float DMO in place, one that takes buffers, and an
// extensible one in place. The results must not depend on which way the block went.
TEST_F(DmoRoadThroughDll, FloatTypesGiveTheExactValuesOfTheOtherRoadsInPlaceAndThroughBuffers) {
    const std::vector<double> in = {16384.0, 32767.0, 65534.0, -32768.0, 0.0, 1.0, -12345.0, 98304.0};
    for (const GUID& clsid : {CLSID_InPlace, CLSID_BuffersOnly, CLSID_ExtensibleOnly}) {
        SCOPED_TRACE(testreg::GuidText(clsid));
        vesk::ModulePtr module = Create(clsid);
        ASSERT_NE(module, nullptr);
        std::vector<double> out = Run(module.get(), in, 2);
        ASSERT_EQ(out.size(), in.size());
        // 16384 / 32767 has no exact float value, so the way there and back loses a little and
        // gives 16383.99998. 32767 becomes exactly 1.0 and returns unchanged.
        EXPECT_EQ(out[0], 16383.999984741211);
        EXPECT_EQ(out[1], 32767.0);
        EXPECT_EQ(out[2], 65534.0) << "nothing is clamped";
        for (size_t i = 0; i < in.size(); ++i) {
            // The expected path is scale to 1.0, narrow to float, scale back. The narrowing is the
            // step that loses precision. The tolerance is relative, with a small fixed part so
            // that the 0.0 sample does not get a tolerance of zero.
            const double expected = static_cast<double>(static_cast<float>(in[i] * (1.0 / 32767.0))) * 32767.0;
            EXPECT_NEAR(out[i], expected, 1e-9 * std::fabs(expected) + 1e-12) << i;
        }
    }
}

TEST_F(DmoRoadThroughDll, SixteenBitPcmRoundsToTheNearestIntegerAndSaturates) {
    vesk::ModulePtr module = Create(CLSID_PcmOnly);
    ASSERT_NE(module, nullptr);
    const std::vector<double> in = {16384.0, 65534.0, -40000.0, 0.5, 1.5, 2.5, -0.5, 16384.4, 16384.6, -32768.0};
    // Halves go to the even neighbour: 0.5 gives 0, while 1.5 and 2.5 both give 2. Values beyond
    // 16 bits stop at the ends, so 65534 gives 32767 and -40000 gives -32768. Unlike the float
    // types, 16384 comes back exactly.
    const std::vector<double> expected = {16384.0, 32767.0, -32768.0, 0.0, 2.0, 2.0, 0.0, 16384.0, 16385.0, -32768.0};
    EXPECT_EQ(Run(module.get(), in, 2), expected);
    // A mono host block feeds both channels of the stereo link and takes the left one back.
    EXPECT_EQ(Run(module.get(), {5.0, 16384.6, -70000.0}, 1), (std::vector<double>{5.0, 16385.0, -32768.0}));
}

TEST_F(DmoRoadThroughDll, InPlaceBlocksCarryTheHostsFrameCountAndTheStreamTimeOfTheirFirstFrame) {
    vesk::ModulePtr module = Create(CLSID_InPlace);
    ASSERT_NE(module, nullptr);
    // 100 frames, then 600 (three pieces: 256, 256, 88), then an empty block.
    Run(module.get(), std::vector<double>(200, 1.0), 2);
    // A frame on this link is two floats, 8 bytes, so 100 frames are 800 bytes.
    EXPECT_EQ(Probe()->lastProcessBytes, 100 * 8);
    Run(module.get(), std::vector<double>(1200, 1.0), 2);
    // One call for the first block and three for the second. The last piece is what remains after
    // two full ones, 600 - 512 = 88 frames.
    EXPECT_EQ(Probe()->calls[DmoCallProcess], 4);
    EXPECT_EQ(Probe()->lastProcessBytes, 88 * 8);
    Run(module.get(), {}, 2);
    EXPECT_EQ(Probe()->calls[DmoCallProcess], 5) << "an empty block still makes its call";
    EXPECT_EQ(Probe()->lastProcessBytes, 0);
    // The first frame of each call: 100 follows the first block, 356 and 612 follow the 256-frame
    // pieces, and 700 is the total, where the empty block stands. Times are in units of 100 ns and
    // cut to whole ones, so frame 100 at 44100 Hz is 22675.
    const LONGLONG frames[] = {0, 100, 356, 612, 700};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Probe()->processTimes[i], frames[i] * 10000000 / 44100) << "block " << i;
    EXPECT_EQ(Probe()->lastProcessFlags, static_cast<DWORD>(DMO_INPLACE_NORMAL));
}

// The second block is smaller than the first, so the sizes seen by the DMO must follow the current
// block and not the largest one so far.
TEST_F(DmoRoadThroughDll, BuffersCarryTheBlockAndItsTimeAndTheOutputBufferIsTheBlocksSize) {
    vesk::ModulePtr module = Create(CLSID_BuffersOnly);
    ASSERT_NE(module, nullptr);
    Run(module.get(), std::vector<double>(2 * 100, 5.0), 2);
    Run(module.get(), std::vector<double>(2 * 64, 5.0), 2);
    EXPECT_EQ(Probe()->lastInputBytes, 64 * 8);
    // The second block starts after the 100 frames of the first. A DMO may use the time stamp only
    // when the flag checked below is set with it.
    EXPECT_EQ(Probe()->lastInputTime, 100LL * 10000000 / 44100);
    EXPECT_TRUE(Probe()->lastInputFlags & DMO_INPUT_DATA_BUFFERF_TIME);
    EXPECT_EQ(Probe()->lastMaxLength, 64 * 8) << "output beyond the block stays in the DMO";
    EXPECT_EQ(Probe()->notAccepted, 0);
}

TEST_F(DmoRoadThroughDll, MonoLinksTakeTheMeanOfAStereoBlockAndAMonoBlockFeedsBothChannels) {
    {
        vesk::ModulePtr module = Create(CLSID_MonoInOnly);
        ASSERT_NE(module, nullptr);
        // The DMO hears the mean of each frame, (1000 + 3000) / 2 = 2000 and (-500 + 500) / 2 = 0.
        // It has two output channels, and both carry the result.
        std::vector<double> out = Run(module.get(), {1000.0, 3000.0, -500.0, 500.0}, 2);
        EXPECT_NEAR(out[0], 2000.0, 1e-3);
        EXPECT_NEAR(out[1], 2000.0, 1e-3);
        EXPECT_NEAR(out[2], 0.0, 1e-9);
        EXPECT_NEAR(out[3], 0.0, 1e-9);
    }
    {
        vesk::ModulePtr module = Create(CLSID_InPlace);
        ASSERT_NE(module, nullptr);
        std::vector<double> out = Run(module.get(), {16384.0, -7.0, 32767.0}, 1);
        // The middle value is put in as its own expectation, so this line checks the size and the
        // two outer values exactly. The next line checks the middle one with a tolerance, as -7
        // does not survive the float scaling unchanged.
        EXPECT_EQ(out, (std::vector<double>{16383.999984741211, out[1], 32767.0}));
        EXPECT_NEAR(out[1], -7.0, 1e-3);
        EXPECT_EQ(Probe()->lastProcessBytes, 3 * 8) << "a mono block runs on the stereo link";
    }
}

TEST_F(DmoRoadThroughDll, MonoBothWaysOnEitherSampleTypeGivesTheMeanToBothChannels) {
    Register(registry, CLSID_PcmMonoOnly, "Test DMO PCM Mono Only");
    // The DMO was registered after SetUp had listed the plug-ins, so the list is made again before
    // a module is asked for.
    handler->ListPlugins();
    {
        vesk::ModulePtr module = Create(CLSID_MonoOnly);
        ASSERT_NE(module, nullptr);
        std::vector<double> out = Run(module.get(), {1000.0, 3000.0, 16384.0, 16384.0}, 2);
        EXPECT_NEAR(out[0], 2000.0, 1e-3);
        EXPECT_EQ(out[0], out[1]);
        // Both channels hold 16384, so the mean is 16384 too and shows the same float loss as on a
        // stereo link.
        EXPECT_EQ(out[2], 16383.999984741211);
        EXPECT_EQ(out[3], 16383.999984741211);
        EXPECT_EQ(Probe()->lastProcessBytes, 2 * 4) << "two mono frames in place";
    }
    {
        vesk::ModulePtr module = Create(CLSID_PcmMonoOnly);
        ASSERT_NE(module, nullptr);
        // The mean, then rounded and saturated; the one channel back to both.
        EXPECT_EQ(Run(module.get(), {1000.0, 3001.0, 60000.0, 60000.0}, 2),
                  (std::vector<double>{2000.0, 2000.0, 32767.0, 32767.0}));
        // A mono host block on a mono link.
        EXPECT_EQ(Run(module.get(), {-3.0, 16384.4}, 1), (std::vector<double>{-3.0, 16384.0}));
    }
}

TEST_F(DmoRoadThroughDll, AnUnconnectedDmoGivesEveryBlockBackAsItCame) {
    vesk::ModulePtr module = Create(CLSID_RefuseAll);
    ASSERT_NE(module, nullptr);
    const std::vector<double> in = {16384.0, 1.0, 2.0, 3.0};
    // The comparison is exact: 16384.0 would come back as 16383.99998 if the block had been
    // through float, so this also shows that no conversion took place.
    EXPECT_EQ(Run(module.get(), in, 2), in);
    EXPECT_EQ(Probe()->calls[DmoCallProcess] + Probe()->calls[DmoCallProcessInput], 0);
    // Streaming is not started for a DMO without types, so no resources are asked of it.
    EXPECT_EQ(Probe()->calls[DmoCallAllocateStreamingResources], 0);
}

TEST_F(DmoRoadThroughDll, BlocksOfMoreThanTwoChannelsAreLeftAsTheyCame) {
    vesk::ModulePtr module = Create(CLSID_InPlace);
    ASSERT_NE(module, nullptr);
    const std::vector<double> in = {16384.0, 1.0, 2.0, 3.0, 4.0, 5.0};
    // Two frames of three channels. Run still expects the host's call to succeed, the values are
    // untouched and the DMO is not called.
    EXPECT_EQ(Run(module.get(), in, 3), in);
    EXPECT_EQ(Probe()->calls[DmoCallProcess], 0);
}

TEST_F(DmoRoadThroughDll, ALatencyIsReportedNotCompensatedAndWhatIsHeldBackComesInTheNextBlock) {
    vesk::ModulePtr module = Create(CLSID_Latency);
    ASSERT_NE(module, nullptr);
    constexpr int kFrames = 256;
    // Every frame of the stream gets its own value, 10 times its number counted from 1. Silence
    // can therefore not be mistaken for a sample, and a lost or repeated frame shows at once.
    auto ramp = [](int block) {
        std::vector<double> values(2 * kFrames);
        for (int f = 0; f < kFrames; ++f) values[2 * f] = values[2 * f + 1] = 10.0 * (block * kFrames + f + 1);
        return values;
    };
    // The first block: what the DMO gives back, then silence for what it holds.
    std::vector<double> first = Run(module.get(), ramp(0), 2);
    // The DMO holds back kLatencyFrames, so the first block can return that many frames fewer than
    // it was given.
    const int given = kFrames - kLatencyFrames;
    for (int f = 0; f < kFrames; ++f) {
        const double expected = f < given ? 10.0 * (f + 1) : 0.0;
        ASSERT_NEAR(first[2 * f], expected, 1e-3) << f;
        ASSERT_NEAR(first[2 * f + 1], expected, 1e-3) << f;
    }
    // From then on each block starts where the last one's output ended.
    for (int block = 1; block < 4; ++block) {
        std::vector<double> out = Run(module.get(), ramp(block), 2);
        // The output is the input delayed by the latency. Frame 0 of block 1 must be the first
        // frame held back from block 0, number 256 + 1 - kLatencyFrames.
        for (int f = 0; f < kFrames; ++f)
            ASSERT_NEAR(out[2 * f], 10.0 * (block * kFrames + f + 1 - kLatencyFrames), 1e-2) << block << " " << f;
    }
    EXPECT_EQ(Probe()->notAccepted, 0);
}

TEST_F(DmoRoadThroughDll, ADmoThatKeepsItsInputBufferGetsTheOtherOneAndIsLetGoWhenTheModuleEnds) {
    vesk::ModulePtr module = Create(CLSID_KeepsBuffer);
    ASSERT_NE(module, nullptr);
    for (int block = 0; block < 6; ++block) {
        std::vector<double> in(2 * 64);
        // At any one index the value rises by 100 from block to block, so output taken from an
        // earlier block's buffer would be far outside the tolerance.
        for (size_t i = 0; i < in.size(); ++i) in[i] = 100.0 * block + static_cast<double>(i);
        std::vector<double> out = Run(module.get(), in, 2);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-2) << block << " " << i;
    }
    EXPECT_EQ(Probe()->liveBuffers, 1);
    // Taken before the module ends, so that the check below can show that the reset destroyed
    // nothing.
    const LONG destroyed = Probe()->destroyed;
    module.reset();
    // It still holds a buffer: neither it nor the buffer is given back, and the
    // buffer stays usable.
    EXPECT_EQ(Probe()->destroyed, destroyed);
    EXPECT_EQ(Probe()->liveBuffers, 1);
}

TEST_F(DmoRoadThroughDll, TeardownEndsStreamingAndGivesTheDmoBack) {
    vesk::ModulePtr module = Create(CLSID_InPlace);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(Probe()->calls[DmoCallAllocateStreamingResources], 1);
    Run(module.get(), std::vector<double>(16, 1.0), 2);
    // Running a block must not signal a discontinuity. It comes once, when the module ends,
    // together with the release of the streaming resources.
    EXPECT_EQ(Probe()->calls[DmoCallDiscontinuity], 0);
    module.reset();
    EXPECT_EQ(Probe()->calls[DmoCallDiscontinuity], 1);
    EXPECT_EQ(Probe()->calls[DmoCallFreeStreamingResources], 1);
    // The probe was reset before the plug-ins were listed, so a count of one also shows that
    // listing them made no DMO.
    EXPECT_EQ(Probe()->created, 1);
    EXPECT_EQ(Probe()->destroyed, 1);
}

}  // namespace
