// WAV files in and out of the host's sample values.
//
// Samples are held interleaved in the host's scale, full scale 32767:
// 16-bit integers keep their values, 24-bit are divided by 256, 32-bit by
// 65536, and floats are multiplied by 32767. Writing back reverses that,
// rounding integers to the nearest value and clamping them to their range.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Reads and writes whole files; false with a reason on failure.
bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error);
bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);

}  // namespace wav
