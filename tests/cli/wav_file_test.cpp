// The command-line host's WAV reader and writer, and its plug-in lookup.
#include "tools/cli/plugin_lookup.h"
#include "tools/cli/wav_file.h"
#include "tests/support/float_unit.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>

namespace {

using wav::SampleFormat;

// A WAV image put together chunk by chunk.
struct Builder {
    std::vector<uint8_t> body;  // everything after "WAVE"

    void U16(uint16_t v) { body.push_back(v & 0xFF); body.push_back(v >> 8); }
    void U32(uint32_t v) { for (int i = 0; i < 4; ++i) body.push_back((v >> (8 * i)) & 0xFF); }
    void Tag(const char* t) { body.insert(body.end(), t, t + 4); }
    void Chunk(const char* id, const std::vector<uint8_t>& data, uint32_t declared = 0xFFFFFFFF) {
        Tag(id);
        U32(declared == 0xFFFFFFFF ? static_cast<uint32_t>(data.size()) : declared);
        body.insert(body.end(), data.begin(), data.end());
        if (data.size() & 1) body.push_back(0);
    }
    void Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, int blockAlign = -1) {
        Builder f;
        uint16_t align = blockAlign < 0 ? channels * bits / 8 : blockAlign;
        f.U16(tag); f.U16(channels); f.U32(rate); f.U32(rate * align); f.U16(align); f.U16(bits);
        Chunk("fmt ", f.body);
    }
    void Extensible(uint16_t subTag, uint16_t channels, uint32_t rate, uint16_t bits, bool knownTail = true) {
        Builder f;
        uint16_t align = channels * bits / 8;
        f.U16(0xFFFE); f.U16(channels); f.U32(rate); f.U32(rate * align); f.U16(align); f.U16(bits);
        f.U16(22); f.U16(bits); f.U32(channels == 2 ? 3 : 4);
        f.U16(subTag); f.U16(0);
        const uint8_t tail[12] = {0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 0, 0};
        f.U16(0x0000);
        f.body.insert(f.body.end(), tail, tail + 10);
        if (!knownTail) f.body.back() ^= 0xFF;
        Chunk("fmt ", f.body);
    }
    std::vector<uint8_t> File() const {
        std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
        uint32_t size = static_cast<uint32_t>(body.size() + 4);
        for (int i = 0; i < 4; ++i) out.push_back((size >> (8 * i)) & 0xFF);
        out.insert(out.end(), {'W', 'A', 'V', 'E'});
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
};

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> v;
    for (int x : values) v.push_back(static_cast<uint8_t>(x));
    return v;
}

template <class T>
std::vector<uint8_t> Raw(std::initializer_list<T> values) {
    std::vector<uint8_t> v(values.size() * sizeof(T));
    std::memcpy(v.data(), values.begin(), v.size());
    return v;
}

// A file holding the bytes, removed at the end.
struct TempFile {
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        char folder[MAX_PATH], name[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        GetTempFileNameA(folder, "wav", 0, name);
        path = name;
        std::string error;
        EXPECT_TRUE(wav::WriteBytes(path, bytes, error)) << error;
    }
    ~TempFile() { DeleteFileA(path.c_str()); }
    std::string path;
};

