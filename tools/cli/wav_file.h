// WAV files in and out of the host's sample values.
//
// Samples are held interleaved in the host's scale, full scale 32767:
// 16-bit integers keep their values, 24-bit (and 20 bits in 24) are divided
// by 256, 32-bit by 65536, and floats are multiplied by 32767. Writing back
// reverses that, rounding integers to the nearest value of their format and
// clamping them to its range.
//
// Files over 4 GiB are RF64: the 32-bit sizes hold 0xFFFFFFFF and a "ds64"
// chunk right after the file's header holds the 64-bit ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wav {

// Int20: 20 valid bits in 3-byte containers, left-aligned (the low 4 bits 0).
enum class SampleFormat { Int16, Int20, Int24, Int32, Float32, Float64 };

constexpr double kFullScale = 32767.0;

struct Audio {
    int channels = 0;
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    std::vector<double> samples;  // interleaved frames, host scale

    size_t Frames() const { return channels > 0 ? samples.size() / channels : 0; }
    double Seconds() const { return sampleRate ? static_cast<double>(Frames()) / sampleRate : 0.0; }
};

// "16-bit integer", "32-bit float", ...
const char* FormatName(SampleFormat format);
// The container's bytes; ValidBits is what of them the samples use.
int BytesPerSample(SampleFormat format);
int ValidBits(SampleFormat format);
bool IsFloat(SampleFormat format);
// The names --bits takes: "16", "20", "24", "32", "float", "double".
const char* BitsName(SampleFormat format);
bool ParseBitsName(const std::string& text, SampleFormat& format);

struct ParseResult {
    bool ok = false;
    std::string error;    // why the file was refused
    std::string warning;  // accepted, but something was off (for example a short data chunk)
};

// Reads a whole WAV (or RF64) file image. Accepts PCM 16, 24 and 32-bit (and
// fewer valid bits in those containers), float 32 and 64-bit, plain or
// extensible headers, one or two channels.
ParseResult Parse(const std::vector<uint8_t>& bytes, Audio& out);
ParseResult ReadFile(const std::string& path, Audio& out);

// The WAV file image of the audio in its own format. clipped counts the
// integer samples that were out of range and clamped.
std::vector<uint8_t> Encode(const Audio& audio, size_t* clipped = nullptr);

// The most sample bytes a plain WAV file holds: its sizes are 32-bit (4 GiB).
// More is written as RF64.
uint64_t MostDataBytes(SampleFormat format);
inline uint64_t DataBytes(int channels, SampleFormat format, uint64_t frames) {
    return frames * static_cast<uint64_t>(channels) * static_cast<uint64_t>(BytesPerSample(format));
}

// Triangular dither: before an integer sample is rounded, (u1 - u2) of its
// last bit is added, u1 and u2 the generator's next two draws. The generator
// is the 64-bit linear congruential one,
//     state = state * 6364136223846793005 + 1442695040888963407 (mod 2^64),
// advanced before each draw; a draw is the state's top 32 bits / 2^32. The
// state starts at the seed, and the draws go over the samples in file order.
constexpr uint64_t kDefaultDitherSeed = 1;
class Dither {
public:
    explicit Dither(uint64_t seed = kDefaultDitherSeed) : state(seed) {}
    // The next sample's offset, in its last bit's units: in (-1, 1).
    double Next() {
        const double u1 = Draw();
        return u1 - Draw();
    }

private:
    double Draw() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 32) / 4294967296.0;
    }
    uint64_t state;
};
// Dither reduces to integers of 24 bits or fewer; 32-bit integers hold more
// than the plug-ins' 32-bit floats, and floats are not reduced.
bool DitherApplies(SampleFormat format);

// Where a Reader's bytes come from: a file it opens, or a stream it is given
// (the standard input, say), read once from its start.
class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { Close(); }

    ParseResult Open(const std::string& path);  // paths in UTF-8
    // A stream read in order: the format must come before the samples. Not
    // closed by Close. `name` is what errors call it.
    ParseResult OpenStream(std::FILE* stream, const std::string& name);
    void Close();
    int Channels() const { return channels; }
    uint32_t SampleRate() const { return sampleRate; }
    SampleFormat Format() const { return format; }
    // False for a stream whose header gives no length (0xFFFFFFFF, as tools
    // write to pipes): it is read to its end, and Frames() is 0.
    bool LengthKnown() const { return lengthKnown; }
    uint64_t Frames() const { return frames; }
    uint64_t FramesRead() const { return framesRead; }
    double Seconds() const { return sampleRate ? static_cast<double>(frames) / sampleRate : 0.0; }
    // The next frames (at most `count`) as interleaved host values; answers
    // how many, 0 at the end. Failed() is true after a read that came short
    // of the length known (what came is given).
    size_t Read(double* samples, size_t count);
    bool Failed() const { return failed; }

private:
    ParseResult Start(const std::string& name, bool seekable);

    std::FILE* file = nullptr;
    bool owned = false;
    int channels = 0;
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    bool lengthKnown = true;
    uint64_t frames = 0;
    uint64_t framesRead = 0;
    bool failed = false;
    std::vector<uint8_t> bytes;  // one read's raw frames
};

// Where a Writer's bytes go; false when they could not be written. A sink
// that can go back (a file) may rewrite bytes it already took.
class ByteSink {
public:
    virtual bool Write(const uint8_t* bytes, size_t size) = 0;
    virtual bool CanRewrite() const { return false; }
    virtual bool Rewrite(uint64_t offset, const uint8_t* bytes, size_t size) { return false; }

protected:
    ~ByteSink() = default;
};

// Bytes to a stream, in order (the standard output, say): it cannot go back.
class StreamSink final : public ByteSink {
public:
    explicit StreamSink(std::FILE* to) : stream(to) {}
    bool Write(const uint8_t* bytes, size_t size) override {
        return std::fwrite(bytes, 1, size, stream) == size;
    }

private:
    std::FILE* stream;
};

// A file written a block of frames at a time, its length known up front or
// not. Over 4 GiB it is RF64.
class Writer {
public:
    static constexpr uint64_t kUnknownLength = UINT64_MAX;

    // Writes the header of a file of `frames` frames; false when the sink
    // fails. With kUnknownLength the sizes are 0xFFFFFFFF, the room for the
    // 64-bit ones is kept, and Finish writes them if the sink can rewrite.
    // `dither` adds triangular dither where DitherApplies.
    bool Begin(ByteSink& sink, int channels, uint32_t sampleRate, SampleFormat format, uint64_t frames,
               const Dither* dither = nullptr);
    // Interleaved host values; false when the sink fails or past the length.
    bool Write(const double* samples, size_t count);
    // True when every frame was written (and the pad byte, if any), and the
    // sizes, if they were not known.
    bool Finish();
    bool Rf64() const { return rf64; }
    uint64_t FramesWritten() const { return written; }
    // The integer samples out of range and clamped so far (none in floats).
    uint64_t Clipped() const;
    // A channel's samples beyond full scale so far: for integers those
    // clamped, for floats those kept as they are.
    uint64_t BeyondFullScale(int channel) const { return beyond[channel]; }

private:
    ByteSink* sink = nullptr;
    int channels = 0;
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    uint64_t frames = 0;
    uint64_t written = 0;
    bool rf64 = false;
    bool dithered = false;
    Dither dither;
    uint64_t beyond[2] = {0, 0};
    std::vector<uint8_t> bytes;  // one write's encoded frames
};

// Reads and writes whole files; false with a reason on failure.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace wav
