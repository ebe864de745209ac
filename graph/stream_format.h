// The media type record of every connection in the private graph: an
// AM_MEDIA_TYPE followed by the WAVEFORMATEX it points at.
#pragma once

#include "platform/platform.h"

#include <cstddef>

enum class SampleKind : UINT32 {
    Pcm16 = 0,
    Pcm32 = 1,
    Float32 = 2,
    Float64 = 3,
};

// The format block is embedded, so the record must never be handed to
// anything that frees a media type's format block; copies copy the block.
struct StreamFormat {
    AM_MEDIA_TYPE mediaType;
    WAVEFORMATEX wave;

    StreamFormat() : mediaType{}, wave{} {}
    // pbFormat points into the record itself, so it is not copied.
    StreamFormat(const StreamFormat&) = delete;
    StreamFormat& operator=(const StreamFormat&) = delete;

    AM_MEDIA_TYPE* Type() { return &mediaType; }
};
static_assert(offsetof(StreamFormat, wave) == sizeof(AM_MEDIA_TYPE), "the format block follows the media type");

constexpr DWORD kStreamSampleRate = 44100;

void FillStreamFormat(StreamFormat* format, SampleKind kind, UINT channels, BOOL fixedSize, BOOL temporal);