wav::Audio ParseOk(const std::vector<uint8_t>& file) {
    wav::Audio a;
    wav::ParseResult r = wav::Parse(file, a);
    EXPECT_TRUE(r.ok) << r.error;
    return a;
}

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
    ASSERT_EQ(f.size(), 44u + 18u);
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
    f = wav::Encode(a);
    EXPECT_EQ(u16(20), 3);                // IEEE float
    EXPECT_EQ(u32(16), 18u);
    EXPECT_EQ(std::memcmp(f.data() + 38, "fact", 4), 0);
    EXPECT_EQ(u32(46), 6u);               // frames
    EXPECT_EQ(std::memcmp(f.data() + 50, "data", 4), 0);
    EXPECT_EQ(u32(4), f.size() - 8);
}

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
    const std::vector<double> values = {2.5, -3.5, 1.4, -1.6, 0.7, 1e-310, 12345.678, -0.5, 3.0 / 7.0};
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
        const std::vector<uint8_t> expected = wav::Encode(a);
        const wav::Audio decoded = ParseOk(expected);
        for (const Modes& m : odd) {
            std::vector<uint8_t> encoded;
            wav::Audio read;
            unsigned short x87After = 0;
            unsigned int sseAfter = 0;
            {
                const floatunit::ScopedModes modes(m.x87, m.sse);
                encoded = wav::Encode(a);
                read = ParseOk(encoded);
                x87After = floatunit::X87Control();
                sseAfter = floatunit::SseControl();
            }
            EXPECT_EQ(x87After, m.x87);
            EXPECT_EQ(floatunit::SseControlBits(sseAfter), floatunit::SseControlBits(m.sse));
            EXPECT_EQ(encoded, expected) << std::hex << m.x87 << " " << m.sse;
            EXPECT_EQ(read.samples, decoded.samples) << std::hex << m.x87 << " " << m.sse;
        }
    }
}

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
        b.Chunk("data", Bytes({0x00, 0x01, 0x00}));
        wav::Audio a = ParseOk(b.File());
        EXPECT_EQ(a.format, SampleFormat::Int24);
        EXPECT_EQ(a.samples, std::vector<double>{1.0});
    }
    {
        SCOPED_TRACE("extensible float, data first, odd LIST chunk before the format");
        Builder b;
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
        b.Chunk("data", Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
        return b.File();
    };
    Builder noData;
    noData.Fmt(1, 2, 44100, 16);
    Builder noFmt;
    noFmt.Chunk("data", Bytes({0, 0}));
    Builder shortFmt;
    shortFmt.Chunk("fmt ", Bytes({1, 0, 2, 0, 0x44, 0xAC, 0, 0}));
    shortFmt.Chunk("data", Bytes({0, 0}));
    Builder unknownSub;
    unknownSub.Extensible(1, 2, 44100, 16, false);
    unknownSub.Chunk("data", Bytes({0, 0, 0, 0}));
    std::vector<uint8_t> notWave = withFmt(1, 2, 44100, 16);
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    std::vector<uint8_t> cutFmt = Builder().File();
    cutFmt.insert(cutFmt.end(), {'f', 'm', 't', ' ', 40, 0, 0, 0, 1, 0, 2, 0});

    struct Case { const char* what; std::vector<uint8_t> file; const char* mentions; };
    const Case cases[] = {
        {"empty file", {}, "not a WAV"},
        {"text", Bytes({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!'}), "not a WAV"},
        {"RIFF of another kind", notWave, "not a WAV"},
        {"no data chunk", noData.File(), "data"},
        {"no format chunk", noFmt.File(), "format"},
        {"format chunk too short", shortFmt.File(), "format"},
        {"format chunk cut off", cutFmt, "format"},
        {"8-bit", withFmt(1, 2, 44100, 8), "8-bit"},
        {"20-bit", withFmt(1, 1, 44100, 20, 3), "20-bit"},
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
        EXPECT_EQ(streamed.error, r.error);
    }
}

TEST(WavRead, MissingFileIsAnError) {
    wav::Audio a;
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
    for (int i = 0; i < 2 * 1001; ++i) values.push_back(static_cast<int16_t>(i * 37 - 30000));
    pcm.Chunk("data", std::vector<uint8_t>(reinterpret_cast<uint8_t*>(values.data()),
                                           reinterpret_cast<uint8_t*>(values.data() + values.size())));
    images.push_back({"16-bit stereo", pcm.File()});
    Builder extensible;
    extensible.Extensible(1, 1, 96000, 24);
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
        for (size_t block : {1u, 3u, 256u}) {
            SCOPED_TRACE(std::string(what) + ", blocks of " + std::to_string(block));
            wav::Reader reader;
            const wav::ParseResult opened = reader.Open(file.path);
            ASSERT_TRUE(opened.ok) << opened.error;
            EXPECT_EQ(opened.warning, parsed.warning);
            EXPECT_EQ(reader.Channels(), whole.channels);
            EXPECT_EQ(reader.SampleRate(), whole.sampleRate);
            EXPECT_EQ(reader.Format(), whole.format);
            EXPECT_EQ(reader.Frames(), whole.Frames());
            std::vector<double> samples, part(2 * block, -1.0);
            size_t n;
            while ((n = reader.Read(part.data(), block)) > 0)
                samples.insert(samples.end(), part.begin(), part.begin() + n * reader.Channels());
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
    SetFilePointer(h, 44 + 50000 * 4, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    size_t total = 256, n;
    while ((n = reader.Read(samples, 256)) > 0) total += n;
    EXPECT_TRUE(reader.Failed());
    EXPECT_LT(total, 100000u);
    EXPECT_EQ(reader.Read(samples, 256), 0u);
    reader.Close();
    EXPECT_FALSE(reader.Open("no such folder\\no such file.wav").ok);
}

// The bytes a Writer gives its sink, and a sink that fails after some.
struct MemorySink final : wav::ByteSink {
    bool Write(const uint8_t* data, size_t size) override {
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
            for (int i = 0; i < 301 * channels; ++i) a.samples.push_back((i % 23 - 11) * 3000.3 + (i % 2 ? 0.5 : 0.0));
            a.samples[7] = 1e6;  // clipped in integer formats
            size_t clipped = 0;
            const std::vector<uint8_t> encoded = wav::Encode(a, &clipped);
            for (size_t block : {1u, 7u, 256u, 301u}) {
                SCOPED_TRACE(std::string(wav::FormatName(f)) + " " + std::to_string(channels) +
                             " channels, blocks of " + std::to_string(block));
                MemorySink sink;
                wav::Writer writer;
                ASSERT_TRUE(writer.Begin(sink, channels, 48000, f, a.Frames()));
                for (size_t at = 0; at < a.Frames(); at += block)
                    ASSERT_TRUE(writer.Write(a.samples.data() + at * channels, std::min(block, a.Frames() - at)));
                EXPECT_FALSE(writer.Write(a.samples.data(), 1)) << "past the length given";
                EXPECT_TRUE(writer.Finish());
                EXPECT_EQ(sink.bytes, encoded);
                EXPECT_EQ(writer.Clipped(), clipped);
            }
        }
    }
}

TEST(WavStream, TheWriterRefusesWhatAWavFileCannotHoldAndSaysWhenItFails) {
    // Its sizes are 32-bit: the largest file's RIFF size is at most 0xFFFFFFFF.
    for (SampleFormat f : {SampleFormat::Int16, SampleFormat::Int24, SampleFormat::Float64}) {
        SCOPED_TRACE(wav::FormatName(f));
        const uint64_t most = wav::MostDataBytes(f) / wav::DataBytes(2, f, 1);
        MemorySink sink;
        wav::Writer writer;
        ASSERT_TRUE(writer.Begin(sink, 2, 44100, f, most));
        const uint32_t riff = sink.bytes[4] | (sink.bytes[5] << 8) | (sink.bytes[6] << 16) |
                              (static_cast<uint32_t>(sink.bytes[7]) << 24);
        const uint64_t data = wav::DataBytes(2, f, most);
        EXPECT_EQ(riff, sink.bytes.size() - 8 + data + (data & 1));
        EXPECT_GT(data, 0xFFFFFFFFull - 100);
        MemorySink other;
        EXPECT_FALSE(writer.Begin(other, 2, 44100, f, most + 1));
        EXPECT_TRUE(other.bytes.empty());
    }
    // A sink that fails fails the write; a file left short fails at its end.
    MemorySink full;
    full.limit = 100;
    wav::Writer writer;
    ASSERT_TRUE(writer.Begin(full, 2, 44100, SampleFormat::Int16, 100));
    std::vector<double> block(2 * 100, 0.0);
    EXPECT_FALSE(writer.Write(block.data(), 100));
    MemorySink sink;
    ASSERT_TRUE(writer.Begin(sink, 2, 44100, SampleFormat::Int16, 100));
    ASSERT_TRUE(writer.Write(block.data(), 99));
    EXPECT_FALSE(writer.Finish());
}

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
    for (const char* query : {"quorvel", "reverb", "7", ""}) {
        SCOPED_TRACE(query);
        std::string error;
        EXPECT_EQ(cli::FindPlugin(entries, query, error), nullptr);
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    cli::FindPlugin(entries, "quorvel", error);
    EXPECT_NE(error.find("Quorvel Echo"), std::string::npos);
    EXPECT_NE(error.find("Quorvel Gain Pan"), std::string::npos);
}

}  // namespace
