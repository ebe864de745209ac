/*
 * Describes one sample kind and channel count in the caller's record: a table row gives tag, bit
 * depth and sample size, and the frame size and byte rate follow from them.
 */
#include "graph/stream_format.h"

namespace {
struct KindRow {
    WORD formatTag;
    WORD bitsPerSample;
    ULONG sampleSize;
};
constexpr KindRow kKindRows[] = {
    {WAVE_FORMAT_PCM, 16, 2},
    {WAVE_FORMAT_PCM, 32, 4},
    {WAVE_FORMAT_IEEE_FLOAT, 32, 4},
    {WAVE_FORMAT_IEEE_FLOAT, 64, 8},
};
}  // namespace

void FillStreamFormat(StreamFormat* format, SampleKind kind, UINT channels, BOOL fixedSize, BOOL temporal) {
    AM_MEDIA_TYPE& type = format->mediaType;
    WAVEFORMATEX& wave = format->wave;
    type.majortype = MEDIATYPE_Audio;
    type.subtype = GUID_NULL;
    type.bFixedSizeSamples = fixedSize & 0xFF;
    type.bTemporalCompression = temporal & 0xFF;
    type.formattype = FORMAT_WaveFormatEx;
    type.pUnk = nullptr;
    type.cbFormat = sizeof(WAVEFORMATEX);
    type.pbFormat = reinterpret_cast<BYTE*>(&wave);

    auto index = static_cast<UINT32>(kind);
    // A kind outside the table leaves these three values as the record held them, and the sums
    // below use that older bit depth.
    if (index < 4) {
        wave.wFormatTag = kKindRows[index].formatTag;
        wave.wBitsPerSample = kKindRows[index].bitsPerSample;
        type.lSampleSize = kKindRows[index].sampleSize;
    }
    // Stereo Float32 gives 4 * 2 = 8 bytes a frame, so 352800 bytes a second.
    wave.nBlockAlign = static_cast<WORD>((wave.wBitsPerSample >> 3) * channels);
    wave.nChannels = static_cast<WORD>(channels);
    wave.nSamplesPerSec = kStreamSampleRate;
    wave.cbSize = 0;
    wave.nAvgBytesPerSec = wave.nBlockAlign * kStreamSampleRate;
}
