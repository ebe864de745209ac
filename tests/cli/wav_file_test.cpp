// The command-line host's WAV reader and writer, and its plug-in lookup.
#include "tools/cli/plugin_lookup.h"
#include "tools/cli/wav_file.h"
#include "tests/support/float_unit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using wav::SampleFormat;

// A WAV image put together chunk by chunk.
struct Builder {
    // Grows with each call, so the order of the calls is the order of the chunks in the file.
    std::vector<uint8_t> body;  // everything after "WAVE"

    void U16(uint16_t v) { body.push_back(v & 0xFF); body.push_back(v >> 8); }
    // Low byte first, as WAV stores numbers: 44100 is 0xAC44 and becomes 44 AC 00 00.
    void U32(uint32_t v) { for (int i = 0; i < 4; ++i) body.push_back((v >> (8 * i)) & 0xFF); }
    void Tag(const char* t) { body.insert(body.end(), t, t + 4); }
    // A `declared` size of 0 or more is written in place of the real one, to make files that lie
    // about their length. It is 64 bits wide so that 0xFFFFFFFF can be declared and still differ
    // from -1. The pad byte after odd data is not part of the size.
    void Chunk(const char* id, const std::vector<uint8_t>& data, int64_t declared = -1) {
        Tag(id);
        U32(declared < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(declared));
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() & 1) body.push_back(0);
    }
    // The frame size is worked out from the bits unless it is given. The division drops fractions:
    // 12-bit mono would get 1 byte and 20-bit stereo 5, so cases with such widths pass the
    // container's frame size themselves.
    void Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
        Builder f;
        uint16_t align = blockAlign < 0 ? channels * bits / 8 : blockAlign;
        f.U16(tag); f.U16(channels); f.U32(rate); f.U32(rate * align); f.U16(align); f.U16(bits);
        Chunk("fmt ", f.body);
    }
    // The 40-byte form of the chunk: the 16 plain bytes, a length of 22, and 22 bytes with the
    // valid bits, the speaker mask and a 16-byte sub-format. The sub-format starts with the
    // ordinary format tag. A `validBits` of 0 means that the container is fully used.
    void Extensible(uint16_t subTag, uint16_t channels, uint32_t rate, uint16_t bits, bool knownTail = true,
                    uint16_t validBits = 0) {
        Builder f;
        uint16_t align = channels * bits / 8;
        f.U16(0xFFFE); f.U16(channels); f.U32(rate); f.U32(rate * align); f.U16(align); f.U16(bits);
        f.U16(22); f.U16(validBits ? validBits : bits); f.U32(channels == 2 ? 3 : 4);
        f.U16(subTag); f.U16(0);
        const uint8_t tail[12] = {0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 0, 0};
        f.U16(0x0000);
        // Ten bytes of the table are taken: with the three 16-bit values written before them they
        // make the 16 of the sub-format.
        f.body.insert(f.body.end(), tail, tail + 10);
        // One changed byte at the end makes a sub-format that matches neither PCM nor float,
        // though its tag still looks like one.
        if (!knownTail) f.body.back() ^= 0xFF;
        Chunk("fmt ", f.body);
    }
    std::vector<uint8_t> File(const char* form = "RIFF") const {
        std::vector<uint8_t> out(form, form + 4);
        // The size counts all that follows the size field: the four letters "WAVE" and the chunks.
        // Nothing is stored, so more chunks can be added and the file built again.
        uint32_t size = static_cast<uint32_t>(body.size() + 4);
        for (int i = 0; i < 4; ++i) out.push_back((size >> (8 * i)) & 0xFF);
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

// Takes ints so that byte values above 127 can be listed without a cast; each is cut to its low 8
// bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values) v.push_back(static_cast<uint8_t>(x));
    return v;
}

template <class T>
std::vector<uint8_t> Raw(std::initializer_list<T> values) {
    // Copies the values as they lie in memory, which on Windows is the little-endian order WAV
    // uses.
    std::vector<uint8_t> v(values.size() * sizeof(T));
    std::memcpy(v.data(), values.begin(), v.size());
    return v;
}

// A file holding the bytes, removed at the end.
struct TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char folder[MAX_PATH], name[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        // With 0 as the number, Windows picks an unused name and creates the file, so several of
        // these can exist at once. Writing the bytes then replaces the empty file.
        GetTempFileNameA(folder, "wav", 0, name);
        path = name;
        std::string error;
        EXPECT_TRUE(wav::WriteBytes(path, bytes, error)) << error;
    }
    // A file that is still open may not be deleted, so readers are declared after the TempFile and
    // are thereby destroyed first.
    ~TempFile() { DeleteFileA(path.c_str()); }
    std::string path;
};

// A failed parse is recorded but does not stop the test, so callers that index the samples check
// their number first.
wav::Audio ParseOk(const std::vector<uint8_t>& file) {
    wav::Audio a;
    wav::ParseResult r = wav::Parse(file, a);
    EXPECT_TRUE(r.ok) << r.error;
    return a;
}

// The host's scale is that of 16-bit samples. 24-bit values are divided by 256 and 32-bit ones by
// 65536, so the lowest integer of each is -32768; floats are multiplied by 32767, so -1.0 is
// -32767 and 2.0 is 65534, beyond full scale and kept.
TEST(WavRead, EachFormatMapsToTheHostScale) {
    struct Case {
        const char* what;
        uint16_t tag, bits;
        std::vector<uint8_t> data;
        SampleFormat format;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"int16", 1, 16, Raw<int16_t>({-32768, -1, 0, 32767}), SampleFormat::Int16, {-32768, -1, 0, 32767}},
        {"int24", 1, 24, Bytes({0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x7F}),
         SampleFormat::Int24, {-32768, -1.0 / 256, 1.0, 8388607.0 / 256}},
        {"int32", 1, 32, Raw<int32_t>({INT32_MIN, -65536, 65536 * 3, INT32_MAX}), SampleFormat::Int32,
         {-32768, -1, 3, 2147483647.0 / 65536}},
        {"float32", 3, 32, Raw<float>({-1.0f, 0.5f, 0.0f, 2.0f}), SampleFormat::Float32,
         {-32767, 16383.5, 0, 65534}},
        {"float64", 3, 64, Raw<double>({-0.25, 1.0, 1e-9, -3.0}), SampleFormat::Float64,
         {-8191.75, 32767, 32767e-9, -98301}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Builder b;
        b.Fmt(c.tag, 2, 48000, c.bits);
        b.Chunk("data", c.data);
        wav::Audio a = ParseOk(b.File());
        EXPECT_EQ(a.format, c.format);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.sampleRate, 48000u);
        EXPECT_EQ(a.Frames(), 2u);
        // Fatal, so that the loop below cannot index past the samples that were read.
        ASSERT_EQ(a.samples.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_DOUBLE_EQ(a.samples[i], c.expected[i]) << i;
    }
}

