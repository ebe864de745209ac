// The stream format record as filled for each sample kind.
#include "graph/stream_format.h"
#include "platform/media_type.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The derived columns follow from bits and channels. For Float32 stereo the sample size is 32 / 8
// = 4, the block 2 * 4 = 8 bytes and the rate 44100 * 8 = 352800 bytes per second.
TEST(StreamFormatTest, KindsChannelsAndTheDerivedSizes) {
    struct Case {
        SampleKind kind;
        UINT channels;
        WORD tag, bits, blockAlign;
        DWORD bytesPerSecond;
        ULONG sampleSize;
    } cases[] = {
        {SampleKind::Float32, 2, WAVE_FORMAT_IEEE_FLOAT, 32, 8, 352800, 4},
        {SampleKind::Float32, 1, WAVE_FORMAT_IEEE_FLOAT, 32, 4, 176400, 4},
        {SampleKind::Pcm16, 2, WAVE_FORMAT_PCM, 16, 4, 176400, 2},
        {SampleKind::Pcm32, 1, WAVE_FORMAT_PCM, 32, 4, 176400, 4},
        {SampleKind::Float64, 2, WAVE_FORMAT_IEEE_FLOAT, 64, 16, 705600, 8},
    };
    for (const Case& c : cases) {
        StreamFormat f;
        // Fills the record with a non-zero pattern first, so a member that FillStreamFormat leaves
        // unset fails its check instead of passing as 0.
        std::memset(static_cast<void*>(&f), 0xAB, sizeof(f));
        FillStreamFormat(&f, c.kind, c.channels, TRUE, FALSE);
        const AM_MEDIA_TYPE& t = f.mediaType;
        SCOPED_TRACE(static_cast<int>(c.kind));
        EXPECT_TRUE(IsEqualGUID(t.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(t.subtype, GUID_NULL));
        EXPECT_TRUE(IsEqualGUID(t.formattype, FORMAT_WaveFormatEx));
        EXPECT_EQ(t.bFixedSizeSamples, 1);
        EXPECT_EQ(t.bTemporalCompression, 0);
        EXPECT_EQ(t.lSampleSize, c.sampleSize);
        EXPECT_EQ(t.pUnk, nullptr);
        EXPECT_EQ(t.cbFormat, 18u);
        // The format pointer leads into the record itself, so the media type is usable only while
        // the record lives at this address.
        EXPECT_EQ(t.pbFormat, reinterpret_cast<BYTE*>(&f.wave));
        EXPECT_EQ(f.wave.wFormatTag, c.tag);
        EXPECT_EQ(f.wave.nChannels, c.channels);
        EXPECT_EQ(f.wave.nSamplesPerSec, 44100u);
        EXPECT_EQ(f.wave.wBitsPerSample, c.bits);
        EXPECT_EQ(f.wave.nBlockAlign, c.blockAlign);
        EXPECT_EQ(f.wave.nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(f.wave.cbSize, 0);
    }
}

TEST(StreamFormatTest, AnUnknownKindKeepsTheLastKindsMembers) {
    StreamFormat f;
    FillStreamFormat(&f, SampleKind::Float32, 2, TRUE, FALSE);
    // Kind 7 matches none of the kinds, so tag, bits and sample size stay as Float32 left them.
    // The channel count is still taken, and the block size is worked out from the kept bits: 1 *
    // 32 / 8 = 4.
    FillStreamFormat(&f, static_cast<SampleKind>(7), 1, 0x101, 0x201);
    EXPECT_EQ(f.wave.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.wave.wBitsPerSample, 32);
    EXPECT_EQ(f.mediaType.lSampleSize, 4u);
    EXPECT_EQ(f.wave.nChannels, 1);
    EXPECT_EQ(f.wave.nBlockAlign, 4);
    // Only the flags' low bytes are taken.
    EXPECT_EQ(f.mediaType.bFixedSizeSamples, 1);
    EXPECT_EQ(f.mediaType.bTemporalCompression, 1);
}

TEST(StreamFormatTest, ACopyOwnsItsOwnFormatBlock) {
    StreamFormat f;
    FillStreamFormat(&f, SampleKind::Float32, 2, TRUE, FALSE);
    MediaTypeValue copy(f.mediaType);
    // The pointers must differ while the types still compare equal, so equality goes by the
    // content of the format block and not by its address.
    EXPECT_NE(copy.pbFormat, f.mediaType.pbFormat);
    EXPECT_TRUE(MediaTypesEqual(&copy, f.Type()));
}

}  // namespace
