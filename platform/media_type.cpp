/*
 * Manages the two things an AM_MEDIA_TYPE can own, a format block in task memory and a reference
 * on pUnk, through copying, assigning, comparing and freeing. Copying overwrites its target
 * unread, so it suits raw memory; assigning first reads the target, which must already be valid.
 * The wide-text helpers at the end stand apart from this.
 */
#include "platform/media_type.h"

#include <cstring>

void ResetMediaType(AM_MEDIA_TYPE* type) {
    std::memset(type, 0, sizeof(AM_MEDIA_TYPE));
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
}

// Both owned fields end up cleared, so a second call does nothing.
void FreeMediaTypeContents(AM_MEDIA_TYPE* type) {
    if (type->cbFormat != 0) {
        CoTaskMemFree(type->pbFormat);
        type->cbFormat = 0;
        type->pbFormat = nullptr;
    }
    if (type->pUnk) {
        type->pUnk->Release();
        type->pUnk = nullptr;
    }
}

void CopyMediaTypeContents(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    *target = *source;
    if (source->cbFormat != 0 && !source->pbFormat) {
        // A size with no block (a peer's malformed type): the copy carries no format.
        target->cbFormat = 0;
    } else if (source->cbFormat != 0) {
        target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
        if (target->pbFormat) {
            std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
        } else {
            // The failure is not reported; the copy keeps its formattype but compares unequal to
            // the source, as the sizes differ.
            target->cbFormat = 0;
        }
    }
    // The struct copy duplicated only the pointer; each type releases one reference when freed.
    if (target->pUnk) target->pUnk->AddRef();
}

void AssignMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    // A type without a format block would otherwise release and lose its own pUnk below.
    if (target == source) return;
    if (target->cbFormat != 0 && target->cbFormat == source->cbFormat && target->pbFormat && source->pbFormat) {
        // Same size of format block: copied into the one held, which a
        // receive path that adopts every sample's type would otherwise
        // free and allocate again for each sample.
        BYTE* block = target->pbFormat;
        IUnknown* previous = target->pUnk;
        std::memmove(block, source->pbFormat, source->cbFormat);
        *target = *source;
        // The struct copy put source's block here; keeping it would leak the old block and have
        // two types free one.
        target->pbFormat = block;
        if (target->pUnk) target->pUnk->AddRef();
        if (previous) previous->Release();
        return;
    }
    FreeMediaTypeContents(target);
    CopyMediaTypeContents(target, source);
}

namespace {
bool FormatsEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
    if (a->cbFormat != b->cbFormat) return false;
    if (a->cbFormat == 0) return true;
    // Two missing blocks are equal, one missing is not, and memcmp never gets a null.
    if (!a->pbFormat || !b->pbFormat) return a->pbFormat == b->pbFormat;  // a size with no block
    return std::memcmp(a->pbFormat, b->pbFormat, a->cbFormat) == 0;
}
}  // namespace

bool MediaTypesEqual(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
    return IsEqualGUID(a->majortype, b->majortype) && IsEqualGUID(a->subtype, b->subtype) &&
           IsEqualGUID(a->formattype, b->formattype) && FormatsEqual(a, b);
}

bool IsPartialMediaType(const AM_MEDIA_TYPE* type) {
    return IsEqualGUID(type->majortype, GUID_NULL) || IsEqualGUID(type->formattype, GUID_NULL);
}

// GUID_NULL in partial accepts anything in that field. The format block counts only when partial
// names a formattype: with just a majortype set, any candidate of that majortype matches.
bool MatchesPartialType(const AM_MEDIA_TYPE* candidate, const AM_MEDIA_TYPE* partial) {
    if (!IsEqualGUID(partial->majortype, GUID_NULL) && !IsEqualGUID(partial->majortype, candidate->majortype))
        return false;
    if (!IsEqualGUID(partial->subtype, GUID_NULL) && !IsEqualGUID(partial->subtype, candidate->subtype))
        return false;
    if (!IsEqualGUID(partial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(partial->formattype, candidate->formattype)) return false;
        if (!FormatsEqual(partial, candidate)) return false;
    }
    return true;
}

AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE* source) {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (copy) CopyMediaTypeContents(copy, source);
    return copy;
}

void DeleteMediaTypeCopy(AM_MEDIA_TYPE* type) {
    if (!type) return;
    FreeMediaTypeContents(type);
    CoTaskMemFree(type);
}

WCHAR* CopyWideText(WCHAR* target, const WCHAR* source) {
    WCHAR* out = target;
    while ((*out++ = *source++) != 0) {
    }
    return target;
}

WCHAR* CopyWideTextBounded(WCHAR* target, const WCHAR* source, size_t capacity) {
    if (capacity == 0) return target;
    size_t i = 0;
    // Capacity 4 and "abcdef" copy three characters, leaving index 3 for the terminator.
    for (; i + 1 < capacity && source[i] != 0; ++i) target[i] = source[i];
    target[i] = 0;
    return target;
}

size_t WideTextLength(const WCHAR* text) {
    size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

void FormatIntWide(int value, WCHAR* target) {
    char narrow[32];
    wsprintfA(narrow, "%d", value);
    // The length of -1 converts the terminator too; the longest value, -2147483648, needs 12
    // characters with it.
    MultiByteToWideChar(CP_ACP, 0, narrow, -1, target, 32);
}