TEST(WavWrite, EveryFormatRoundTripsMonoAndStereo) {
    for (SampleFormat f : {SampleFormat::Int16, SampleFormat::Int24, SampleFormat::Int32, SampleFormat::Float32,
                           SampleFormat::Float64}) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(std::string(wav::FormatName(f)) + (channels == 1 ? " mono" : " stereo"));
            wav::Audio a;
            a.channels = channels;
            a.sampleRate = 44100;
            a.format = f;
            // Values every format holds exactly.
            for (int i = 0; i < 101 * channels; ++i) a.samples.push_back((i % 17 - 8) * 1024.0 - (i % 3));
            // A start value other than 0 shows that Encode sets the count even when nothing was
            // clipped.
            size_t clipped = 99;
            std::vector<uint8_t> file = wav::Encode(a, &clipped);
            EXPECT_EQ(clipped, 0u);
            EXPECT_EQ(file.size() % 2, 0u);
            wav::Audio b = ParseOk(file);
            EXPECT_EQ(b.format, f);
            EXPECT_EQ(b.channels, channels);
            EXPECT_EQ(b.sampleRate, 44100u);
            ASSERT_EQ(b.samples.size(), a.samples.size());
            // Floats hold host values to their own precision; integers exactly.
            const double tolerance = f == SampleFormat::Float32 ? 1e-3 : f == SampleFormat::Float64 ? 1e-9 : 0.0;
            for (size_t i = 0; i < a.samples.size(); ++i) EXPECT_NEAR(b.samples[i], a.samples[i], tolerance) << i;
        }
    }
}

TEST(WavWrite, HeaderFieldsOfIntegerAndFloatFiles) {
    wav::Audio a;
    a.channels = 2;
    a.sampleRate = 22050;
    a.format = SampleFormat::Int24;
    a.samples.assign(6, 0.0);
    std::vector<uint8_t> f = wav::Encode(a);
    // The plain header is 44 bytes, and six samples of three bytes follow it.
    ASSERT_EQ(f.size(), 44u + 18u);
    // The lambdas hold `f` by reference, so after `f` is assigned again below they read the float
    // file.
    auto u16 = [&](size_t at) { return f[at] | (f[at + 1] << 8); };
    auto u32 = [&](size_t at) { return static_cast<uint32_t>(u16(at) | (u16(at + 2) << 16)); };
    EXPECT_EQ(std::memcmp(f.data(), "RIFF", 4), 0);
    EXPECT_EQ(u32(4), f.size() - 8);
    EXPECT_EQ(u16(20), 1);                // PCM
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 22050u);
    EXPECT_EQ(u32(28), 22050u * 6);       // byte rate
    EXPECT_EQ(u16(32), 6);                // frame size
    EXPECT_EQ(u16(34), 24);
    EXPECT_EQ(std::memcmp(f.data() + 36, "data", 4), 0);
    EXPECT_EQ(u32(40), 18u);

    a.format = SampleFormat::Float32;
    a.channels = 1;
    // A float file has an 18-byte format chunk, two bytes longer than PCM, followed by a "fact"
    // chunk with the number of frames. So "fact" starts at 12 + 8 + 18 = 38, its value is at 46
    // and the data chunk at 50.
    f = wav::Encode(a);
    EXPECT_EQ(u16(20), 3);                // IEEE float
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(std::memcmp(f.data() + 38, "fact", 4), 0);
    EXPECT_EQ(u32(46), 6u);               // frames
    EXPECT_EQ(std::memcmp(f.data() + 50, "data", 4), 0);
    EXPECT_EQ(u32(4), f.size() - 8);
}

// Rounding comes first and clamping second, and only clamping counts: 32767.4 rounds to 32767 and
// is no clip in 16 bits. In 24 bits 32768 becomes 8388608, one more than the largest value, and is
// clamped and counted.
TEST(WavWrite, IntegersAreRoundedAndClampedAndCounted) {
    struct Case { SampleFormat f; double in; double out; bool clips; };
    const Case cases[] = {
        {SampleFormat::Int16, 1.4, 1, false},
        {SampleFormat::Int16, -1.6, -2, false},
        {SampleFormat::Int16, 40000, 32767, true},
        {SampleFormat::Int16, -40000, -32768, true},
        {SampleFormat::Int16, 32767.4, 32767, false},
        {SampleFormat::Int16, 2.5, 2, false},
        {SampleFormat::Int16, -3.5, -4, false},  // ties to even
        {SampleFormat::Int24, 32768, 8388607.0 / 256, true},
        {SampleFormat::Int24, -32768, -32768, false},
        {SampleFormat::Int24, 0.3 / 256, 0, false},
        {SampleFormat::Int32, 1e9, 2147483647.0 / 65536, true},
        {SampleFormat::Int32, -32768.5, -32768, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(wav::FormatName(c.f)) + " " + std::to_string(c.in));
        wav::Audio a;
        a.channels = 1;
        a.sampleRate = 8000;
        a.format = c.f;
        a.samples = {c.in};
        size_t clipped = 0;
        wav::Audio b = ParseOk(wav::Encode(a, &clipped));
        ASSERT_EQ(b.samples.size(), 1u);
        EXPECT_DOUBLE_EQ(b.samples[0], c.out);
        EXPECT_EQ(clipped, c.clips ? 1u : 0u);
    }
}

// Coding runs on the audio thread, where a plug-in may have left its own float
// modes: the bytes are the same whatever the x87 and SSE modes are, and the
// thread gets its modes back.
TEST(WavWrite, TheFloatModesOfTheThreadChangeNoByte) {
    wav::Audio a;
    a.channels = 1;
    a.sampleRate = 8000;
    // Chosen to react to the modes: ties and fractions for the rounding direction, 1e-310 for the
    // handling of denormals, and values that do not come out even for the precision.
    const std::vector<double> values = {2.5, -3.5, 1.4, -1.6, 0.7, 1e-310, 12345.678, -0.5, 3.0 / 7.0};
    // An x87 control word beside an MXCSR value with the same rounding direction. The second and
    // third also cut the x87 precision to 24 bits.
    struct Modes { unsigned short x87; unsigned int sse; } const odd[] = {
        {0x0F7F, 0x1F80 | 0x6000 | 0x8000 | 0x0040},  // toward zero, flush to zero, denormals are zero
        {0x047F, 0x1F80 | 0x2000},                     // downward
        {0x087F, 0x1F80 | 0x4000},                     // upward
    };
    for (SampleFormat f : {SampleFormat::Int16, SampleFormat::Int24, SampleFormat::Int32, SampleFormat::Float32,
                           SampleFormat::Float64}) {
        SCOPED_TRACE(wav::FormatName(f));
        a.format = f;
        a.samples = values;
        // The reference is made in the thread's ordinary modes, before any of the odd ones are
        // set.
        const std::vector<uint8_t> expected = wav::Encode(a);
        const wav::Audio decoded = ParseOk(expected);
        for (const Modes& m : odd) {
            std::vector<uint8_t> encoded;
            wav::Audio read;
            unsigned short x87After = 0;
            unsigned int sseAfter = 0;
            {
                // The odd modes hold only inside this block, so the test framework compares and
                // prints in the ordinary ones.
                const floatunit::ScopedModes modes(m.x87, m.sse);
                encoded = wav::Encode(a);
                read = ParseOk(encoded);
                // Read while the odd modes should still be in force: coding has to put back what
                // it found, and not the default modes.
                x87After = floatunit::X87Control();
                sseAfter = floatunit::SseControl();
            }
            EXPECT_EQ(x87After, m.x87);
            // Arithmetic sets the sticky exception flags in the same register, so only the control
            // bits are compared.
            EXPECT_EQ(floatunit::SseControlBits(sseAfter), floatunit::SseControlBits(m.sse));
            EXPECT_EQ(encoded, expected) << std::hex << m.x87 << " " << m.sse;
            EXPECT_EQ(read.samples, decoded.samples) << std::hex << m.x87 << " " << m.sse;
        }
    }
}

