#include "tools/cli/wav_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace wav {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The tail every extensible sub-format identifier shares.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

ParseResult Fail(std::string why) {
    ParseResult r;
    r.error = std::move(why);
    return r;
}

// Integer scale to the host's values: 16-bit values are kept as they are.
double IntScale(SampleFormat f) {
    switch (f) {
    case SampleFormat::Int24: return 1.0 / 256.0;
    case SampleFormat::Int32: return 1.0 / 65536.0;
    default: return 1.0;
    }
}

bool IsFloat(SampleFormat f) { return f == SampleFormat::Float32 || f == SampleFormat::Float64; }

double Decode(const uint8_t* p, SampleFormat f) {
    switch (f) {
    case SampleFormat::Int16: return static_cast<int16_t>(U16(p));
    case SampleFormat::Int24: {
        int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        if (v & 0x800000) v -= 0x1000000;
        return v * IntScale(f);
    }
    case SampleFormat::Int32: return static_cast<int32_t>(U32(p)) * IntScale(f);
    case SampleFormat::Float32: {
        float v;
        std::memcpy(&v, p, 4);
        return static_cast<double>(v) * kFullScale;
    }
    case SampleFormat::Float64: {
        double v;
        std::memcpy(&v, p, 8);
        return v * kFullScale;
    }
    }
    return 0.0;
}

// Nearest integer of the host value in the format's range, clamped.
int64_t ToInt(double host, SampleFormat f, size_t& clipped) {
    const int bits = BytesPerSample(f) * 8;
    const double lo = -std::ldexp(1.0, bits - 1);
    const double hi = std::ldexp(1.0, bits - 1) - 1.0;
    double v = std::nearbyint(host / IntScale(f));
    if (std::isnan(v)) v = 0.0;
    if (v < lo) { v = lo; ++clipped; }
    if (v > hi) { v = hi; ++clipped; }
    return static_cast<int64_t>(v);
}

}  // namespace

const char* FormatName(SampleFormat f) {
    switch (f) {
    case SampleFormat::Int16: return "16-bit integer";
    case SampleFormat::Int24: return "24-bit integer";
    case SampleFormat::Int32: return "32-bit integer";
    case SampleFormat::Float32: return "32-bit float";
    case SampleFormat::Float64: return "64-bit float";
    }
    return "?";
}

int BytesPerSample(SampleFormat f) {
    switch (f) {
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int24: return 3;
    case SampleFormat::Int32: return 4;
    case SampleFormat::Float32: return 4;
    case SampleFormat::Float64: return 8;
    }
    return 0;
}

