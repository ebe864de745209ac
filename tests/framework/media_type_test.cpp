// Media type functions, MediaTypeValue ownership and the wide-text helpers.
#include "tests/support/framework_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

using namespace fwtest;

namespace {

TEST(MediaTypeTest, ResetLeavesOnlyTheSampleSizeDefaults) {
    AM_MEDIA_TYPE type;
    // Filling with 0xCD makes a field that the reset misses stand out. Once the two defaults are
    // checked and cleared, the whole structure must compare equal to zeros.
    std::memset(&type, 0xCD, sizeof(type));
    ResetMediaType(&type);
    EXPECT_EQ(type.bFixedSizeSamples, TRUE);
    EXPECT_EQ(type.lSampleSize, 1u);
    type.bFixedSizeSamples = 0;
    type.lSampleSize = 0;
    AM_MEDIA_TYPE zero{};
    EXPECT_EQ(std::memcmp(&type, &zero, sizeof(type)), 0);
}

// The count on `carried` follows ownership: 1 for the source, 2 with the copy, 3 with the
// allocated block, 2 once the block is deleted, 1 when the copy leaves its scope, and 0 after the
// source is freed.
TEST(MediaTypeTest, CopiesOwnTheirFormatBlockAndAReferenceOnTheUnknown) {
    FixedClock carried;
    MediaTypeValue source = AudioType(TestSubtype(1));
    source.pUnk = &carried;
    carried.AddRef();
    {
        MediaTypeValue copy(source);
        EXPECT_NE(copy.pbFormat, source.pbFormat);
        EXPECT_EQ(std::memcmp(copy.pbFormat, source.pbFormat, source.cbFormat), 0);
        EXPECT_EQ(carried.refs, 2);
        AM_MEDIA_TYPE* block = CreateMediaTypeCopy(&source);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(carried.refs, 3);
        EXPECT_TRUE(MediaTypesEqual(block, &source));
        // Gives up the block together with its format and its reference on the unknown. Null is
        // accepted and does nothing.
        DeleteMediaTypeCopy(block);
        DeleteMediaTypeCopy(nullptr);
        EXPECT_EQ(carried.refs, 2);
    }
    EXPECT_EQ(carried.refs, 1);
    // The fields are cleared as well as freed, so the destructor of `source` finds nothing to free
    // or release a second time.
    FreeMediaTypeContents(&source);
    EXPECT_EQ(carried.refs, 0);
    EXPECT_EQ(source.cbFormat, 0u);
    EXPECT_EQ(source.pbFormat, nullptr);
    EXPECT_EQ(source.pUnk, nullptr);
}

// cbFormat decides whether there is a format block to own. At 0 the pointer is carried over as it
// stands and stays someone else's memory. `shared` is a static array, which the task allocator
// must not be asked to free.
TEST(MediaTypeTest, AFormatPointerWithoutASizeIsNeitherCopiedNorFreed) {
    static BYTE shared[4] = {1, 2, 3, 4};
    AM_MEDIA_TYPE source{};
    source.majortype = MEDIATYPE_Audio;
    source.pbFormat = shared;
    source.cbFormat = 0;
    MediaTypeValue copy(source);
    EXPECT_EQ(copy.pbFormat, shared);
    FreeMediaTypeContents(&copy);  // leaves the block alone
    EXPECT_EQ(copy.pbFormat, shared);
    EXPECT_EQ(shared[0], 1);
}

// A peer's type that claims a format size but has no block is copied without
// a format and compares equal only to another such type, never read through.
TEST(MediaTypeTest, AFormatSizeWithoutAPointerIsNotRead) {
    AM_MEDIA_TYPE source{};
    source.majortype = MEDIATYPE_Audio;
    source.formattype = FORMAT_WaveFormatEx;
    source.cbFormat = 18;
    source.pbFormat = nullptr;
    MediaTypeValue copy(source);
    EXPECT_EQ(copy.cbFormat, 0u);
    EXPECT_EQ(copy.pbFormat, nullptr);
    // Starts with a block of its own, so the assignment has to give up the old format as well as
    // leave out the claimed one.
    MediaTypeValue assigned = AudioType(TestSubtype(1));
    assigned = source;
    EXPECT_EQ(assigned.cbFormat, 0u);
    EXPECT_EQ(assigned.pbFormat, nullptr);
    // A plain structure copy keeps the size of 18 and the null pointer. Two such types are equal
    // without a byte being compared.
    AM_MEDIA_TYPE twin = source;
    EXPECT_TRUE(MediaTypesEqual(&source, &twin));
    MediaTypeValue real = AudioType(TestSubtype(1));
    // With the subtypes made the same, the difference must come from the format. Both argument
    // orders are tried because the missing block may be on either side.
    real.subtype = source.subtype;
    EXPECT_FALSE(MediaTypesEqual(&source, &real));
    EXPECT_FALSE(MediaTypesEqual(&real, &source));
}

TEST(MediaTypeTest, AssignmentFreesTheOldContentsAndSurvivesSelfAssignment) {
    MediaTypeValue a = AudioType(TestSubtype(1), 2);
    MediaTypeValue b = AudioType(TestSubtype(2), 1);
    a = b;
    EXPECT_TRUE(MediaTypesEqual(&a, &b));
    EXPECT_NE(a.pbFormat, b.pbFormat);
    BYTE* before = a.pbFormat;
    // Freeing before copying would read a freed block here. The unchanged pointer shows that
    // self-assignment leaves the contents in place.
    AssignMediaType(&a, &a);
    EXPECT_EQ(a.pbFormat, before);
    EXPECT_TRUE(MediaTypesEqual(&a, &b));
    // The cast presents the object as a plain AM_MEDIA_TYPE, so self-assignment has to be noticed
    // by address and not by static type.
    a = *static_cast<AM_MEDIA_TYPE*>(&a);
    EXPECT_EQ(a.pbFormat, before);
}

TEST(MediaTypeTest, EqualityLooksAtTypesAndFormatOnly) {
    MediaTypeValue a = AudioType(TestSubtype(1));
    MediaTypeValue b = AudioType(TestSubtype(1));
    // Sample size, fixed size and temporal compression describe how samples are laid out. They
    // take no part in equality, so callers that care about them must compare them separately.
    b.lSampleSize = 999;
    b.bFixedSizeSamples = FALSE;
    b.bTemporalCompression = TRUE;
    EXPECT_TRUE(MediaTypesEqual(&a, &b));
    // One flipped bit at offset 2, the low byte of nChannels in a WAVEFORMATEX, is enough to make
    // the types differ.
    b.pbFormat[2] ^= 1;
    EXPECT_FALSE(MediaTypesEqual(&a, &b));
    MediaTypeValue mono = AudioType(TestSubtype(1), 1);
    EXPECT_FALSE(MediaTypesEqual(&a, &mono));
    MediaTypeValue other = AudioType(TestSubtype(2));
    EXPECT_FALSE(MediaTypesEqual(&a, &other));
    MediaTypeValue shorter = AudioType(TestSubtype(1));
    // The block itself is unchanged and only its claimed size differs, 16 against 18. The true
    // size is put back afterwards, before the type is used up by its destructor.
    shorter.cbFormat = 16;
    EXPECT_FALSE(MediaTypesEqual(&a, &shorter));
    shorter.cbFormat = 18;
    // Two formatless types compare by their identifiers.
    MediaTypeValue p = PartialType(MEDIATYPE_Audio, TestSubtype(1)), q = PartialType(MEDIATYPE_Audio, TestSubtype(1));
    EXPECT_TRUE(MediaTypesEqual(&p, &q));
}

// A type is partial when its major type or its format type is missing. In matching, a null
// identifier in the partial type stands for anything, while a format type that is set asks for the
// same format block too.
TEST(MediaTypeTest, PartialTypesAndMatching) {
    MediaTypeValue full = AudioType(TestSubtype(1));
    EXPECT_FALSE(IsPartialMediaType(&full));
    MediaTypeValue noFormat = PartialType(MEDIATYPE_Audio, TestSubtype(1));
    EXPECT_TRUE(IsPartialMediaType(&noFormat));
    MediaTypeValue noMajor = AudioType(TestSubtype(1));
    noMajor.majortype = GUID_NULL;
    EXPECT_TRUE(IsPartialMediaType(&noMajor));
    MediaTypeValue noSubtype = AudioType(GUID_NULL);
    EXPECT_FALSE(IsPartialMediaType(&noSubtype));  // the subtype does not count

    MediaTypeValue formatOnly;
    formatOnly.formattype = FORMAT_WaveFormatEx;
    MediaTypeValue mono = AudioType(TestSubtype(1), 1);
    MediaTypeValue fullAgain = AudioType(TestSubtype(1));
    struct Case {
        const char* what;
        const AM_MEDIA_TYPE* partial;
        bool matches;
    } cases[] = {
        {"empty partial", &formatOnly, false},  // format type set without a block: sizes differ
        {"same major and subtype", &noFormat, true},
        {"other subtype", nullptr, false},
        {"any subtype", nullptr, true},
        {"same format block", &fullAgain, true},
        {"other format block", &mono, false},
        {"video major", nullptr, false},
    };
    MediaTypeValue otherSub = PartialType(MEDIATYPE_Audio, TestSubtype(2));
    MediaTypeValue anySub = PartialType(MEDIATYPE_Audio, GUID_NULL);
    MediaTypeValue video = PartialType(MEDIATYPE_Video, GUID_NULL);
    // These three are declared after the table, so their rows are filled in by position. A row
    // inserted above them shifts the indexes and leaves a null pointer in the table.
    cases[2].partial = &otherSub;
    cases[3].partial = &anySub;
    cases[6].partial = &video;
    for (const Case& c : cases) EXPECT_EQ(MatchesPartialType(&full, c.partial), c.matches) << c.what;
    MediaTypeValue nothing;
    // With no identifier set there is nothing to compare, so this partial type matches any full
    // one.
    nothing.majortype = GUID_NULL;
    EXPECT_TRUE(MatchesPartialType(&full, &nothing));
}

TEST(WideTextTest, CopiesAndLengths) {
    WCHAR buffer[8];
    // The filler shows which places a copy has written and which it left alone.
    std::wmemset(buffer, L'#', 8);
    EXPECT_EQ(CopyWideText(buffer, L"abc"), buffer);
    EXPECT_STREQ(buffer, L"abc");
    EXPECT_EQ(WideTextLength(L""), 0u);
    EXPECT_EQ(WideTextLength(L"abcdef"), 6u);

    std::wmemset(buffer, L'#', 8);
    // A limit of 0 leaves no room even for the terminator, so nothing is written.
    EXPECT_EQ(CopyWideTextBounded(buffer, L"abcdef", 0), buffer);
    EXPECT_EQ(buffer[0], L'#');
    CopyWideTextBounded(buffer, L"abcdef", 1);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], L'#');
    // The limit counts the terminator: 4 gives three characters and the ending zero. A limit of 1,
    // as above, gives the ending zero alone.
    CopyWideTextBounded(buffer, L"abcdef", 4);
    EXPECT_STREQ(buffer, L"abc");
    CopyWideTextBounded(buffer, L"ab", 8);
    EXPECT_STREQ(buffer, L"ab");
}

// INT_MIN is the case to watch, as its positive value does not fit an int and a plain negation
// would overflow. Its text takes 11 characters and a terminator, well within the 32 of `out`.
TEST(WideTextTest, FormatsSigned32BitValues) {
    struct Case {
        int value;
        const WCHAR* text;
    } cases[] = {{0, L"0"}, {1, L"1"}, {-1, L"-1"}, {2147483647, L"2147483647"}, {INT_MIN, L"-2147483648"}};
    for (const Case& c : cases) {
        WCHAR out[32];
        FormatIntWide(c.value, out);
        EXPECT_STREQ(out, c.text);
    }
}

}  // namespace
