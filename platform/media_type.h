// Owned media types, the media type functions and small wide-text helpers.
#pragma once

#include "platform/owned.h"
#include "platform/platform.h"

void ResetMediaType(AM_MEDIA_TYPE* type);
void FreeMediaTypeContents(AM_MEDIA_TYPE* type);
// The target's previous contents are not freed. A format block that cannot
// be copied leaves the target without one.
void CopyMediaTypeContents(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
void AssignMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
bool MediaTypesEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b);
bool IsPartialMediaType(const AM_MEDIA_TYPE* type);
bool MatchesPartialType(const AM_MEDIA_TYPE* candidate, const AM_MEDIA_TYPE* partial);
// A separate task-memory block; null when it cannot be allocated.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE* source);
void DeleteMediaTypeCopy(AM_MEDIA_TYPE* type);

// An AM_MEDIA_TYPE that owns its format block (when cbFormat is non-zero)
// and one reference on pUnk (when set).
struct MediaTypeValue : AM_MEDIA_TYPE {
    MediaTypeValue() { ResetMediaType(this); }
    MediaTypeValue(const AM_MEDIA_TYPE& source) { CopyMediaTypeContents(this, &source); }
    MediaTypeValue(const MediaTypeValue& source) { CopyMediaTypeContents(this, &source); }
    MediaTypeValue& operator=(const AM_MEDIA_TYPE& source) { AssignMediaType(this, &source); return *this; }
    MediaTypeValue& operator=(const MediaTypeValue& source) { AssignMediaType(this, &source); return *this; }
    ~MediaTypeValue() { FreeMediaTypeContents(this); }
};
static_assert(sizeof(MediaTypeValue) == sizeof(AM_MEDIA_TYPE), "MediaTypeValue is laid out as AM_MEDIA_TYPE");

// A media type in a separate task-memory block (CreateMediaTypeCopy's, or one
// a sample handed out), deleted with its format block when the owner ends.
using MediaTypeCopy = OwnedBlock<AM_MEDIA_TYPE, &DeleteMediaTypeCopy>;

// Copies through the terminator; the caller guarantees room.
WCHAR* CopyWideText(WCHAR* target, const WCHAR* source);
// At most capacity - 1 characters and a terminator; nothing for capacity 0.
WCHAR* CopyWideTextBounded(WCHAR* target, const WCHAR* source, size_t capacity);
size_t WideTextLength(const WCHAR* text);
// Decimal text of value into target, which holds 32 wide characters.
void FormatIntWide(int value, WCHAR* target);
