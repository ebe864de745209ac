// The small PNG writer: checksums, chunk layout, and the rows zlib deflated
// read back through zlib's own inflate.
#include "tests/support/png_reader.h"
#include "tools/host/png_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Reads four bytes with the highest first, the order PNG uses. The bytes are widened to unsigned
// before the shift, so a first byte of 0x80 or more does not overflow a signed int.
uint32_t Big32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// The flat form repeats one colour (240, 30, 30). The other varies from byte to byte, cut to 8
// bits, so swapped rows or channels would show on reading back.
vhost::Picture Pattern(int w, int h, bool flat) {
    vhost::Picture picture;
    picture.width = w;
    picture.height = h;
    picture.rgb.resize(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < picture.rgb.size(); ++i)
        picture.rgb[i] = flat ? static_cast<unsigned char>(i % 3 == 0 ? 240 : 30) : static_cast<unsigned char>(i * 13 + i / 7);
    return picture;
}

TEST(PngWriter, KnownChecksums) {
    // 0xCBF43926 is the well-known CRC-32 check value for these nine digits.
    EXPECT_EQ(vhost::Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(vhost::Crc32("", 0), 0u);
}

TEST(PngWriter, PictureReadsBackThroughZlib) {
    struct Case { int w, h; bool flat; };
    // One pixel, a small odd size, and one larger than a deflate window of rows.
    for (const Case c : {Case{1, 1, false}, Case{3, 2, false}, Case{300, 120, false}, Case{640, 400, true}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const vhost::Picture picture = Pattern(c.w, c.h, c.flat);
        const std::vector<unsigned char> file = vhost::EncodePng(picture);
        const testpng::Decoded d = testpng::Decode(file);
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.chunks.size(), 3u);
        EXPECT_EQ(d.chunks[0].type, "IHDR");
        EXPECT_EQ(Big32(&d.chunks[0].body[0]), static_cast<uint32_t>(c.w));
        EXPECT_EQ(Big32(&d.chunks[0].body[4]), static_cast<uint32_t>(c.h));
        // The rest of the header chunk: 8 bits per channel, colour type 2 for RGB, then standard
        // compression and filtering and no interlacing.
        EXPECT_EQ(std::vector<unsigned char>(d.chunks[0].body.begin() + 8, d.chunks[0].body.end()),
                  (std::vector<unsigned char>{8, 2, 0, 0, 0}));
        EXPECT_EQ(d.chunks[1].type, "IDAT");
        EXPECT_EQ(d.chunks[2].type, "IEND");
        EXPECT_TRUE(d.chunks[2].body.empty());
        // A zlib header with the best-compression level flag, not stored blocks.
        const std::vector<unsigned char>& z = d.chunks[1].body;
        ASSERT_GE(z.size(), 2u);
        EXPECT_EQ(z[0], 0x78);
        // A zlib header read as a big-endian number must be a multiple of 31. For example, 0x78DA
        // is 30938 = 31 * 998.
        EXPECT_EQ(((z[0] << 8) | z[1]) % 31, 0);
        if (c.w * c.h >= 100) {
            // Bits 1 and 2 of the first deflate byte hold the block type, and 0 means stored.
            // Pictures under 100 pixels, such as 3 x 2, are left out, as data that small may well
            // be stored.
            EXPECT_NE(z[2] & 6, 0) << "compressed blocks";
        }
        EXPECT_EQ(d.picture.width, c.w);
        EXPECT_EQ(d.picture.height, c.h);
        EXPECT_TRUE(d.picture.rgb == picture.rgb);
        if (c.flat) {
            // For 640 x 400 the raw size is 768000 bytes, so the file must stay below 15360.
            EXPECT_LT(file.size(), picture.rgb.size() / 50) << "flat colours compress";
        }
    }
}

TEST(PngWriter, EmptyPictureIsNotWritten) {
    EXPECT_FALSE(vhost::WritePng("empty.png", vhost::Picture{}));
    // A refused picture must not leave an empty file behind either. The check assumes that no file
    // of this name was in the working directory beforehand.
    EXPECT_EQ(GetFileAttributesA("empty.png"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
