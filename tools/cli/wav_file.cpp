#include "tools/cli/wav_file.h"

#include <algorithm>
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

constexpr bool IsFloat(SampleFormat f) { return f == SampleFormat::Float32 || f == SampleFormat::Float64; }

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

// Nearest integers of host values in an integer format's range, clamped.
class IntegerRange {
public:
    explicit IntegerRange(SampleFormat f)
        : scale(IntScale(f)),
          lo(-std::ldexp(1.0, BytesPerSample(f) * 8 - 1)),
          hi(std::ldexp(1.0, BytesPerSample(f) * 8 - 1) - 1.0) {}
    int32_t operator()(double host, size_t& clipped) const {
        double v = std::rint(host / scale);  // to nearest, ties to even
        if (std::isnan(v)) v = 0.0;
        if (v < lo) {
            v = lo;
            ++clipped;
        }
        if (v > hi) {
            v = hi;
            ++clipped;
        }
        return static_cast<int32_t>(v);
    }

private:
    double scale, lo, hi;
};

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

namespace {

// Where a file's samples are and how they are stored.
struct Layout {
    int channels = 0;
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    uint64_t dataOffset = 0;
    uint64_t frames = 0;
};

// The header walk over a file of `size` bytes, read through
// readAt(offset, destination, count) (false when the bytes cannot be read).
template <class ReadAt>
ParseResult ParseLayout(uint64_t size, const ReadAt& readAt, Layout& layout) {
    uint8_t head[12];
    if (size < 12 || !readAt(0, head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return Fail("not a WAV file (no RIFF/WAVE header)");

    bool haveFmt = false, haveData = false, shortData = false;
    uint64_t fmtOffset = 0, fmtSize = 0, dataOffset = 0, dataSize = 0;

    // Chunks are word aligned; a chunk that claims more than the file holds
    // is only acceptable for the data chunk (streamed or cut files).
    uint64_t pos = 12;
    while (pos + 8 <= size) {
        uint8_t chunk[8];
        if (!readAt(pos, chunk, 8)) return Fail("the file cannot be read");
        uint64_t chunkSize = U32(chunk + 4);
        const uint64_t body = pos + 8;
        const uint64_t available = size - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize > available) return Fail("the format chunk is cut short");
            haveFmt = true;
            fmtOffset = body;
            fmtSize = chunkSize;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            haveData = true;
            dataOffset = body;
            if (chunkSize > available) {
                shortData = true;
                chunkSize = available;
            }
            dataSize = chunkSize;
        }
        const uint64_t next = body + chunkSize + (chunkSize & 1);
        if (next > size) break;
        pos = next;
    }
    if (!haveFmt) return Fail("no format chunk");
    if (!haveData) return Fail("no data chunk");
    if (fmtSize < 16) return Fail("the format chunk is too short");

    uint8_t fmt[40] = {};
    if (!readAt(fmtOffset, fmt, static_cast<size_t>(std::min<uint64_t>(fmtSize, sizeof fmt))))
        return Fail("the file cannot be read");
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
    if (shortData) r.warning = "the data chunk is shorter than its header says; read what is there";
    else if (dataSize % frameBytes) r.warning = "the data chunk ends in a partial frame, which is dropped";
    layout.channels = channels;
    layout.sampleRate = rate;
    layout.format = format;
    layout.dataOffset = dataOffset;
    layout.frames = dataSize / frameBytes;
    r.ok = true;
    return r;
}

// Round to nearest, no flushing, on both float units while samples are coded:
// the coding runs on the audio thread, where a plug-in may have left other
// modes, and a file must not depend on them. The thread's modes come back after.
class DefaultFloatModes {
public:
    DefaultFloatModes() {
        asm volatile("fnstcw %0\n\tstmxcsr %1" : "=m"(x87), "=m"(sse));
        const unsigned short x87Nearest = 0x027F;  // 53-bit precision, to nearest, all masked
        const unsigned int sseNearest = 0x1F80;    // to nearest, no flush to zero, all masked
        asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87Nearest), "m"(sseNearest));
    }
    ~DefaultFloatModes() { asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87), "m"(sse)); }
    DefaultFloatModes(const DefaultFloatModes&) = delete;
    DefaultFloatModes& operator=(const DefaultFloatModes&) = delete;

private:
    unsigned short x87 = 0;
    unsigned int sse = 0;
};

void DecodeSamples(const uint8_t* data, size_t count, SampleFormat format, double* out) {
    const DefaultFloatModes modes;
    const int step = BytesPerSample(format);
    for (size_t i = 0; i < count; ++i) out[i] = Decode(data + i * step, format);
}

void EncodeSamples(const double* samples, size_t count, SampleFormat f, uint8_t* out, size_t& clips) {
    const DefaultFloatModes modes;
    if (f == SampleFormat::Float32) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            const float x = static_cast<float>(samples[i] / kFullScale);
            std::memcpy(out, &x, 4);
        }
    } else if (f == SampleFormat::Float64) {
        for (size_t i = 0; i < count; ++i, out += 8) {
            const double x = samples[i] / kFullScale;
            std::memcpy(out, &x, 8);
        }
    } else {
        const IntegerRange range(f);
        const int step = BytesPerSample(f);
        for (size_t i = 0; i < count; ++i, out += step) {
            const uint32_t x = static_cast<uint32_t>(range(samples[i], clips));
            for (int b = 0; b < step; ++b) out[b] = static_cast<uint8_t>(x >> (8 * b));
        }
    }
}

// The chunks before the samples: RIFF, fmt (with fact for floats), data's header.
constexpr uint32_t HeaderBytes(SampleFormat f) { return IsFloat(f) ? 12 + 8 + 18 + 12 + 8 : 12 + 8 + 16 + 8; }

