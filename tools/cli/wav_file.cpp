/*
 * Turns WAV and RF64 bytes into host-scale doubles and back, either whole in memory or a block at
 * a time. Reading goes through one header walk, ParseLayout, which gets its bytes from a callable
 * and fills a Layout; Parse and Reader::Start each supply their own callable, and DecodeSamples
 * then converts what the Layout points at. Writing pairs Header with EncodeSamples: Encode does
 * both at once, while a Writer needs Begin, then its Write calls, then Finish, which adds the pad
 * byte and may put the real sizes into the header. Both coders set the thread's float modes for
 * their duration.
 */
#include "tools/cli/wav_file.h"

#include "tools/cli/wide_text.h"
#include "tools/host/system_message.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace wav {

namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
// Under this tag the real one is the first two bytes of the sub-format identifier; the
// identifier's other 14 bytes must equal kSubFormatTail.
constexpr uint16_t kTagExtensible = 0xFFFE;
// What a 32-bit size holds when the real one is elsewhere (RF64) or not
// known (a stream, as tools write them to pipes).
constexpr uint32_t kNoSize = 0xFFFFFFFF;

// The tail every extensible sub-format identifier shares.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t U64(const uint8_t* p) { return U32(p) | (static_cast<uint64_t>(U32(p + 4)) << 32); }

