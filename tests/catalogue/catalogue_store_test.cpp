// The catalogue's lists, name order and identifier text, without the registry.
#include "catalogue/catalogue.h"
#include "catalogue/store.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace catalogue;

namespace {

// Only Data1 varies with n, so a test can tell which identifier it holds from Data1 alone.
GUID Id(unsigned n) { return {n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }

// NameOrdersAfter answers 1 only when the first name orders strictly later, and 0 both for earlier
// and for equal. A single 0 therefore proves little, and equality shows only when both directions
// give 0, as for "delay" and "DELAY" or "AB" and "A".
TEST(NameOrder, ComparesAsciiLettersWithoutCaseAndPrefixesAsEqual) {
    struct Case { const char* first; const char* second; int after; };
    const Case cases[] = {
        {"b", "a", 1}, {"a", "b", 0}, {"B", "a", 1}, {"b", "A", 1}, {"a", "B", 0},
        {"delay", "DELAY", 0}, {"DELAY", "delay", 0},
        {"AB", "A", 0}, {"A", "AB", 0}, {"", "A", 0}, {"A", "", 0},
        // Small letters compare as capitals, so what lies between the two ranges
        // orders after every letter; nothing else folds.
        {"_", "a", 1}, {"a", "_", 0}, {"[", "z", 1}, {"@", "a", 0}, {"{", "Z", 1}, {"{", "_", 1},
        {"Delay 2", "Delay 10", 1}, {"chorus", "Chorus 2", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NameOrdersAfter(c.first, c.second), c.after) << '"' << c.first << "\" \"" << c.second << '"';
}

TEST(NameOrder, FoldsAccentedLettersOfCodePage1252ToTheirBaseCapital) {
    struct Fold { unsigned char from, to; char base; };
    const Fold folds[] = {{0xC0, 0xC6, 'A'}, {0xE0, 0xE6, 'A'}, {0xC7, 0xC7, 'C'}, {0xE7, 0xE7, 'C'},
                          {0xC8, 0xCB, 'E'}, {0xE8, 0xEB, 'E'}, {0xCC, 0xCF, 'I'}, {0xEC, 0xEF, 'I'},
                          {0xD0, 0xD0, 'D'}, {0xF0, 0xF0, 'D'}, {0xD1, 0xD1, 'N'}, {0xF1, 0xF1, 'N'},
                          {0xD2, 0xD6, 'O'}, {0xF2, 0xF6, 'O'}, {0xD9, 0xDC, 'U'}, {0xF9, 0xFC, 'U'},
                          {0xDD, 0xDD, 'Y'}, {0xFD, 0xFD, 'Y'}};
    for (const Fold& f : folds)
        for (unsigned c = f.from; c <= f.to; ++c) {
            // The second letters are chosen to mislead. With 0xC9 the pair is É then x against D
            // then z, so a comparison that skipped the first letter would let z win and give the
            // wrong answer.
            const char accented[] = {static_cast<char>(c), 'x', 0};
            const char base[] = {f.base, 'x', 0};
            const char lower[] = {static_cast<char>(f.base + 0x20), 'x', 0};
            const char before[] = {static_cast<char>(f.base - 1), 'z', 0};
            const char after[] = {static_cast<char>(f.base + 1), 0};
            // This and the next check belong together: 0 in both directions means the accented
            // letter equals its base, not merely that it comes before it.
            EXPECT_EQ(NameOrdersAfter(accented, base), 0) << std::hex << c;
            EXPECT_EQ(NameOrdersAfter(base, accented), 0) << std::hex << c;
            EXPECT_EQ(NameOrdersAfter(accented, lower), 0) << std::hex << c;
            EXPECT_EQ(NameOrdersAfter(accented, before), 1) << std::hex << c;
            EXPECT_EQ(NameOrdersAfter(before, accented), 0) << std::hex << c;
            EXPECT_EQ(NameOrdersAfter(after, accented), 1) << std::hex << c;
            EXPECT_EQ(NameOrdersAfter(accented, after), 0) << std::hex << c;
        }
    // Other high bytes are not letters: unsigned, so after every ASCII character.
    for (unsigned c : {0x80u, 0xAEu, 0xD7u, 0xD8u, 0xDEu, 0xDFu, 0xF7u, 0xF8u, 0xFEu, 0xFFu}) {
        const char high[] = {static_cast<char>(c), 0};
        EXPECT_EQ(NameOrdersAfter(high, "z"), 1) << std::hex << c;
        // 0x7F is the highest ASCII value, so even 0x80 must order after it. Read as a signed
        // char, 0x80 would be -128 and order before everything here.
        EXPECT_EQ(NameOrdersAfter(high, "\x7F"), 1) << std::hex << c;
        EXPECT_EQ(NameOrdersAfter("z", high), 0) << std::hex << c;
    }
    // The literal is split because a hex escape takes every hex digit that follows, and the c of
    // "cho" is one.
    EXPECT_EQ(NameOrdersAfter("\xC9" "cho", "Delay"), 1);   // Écho after Delay
    EXPECT_EQ(NameOrdersAfter("Flanger", "\xE9" "cho"), 1); // Flanger after écho
}

// order[i] is the index in names of the entry expected at position i after sorting.
struct SortCase { std::vector<std::string> names; std::vector<int> order; };

class Sorting : public testing::TestWithParam<SortCase> {};

// Each identifier carries its name's starting index. After the sort Data1 shows where an entry
// came from, which also tells apart names that compare equal and proves that both lists were moved
// in step.
TEST_P(Sorting, ExchangeSortMovesNamesAndIdentifiersTogether) {
    NameList names;
    ClassIdList ids;
    const SortCase& c = GetParam();
    for (size_t i = 0; i < c.names.size(); ++i)
        ASSERT_TRUE(store::AppendPair(names, ids, c.names[i].c_str(), Id(static_cast<unsigned>(i))));
    SortByName(names, ids);
    ASSERT_EQ(names.Count(), static_cast<int>(c.order.size()));
    ASSERT_EQ(ids.Count(), names.Count());
    for (int i = 0; i < names.Count(); ++i) {
        EXPECT_STREQ(names[i], c.names[c.order[i]].c_str()) << i;
        EXPECT_EQ(ids[i].Data1, static_cast<unsigned long>(c.order[i])) << i;
    }
}

// Equal names need not keep their order, and the expected results fix the exchanges exactly. In
// the first case "delay" first changes places with "Chorus", then with "chorus", and so ends
// behind "DELAY 2", which it equals as a prefix; a stable sort would give 1, 3, 0, 2. The third
// case shows that equality does not carry over: "A" equals both "AB" and "AA", yet "AB" orders
// after "AA". std::sort requires an ordering without that property, so it is no drop-in
// replacement.
INSTANTIATE_TEST_SUITE_P(Examples, Sorting, testing::Values(
    SortCase{{"delay", "Chorus", "DELAY 2", "chorus"}, {1, 3, 2, 0}},
    SortCase{{"Reverb", "Delay", "reverb", "Chorus"}, {3, 1, 2, 0}},
    SortCase{{"AB", "AA", "A"}, {1, 0, 2}},
    SortCase{{"Only"}, {0}},
    SortCase{{}, {}},
    SortCase{{"e", "d", "c", "b", "a"}, {4, 3, 2, 1, 0}},
    SortCase{{"\xC9" "cho", "Delay", "Flanger", "echo 2"}, {1, 0, 3, 2}}));

TEST(Lists, GrowByDoublingUnderSingleAppends) {
    ClassIdList ids;
    EXPECT_EQ(ids.Count(), 0);
    EXPECT_EQ(ids.Capacity(), 0);
    std::vector<int> capacities;
    // Seventeen appends reach just past 16, so the last one shows the step to 32. The first step
    // goes from 0 to 1, because doubling alone would never leave zero.
    for (unsigned i = 0; i < 17; ++i) {
        ASSERT_TRUE(ids.Append(Id(i)));
        capacities.push_back(ids.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{1, 2, 4, 4, 8, 8, 8, 8, 16, 16, 16, 16, 16, 16, 16, 16, 32}));
    // The elements must survive each of the moves to larger storage.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(ids[i].Data1, static_cast<unsigned long>(i));
}

TEST(Lists, AFullListGrowsByTheLargerOfItsSizeAndTheAppended) {
    ClassIdList ids;
    // On an empty list the same rule gives 0 + max(0, 5) = 5.
    ASSERT_TRUE(ids.Reserve(5));
    EXPECT_EQ(ids.Capacity(), 5);
    // Five pushes use up the reserved room exactly, so the next Reserve has to grow the list, even
    // for two elements.
    for (unsigned i = 0; i < 5; ++i) ids.Push(Id(i));
    ASSERT_TRUE(ids.Reserve(2));
    EXPECT_EQ(ids.Capacity(), 10);   // 5 + max(5, 2)
    for (unsigned i = 5; i < 10; ++i) ids.Push(Id(i));
    ASSERT_TRUE(ids.Reserve(25));
    EXPECT_EQ(ids.Capacity(), 35);   // 10 + max(10, 25)
    // Reserve counts room beyond the elements held: 10 held and 25 asked for fit exactly in 35.
    // The earlier Reserve(25) added no elements, so repeating it changes nothing.
    EXPECT_TRUE(ids.Reserve(25));
    EXPECT_EQ(ids.Capacity(), 35);   // room enough: unchanged
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ids[i].Data1, static_cast<unsigned long>(i));
}

TEST(Lists, NamesAreOwnedCopiesAndEmptyingKeepsTheStorage) {
    NameList names;
    ClassIdList ids;
    // A writable array rather than a literal, so that the test can change the text after it has
    // been appended.
    char source[] = "Chorus";
    ASSERT_TRUE(store::AppendPair(names, ids, source, Id(1)));
    ASSERT_TRUE(store::AppendPair(names, ids, "", Id(2)));
    ASSERT_TRUE(store::AppendPair(names, ids, "Delay", Id(3)));
    source[0] = 'X';
    EXPECT_STREQ(names[0], "Chorus");
    EXPECT_NE(names[0], source);
    EXPECT_STREQ(names[1], "");
    int nameCapacity = names.Capacity();
    int idCapacity = ids.Capacity();
    // Both lists are emptied together, since a name and its identifier are matched only by index.
    store::EmptyPair(names, ids);
    EXPECT_EQ(names.Count(), 0);
    EXPECT_EQ(ids.Count(), 0);
    EXPECT_EQ(names.Capacity(), nameCapacity);
    EXPECT_EQ(ids.Capacity(), idCapacity);
    // Appending after emptying starts again at index 0, in the storage that was kept.
    ASSERT_TRUE(store::AppendPair(names, ids, "Echo", Id(4)));
    EXPECT_STREQ(names[0], "Echo");
    EXPECT_EQ(ids[0].Data1, 4ul);
}

TEST(ClassIdText, IsUpperCaseWithBracesAnd38Characters) {
    struct Case { GUID id; const char* text; };
    const Case cases[] = {
        {{0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}},
         "{36A22460-0CC9-11D0-8574-00A0C9053912}"},
        {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, "{00000000-0000-0000-0000-000000000000}"},
        {{0xFFFFFFFF, 0xFFFF, 0xABCD, {0xEF, 0xFF, 0x0A, 0xB0, 0xCD, 0xDE, 0xEF, 0xFA}},
         "{FFFFFFFF-FFFF-ABCD-EFFF-0AB0CDDEEFFA}"},
    };
    for (const Case& c : cases) {
        // The text takes 38 characters and its terminator sits at index 38. The fortieth byte is a
        // marker that must still hold x afterwards, which proves that nothing is written past the
        // terminator.
        char out[40];
        std::memset(out, 'x', sizeof out);
        ClassIdText(c.id, out);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(out[39], 'x');
    }
}

// The parser answers the platform's code and, when the text does not parse,
// the null identifier, whatever was in the out parameter before.
TEST(ParseClassIdText, AnswersTheCodeAndTheNullIdentifierForATextThatDoesNotParse) {
    const GUID known = {0x36A22460, 0x0CC9, 0x11D0, {0x85, 0x74, 0x00, 0xA0, 0xC9, 0x05, 0x39, 0x12}};
    const std::string text = "{36A22460-0CC9-11D0-8574-00A0C9053912}";
    struct Case { std::string text; HRESULT answer; };
    const Case cases[] = {
        {text, S_OK},
        {"{36a22460-0cc9-11d0-8574-00a0c9053912}", S_OK},
        {"{36A22460-0CC9-11D0-8574-00A0C905391}", CO_E_CLASSSTRING},
        {"{36A22460-0CC9-11D0-8574-00A0C9053912", CO_E_CLASSSTRING},
        {text + "abc", CO_E_CLASSSTRING},
        {text + "abcd", CO_E_CLASSSTRING},  // too long for the 42-character conversion
        {"", CO_E_CLASSSTRING},
    };
    for (const Case& c : cases) {
        // Starting from a non-null identifier makes the check meaningful: a parser that left the
        // parameter alone on failure would leave Id(9) here, not GUID_NULL.
        GUID id = Id(9);
        EXPECT_EQ(ParseClassIdText(c.text.c_str(), &id), c.answer) << c.text;
        EXPECT_TRUE(IsEqualGUID(id, c.answer == S_OK ? known : GUID_NULL)) << c.text;
        GUID wide = Id(9);
        // Widening character by character is enough because these texts are plain ASCII.
        std::wstring w(c.text.begin(), c.text.end());
        // The wide form takes any length; only the narrow one converts into 42 characters.
        if (c.text.size() <= 41) {
            EXPECT_EQ(ParseClassIdText(w.c_str(), &wide), c.answer) << c.text;
        }
    }
    GUID id = Id(9);
    // The cast selects the narrow overload; a bare nullptr would fit the wide one equally well.
    EXPECT_EQ(ParseClassIdText(static_cast<const char*>(nullptr), &id), CO_E_CLASSSTRING);
    EXPECT_TRUE(IsEqualGUID(id, GUID_NULL));
}

}  // namespace