std::vector<uint8_t> Header(int channels, uint32_t sampleRate, SampleFormat f, uint32_t dataSize, uint32_t frames) {
    const int step = BytesPerSample(f);
    const bool isFloat = IsFloat(f);
    const uint32_t fmtSize = isFloat ? 18 : 16;
    const uint32_t factSize = isFloat ? 12 : 0;

    std::vector<uint8_t> out;
    out.reserve(HeaderBytes(f));
    PutTag(out, "RIFF");
    Put32(out, 4 + 8 + fmtSize + factSize + 8 + dataSize + (dataSize & 1));
    PutTag(out, "WAVE");

    PutTag(out, "fmt ");
    Put32(out, fmtSize);
    Put16(out, isFloat ? kTagFloat : kTagPcm);
    Put16(out, static_cast<uint16_t>(channels));
    Put32(out, sampleRate);
    Put32(out, sampleRate * channels * step);
    Put16(out, static_cast<uint16_t>(channels * step));
    Put16(out, static_cast<uint16_t>(step * 8));
    if (isFloat) {
        Put16(out, 0);
        PutTag(out, "fact");
        Put32(out, 4);
        Put32(out, frames);
    }

    PutTag(out, "data");
    Put32(out, dataSize);
    return out;
}

}  // namespace

ParseResult Parse(const std::vector<uint8_t>& bytes, Audio& out) {
    Layout layout;
    auto readAt = [&](uint64_t offset, uint8_t* destination, size_t count) {
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(destination, bytes.data() + offset, count);
        return true;
    };
    ParseResult r = ParseLayout(bytes.size(), readAt, layout);
    if (!r.ok) return r;
    out.channels = layout.channels;
    out.sampleRate = layout.sampleRate;
    out.format = layout.format;
    out.samples.resize(static_cast<size_t>(layout.frames) * layout.channels);
    DecodeSamples(bytes.data() + layout.dataOffset, out.samples.size(), layout.format, out.samples.data());
    return r;
}

std::vector<uint8_t> Encode(const Audio& audio, size_t* clipped) {
    size_t clips = 0;
    const SampleFormat f = audio.format;
    const uint32_t dataSize = static_cast<uint32_t>(audio.samples.size() * BytesPerSample(f));
    std::vector<uint8_t> out = Header(audio.channels, audio.sampleRate, f, dataSize,
                                      static_cast<uint32_t>(audio.Frames()));
    const size_t headerSize = out.size();
    out.resize(headerSize + dataSize + (dataSize & 1));
    EncodeSamples(audio.samples.data(), audio.samples.size(), f, out.data() + headerSize, clips);
    if (dataSize & 1) out.back() = 0;
    if (clipped) *clipped = clips;
    return out;
}

uint64_t MostDataBytes(SampleFormat format) {
    // The RIFF size (everything after its first 8 bytes, the pad byte
    // included) is a 32-bit count.
    return 0xFFFFFFFFull - (HeaderBytes(format) - 8) - 1;
}

ParseResult Reader::Open(const std::string& path) {
    Close();
    failed = false;
    framesRead = 0;
    file = std::fopen(path.c_str(), "rb");
    if (!file) return Fail("cannot open " + path);
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    uint64_t size = 0;
    if (_fseeki64(file, 0, SEEK_END) == 0) {
        const long long end = _ftelli64(file);
        size = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    auto readAt = [&](uint64_t offset, uint8_t* destination, size_t count) {
        return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
               std::fread(destination, 1, count, file) == count;
    };
    Layout layout;
    ParseResult r = ParseLayout(size, readAt, layout);
    if (r.ok && _fseeki64(file, static_cast<long long>(layout.dataOffset), SEEK_SET) != 0)
        r = Fail("cannot read " + path);
    if (!r.ok) {
        Close();
        return r;
    }
    channels = layout.channels;
    sampleRate = layout.sampleRate;
    format = layout.format;
    frames = layout.frames;
    return r;
}

void Reader::Close() {
    if (file) std::fclose(file);
    file = nullptr;
}

size_t Reader::Read(double* samples, size_t count) {
    if (!file || failed || framesRead >= frames) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, frames - framesRead));
    const size_t frameBytes = static_cast<size_t>(channels) * BytesPerSample(format);
    bytes.resize(n * frameBytes);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        failed = true;  // the file changed since it was opened, or a read error
        return 0;
    }
    DecodeSamples(bytes.data(), n * channels, format, samples);
    framesRead += n;
    return n;
}

bool Writer::Begin(ByteSink& to, int channelCount, uint32_t sampleRate, SampleFormat sampleFormat,
                   uint64_t frameCount) {
    sink = &to;
    channels = channelCount;
    format = sampleFormat;
    frames = frameCount;
    written = 0;
    clipped = 0;
    const uint64_t dataSize = DataBytes(channels, format, frames);
    if (dataSize > MostDataBytes(format)) return false;
    const std::vector<uint8_t> header = Header(channels, sampleRate, format, static_cast<uint32_t>(dataSize),
                                               static_cast<uint32_t>(frames));
    return sink->Write(header.data(), header.size());
}

bool Writer::Write(const double* samples, size_t count) {
    if (!sink || count > frames - written) return false;
    bytes.resize(count * channels * BytesPerSample(format));
    EncodeSamples(samples, count * channels, format, bytes.data(), clipped);
    written += count;
    return sink->Write(bytes.data(), bytes.size());
}

bool Writer::Finish() {
    if (!sink || written != frames) return false;
    const uint8_t pad = 0;
    return (DataBytes(channels, format, frames) & 1) == 0 || sink->Write(&pad, 1);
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