void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& out, uint64_t v) {
    Put32(out, static_cast<uint32_t>(v));
    Put32(out, static_cast<uint32_t>(v >> 32));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

// After a failed open: the runtime's open leaves the system's code.
std::string CannotOpen(const std::string& path) {
    // Call it right after the failure, since another system call may replace the thread's last
    // error.
    return "cannot open " + path + " (" + vhost::SystemMessage(GetLastError()) + ")";
}

ParseResult Fail(std::string why) {
    ParseResult r;
    r.error = std::move(why);
    return r;
}

// Container scale to the host's values: 16-bit values are kept as they are.
double IntScale(SampleFormat f) {
    // The factor for one unit of the whole container, so Int20 shares Int24's: its 20 bits sit at
    // the top of the same 3 bytes. The largest 24-bit value, 8388607, becomes about 32767.996.
    switch (f) {
    case SampleFormat::Int20:
    case SampleFormat::Int24: return 1.0 / 256.0;
    case SampleFormat::Int32: return 1.0 / 65536.0;
    default: return 1.0;
    }
}

double Decode(const uint8_t* p, SampleFormat f) {
    switch (f) {
    // The cast to a signed type restores the sign: 0xFFFE is read as 65534 and becomes -2.
    case SampleFormat::Int16: return static_cast<int16_t>(U16(p));
    case SampleFormat::Int20:
    case SampleFormat::Int24: {
        int32_t v = static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
        // Three bytes have no signed type of their own, so bit 23 is extended by hand: 0xFFFFFF
        // less 0x1000000 is -1, which gives -1/256 in host scale.
        if (v & 0x800000) v -= 0x1000000;
        return v * IntScale(f);
    }
    case SampleFormat::Int32: return static_cast<int32_t>(U32(p)) * IntScale(f);
    case SampleFormat::Float32: {
        float v;
        // Copied rather than read through a cast pointer, as the sample may lie at any byte
        // offset.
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

// Nearest values of an integer format for host values, clamped to its range,
// in the container's units (valid bits left-aligned).
class IntegerRange {
public:
    // For Int20 there are 24 - 20 = 4 unused bits, so one step is 16/256 = 0.0625 host units and
    // the range is -524288 to 524287. A host value of 1.0 becomes 16, is shifted left to 256, and
    // decodes to 1.0 again. The other integer formats have no unused bits.
    explicit IntegerRange(SampleFormat f)
        : unused(BytesPerSample(f) * 8 - ValidBits(f)),
          step(std::ldexp(IntScale(f), unused)),
          lo(-std::ldexp(1.0, ValidBits(f) - 1)),
          hi(std::ldexp(1.0, ValidBits(f) - 1) - 1.0) {}
    // offset: the dither, in the last valid bit's units.
    uint32_t operator()(double host, double offset, uint64_t& clipped) const {
        // rint follows the thread's rounding mode, so ties go to even only while a
        // DefaultFloatModes is alive in the caller.
        double v = std::rint(host / step + offset);  // to nearest, ties to even
        // NaN would pass both range tests below and its conversion to an integer is undefined; it
        // becomes silence and is not counted as clipped.
        if (std::isnan(v)) v = 0.0;
        if (v < lo) {
            v = lo;
            ++clipped;
        }
        if (v > hi) {
            v = hi;
            ++clipped;
        }
        // The clamp makes the conversion to int32_t valid, and the shift is done unsigned so that
        // negative values keep their two's complement bits.
        return static_cast<uint32_t>(static_cast<int32_t>(v)) << unused;
    }

private:
    // Declared before step because members are initialised in this order and step is computed from
    // it.
    int unused;
    double step, lo, hi;
};

}  // namespace

const char* FormatName(SampleFormat f) {
    switch (f) {
    case SampleFormat::Int16: return "16-bit integer";
    case SampleFormat::Int20: return "20-bit integer (in 24)";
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
    case SampleFormat::Int20:
    case SampleFormat::Int24: return 3;
    case SampleFormat::Int32: return 4;
    case SampleFormat::Float32: return 4;
    case SampleFormat::Float64: return 8;
    }
    return 0;
}

// Int20 is the one format that uses fewer bits than its container holds.
int ValidBits(SampleFormat f) { return f == SampleFormat::Int20 ? 20 : 8 * BytesPerSample(f); }

bool IsFloat(SampleFormat f) { return f == SampleFormat::Float32 || f == SampleFormat::Float64; }

bool DitherApplies(SampleFormat f) { return !IsFloat(f) && ValidBits(f) <= 24; }

namespace {

// One table for both directions, so BitsName and ParseBitsName cannot disagree.
constexpr struct {
    const char* name;
    SampleFormat format;
} kBitsNames[] = {
    {"16", SampleFormat::Int16},       {"20", SampleFormat::Int20},      {"24", SampleFormat::Int24},
    {"32", SampleFormat::Int32},       {"float", SampleFormat::Float32}, {"double", SampleFormat::Float64},
};

}  // namespace

const char* BitsName(SampleFormat f) {
    for (const auto& b : kBitsNames)
        if (b.format == f) return b.name;
    return "?";
}

// The match is exact, case included; format keeps its value when the answer is false.
bool ParseBitsName(const std::string& text, SampleFormat& format) {
    for (const auto& b : kBitsNames) {
        if (text == b.name) {
            format = b.format;
            return true;
        }
    }
    return false;
}

namespace {

// Where a file's samples are and how they are stored.
struct Layout {
    int channels = 0;
    uint32_t sampleRate = 0;
    SampleFormat format = SampleFormat::Int16;
    // Counted in bytes from the start of the file or stream.
    uint64_t dataOffset = 0;
    // Whole frames only; 0 when lengthKnown is false.
    uint64_t frames = 0;
    bool lengthKnown = true;  // false: a stream's data, to its end
};

// The sample format of a format chunk's fields; empty when one is taken,
// else why not. Integers may use fewer bits than their container.
std::string FormatOf(uint16_t tag, int bits, int validBits, SampleFormat& format) {
    // Valid bits pick a format of their own only for 20 in 24. Other counts take the container's
    // format, 18 in 24 being read as Int24, which keeps the level right because valid bits are
    // left-aligned.
    if (tag == kTagPcm && validBits >= 1 && validBits <= bits) {
        switch (bits) {
        case 16: format = SampleFormat::Int16; return {};
        case 24: format = validBits == 20 ? SampleFormat::Int20 : SampleFormat::Int24; return {};
        case 32: format = SampleFormat::Int32; return {};
        default: break;
        }
    }
    // A float must fill its container, so 32 valid bits in a 64-bit one are refused.
    if (tag == kTagFloat && validBits == bits && (bits == 32 || bits == 64)) {
        format = bits == 32 ? SampleFormat::Float32 : SampleFormat::Float64;
        return {};
    }
    // Known encodings in a size not taken end here: 8-bit PCM enters the first test, matches no
    // case and gets this message.
    if (tag == kTagPcm || tag == kTagFloat)
        return "unsupported sample size: " + std::to_string(bits) + "-bit " + (tag == kTagPcm ? "integer" : "float") +
               " (16, 20, 24 and 32-bit integer and 32 and 64-bit float are supported)";
    return "unsupported sample encoding (format tag " + std::to_string(tag) +
           "; only PCM integer and IEEE float are supported)";
}

// The header walk over a file of `size` bytes, read through
// readAt(offset, destination, count) (false when the bytes cannot be read).
// A stream is read forward only and its walk ends where its samples begin.
template <class ReadAt>
ParseResult ParseLayout(uint64_t size, bool stream, const ReadAt& readAt, Layout& layout) {
    uint8_t head[12];
    if (size < 12 || !readAt(0, head, 12) || std::memcmp(head + 8, "WAVE", 4) != 0)
        return Fail("not a WAV file (no RIFF/WAVE header)");
    // BW64 is read by the same rules as RF64.
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0) return Fail("not a WAV file (no RIFF/WAVE header)");

    bool haveFmt = false, haveData = false, shortData = false;
    // Room for the extensible form, the longest one used. A longer chunk is read only this far;
    // for a shorter one fmtSize tells later which fields are real.
    uint8_t fmt[40] = {};
    uint64_t fmtSize = 0, dataOffset = 0, dataSize = 0, rf64DataSize = 0;
    bool unknownLength = false;

    // Chunks are word aligned; a chunk that claims more than the file holds
    // is only acceptable for the data chunk (streamed or cut files).
    uint64_t pos = 12;
    while (pos + 8 <= size) {
        uint8_t chunk[8];
        // A stream's size is not known, so a failed read is taken as its end and the checks after
        // the loop name the chunk that did not come.
        if (!readAt(pos, chunk, 8)) {
            if (stream) break;
            return Fail("the file cannot be read");
        }
        uint64_t chunkSize = U32(chunk + 4);
        const uint64_t body = pos + 8;
        const uint64_t available = size - body;
        if (rf64 && pos == 12) {
            // RF64's 64-bit sizes come first: the file's, the data's, the frames'.
            uint8_t sizes[24];
            if (std::memcmp(chunk, "ds64", 4) != 0 || chunkSize < 24 || chunkSize > available ||
                !readAt(body, sizes, 24))
                return Fail("an RF64 file without its ds64 chunk of sizes");
            // Only the data size is used, and only if the data chunk's own field holds kNoSize;
            // the sizes of the file and the frames are left unread.
            rf64DataSize = U64(sizes + 8);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (chunkSize > available) return Fail("the format chunk is cut short");
            if (!readAt(body, fmt, static_cast<size_t>(std::min<uint64_t>(chunkSize, sizeof fmt))))
                return Fail("the file cannot be read");
            haveFmt = true;
            fmtSize = chunkSize;
        } else if (std::memcmp(chunk, "data", 4) == 0 && !haveData) {
            // The first data chunk counts; a later one is skipped like a chunk of unknown name.
            haveData = true;
            dataOffset = body;
            // Comes before both the stream case and the comparison with available, which need the
            // real size.
            if (rf64 && chunkSize == kNoSize) chunkSize = rf64DataSize;
            if (stream) {
                if (!haveFmt) return Fail("the format chunk comes after the samples, where a stream cannot go back to");
                // In RF64 the unknown length is marked in the 64-bit field, all bits set, since a
                // 32-bit kNoSize there only points to ds64.
                unknownLength = chunkSize == (rf64 ? UINT64_MAX : kNoSize);
                dataSize = chunkSize;
                // The walk must stop here for a stream: reading on to the next chunk would consume
                // the samples. A file is walked further, so its format chunk may follow the data.
                break;
            }
            if (chunkSize > available) {
                // A placeholder size, as written to a pipe, is no shortage.
                shortData = chunkSize != kNoSize;
                chunkSize = available;
            }
            dataSize = chunkSize;
        }
        // An odd chunk is followed by a pad byte its size leaves out: a body at 44 with 5 bytes
        // puts the next chunk at 50.
        const uint64_t next = body + chunkSize + (chunkSize & 1);
        // Ends the walk, without an error, when a chunk reaches past the file or the sum wraps. A
        // last odd chunk without its pad byte also ends here.
        if (next > size || next < body) break;
        pos = next;
    }
    if (!haveFmt) return Fail("no format chunk");
    if (!haveData) return Fail("no data chunk");
    // The fields up to the bits per sample take 16 bytes.
    if (fmtSize < 16) return Fail("the format chunk is too short");

    uint16_t tag = U16(fmt);
    const int channels = U16(fmt + 2);
    const uint32_t rate = U32(fmt + 4);
    const uint16_t blockAlign = U16(fmt + 12);
    int bits = U16(fmt + 14);
    int validBits = bits;
    if (tag == kTagExtensible) {
        // The 22 bytes after the extension's size field are the valid bits, the channel mask and
        // the 16-byte sub-format identifier.
        if (fmtSize < 40 || U16(fmt + 16) < 22) return Fail("the extensible format chunk is too short");
        const uint8_t* sub = fmt + 24;
        if (std::memcmp(sub + 2, kSubFormatTail, sizeof kSubFormatTail) != 0)
            return Fail("unsupported sample encoding (unknown sub-format)");
        tag = U16(sub);
        // Zero valid bits leaves the container's size in force.
        if (U16(fmt + 18) != 0) validBits = U16(fmt + 18);
    } else if (tag == kTagPcm && bits % 8 != 0 && bits > 16 && bits < 24) {
        // The plain header's way: fewer bits in the next whole bytes.
        validBits = bits;
        bits = 24;
    }

    SampleFormat format;
    const std::string unsupported = FormatOf(tag, bits, validBits, format);
    if (!unsupported.empty()) return Fail(unsupported);
    if (channels != 1 && channels != 2)
        return Fail("unsupported channel count " + std::to_string(channels) + " (mono and stereo are supported)");
    if (rate == 0) return Fail("the sample rate is 0");
    const int frameBytes = channels * BytesPerSample(format);
    // Decoding steps by frameBytes, so a header that declares another distance between frames
    // cannot be read. Stereo Int20 must say 6.
    if (blockAlign != frameBytes)
        return Fail("inconsistent frame size (" + std::to_string(blockAlign) + " bytes declared, " +
                    std::to_string(frameBytes) + " expected)");

    ParseResult r;
    if (shortData) r.warning = "the data chunk is shorter than its header says; read what is there";
    else if (!stream && dataSize % frameBytes) r.warning = "the data chunk ends in a partial frame, which is dropped";
    // Filled only once every check has passed; on failure the caller's layout is unchanged.
    layout.channels = channels;
    layout.sampleRate = rate;
    layout.format = format;
    layout.dataOffset = dataOffset;
    layout.lengthKnown = !unknownLength;
    // The division drops a partial frame: 1003 bytes at 4 a frame give 250 frames, and the last 3
    // bytes are ignored.
    layout.frames = unknownLength ? 0 : dataSize / frameBytes;
    r.ok = true;
    return r;
}

// Round to nearest, no flushing, on both float units while samples are coded:
// the coding runs on the audio thread, where a plug-in may have left other
// modes, and a file must not depend on them. The thread's modes come back after.
class DefaultFloatModes {
public:
    DefaultFloatModes() {
        // Both control registers are saved before either is replaced, so the destructor can put
        // back exactly what the thread had.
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

// count is in samples, not frames, and data must hold count times the format's bytes.
void DecodeSamples(const uint8_t* data, size_t count, SampleFormat format, double* out) {
    // Declared first so that every conversion below runs under the default modes; leaving the
    // scope restores the thread's.
    const DefaultFloatModes modes;
    const int step = BytesPerSample(format);
    for (size_t i = 0; i < count; ++i) out[i] = Decode(data + i * step, format);
}

// Whole frames of `channels` samples; beyond[c] counts channel c's samples
// out of range. dither, when given, is drawn for every sample in order.
void EncodeSamples(const double* samples, size_t count, int channels, SampleFormat f, Dither* dither,
                   uint8_t* out, uint64_t* beyond) {
    // Channels are told apart by i % channels, so each call must begin at the first channel of a
    // frame, and channels must not be 0.
    const DefaultFloatModes modes;
    if (f == SampleFormat::Float32) {
        for (size_t i = 0; i < count; ++i, out += 4) {
            const float x = static_cast<float>(samples[i] / kFullScale);
            // Judged after narrowing to float, on the value the file will hold. It is counted but
            // written unclamped, and a NaN is not counted.
            if (std::fabs(x) > 1.0f) ++beyond[i % channels];
            std::memcpy(out, &x, 4);
        }
    } else if (f == SampleFormat::Float64) {
        for (size_t i = 0; i < count; ++i, out += 8) {
            const double x = samples[i] / kFullScale;
            if (std::fabs(x) > 1.0) ++beyond[i % channels];
            std::memcpy(out, &x, 8);
        }
    } else {
        const IntegerRange range(f);
        const int step = BytesPerSample(f);
        for (size_t i = 0; i < count; ++i, out += step) {
            // One Next per sample, clamped or not, keeps the dither sequence in step with the
            // sample's position in the file.
            const uint32_t x = range(samples[i], dither ? dither->Next() : 0.0, beyond[i % channels]);
            // Low byte first: -2 in 16 bits is written as FE FF.
            for (int b = 0; b < step; ++b) out[b] = static_cast<uint8_t>(x >> (8 * b));
        }
    }
}

// The headers a writer gives: plain RIFF; RIFF with room kept for RF64's
// sizes (a JUNK chunk the size of ds64), when the length is not known yet;
// and RF64.
enum class Form { Riff, Reserved, Rf64 };
constexpr uint32_t kDs64Bytes = 28;  // the sizes of the file, the data, the frames; an empty table

// Int20 needs the extensible form, as the plain one used here has no field for valid bits; floats
// add an extension size of 0 to the plain 16 bytes.
uint32_t FmtBytes(SampleFormat f) { return f == SampleFormat::Int20 ? 40 : IsFloat(f) ? 18 : 16; }

// Must equal what Header writes, because the RIFF size and MostDataBytes are computed from it.
// Plain Int16 gives 12 + 8 + 16 + 8 = 44, plain float 12 + 8 + 18 + 12 + 8 = 58, and the other two
// forms 36 more.
uint32_t HeaderBytes(SampleFormat f, Form form) {
    return 12 + (form == Form::Riff ? 0 : 8 + kDs64Bytes) + 8 + FmtBytes(f) + (IsFloat(f) ? 12 : 0) + 8;
}

// sized: the sizes are known (else they are written as kNoSize).
std::vector<uint8_t> Header(int channels, uint32_t sampleRate, SampleFormat f, uint64_t dataSize, uint64_t frames,
                            Form form, bool sized) {
    const int step = BytesPerSample(f);
    const uint32_t fmtSize = FmtBytes(f);
    // Everything after the first 8 bytes, pad byte included: one mono Int24 frame gives 44 - 8 + 3
    // + 1 = 40.
    const uint64_t riffSize = HeaderBytes(f, form) - 8 + dataSize + (dataSize & 1);
    // RF64 puts kNoSize in these fields even when the sizes are known, as the real ones are in
    // ds64.
    auto size32 = [&](uint64_t v) { return sized && form != Form::Rf64 ? static_cast<uint32_t>(v) : kNoSize; };

    std::vector<uint8_t> out;
    out.reserve(HeaderBytes(f, form));
    PutTag(out, form == Form::Rf64 ? "RF64" : "RIFF");
    Put32(out, size32(riffSize));
    PutTag(out, "WAVE");
    if (form == Form::Rf64) {
        PutTag(out, "ds64");
        Put32(out, kDs64Bytes);
        Put64(out, riffSize);
        Put64(out, dataSize);
        Put64(out, frames);
        Put32(out, 0);
    } else if (form == Form::Reserved) {
        // Takes exactly the bytes of the ds64 chunk, so Finish can turn one into the other without
        // moving the samples. Readers skip it as a chunk they do not use.
        PutTag(out, "JUNK");
        Put32(out, kDs64Bytes);
        out.resize(out.size() + kDs64Bytes, 0);
    }

    PutTag(out, "fmt ");
    Put32(out, fmtSize);
    Put16(out, f == SampleFormat::Int20 ? kTagExtensible : IsFloat(f) ? kTagFloat : kTagPcm);
    Put16(out, static_cast<uint16_t>(channels));
    Put32(out, sampleRate);
    Put32(out, sampleRate * channels * step);
    Put16(out, static_cast<uint16_t>(channels * step));
    Put16(out, static_cast<uint16_t>(step * 8));
    if (f == SampleFormat::Int20) {
        // The bytes that follow this field: 2 for the valid bits, 4 for the channel mask, 16 for
        // the identifier.
        Put16(out, 22);
        Put16(out, static_cast<uint16_t>(ValidBits(f)));
        Put32(out, channels == 2 ? 0x3 : 0x4);  // front left and right; front centre
        Put16(out, kTagPcm);
        out.insert(out.end(), kSubFormatTail, kSubFormatTail + sizeof kSubFormatTail);
    } else if (IsFloat(f)) {
        Put16(out, 0);
        // The frame count, written for float formats only.
        PutTag(out, "fact");
        Put32(out, 4);
        Put32(out, frames > 0xFFFFFFFFull ? kNoSize : size32(frames));
    }

    PutTag(out, "data");
    Put32(out, size32(dataSize));
    return out;
}

}  // namespace

ParseResult Parse(const std::vector<uint8_t>& bytes, Audio& out) {
    Layout layout;
    auto readAt = [&](uint64_t offset, uint8_t* destination, size_t count) {
        // Compared by subtraction, since offset + count could wrap.
        if (offset > bytes.size() || count > bytes.size() - offset) return false;
        std::memcpy(destination, bytes.data() + offset, count);
        return true;
    };
    ParseResult r = ParseLayout(bytes.size(), false, readAt, layout);
    if (!r.ok) return r;
    // out is changed only after the header was accepted; a warning still goes back with the
    // result.
    out.channels = layout.channels;
    out.sampleRate = layout.sampleRate;
    out.format = layout.format;
    out.samples.resize(static_cast<size_t>(layout.frames) * layout.channels);
    // Stays inside bytes because the walk cut the data size down to what the file holds.
    DecodeSamples(bytes.data() + layout.dataOffset, out.samples.size(), layout.format, out.samples.data());
    return r;
}

std::vector<uint8_t> Encode(const Audio& audio, size_t* clipped) {
    uint64_t beyond[2] = {0, 0};
    const SampleFormat f = audio.format;
    const uint64_t dataSize = DataBytes(audio.channels, f, audio.Frames());
    const Form form = dataSize > MostDataBytes(f) ? Form::Rf64 : Form::Riff;
    std::vector<uint8_t> out = Header(audio.channels, audio.sampleRate, f, dataSize, audio.Frames(), form, true);
    const size_t headerSize = out.size();
    out.resize(headerSize + dataSize + (dataSize & 1));
    EncodeSamples(audio.samples.data(), audio.samples.size(), std::max(audio.channels, 1), f, nullptr,
                  out.data() + headerSize, beyond);
    if (dataSize & 1) out.back() = 0;
    // EncodeSamples counts float samples beyond full scale too, but those are kept as they are, so
    // they are not reported as clipped.
    if (clipped) *clipped = IsFloat(f) ? 0 : static_cast<size_t>(beyond[0] + beyond[1]);
    return out;
}

uint64_t MostDataBytes(SampleFormat format) {
    // The RIFF size (everything after its first 8 bytes, the pad byte
    // included) is a 32-bit count.
    return 0xFFFFFFFFull - (HeaderBytes(format, Form::Riff) - 8) - 1;
}

ParseResult Reader::Open(const std::string& path) {
    Close();
    std::FILE* opened = _wfopen(cli::Wide(path).c_str(), L"rb");
    if (!opened) return Fail(CannotOpen(path));
    // Has to come before the first read or seek on the file.
    std::setvbuf(opened, nullptr, _IOFBF, 1 << 16);
    file = opened;
    // Set before Start, which calls Close on a refused header and so closes the file.
    owned = true;
    return Start(path, true);
}

// The caller keeps ownership: after a failure, too, the stream is let go but stays open.
ParseResult Reader::OpenStream(std::FILE* stream, const std::string& name) {
    Close();
    file = stream;
    owned = false;
    return Start(name, false);
}

ParseResult Reader::Start(const std::string& name, bool seekable) {
    failed = false;
    framesRead = 0;
    Layout layout;
    ParseResult r;
    if (seekable) {
        uint64_t size = 0;
        // If the end cannot be found, size stays 0 and the walk refuses the file as not a WAV.
        if (_fseeki64(file, 0, SEEK_END) == 0) {
            const long long end = _ftelli64(file);
            size = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
        auto readAt = [&](uint64_t offset, uint8_t* destination, size_t count) {
            return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0 &&
                   std::fread(destination, 1, count, file) == count;
        };
        r = ParseLayout(size, false, readAt, layout);
        // The walk may have gone on to chunks after the samples, so the position is set back for
        // Read.
        if (r.ok && _fseeki64(file, static_cast<long long>(layout.dataOffset), SEEK_SET) != 0)
            r = Fail("cannot read " + name);
    } else {
        // Forward only: what lies between is read and dropped.
        uint64_t at = 0;
        // Offsets may only grow. An offset already passed fails, as nothing can be read twice; a
        // gap, such as the rest of a long format chunk, is consumed in pieces of up to 4096 bytes.
        auto readAt = [&](uint64_t offset, uint8_t* destination, size_t count) {
            uint8_t skipped[4096];
            while (at < offset) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof skipped, offset - at));
                if (std::fread(skipped, 1, n, file) != n) return false;
                at += n;
            }
            if (at != offset || std::fread(destination, 1, count, file) != count) return false;
            at += count;
            return true;
        };
        // The largest size stands for an unknown one, so the walk's bounds do not refuse a chunk;
        // the end shows as a failed read.
        r = ParseLayout(UINT64_MAX, true, readAt, layout);
        // The header of the data chunk was the last thing read, so the stream should stand right
        // at the first sample.
        if (r.ok && at != layout.dataOffset) r = Fail("cannot read " + name);
    }
    if (!r.ok) {
        Close();
        return r;
    }
    channels = layout.channels;
    sampleRate = layout.sampleRate;
    format = layout.format;
    frames = layout.frames;
    lengthKnown = layout.lengthKnown;
    return r;
}

void Reader::Close() {
    // Harmless when nothing is open, which lets Open, OpenStream and the destructor call it
    // freely.
    if (file && owned) std::fclose(file);
    file = nullptr;
    owned = false;
}

size_t Reader::Read(double* samples, size_t count) {
    // After a failure Read keeps answering 0 until the next open.
    if (!file || failed || (lengthKnown && framesRead >= frames)) return 0;
    // Capped at the frames left, so chunks after the samples are not decoded as audio.
    const size_t n = lengthKnown ? static_cast<size_t>(std::min<uint64_t>(count, frames - framesRead)) : count;
    const size_t frameBytes = static_cast<size_t>(channels) * BytesPerSample(format);
    bytes.resize(n * frameBytes);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    // Short of the length known: the file changed since it was opened, or a
    // read error. A stream of unknown length ends where its bytes do. What
    // came is given either way, but for a partial frame.
    if (got != bytes.size() && (lengthKnown || std::ferror(file))) failed = true;
    // frameBytes is not 0 here, since Start keeps a file open only with a supported format and
    // channel count.
    const size_t whole = got / frameBytes;
    DecodeSamples(bytes.data(), whole * channels, format, samples);
    framesRead += whole;
    return whole;
}

bool Writer::Begin(ByteSink& to, int channelCount, uint32_t rate, SampleFormat sampleFormat, uint64_t frameCount,
                   const Dither* withDither) {
    // Only the address is kept: the sink must live until Finish.
    sink = &to;
    channels = channelCount;
    sampleRate = rate;
    format = sampleFormat;
    frames = frameCount;
    written = 0;
    beyond[0] = beyond[1] = 0;
    dithered = withDither && DitherApplies(format);
    // A copy, so the caller's generator does not advance and can begin another file with the same
    // draws.
    if (withDither) dither = *withDither;
    const bool sized = frames != kUnknownLength;
    const uint64_t dataSize = sized ? DataBytes(channels, format, frames) : 0;
    rf64 = sized && dataSize > MostDataBytes(format);
    // An unknown length reserves the room at once, because the header cannot grow after samples
    // follow it.
    const Form form = !sized ? Form::Reserved : rf64 ? Form::Rf64 : Form::Riff;
    const std::vector<uint8_t> header = Header(channels, rate, format, dataSize, sized ? frames : 0, form, sized);
    return sink->Write(header.data(), header.size());
}

bool Writer::Write(const double* samples, size_t count) {
    // written does not exceed frames, so the subtraction cannot wrap, while written + count could.
    if (!sink || (frames != kUnknownLength && count > frames - written)) return false;
    bytes.resize(count * channels * BytesPerSample(format));
    // The member generator carries on from block to block, so the bytes do not depend on how the
    // frames are divided among calls.
    EncodeSamples(samples, count * channels, channels, format, dithered ? &dither : nullptr, bytes.data(), beyond);
    written += count;
    return sink->Write(bytes.data(), bytes.size());
}

bool Writer::Finish() {
    if (!sink) return false;
    // The header already promised this many frames, so a shorter file is reported as a failure.
    if (frames != kUnknownLength && written != frames) return false;
    const uint64_t dataSize = DataBytes(channels, format, written);
    const uint8_t pad = 0;
    // Goes out before the header is rewritten, while the sink is still at the end of the samples.
    if ((dataSize & 1) && !sink->Write(&pad, 1)) return false;
    // With a known length the header is already right; a sink that cannot go back keeps the
    // kNoSize fields.
    if (frames != kUnknownLength || !sink->CanRewrite()) return true;
    // The sizes now known, in the header's place: RF64 takes the room kept for it.
    rf64 = dataSize > MostDataBytes(format) - 8 - kDs64Bytes;
    // Both forms have the length of the header Begin wrote, so the rewrite ends just before the
    // samples. The kept room lowers the limit for 32-bit sizes by 36 bytes, for Int16 to
    // 4294967222.
    const std::vector<uint8_t> header =
        Header(channels, sampleRate, format, dataSize, written, rf64 ? Form::Rf64 : Form::Reserved, true);
    return sink->Rewrite(0, header.data(), header.size());
}

uint64_t Writer::Clipped() const { return IsFloat(format) ? 0 : beyond[0] + beyond[1]; }

bool ReadBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* f = _wfopen(cli::Wide(path).c_str(), L"rb");
    if (!f) {
        error = CannotOpen(path);
        return false;
    }
    // Cleared only once the file is open; after a read error it holds what was read up to then.
    bytes.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // Asked before fclose, after which the stream may no longer be used.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    FILE* f = _wfopen(cli::Wide(path).c_str(), L"wb");
    if (!f) {
        error = "cannot create " + path + " (" + vhost::SystemMessage(GetLastError()) + ")";
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes what is still buffered and can fail, on a full disk for instance. It stands
    // first in the expression so the file is closed even when ok is already false.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        error = "cannot write " + path;
        // A file written in part is removed; whatever the path held before was already emptied by
        // the open.
        _wremove(cli::Wide(path).c_str());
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
