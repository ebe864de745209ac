// The small PNG writer: checksums, chunk layout and stored deflate blocks read back.
#include "tools/host/png_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// PNG lengths and CRCs, and the zlib trailer, are stored most significant byte first: 00 00 01 2C
// reads as 300. The bytes are widened before the shift because 0x80 or more shifted by 24 would
// overflow a signed int.
uint32_t Big32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

struct Chunk {
    std::string type;
    std::vector<unsigned char> body;
};

// Splits the file into chunks, checking each CRC.
std::vector<Chunk> Chunks(const std::vector<unsigned char>& file) {
    std::vector<Chunk> chunks;
    // The 8 signature bytes are passed over here; the caller compares them.
    size_t at = 8;
    // An empty chunk still takes 12 bytes: length, type and CRC of 4 each.
    while (at + 12 <= file.size()) {
        const uint32_t length = Big32(&file[at]);
        EXPECT_LE(at + 12 + length, file.size());
        // EXPECT_LE does not leave the function, so this keeps the copy and the CRC from reading
        // past the end.
        if (at + 12 + length > file.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
        c.body.assign(file.begin() + at + 8, file.begin() + at + 8 + length);
        // The CRC covers the type and the body but not the length field, hence the start at 4 and
        // the 4 extra bytes.
        EXPECT_EQ(Big32(&file[at + 8 + length]), vhost::Crc32(&file[at + 4], length + 4)) << c.type;
        chunks.push_back(std::move(c));
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size());
    return chunks;
}

// Reads a zlib stream made of stored blocks back; counts the blocks.
std::vector<unsigned char> Unstore(const std::vector<unsigned char>& z, int& blocks) {
    std::vector<unsigned char> raw;
    blocks = 0;
    EXPECT_EQ(z[0], 0x78);
    // The two header bytes, read as one big-endian number, must divide by 31: 0x7801 is 30721, or
    // 31 * 991.
    EXPECT_EQ(((z[0] << 8) | z[1]) % 31, 0) << "zlib header check";
    size_t at = 2;
    bool last = false;
    while (!last && at + 5 <= z.size()) {
        // Bit 0 marks the final block and bits 1 and 2 hold the block type, zero for stored.
        // Stored data ends on a byte boundary, so the next header starts a fresh byte.
        last = z[at] & 1;
        EXPECT_EQ(z[at] & 6, 0) << "stored block";
        // Deflate lengths are little-endian, unlike the checksum after the last block.
        const unsigned len = z[at + 1] | (z[at + 2] << 8);
        const unsigned nlen = z[at + 3] | (z[at + 4] << 8);
        EXPECT_EQ(len ^ 0xFFFFu, nlen);
        raw.insert(raw.end(), z.begin() + at + 5, z.begin() + at + 5 + len);
        at += 5 + len;
        ++blocks;
    }
    EXPECT_TRUE(last);
    EXPECT_EQ(at + 4, z.size());
    EXPECT_EQ(Big32(&z[at]), vhost::Adler32(raw.data(), raw.size()));
    return raw;
}

TEST(PngWriter, KnownChecksums) {
    EXPECT_EQ(vhost::Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(vhost::Crc32("", 0), 0u);
    EXPECT_EQ(vhost::Adler32("Wikipedia", 9), 0x11E60398u);
    EXPECT_EQ(vhost::Adler32("", 0), 1u);
}

TEST(PngWriter, PictureReadsBackFromTheFile) {
    for (auto [w, h] : {std::pair{3, 2}, std::pair{300, 120}}) {  // the second needs two stored blocks
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        vhost::Picture picture;
        picture.width = w;
        picture.height = h;
        picture.rgb.resize(static_cast<size_t>(w) * h * 3);
        // The i / 7 term keeps the bytes from repeating every 256, as i * 13 alone would.
        for (size_t i = 0; i < picture.rgb.size(); ++i) picture.rgb[i] = static_cast<unsigned char>(i * 13 + i / 7);

        const std::vector<unsigned char> file = vhost::EncodePng(picture);
        ASSERT_GT(file.size(), 8u);
        EXPECT_EQ(std::memcmp(file.data(), "\x89PNG\r\n\x1a\n", 8), 0);
        const std::vector<Chunk> chunks = Chunks(file);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        ASSERT_EQ(chunks[0].body.size(), 13u);
        EXPECT_EQ(Big32(&chunks[0].body[0]), static_cast<uint32_t>(w));
        EXPECT_EQ(Big32(&chunks[0].body[4]), static_cast<uint32_t>(h));
        // 8 bits a sample, colour type 2 (RGB), then compression, filter and interlace methods,
        // all 0.
        EXPECT_EQ(std::vector<unsigned char>(chunks[0].body.begin() + 8, chunks[0].body.end()),
                  (std::vector<unsigned char>{8, 2, 0, 0, 0}));
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        EXPECT_TRUE(chunks[2].body.empty());

        int blocks = 0;
        const std::vector<unsigned char> raw = Unstore(chunks[1].body, blocks);
        const size_t row = static_cast<size_t>(w) * 3;
        // Rounds up to whole blocks of at most 65535 bytes: 300x120 gives 901 * 120 = 108120 bytes
        // and 2 blocks, 3x2 gives 20 bytes and 1.
        EXPECT_EQ(blocks, static_cast<int>(((row + 1) * h + 65534) / 65535));
        ASSERT_EQ(raw.size(), (row + 1) * h);
        for (int y = 0; y < h; ++y) {
            // A filter type byte stands before the pixels of a row, which is why the stride is row
            // + 1; 0 means unfiltered.
            EXPECT_EQ(raw[y * (row + 1)], 0) << "row " << y << " filter";
            EXPECT_EQ(std::memcmp(&raw[y * (row + 1) + 1], &picture.rgb[y * row], row), 0) << "row " << y;
        }
    }
}

TEST(PngWriter, EmptyPictureIsNotWritten) {
    EXPECT_FALSE(vhost::WritePng("empty.png", vhost::Picture{}));
    EXPECT_EQ(GetFileAttributesA("empty.png"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
