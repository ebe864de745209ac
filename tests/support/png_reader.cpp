/*
 * Decodes a PNG held in memory strictly enough to test the writer that made it. Decode walks the
 * chunks and verifies their checksums, gathers the IDAT bodies, checks the header, then inflates
 * the rows and undoes their filters. The first fault ends the work through Fail, and the result
 * keeps the chunks read up to then.
 */
#include "tests/support/png_reader.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace testpng {

namespace {

uint32_t Big32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Picks the neighbour closest to a + b - c, ties going to a, then b. For a = 10, b = 20, c = 10
// the estimate is 20, the distances are 10, 0 and 10, and b wins.
int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

Decoded Fail(Decoded d, const std::string& why) {
    d.ok = false;
    d.error = why;
    return d;
}

}  // namespace

Decoded Decode(const std::vector<unsigned char>& file) {
    Decoded d;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (file.size() < 8 || std::memcmp(file.data(), kSignature, 8) != 0) return Fail(d, "no PNG signature");
    size_t at = 8;
    std::vector<unsigned char> z;
    while (at < file.size()) {
        if (at + 12 > file.size()) return Fail(d, "chunk cut off");
        const uint32_t length = Big32(&file[at]);
        // The check above guarantees 12 bytes, so this subtraction cannot wrap, whereas adding a
        // huge length to at could.
        if (length > file.size() - at - 12) return Fail(d, "chunk longer than the file");
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.body.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
        // The checksum covers the four type bytes and the body but not the length field, hence
        // length + 4.
        if (Big32(&file[at + 8 + length]) != vhost::Crc32(&file[at + 4], length + 4))
            return Fail(d, c.type + " checksum wrong");
        // The IDAT bodies form one zlib stream that may be split anywhere, so they are joined
        // before inflating.
        if (c.type == "IDAT") z.insert(z.end(), c.body.begin(), c.body.end());
        d.chunks.push_back(std::move(c));
        at += 12 + length;
    }
    if (d.chunks.empty() || d.chunks.front().type != "IHDR" || d.chunks.front().body.size() != 13)
        return Fail(d, "no header first");
    if (d.chunks.back().type != "IEND") return Fail(d, "no end chunk last");
    const unsigned char* h = d.chunks.front().body.data();
    const uint32_t width = Big32(h), height = Big32(h + 4);
    if (h[8] != 8 || h[9] != 2 || h[10] != 0 || h[11] != 0 || h[12] != 0)
        return Fail(d, "not 8-bit truecolour, deflate, no interlace");
    if (width == 0 || height == 0 || width > 1 << 14 || height > 1 << 14) return Fail(d, "odd size");

    const size_t row = static_cast<size_t>(width) * 3;
    // Each row is preceded by its filter byte: a picture 2 pixels wide has 6 colour bytes and
    // takes 7 here.
    std::vector<unsigned char> raw((row + 1) * height);
    uLongf size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &size, z.data(), static_cast<uLong>(z.size())) != Z_OK) return Fail(d, "zlib could not inflate the rows");
    // Too much data already fails in uncompress for lack of room; this catches too little.
    if (size != raw.size()) return Fail(d, "rows of the wrong length");

    d.picture.width = static_cast<int>(width);
    d.picture.height = static_cast<int>(height);
    d.picture.rgb.resize(row * height);
    for (uint32_t y = 0; y < height; ++y) {
        const unsigned char* in = &raw[y * (row + 1)];
        const unsigned char filter = *in++;
        if (filter > 4) return Fail(d, "unknown row filter");
        d.filters.push_back(filter);
        unsigned char* out = &d.picture.rgb[y * row];
        const unsigned char* up = y ? out - row : nullptr;
        for (size_t x = 0; x < row; ++x) {
            // The neighbours are the same colour byte one pixel left, above, and above left, read
            // from finished output. Those outside the picture count as 0.
            const int a = x >= 3 ? out[x - 3] : 0, b = up ? up[x] : 0, c = up && x >= 3 ? up[x - 3] : 0;
            int v = in[x];
            switch (filter) {
            case 1: v += a; break;
            case 2: v += b; break;
            case 3: v += (a + b) / 2; break;
            case 4: v += Paeth(a, b, c); break;
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 = 300 is stored as 44.
            out[x] = static_cast<unsigned char>(v);
        }
    }
    d.ok = true;
    return d;
}

}  // namespace testpng
