// WAV files in and out of the host's sample values.
//
// Samples are held interleaved in the host's scale, full scale 32767:
// 16-bit integers keep their values, 24-bit are divided by 256, 32-bit by
// 65536, and floats are multiplied by 32767. Writing back reverses that,
// rounding integers to the nearest value and clamping them to their range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace wav {

enum class SampleFormat { Int16, Int24, Int32, Float32, Float64 };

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
int BytesPerSample(SampleFormat format);

struct ParseResult {
    bool ok = false;
    std::string error;    // why the file was refused
    std::string warning;  // accepted, but something was off (for example a short data chunk)
};

// Reads a whole WAV file image. Accepts PCM 16, 24 and 32-bit, float 32 and
// 64-bit (plain or extensible headers), one or two channels.
ParseResult Parse(const std::vector<uint8_t>& bytes, Audio& out);
ParseResult ReadFile(const std::string& path, Audio& out);

// The WAV file image of the audio in its own format. clipped counts the
// integer samples that were out of range and clamped.
std::vector<uint8_t> Encode(const Audio& audio, size_t* clipped = nullptr);

// The most sample bytes a file can hold: its sizes are 32-bit (4 GiB).
uint64_t MostDataBytes(SampleFormat format);
inline uint64_t DataBytes(int channels, SampleFormat format, uint64_t frames) {
    return frames * static_cast<uint64_t>(channels) * static_cast<uint64_t>(BytesPerSample(format));
}

// A file read a block of frames at a time: the header when it opens, then the
// samples in order, as Parse reads them.
class Reader {
public:
    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { Close(); }

    ParseResult Open(const std::string& path);
    void Close();
    int Channels() const { return channels; }
    uint32_t SampleRate() const { return sampleRate; }
    SampleFormat Format() const { return format; }
    uint64_t Frames() const { return frames; }
    double Seconds() const { return sampleRate ? static_cast<double>(frames) / sampleRate : 0.0; }
    // The next frames (at most `count`) as interleaved host values; answers
    // how many, 0 at the end. False from Failed() after a read that came short.
    size_t Read(double* samples, size_t count);
    bool Failed() const { return failed; }

private:
    std::FILE* file = nullptr;
    int channels = 0;
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    uint64_t frames = 0;
    uint64_t framesRead = 0;
    bool failed = false;
    std::vector<uint8_t> bytes;  // one read's raw frames
};

// Where a Writer's bytes go; false when they could not be written.
class ByteSink {
public:
    virtual bool Write(const uint8_t* bytes, size_t size) = 0;

protected:
    ~ByteSink() = default;
};

// A file written a block of frames at a time, its length known up front.
class Writer {
public:
    // Writes the header of a file of `frames` frames; false when the sink
    // fails or the file would hold more than MostDataBytes.
    bool Begin(ByteSink& sink, int channels, uint32_t sampleRate, SampleFormat format, uint64_t frames);
    // Interleaved host values; false when the sink fails or past the length.
    bool Write(const double* samples, size_t count);
    // True when every frame was written (and the pad byte, if any).
    bool Finish();
    // The integer samples that were out of range and clamped so far.
    size_t Clipped() const { return clipped; }

private:
    ByteSink* sink = nullptr;
    int channels = 0;
    SampleFormat format = SampleFormat::Int16;
    uint64_t frames = 0;
    uint64_t written = 0;
    size_t clipped = 0;
    std::vector<uint8_t> bytes;  // one write's encoded frames
};

// Reads and writes whole files; false with a reason on failure.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace wav