// The samples are 2.0 and -3.0 times 32767, which a 32-bit float holds exactly, so they must come
// back equal. The count starts at 5 to show that it is set to 0.
TEST(WavWrite, FloatsAreNotClamped) {
    wav::Audio a;
    a.channels = 1;
    a.sampleRate = 8000;
    a.format = SampleFormat::Float32;
    a.samples = {65534.0, -98301.0};
    size_t clipped = 5;
    wav::Audio b = ParseOk(wav::Encode(a, &clipped));
    EXPECT_EQ(clipped, 0u);
    EXPECT_EQ(b.samples, a.samples);
}

TEST(WavRead, ExtensibleHeadersAndChunkLayouts) {
    {
        SCOPED_TRACE("extensible 24-bit PCM");
        Builder b;
        b.Extensible(1, 1, 96000, 24);
        // A single 24-bit sample, 0x000100 = 256, which is 1.0 on the host's scale. The chunk has
        // an odd size and is padded.
        b.Chunk("data", Bytes({0x00, 0x01, 0x00}));
        wav::Audio a = ParseOk(b.File());
        EXPECT_EQ(a.format, SampleFormat::Int24);
        EXPECT_EQ(a.samples, std::vector<double>{1.0});
    }
    {
        SCOPED_TRACE("extensible float, data first, odd LIST chunk before the format");
        Builder b;
        // The samples come before their format, so the parser has to remember where they are. The
        // odd chunk between them shows that the pad byte is skipped; otherwise the format chunk
        // would be looked for one byte too early.
        b.Chunk("data", Raw<float>({0.5f, -0.5f}));
        b.Chunk("LIST", Bytes({1, 2, 3}));  // padded to an even size
        b.Extensible(3, 2, 44100, 32);
        wav::Audio a = ParseOk(b.File());
        EXPECT_EQ(a.format, SampleFormat::Float32);
        EXPECT_EQ(a.samples, (std::vector<double>{16383.5, -16383.5}));
    }
    {
        SCOPED_TRACE("empty data chunk");
        Builder b;
        b.Fmt(1, 2, 44100, 16);
        b.Chunk("data", {});
        wav::Audio a = ParseOk(b.File());
        EXPECT_EQ(a.Frames(), 0u);
    }
}

TEST(WavRead, ShortDataIsReadWithAWarning) {
    {
        SCOPED_TRACE("declared longer than the file");
        Builder b;
        b.Fmt(1, 1, 44100, 16);
        // 1000 bytes declared and 6 present: the three samples that are there are kept.
        b.Chunk("data", Raw<int16_t>({5, 6, 7}), 1000);
        wav::Audio a;
        wav::ParseResult r = wav::Parse(b.File(), a);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r.warning.empty());
        EXPECT_EQ(a.samples, (std::vector<double>{5, 6, 7}));
    }
    {
        SCOPED_TRACE("partial last frame");
        Builder b;
        b.Fmt(1, 2, 44100, 16);
        // Six bytes at four bytes a frame: one whole frame is read, and the half frame after it is
        // dropped with a warning.
        b.Chunk("data", Bytes({1, 0, 2, 0, 3, 0}));
        wav::Audio a;
        wav::ParseResult r = wav::Parse(b.File(), a);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_FALSE(r.warning.empty());
        EXPECT_EQ(a.samples, (std::vector<double>{1, 2}));
    }
}

TEST(WavRead, RefusesWhatItCannotRead) {
    auto withFmt = [](uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int align = -1) {
        Builder b;
        b.Fmt(tag, channels, rate, bits, align);
        // Twelve bytes of silence, enough for a whole frame in each case below, so that the header
        // alone is the reason for the refusal.
        b.Chunk("data", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        return b.File();
    };
    Builder noData;
    noData.Fmt(1, 2, 44100, 16);
    Builder noFmt;
    noFmt.Chunk("data", Bytes({0, 0}));
    Builder shortFmt;
    // Eight bytes, half of the 16 that the shortest format chunk has.
    shortFmt.Chunk("fmt ", Bytes({1, 0, 2, 0, 0x44, 0xAC, 0, 0}));
    shortFmt.Chunk("data", Bytes({0, 0}));
    Builder unknownSub;
    unknownSub.Extensible(1, 2, 44100, 16, false);
    unknownSub.Chunk("data", Bytes({0, 0, 0, 0}));
    std::vector<uint8_t> notWave = withFmt(1, 2, 44100, 16);
    // The kind of a RIFF file stands at offset 8, after "RIFF" and the size. The rest stays a
    // valid file.
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    std::vector<uint8_t> cutFmt = Builder().File();
    // The chunk declares 40 bytes but the file ends after 4 of them.
    cutFmt.insert(cutFmt.end(), {'f', 'm', 't', ' ', 40, 0, 0, 0, 1, 0, 2, 0});

    struct Case { const char* what; std::vector<uint8_t> file; const char* mentions; };
    // Each case has one thing wrong and names a piece of the message it must cause, so a refusal
    // for another reason fails the test. The explicit frame sizes serve this: with no channels the
    // computed size would be 0, and the mismatch case gives 2 where 16-bit stereo needs 4.
    const Case cases[] = {
        {"empty file", {}, "not a WAV"},
        {"text", Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}), "not a WAV"},
        {"RIFF of another kind", notWave, "not a WAV"},
        {"no data chunk", noData.File(), "data"},
        {"no format chunk", noFmt.File(), "format"},
        {"format chunk too short", shortFmt.File(), "format"},
        {"format chunk cut off", cutFmt, "format"},
        {"8-bit", withFmt(1, 2, 44100, 8), "8-bit"},
        {"12-bit", withFmt(1, 1, 44100, 12, 2), "12-bit"},
        {"16-bit float", withFmt(3, 1, 44100, 16), "16-bit float"},
        {"ADPCM", withFmt(2, 2, 44100, 4), "encoding"},
        {"three channels", withFmt(1, 3, 44100, 16), "channel"},
        {"no channels", withFmt(1, 0, 44100, 16, 2), "channel"},
        {"sample rate 0", withFmt(1, 2, 0, 16), "rate"},
        {"frame size mismatch", withFmt(1, 2, 44100, 16, 2), "frame size"},
        {"unknown extensible sub-format", unknownSub.File(), "sub-format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wav::Audio a;
        wav::ParseResult r = wav::Parse(c.file, a);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
        // A file read as a stream is refused for the same reason.
        TempFile file(c.file);
        wav::Reader reader;
        wav::ParseResult streamed = reader.Open(file.path);
        EXPECT_FALSE(streamed.ok);
        // The messages must be equal word for word, so the reader may not add its path to them.
        EXPECT_EQ(streamed.error, r.error);
    }
}

TEST(WavRead, MissingFileIsAnError) {
    wav::Audio a;
    // Neither the folder nor the file exists, and the message has to say that opening failed, not
    // that the content is wrong.
    wav::ParseResult r = wav::ReadFile("no such folder\\no such file.wav", a);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("cannot open"), std::string::npos);
}