ParseResult Parse(const std::vector<uint8_t>& bytes, Audio& out) {
    const size_t size = bytes.size();
    const uint8_t* b = bytes.data();
    if (size < 12 || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WAVE", 4) != 0)
        return Fail("not a WAV file (no RIFF/WAVE header)");

    const uint8_t* fmt = nullptr;
    uint32_t fmtSize = 0;
    const uint8_t* data = nullptr;
    uint64_t dataSize = 0;
    bool shortData = false;

    // Chunks are word aligned; a chunk that claims more than the file holds
    // is only acceptable for the data chunk (streamed or cut files).
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint8_t* id = b + pos;
        uint64_t chunkSize = U32(b + pos + 4);
        size_t body = pos + 8;
        uint64_t available = size - body;
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (chunkSize > available) return Fail("the format chunk is cut short");
            fmt = b + body;
            fmtSize = static_cast<uint32_t>(chunkSize);
        } else if (std::memcmp(id, "data", 4) == 0 && !data) {
            data = b + body;
            if (chunkSize > available) {
                shortData = true;
                chunkSize = available;
            }
            dataSize = chunkSize;
        }
        uint64_t next = body + chunkSize + (chunkSize & 1);
        if (next > size) break;
        pos = static_cast<size_t>(next);
    }
    if (!fmt) return Fail("no format chunk");
    if (!data) return Fail("no data chunk");
    if (fmtSize < 16) return Fail("the format chunk is too short");

    uint16_t tag = U16(fmt);
    const int channels = U16(fmt + 2);
    const uint32_t rate = U32(fmt + 4);
    const uint16_t blockAlign = U16(fmt + 12);
    const int bits = U16(fmt + 14);
    if (tag == kTagExtensible) {
        if (fmtSize < 40 || U16(fmt + 16) < 22) return Fail("the extensible format chunk is too short");
        const uint8_t* sub = fmt + 24;
        if (std::memcmp(sub + 2, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return Fail("unsupported sample encoding (unknown sub-format)");
        tag = U16(sub);
    }

    SampleFormat format;
    if (tag == kTagPcm && bits == 16) format = SampleFormat::Int16;
    else if (tag == kTagPcm && bits == 24) format = SampleFormat::Int24;
    else if (tag == kTagPcm && bits == 32) format = SampleFormat::Int32;
    else if (tag == kTagFloat && bits == 32) format = SampleFormat::Float32;
    else if (tag == kTagFloat && bits == 64) format = SampleFormat::Float64;
    else if (tag == kTagPcm || tag == kTagFloat)
        return Fail("unsupported sample size: " + std::to_string(bits) + "-bit " +
                    (tag == kTagPcm ? "integer" : "float") +
                    " (16, 24 and 32-bit integer and 32 and 64-bit float are supported)");
    else
        return Fail("unsupported sample encoding (format tag " + std::to_string(tag) +
                    "; only PCM integer and IEEE float are supported)");

    if (channels != 1 && channels != 2)
        return Fail("unsupported channel count " + std::to_string(channels) + " (mono and stereo are supported)");
    if (rate == 0) return Fail("the sample rate is 0");
    const int frameBytes = channels * BytesPerSample(format);
    if (blockAlign != frameBytes)
        return Fail("inconsistent frame size (" + std::to_string(blockAlign) + " bytes declared, " +
                    std::to_string(frameBytes) + " expected)");

    ParseResult r;
    const uint64_t frames = dataSize / frameBytes;
    if (shortData) r.warning = "the data chunk is shorter than its header says; read what is there";
    else if (dataSize % frameBytes) r.warning = "the data chunk ends in a partial frame, which is dropped";

    out.channels = channels;
    out.sampleRate = rate;
    out.format = format;
    out.samples.resize(static_cast<size_t>(frames) * channels);
    const int step = BytesPerSample(format);
    for (size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = Decode(data + i * step, format);
    r.ok = true;
    return r;
}

std::vector<uint8_t> Encode(const Audio& audio, size_t* clipped) {
    size_t clips = 0;
    const SampleFormat f = audio.format;
    const int step = BytesPerSample(f);
    const uint32_t dataSize = static_cast<uint32_t>(audio.samples.size() * step);
    const bool isFloat = IsFloat(f);
    const uint32_t fmtSize = isFloat ? 18 : 16;
    const uint32_t factSize = isFloat ? 12 : 0;

    std::vector<uint8_t> out;
    out.reserve(12 + 8 + fmtSize + factSize + 8 + dataSize + 1);
    PutTag(out, "RIFF");
    Put32(out, 4 + 8 + fmtSize + factSize + 8 + dataSize + (dataSize & 1));
    PutTag(out, "WAVE");

    PutTag(out, "fmt ");
    Put32(out, fmtSize);
    Put16(out, isFloat ? kTagFloat : kTagPcm);
    Put16(out, static_cast<uint16_t>(audio.channels));
    Put32(out, audio.sampleRate);
    Put32(out, audio.sampleRate * audio.channels * step);
    Put16(out, static_cast<uint16_t>(audio.channels * step));
    Put16(out, static_cast<uint16_t>(step * 8));
    if (isFloat) {
        Put16(out, 0);
        PutTag(out, "fact");
        Put32(out, 4);
        Put32(out, static_cast<uint32_t>(audio.Frames()));
    }

    PutTag(out, "data");
    Put32(out, dataSize);
    for (double v : audio.samples) {
        uint8_t bytes[8];
        switch (f) {
        case SampleFormat::Float32: {
            float x = static_cast<float>(v / kFullScale);
            std::memcpy(bytes, &x, 4);
            break;
        }
        case SampleFormat::Float64: {
            double x = v / kFullScale;
            std::memcpy(bytes, &x, 8);
            break;
        }
        default: {
            uint64_t x = static_cast<uint64_t>(ToInt(v, f, clips));
            for (int i = 0; i < step; ++i) bytes[i] = static_cast<uint8_t>(x >> (8 * i));
            break;
        }
        }
        out.insert(out.end(), bytes, bytes + step);
    }
    if (dataSize & 1) out.push_back(0);
    if (clipped) *clipped = clips;
    return out;
}

bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = "cannot create " + path;
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        error = "cannot write " + path;
        std::remove(path.c_str());
    }
    return ok;
}

ParseResult ReadFile(const std::string& path, Audio& out) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadBytes(path, bytes, error)) return Fail(error);
    return Parse(bytes, out);
}

}  // namespace wav