// The images of the tests above: formats, layouts, short data, partial frames.
std::vector<std::pair<const char*, std::vector<uint8_t>>> Images() {
    std::vector<std::pair<const char*, std::vector<uint8_t>>> images;
    Builder pcm;
    pcm.Fmt(1, 2, 44100, 16);
    std::vector<int16_t> values;
    // From i = 1697 on the value passes 32767 and the cast wraps it to the negative side, so the
    // samples cover both signs up to near full scale.
    for (int i = 0; i < 2 * 1001; ++i) values.push_back(static_cast<int16_t>(i * 37 - 30000));
    pcm.Chunk("data", std::vector<uint8_t>(reinterpret_cast<uint8_t*>(values.data()),
                                           reinterpret_cast<uint8_t*>(values.data() + values.size())));
    images.push_back({"16-bit stereo", pcm.File()});
    Builder extensible;
    extensible.Extensible(1, 1, 96000, 24);
    // Three samples with the largest and the smallest 24-bit value among them; the nine bytes need
    // a pad byte.
    extensible.Chunk("data", Bytes({0x00, 0x01, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80}));
    images.push_back({"extensible 24-bit mono", extensible.File()});
    Builder dataFirst;
    dataFirst.Chunk("data", Raw<float>({0.5f, -0.5f, 0.25f, 1.0f}));
    dataFirst.Chunk("LIST", Bytes({1, 2, 3}));
    dataFirst.Extensible(3, 2, 44100, 32);
    images.push_back({"data before the format", dataFirst.File()});
    Builder doubles;
    doubles.Fmt(3, 1, 8000, 64);
    doubles.Chunk("data", Raw<double>({-0.25, 1.0, 1e-9}));
    images.push_back({"64-bit float", doubles.File()});
    Builder cut;
    cut.Fmt(1, 1, 44100, 16);
    cut.Chunk("data", Raw<int16_t>({5, 6, 7}), 1000);
    images.push_back({"data shorter than declared", cut.File()});
    Builder partial;
    partial.Fmt(1, 2, 44100, 16);
    partial.Chunk("data", Bytes({1, 0, 2, 0, 3, 0}));
    images.push_back({"partial last frame", partial.File()});
    Builder empty;
    empty.Fmt(1, 2, 44100, 16);
    empty.Chunk("data", {});
    images.push_back({"no frames", empty.File()});
    return images;
}

TEST(WavStream, TheReaderReadsWhatParseReadsInAnyBlocks) {
    for (const auto& [what, image] : Images()) {
        wav::Audio whole;
        const wav::ParseResult parsed = wav::Parse(image, whole);
        ASSERT_TRUE(parsed.ok) << what << ": " << parsed.error;
        TempFile file(image);
        // 1001 frames are a multiple of neither 3 nor 256, so the last read is a short one.
        for (size_t block : {1u, 3u, 256u}) {
            SCOPED_TRACE(std::string(what) + ", blocks of " + std::to_string(block));
            wav::Reader reader;
            const wav::ParseResult opened = reader.Open(file.path);
            ASSERT_TRUE(opened.ok) << opened.error;
            // The streaming reader has to notice short data and partial frames when it opens the
            // file, just as Parse does with the whole image.
            EXPECT_EQ(opened.warning, parsed.warning);
            EXPECT_EQ(reader.Channels(), whole.channels);
            EXPECT_EQ(reader.SampleRate(), whole.sampleRate);
            EXPECT_EQ(reader.Format(), whole.format);
            EXPECT_EQ(reader.Frames(), whole.Frames());
            // Room for a block of stereo, which mono fills only half. Read counts in frames, so
            // the samples taken from it are n times the channels.
            std::vector<double> samples, part(2 * block, -1.0);
            size_t n;
            while ((n = reader.Read(part.data(), block)) > 0)
                samples.insert(samples.end(), part.begin(), part.begin() + n * reader.Channels());
            // Data shorter than declared is no failure here: it was found on opening and answered
            // with a warning.
            EXPECT_FALSE(reader.Failed());
            EXPECT_EQ(samples, whole.samples);
        }
    }
}

TEST(WavStream, AFileCutShortWhileItIsReadFailsTheRead) {
    // Larger than what the reader buffers.
    wav::Audio a;
    a.channels = 2;
    a.sampleRate = 44100;
    // 400000 bytes of 16-bit stereo. If the reader could hold the whole file in memory, it would
    // not notice the cut below.
    a.samples.assign(2 * 100000, 1000.0);
    TempFile file(wav::Encode(a));
    wav::Reader reader;
    ASSERT_TRUE(reader.Open(file.path).ok);
    double samples[2 * 256];
    ASSERT_EQ(reader.Read(samples, 256), 256u);
    // Another program cuts the file to half.
    HANDLE h = CreateFileA(file.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The new end lies after the 44-byte header and 50000 frames of four bytes.
    SetFilePointer(h, 44 + 50000 * 4, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    // The frames read before the cut are counted too.
    size_t total = 256, n;
    while ((n = reader.Read(samples, 256)) > 0) total += n;
    EXPECT_TRUE(reader.Failed());
    EXPECT_LT(total, 100000u);
    // Once a read has failed, further reads give nothing.
    EXPECT_EQ(reader.Read(samples, 256), 0u);
    reader.Close();
    // The same reader can be opened again after Close, and an open that fails is reported as
    // usual.
    EXPECT_FALSE(reader.Open("no such folder\\no such file.wav").ok);
}

// The bytes a Writer gives its sink, and a sink that fails after some.
struct MemorySink final : wav::ByteSink {
    bool Write(const uint8_t* data, size_t size) override {
        // A write is taken whole or not at all: one that would pass the limit leaves the bytes as
        // they were.
        if (bytes.size() + size > limit) return false;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<uint8_t> bytes;
    size_t limit = SIZE_MAX;
};

TEST(WavStream, TheWriterWritesWhatEncodeWritesInAnyBlocks) {
    for (SampleFormat f : {SampleFormat::Int16, SampleFormat::Int24, SampleFormat::Int32, SampleFormat::Float32,
                           SampleFormat::Float64}) {
        for (int channels : {1, 2}) {
            // 301 frames: a 24-bit mono file ends in a pad byte.
            wav::Audio a;
            a.channels = channels;
            a.sampleRate = 48000;
            a.format = f;
            // The fractions make integer formats round, so the writer must round just as Encode
            // does.
            for (int i = 0; i < 301 * channels; ++i) a.samples.push_back((i % 23 - 11) * 3000.3 + (i % 2 ? 0.5 : 0.0));
            a.samples[7] = 1e6;  // clipped in integer formats
            size_t clipped = 0;
            const std::vector<uint8_t> encoded = wav::Encode(a, &clipped);
            // 301 is the whole file in one block, 1 the smallest block there is, and 256 leaves a
            // last block of 45 frames.
            for (size_t block : {1u, 7u, 256u, 301u}) {
                SCOPED_TRACE(std::string(wav::FormatName(f)) + " " + std::to_string(channels) +
                             " channels, blocks of " + std::to_string(block));
                MemorySink sink;
                wav::Writer writer;
                ASSERT_TRUE(writer.Begin(sink, channels, 48000, f, a.Frames()));
                for (size_t at = 0; at < a.Frames(); at += block)
                    ASSERT_TRUE(writer.Write(a.samples.data() + at * channels, std::min(block, a.Frames() - at)));
                // The header already states the length, so a frame too many is refused. The
                // refusal must leave no trace: Finish still succeeds and the bytes are still those
                // of Encode.
                EXPECT_FALSE(writer.Write(a.samples.data(), 1)) << "past the length given";
                EXPECT_TRUE(writer.Finish());
                EXPECT_EQ(sink.bytes, encoded);
                EXPECT_EQ(writer.Clipped(), clipped);
            }
        }
    }
}

TEST(WavStream, TheWriterSaysWhenItFails) {
    // A sink that fails fails the write; a file left short fails at its end.
    MemorySink full;
    // Room for the header of 44 bytes but not for the 400 bytes of samples after it.
    full.limit = 100;
    wav::Writer writer;
    ASSERT_TRUE(writer.Begin(full, 2, 44100, SampleFormat::Int16, 100));
    std::vector<double> block(2 * 100, 0.0);
    EXPECT_FALSE(writer.Write(block.data(), 100));
    MemorySink sink;
    // The writer is begun again after its failure, so Begin has to clear the failed state.
    ASSERT_TRUE(writer.Begin(sink, 2, 44100, SampleFormat::Int16, 100));
    ASSERT_TRUE(writer.Write(block.data(), 99));
    EXPECT_FALSE(writer.Finish());
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    // The highest byte is made unsigned before the shift; as an int, a value of 0x80 or more would
    // be moved into the sign bit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t at) { return Le32(b, at) | (uint64_t{Le32(b, at + 4)} << 32); }

TEST(WavStream, UpTo4GiBAFileIsRiffAndBeyondItRf64) {
    // The largest plain file's RIFF size is at most 0xFFFFFFFF; a frame more
    // and the file is RF64, its 32-bit sizes 0xFFFFFFFF and the real ones in ds64.
    for (SampleFormat f : {SampleFormat::Int16, SampleFormat::Int24, SampleFormat::Float64}) {
        SCOPED_TRACE(wav::FormatName(f));
        // The largest number of whole stereo frames that a plain file can hold in this format.
        // Only the header is written, so the test needs no gigabytes.
        const uint64_t most = wav::MostDataBytes(f) / wav::DataBytes(2, f, 1);
        MemorySink sink;
        wav::Writer writer;
        ASSERT_TRUE(writer.Begin(sink, 2, 44100, f, most));
        EXPECT_FALSE(writer.Rf64());
        EXPECT_EQ(std::memcmp(sink.bytes.data(), "RIFF", 4), 0);
        const uint64_t data = wav::DataBytes(2, f, most);
        // The RIFF size leaves out its own first 8 bytes and counts the rest of the header, the
        // samples, and a pad byte when their size is odd.
        EXPECT_EQ(Le32(sink.bytes, 4), sink.bytes.size() - 8 + data + (data & 1));
        // Keeps the limit honest: a much lower one would pass the other checks too. At most a
        // hundred bytes below 4 GiB may go unused.
        EXPECT_GT(data, 0xFFFFFFFFull - 100);

        MemorySink other;
        ASSERT_TRUE(writer.Begin(other, 2, 44100, f, most + 1));
        EXPECT_TRUE(writer.Rf64());
        const std::vector<uint8_t>& h = other.bytes;
        const uint64_t bigger = wav::DataBytes(2, f, most + 1);
        EXPECT_EQ(std::memcmp(h.data(), "RF64", 4), 0);
        EXPECT_EQ(Le32(h, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::memcmp(h.data() + 12, "ds64", 4), 0);
        // Three 64-bit numbers and the 32-bit length of an empty table: 3 * 8 + 4 = 28. The file's
        // size is at 20, the size of the samples at 28 and the number of frames at 36.
        EXPECT_EQ(Le32(h, 16), 28u);
        EXPECT_EQ(Le64(h, 20), h.size() - 8 + bigger + (bigger & 1));
        EXPECT_EQ(Le64(h, 28), bigger);
        EXPECT_EQ(Le64(h, 36), most + 1);
        // The data chunk's name and size are the last 8 bytes of the header, whatever the format
        // puts before them.
        EXPECT_EQ(std::memcmp(h.data() + h.size() - 8, "data", 4), 0);
        EXPECT_EQ(Le32(h, h.size() - 4), 0xFFFFFFFFu);
        // The reader takes the header the writer made (the samples cut short).
        std::vector<uint8_t> image = h;
        // Ten frames of silence stand in for the billions of bytes declared, so the parser must
        // warn and count what is there.
        image.resize(h.size() + 10 * wav::DataBytes(2, f, 1), 0);
        wav::Audio a;
        const wav::ParseResult r = wav::Parse(image, a);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(a.format, f);
        EXPECT_EQ(a.Frames(), 10u);
        EXPECT_NE(r.warning.find("shorter"), std::string::npos);
    }
}

// Counts what it is given and keeps only the header (the first write).
struct CountingSink final : wav::ByteSink {
    bool Write(const uint8_t* data, size_t size) override {
        // Relies on the writer giving the whole header in its first write. The samples are counted
        // and thrown away, which lets a file over 4 GiB be tested without storing it.
        if (count == 0) header.assign(data, data + size);
        count += size;
        return true;
    }
    bool CanRewrite() const override { return rewritable; }
    bool Rewrite(uint64_t offset, const uint8_t* data, size_t size) override {
        // Accepts only a whole new header of the same size at the start, since anything else would
        // move or damage the samples behind it.
        if (offset != 0 || size != header.size()) return false;
        header.assign(data, data + size);
        return true;
    }
    std::vector<uint8_t> header;
    uint64_t count = 0;
    bool rewritable = false;
};

TEST(WavStream, AnRf64FileOver4GiBIsWrittenWholeWithItsSizes) {
    // 2^28 + 3 stereo frames of doubles: 4 GiB and 48 bytes of samples,
    // declared up front, and again with the length found at the end.
    const uint64_t frames = (1ull << 28) + 3;
    // 2^28 frames of 16 bytes are exactly 4 GiB, and the three more add 48 bytes, so the size no
    // longer fits in 32 bits.
    const uint64_t data = frames * 16;
    // One block of 65536 frames, written again and again; the last write takes only the 3 frames
    // left over.
    std::vector<double> block(2 * 65536, 0.5);
    for (bool known : {true, false}) {
        SCOPED_TRACE(known ? "length known" : "length found at the end");
        CountingSink sink;
        // A length found at the end can be put into the header only by a sink that lets its start
        // be written again.
        sink.rewritable = !known;
        wav::Writer writer;
        ASSERT_TRUE(writer.Begin(sink, 2, 48000, SampleFormat::Float64, known ? frames : wav::Writer::kUnknownLength));
        const size_t headerBytes = sink.header.size();
        for (uint64_t at = 0; at < frames; at += 65536)
            ASSERT_TRUE(writer.Write(block.data(), static_cast<size_t>(std::min<uint64_t>(65536, frames - at))));
        ASSERT_TRUE(writer.Finish());
        // Asked after Finish, because with an unknown length the kind of file is settled only when
        // all frames have been counted.
        EXPECT_TRUE(writer.Rf64());
        EXPECT_EQ(sink.count, headerBytes + data);
        const std::vector<uint8_t>& h = sink.header;
        ASSERT_EQ(h.size(), headerBytes);
        EXPECT_EQ(std::memcmp(h.data(), "RF64", 4), 0);
        EXPECT_EQ(Le32(h, 4), 0xFFFFFFFFu);
        EXPECT_EQ(std::memcmp(h.data() + 12, "ds64", 4), 0);
        // The count leaves out the rewritten header, so it is the size of the file. The sample
        // bytes are even and need no pad.
        EXPECT_EQ(Le64(h, 20), sink.count - 8);
        EXPECT_EQ(Le64(h, 28), data);
        EXPECT_EQ(Le64(h, 36), frames);
        EXPECT_EQ(Le32(h, h.size() - 4), 0xFFFFFFFFu);
        EXPECT_EQ(writer.FramesWritten(), frames);
    }
}

TEST(WavStream, ALengthNotKnownIsWrittenAsPipesHaveItAndPutRightWhereItCan) {
    wav::Audio a;
    a.channels = 2;
    a.sampleRate = 44100;
    a.format = SampleFormat::Int24;
    for (int i = 0; i < 2 * 301; ++i) a.samples.push_back((i % 19 - 9) * 1000.0);
    // Stands for a file on disk: it can overwrite what was written already but cannot grow that
    // way.
    struct RewritableSink final : wav::ByteSink {
        bool Write(const uint8_t* data, size_t size) override {
            bytes.insert(bytes.end(), data, data + size);
            return true;
        }
        bool CanRewrite() const override { return true; }
        bool Rewrite(uint64_t offset, const uint8_t* data, size_t size) override {
            if (offset + size > bytes.size()) return false;
            std::memcpy(bytes.data() + offset, data, size);
            return true;
        }
        std::vector<uint8_t> bytes;
    };
    MemorySink pipe;
    RewritableSink file;
    // The list's type is spelled out because pointers to two different sinks have no common type
    // to deduce.
    for (wav::ByteSink* sink : std::initializer_list<wav::ByteSink*>{&pipe, &file}) {
        wav::Writer writer;
        ASSERT_TRUE(writer.Begin(*sink, 2, 44100, a.format, wav::Writer::kUnknownLength));
        for (size_t at = 0; at < a.Frames(); at += 100)
            ASSERT_TRUE(writer.Write(a.samples.data() + 2 * at, std::min<size_t>(100, a.Frames() - at)));
        ASSERT_TRUE(writer.Finish());
        EXPECT_FALSE(writer.Rf64());
    }
    // To a pipe the sizes stay 0xFFFFFFFF: the file is read to its end, without a word.
    EXPECT_EQ(Le32(pipe.bytes, 4), 0xFFFFFFFFu);
    // The samples take 301 * 6 = 1806 bytes with no pad, so counting back from the end finds the
    // data chunk's size field, whatever the length of the header.
    EXPECT_EQ(Le32(pipe.bytes, pipe.bytes.size() - 301 * 6 - 4), 0xFFFFFFFFu);
    wav::Audio fromPipe;
    wav::ParseResult r = wav::Parse(pipe.bytes, fromPipe);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.warning, "");
    EXPECT_EQ(fromPipe.samples, a.samples);
    // To a file the sizes are put in: a plain file, its room for RF64 a JUNK chunk.
    EXPECT_EQ(Le32(file.bytes, 4), file.bytes.size() - 8);
    // The chunk stands at offset 12, where an RF64 file has its ds64, so either kind of file can
    // be made by rewriting the header in place.
    EXPECT_EQ(std::memcmp(file.bytes.data() + 12, "JUNK", 4), 0);
    EXPECT_EQ(Le32(file.bytes, file.bytes.size() - 301 * 6 - 4), 301u * 6);
    wav::Audio fromFile = ParseOk(file.bytes);
    EXPECT_EQ(fromFile.samples, a.samples);
    std::vector<uint8_t> expected = wav::Encode(a);
    // Only the samples are compared: the header of a file of unknown length carries the extra
    // chunk and is longer than the one Encode writes.
    EXPECT_EQ(std::vector<uint8_t>(file.bytes.end() - 301 * 6, file.bytes.end()),
              std::vector<uint8_t>(expected.end() - 301 * 6, expected.end()));
}

// An RF64 image of the samples: ds64 first, the data chunk's size 0xFFFFFFFF.
std::vector<uint8_t> Rf64Image(const char* form, uint16_t tag, uint16_t channels, uint16_t bits,
                               const std::vector<uint8_t>& samples) {
    Builder b;
    Builder sizes;
    // Each 64-bit number is written as its low half and then its high half, which is zero for
    // images this small.
    sizes.U32(0); sizes.U32(0);  // the file's, put in below
    sizes.U32(static_cast<uint32_t>(samples.size())); sizes.U32(0);
    sizes.U32(static_cast<uint32_t>(samples.size() / (channels * bits / 8))); sizes.U32(0);
    sizes.U32(0);
    b.Chunk("ds64", sizes.body);
    b.Fmt(tag, channels, 48000, bits);
    b.Chunk("data", samples, 0xFFFFFFFF);
    std::vector<uint8_t> image = b.File(form);
    // File() has put the real 32-bit size here; in RF64 it is all ones, and the reader must look
    // in ds64.
    for (int i = 0; i < 4; ++i) image[4 + i] = 0xFF;
    const uint64_t riff = image.size() - 8;
    // Offset 20 is the first number in ds64, after the 12 bytes of the file's start and the
    // chunk's own 8. It can be filled in only now, when the image has its full length.
    for (int i = 0; i < 8; ++i) image[20 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return image;
}

TEST(WavRead, Rf64FilesAreReadByTheirSizesInDs64) {
    const std::vector<uint8_t> samples = Raw<int16_t>({100, -200, 300, -400, 500, -600});
    for (const char* form : {"RF64", "BW64"}) {
        SCOPED_TRACE(form);
        std::vector<uint8_t> image = Rf64Image(form, 1, 2, 16, samples);
        // With a chunk behind the samples, a reader that ran to the end of the file would take its
        // bytes for audio. Getting exactly three frames shows that the size in ds64 is the one
        // used.
        image.insert(image.end(), {'L', 'I', 'S', 'T', 2, 0, 0, 0, 'x', 'y'});  // after the samples
        wav::Audio a = ParseOk(image);
        EXPECT_EQ(a.format, SampleFormat::Int16);
        EXPECT_EQ(a.sampleRate, 48000u);
        EXPECT_EQ(a.samples, (std::vector<double>{100, -200, 300, -400, 500, -600}));
        TempFile file(image);
        wav::Reader reader;
        ASSERT_TRUE(reader.Open(file.path).ok);
        EXPECT_EQ(reader.Frames(), 3u);
    }
    // Without its ds64 chunk an RF64 file has no sizes.
    Builder plain;
    plain.Fmt(1, 2, 48000, 16);
    plain.Chunk("data", samples);
    wav::Audio a;
    // The data chunk has a proper 32-bit size here, yet the file is refused, because the form RF64
    // promises a ds64 chunk.
    const wav::ParseResult r = wav::Parse(plain.File("RF64"), a);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("ds64"), std::string::npos) << r.error;
}

// The unused bits are the low ones, so samples are scaled by their container and need no shift.
// Only 20 valid bits get a format of their own; with other widths the format is that of the
// container.
TEST(WavRead, FewerValidBitsThanTheirContainer) {
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        SampleFormat format;
        std::vector<double> expected;
    };
    // The low four bits of each value are zero, as 20 bits in a 24-bit container have them:
    // -8388608, -16, 16 and 8388592.
    const std::vector<uint8_t> in24 = Bytes({0x00, 0x00, 0x80, 0xF0, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0xF0, 0xFF, 0x7F});
    Builder plain20, extensible20, extensible18, in32, in16;
    // 20-bit stereo works out at 5 bytes a frame, so the 6 bytes of two 24-bit containers are
    // given.
    plain20.Fmt(1, 2, 44100, 20, 6);  // the plain header's way
    plain20.Chunk("data", in24);
    extensible20.Extensible(1, 2, 44100, 24, true, 20);
    extensible20.Chunk("data", in24);
    extensible18.Extensible(1, 2, 44100, 24, true, 18);
    extensible18.Chunk("data", in24);
    in32.Extensible(1, 1, 44100, 32, true, 24);
    // 32-bit values are divided by 65536, so 256 * 3 becomes 3/256, three steps of a 24-bit
    // sample.
    in32.Chunk("data", Raw<int32_t>({256 * 3, -256 * 65536}));
    in16.Extensible(1, 1, 44100, 16, true, 12);
    in16.Chunk("data", Raw<int16_t>({16 * 5, -16 * 7}));
    const std::vector<double> values24 = {-32768, -16.0 / 256, 16.0 / 256, 8388592.0 / 256};
    const Case cases[] = {
        {"20 bits, plain header", plain20.File(), SampleFormat::Int20, values24},
        {"20 in 24, extensible", extensible20.File(), SampleFormat::Int20, values24},
        {"18 in 24", extensible18.File(), SampleFormat::Int24, values24},
        {"24 in 32", in32.File(), SampleFormat::Int32, {3.0 / 256, -256}},
        {"12 in 16", in16.File(), SampleFormat::Int16, {80, -112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        wav::Audio a = ParseOk(c.file);
        EXPECT_EQ(a.format, c.format);
        EXPECT_EQ(a.samples, c.expected);
    }
    // More valid bits than the container holds is no file.
    Builder more;
    more.Extensible(1, 1, 44100, 16, true, 20);
    more.Chunk("data", Bytes({0, 0}));
    wav::Audio a;
    EXPECT_FALSE(wav::Parse(more.File(), a).ok);
}

TEST(WavWrite, TwentyBitsAreWrittenIn24With20DeclaredAndRoundedTo20) {
    wav::Audio a;
    a.channels = 2;
    a.sampleRate = 44100;
    a.format = SampleFormat::Int20;
    // One step of 20 bits is 1/16 in the host's scale.
    a.samples = {3.4 / 16, -3.6 / 16, 2.5 / 16, 40000, -32768, -40000, 32767.96, 1.0 / 256};
    size_t clipped = 0;
    const std::vector<uint8_t> f = wav::Encode(a, &clipped);
    EXPECT_EQ(clipped, 2u);
    auto u16 = [&](size_t at) { return f[at] | (f[at + 1] << 8); };
    EXPECT_EQ(u16(20), 0xFFFE);  // extensible
    EXPECT_EQ(Le32(f, 16), 40u);
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u16(32), 6);       // frame size
    EXPECT_EQ(u16(34), 24);      // container
    EXPECT_EQ(u16(36), 22);
    EXPECT_EQ(u16(38), 20);      // valid bits
    EXPECT_EQ(Le32(f, 40), 3u);  // front left and right
    EXPECT_EQ(u16(44), 1);       // PCM
    // The format chunk has 40 bytes here, so the data chunk starts at 20 + 40 = 60 and the samples
    // at 68.
    EXPECT_EQ(std::memcmp(f.data() + 60, "data", 4), 0);
    EXPECT_EQ(Le32(f, 64), 8u * 3);
    // The lowest byte of each sample comes first, so the four bits that 20-bit audio leaves empty
    // are in every third byte.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(f[68 + 3 * i] & 0x0F, 0) << "the low 4 bits of sample " << i;
    wav::Audio b = ParseOk(f);
    EXPECT_EQ(b.format, SampleFormat::Int20);
    EXPECT_EQ(b.samples, (std::vector<double>{3.0 / 16, -4.0 / 16, 2.0 / 16, 524287.0 / 16, -32768, -32768,
                                              32767.9375, 0.0}));
    // And the writer writes the same.
    MemorySink sink;
    wav::Writer writer;
    ASSERT_TRUE(writer.Begin(sink, 2, 44100, SampleFormat::Int20, 4));
    ASSERT_TRUE(writer.Write(a.samples.data(), 4));
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(sink.bytes, f);
    EXPECT_EQ(writer.Clipped(), 2u);
}

TEST(WavWrite, WhatIsBeyondFullScaleIsCountedPerChannel) {
    const std::vector<double> samples = {40000, 0, -32769, 32767, 32767.6, -32768.4, 1e9, -1e9, 0, -32768};
    struct Case { SampleFormat f; uint64_t left, right; };
    // Integers count what is clamped; floats what is over 1.0, kept as it is.
    const Case cases[] = {
        {SampleFormat::Int16, 4, 1}, {SampleFormat::Int24, 3, 2}, {SampleFormat::Float32, 4, 3},
        {SampleFormat::Float64, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wav::FormatName(c.f));
        MemorySink sink;
        wav::Writer writer;
        ASSERT_TRUE(writer.Begin(sink, 2, 44100, c.f, 5));
        ASSERT_TRUE(writer.Write(samples.data(), 2));
        // The audio is split after two frames, so the counts must add up over writes and keep to
        // their channels. Index 4 is the left sample of the third frame.
        ASSERT_TRUE(writer.Write(samples.data() + 4, 3));
        ASSERT_TRUE(writer.Finish());
        EXPECT_EQ(writer.BeyondFullScale(0), c.left);
        EXPECT_EQ(writer.BeyondFullScale(1), c.right);
        EXPECT_EQ(writer.Clipped(), wav::IsFloat(c.f) ? 0u : c.left + c.right);
        // Sample 6 is the 1e9 on the left: floats keep it within their precision, integers hold it
        // at full scale.
        const double kept = ParseOk(sink.bytes).samples[6];
        if (wav::IsFloat(c.f)) {
            EXPECT_NEAR(kept, 1e9, 1e9 * 1e-7);
        } else {
            EXPECT_LT(kept, 32768.0);
        }
    }
}

// The generator as the header documents it, written again here.
struct DocumentedDither {
    uint64_t state;
    // The state moves on first, wrapping at 64 bits, and its upper 32 bits divided by 2^32 give a
    // number in [0, 1).
    double Draw() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 32) / 4294967296.0;
    }
};

TEST(WavWrite, DitherIsTriangularFromTheDocumentedGeneratorAndSeed) {
    const size_t frames = 20000;
    std::vector<double> samples(2 * frames);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25 + 1000.0 * std::sin(i * 0.001) + (i % 7) / 9.0;
    for (SampleFormat f : {SampleFormat::Int16, SampleFormat::Int20, SampleFormat::Int24}) {
        for (uint64_t seed : {wav::kDefaultDitherSeed, uint64_t{987654321}}) {
            SCOPED_TRACE(std::string(wav::FormatName(f)) + " seed " + std::to_string(seed));
            MemorySink sink;
            wav::Writer writer;
            const wav::Dither dither(seed);
            ASSERT_TRUE(writer.Begin(sink, 2, 44100, f, frames, &dither));
            // Two writes, so the generator has to run on between them and not start again from the
            // seed. The second starts at sample `frames`, which is frame frames / 2 of the stereo
            // data.
            ASSERT_TRUE(writer.Write(samples.data(), frames / 2));
            ASSERT_TRUE(writer.Write(samples.data() + frames, frames - frames / 2));
            ASSERT_TRUE(writer.Finish());
            const wav::Audio out = ParseOk(sink.bytes);
            // One step of the format in the host's scale.
            const double step = f == SampleFormat::Int16 ? 1.0 : f == SampleFormat::Int20 ? 1.0 / 16 : 1.0 / 256;
            DocumentedDither generator{seed};
            size_t differ = 0;
            double error = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                // The first draw has a statement of its own because C++ leaves open which of two
                // calls in one expression runs first, and the first must be the one added. Each
                // sample takes two draws, left and right in turn, and their difference lies
                // between -1 and 1 steps with 0 the most likely.
                const double u1 = generator.Draw();
                const double expected = std::rint(samples[i] / step + (u1 - generator.Draw())) * step;
                // Compared exactly, so another order of draws, a skipped draw or another way of
                // rounding shows at the first sample it touches.
                ASSERT_EQ(out.samples[i], expected) << i;
                differ += out.samples[i] != std::rint(samples[i] / step) * step;
                error += (out.samples[i] - samples[i]) / step;
            }
            // It moves many samples off the nearest value, and on average moves nothing.
            EXPECT_GT(differ, samples.size() / 4);
            // The mean error is in steps of the format. The seeds are fixed, so the result does
            // not vary from run to run.
            EXPECT_LT(std::fabs(error / samples.size()), 0.02);
        }
    }
    // Floats and 32-bit integers are not reduced: dither leaves them alone.
    for (SampleFormat f : {SampleFormat::Int32, SampleFormat::Float32, SampleFormat::Float64}) {
        SCOPED_TRACE(wav::FormatName(f));
        // The writer is still given the dither below and has to ignore it by itself for these
        // formats.
        EXPECT_FALSE(wav::DitherApplies(f));
        MemorySink plain, dithered;
        wav::Writer writer;
        const wav::Dither dither;
        ASSERT_TRUE(writer.Begin(plain, 2, 44100, f, frames));
        ASSERT_TRUE(writer.Write(samples.data(), frames));
        ASSERT_TRUE(writer.Begin(dithered, 2, 44100, f, frames, &dither));
        ASSERT_TRUE(writer.Write(samples.data(), frames));
        EXPECT_EQ(plain.bytes, dithered.bytes);
    }
}

TEST(WavFormats, TheNamesOfBits) {
    struct Case { const char* name; SampleFormat f; };
    const Case cases[] = {{"16", SampleFormat::Int16}, {"20", SampleFormat::Int20}, {"24", SampleFormat::Int24},
                          {"32", SampleFormat::Int32}, {"float", SampleFormat::Float32},
                          {"double", SampleFormat::Float64}};
    for (const Case& c : cases) {
        SampleFormat f = SampleFormat::Int16;
        EXPECT_TRUE(wav::ParseBitsName(c.name, f)) << c.name;
        EXPECT_EQ(f, c.f) << c.name;
        EXPECT_STREQ(wav::BitsName(c.f), c.name);
    }
    // Starts with a value that the failed lookups must leave alone, which is checked after the
    // loop.
    SampleFormat f = SampleFormat::Int24;
    for (const char* wrong : {"8", "", "Float", "24bit", "64"}) EXPECT_FALSE(wav::ParseBitsName(wrong, f)) << wrong;
    EXPECT_EQ(f, SampleFormat::Int24);
}

// A stream of the bytes, read forward only.
struct StreamOf {
    explicit StreamOf(const std::vector<uint8_t>& bytes) : file(bytes) { stream = std::fopen(file.path.c_str(), "rb"); }
    // The stream is closed here, before the member `file` is destroyed and deletes the file under
    // it.
    ~StreamOf() {
        if (stream) std::fclose(stream);
    }
    TempFile file;
    std::FILE* stream = nullptr;
};

TEST(WavStream, AStreamIsReadForwardToItsEnd) {
    // The images whose format comes before the samples read as Parse reads them.
    for (const auto& [what, image] : Images()) {
        wav::Audio whole;
        ASSERT_TRUE(wav::Parse(image, whole).ok);
        SCOPED_TRACE(what);
        StreamOf in(image);
        wav::Reader reader;
        const wav::ParseResult opened = reader.OpenStream(in.stream, "-");
        // A stream cannot go back, so samples that come before their format cannot be read; the
        // message must name the stream as the reason.
        if (std::string(what) == "data before the format") {
            EXPECT_FALSE(opened.ok);
            EXPECT_NE(opened.error.find("stream"), std::string::npos) << opened.error;
            continue;
        }
        ASSERT_TRUE(opened.ok) << opened.error;
        // The images declare their length, and the reader knows it even where the declaration
        // turns out too long, as a stream's end cannot be seen in advance.
        EXPECT_TRUE(reader.LengthKnown());
        std::vector<double> samples, part(2 * 100);
        size_t n;
        while ((n = reader.Read(part.data(), 100)) > 0)
            samples.insert(samples.end(), part.begin(), part.begin() + n * reader.Channels());
        EXPECT_EQ(samples, whole.samples);
        EXPECT_EQ(reader.FramesRead(), whole.Frames());
        // A length declared and not there is a failed read.
        EXPECT_EQ(reader.Failed(), std::string(what) == "data shorter than declared");
    }
    // A length of 0xFFFFFFFF, as tools write to pipes: read to the end, a partial frame dropped.
    Builder piped;
    piped.Fmt(1, 2, 44100, 16);
    // Nine bytes at four bytes a frame: two whole frames, with the rest to be dropped.
    piped.Chunk("data", Bytes({1, 0, 2, 0, 3, 0, 4, 0, 5}), 0xFFFFFFFF);
    StreamOf in(piped.File());
    wav::Reader reader;
    ASSERT_TRUE(reader.OpenStream(in.stream, "-").ok);
    EXPECT_FALSE(reader.LengthKnown());
    double samples[8] = {};
    EXPECT_EQ(reader.Read(samples, 1), 1u);
    // Three frames are asked for and one is left; the next read gives 0, and with no length
    // declared this is a normal end and no failure.
    EXPECT_EQ(reader.Read(samples + 2, 3), 1u);
    EXPECT_EQ(reader.Read(samples, 3), 0u);
    EXPECT_FALSE(reader.Failed());
    EXPECT_EQ(samples[2], 3.0);
    EXPECT_EQ(samples[3], 4.0);
    // An RF64 stream reads by its ds64 sizes.
    StreamOf rf64(Rf64Image("RF64", 3, 1, 32, Raw<float>({0.5f, -0.25f})));
    // The reader is opened again on another stream, so what it knew of the last one, the unknown
    // length included, must be replaced.
    ASSERT_TRUE(reader.OpenStream(rf64.stream, "-").ok);
    EXPECT_TRUE(reader.LengthKnown());
    EXPECT_EQ(reader.Frames(), 2u);
    EXPECT_EQ(reader.Read(samples, 8), 2u);
    EXPECT_EQ(samples[1], -0.25 * 32767);
}

// The queries show which reading wins. "1" is taken as an index although the name "1234" contains
// it; "1234" is an exact name; "Gain" is the plug-in of that name and not the longer one. Case
// does not matter, and an identifier may come without its braces.
TEST(PluginLookup, IdentifierNameIndexAndUniquePart) {
    const std::vector<cli::PluginEntry> entries = {
        {0, "Quorvel Echo", "{11111111-2222-3333-4444-555555555555}"},
        {1, "Quorvel Gain Pan", "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"},
        {2, "Gain", "{12121212-3434-5656-7878-909090909090}"},
        {3, "1234", "{99999999-9999-9999-9999-999999999999}"},
    };
    struct Case { const char* query; int index; };
    const Case found[] = {
        {"{aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee}", 1}, {"11111111-2222-3333-4444-555555555555", 0},
        {"quorvel echo", 0}, {"Gain", 2},  // an exact name wins over parts of others
        {"1", 1}, {"1234", 3}, {"echo", 0}, {"pan", 1},
    };
    for (const Case& c : found) {
        SCOPED_TRACE(c.query);
        std::string error;
        const cli::PluginEntry* e = cli::FindPlugin(entries, c.query, error);
        ASSERT_NE(e, nullptr) << error;
        EXPECT_EQ(e->index, c.index);
    }
    // One query that is part of two names, one that matches nothing, an index past the end, and an
    // empty text. Each gives null and a reason.
    for (const char* query : {"quorvel", "reverb", "7", ""}) {
        SCOPED_TRACE(query);
        std::string error;
        EXPECT_EQ(cli::FindPlugin(entries, query, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // For an ambiguous part the message names the candidates, so that the user can choose between
    // them.
    cli::FindPlugin(entries, "quorvel", error);
    EXPECT_NE(error.find("Quorvel Echo"), std::string::npos);
    EXPECT_NE(error.find("Quorvel Gain Pan"), std::string::npos);
}

}  // namespace
