// The diagnostic line format, sent on the debug output channel and read back
// by the collector the hosts use.
#include "platform/diagnostics.h"
#include "readme_text.h"
#include "tools/host/debug_lines.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Exercises the one-line diagnostic format from both ends. Most tests build a line with chained
// field calls, emit it to the debug output channel and read it back parsed through a collector,
// which is constructed before the first line is emitted. Taking lines also removes them from the
// collector, so a second take shows only what is left. The remaining tests check code-to-name
// lookups, and hold the declared event and key words against the README table and against
// duplicates.
const GUID kSomeClass = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(Diagnostics, LineIsTheLibraryNameTheEventAndItsFields) {
    vhost::DiagnosticCollector collector;
    diag::Line("module")
        .ClassId("id", kSomeClass)
        .Text("name", "Quorvel \"Echo\" = 1\\2")
        .Text("road", "graph")
        .YesNo("connected", true)
        .Number("in", 2)
        .Number("delta", -17)
        .Text("empty", "")
        .Result(VFW_E_NO_ACCEPTABLE_TYPES)
        .Emit();
    auto lines = collector.Take();
    ASSERT_EQ(lines.size(), 1u);
    // One Result call yields two fields, the hex code and its name. A plain word such as graph
    // stands bare, while the name value is quoted, with its inner quotes and backslash escaped. An
    // empty value is written as "" so that its key still has something after the equals sign.
    EXPECT_EQ(lines[0].text,
              "Quorvel Ostrane: module id={0123ABCD-4567-89EF-0123-456789ABCDEF} name=\"Quorvel \\\"Echo\\\" = 1\\\\2\" "
              "road=graph connected=yes in=2 delta=-17 empty=\"\" code=0x80040207 answer=VFW_E_NO_ACCEPTABLE_TYPES");
    EXPECT_EQ(lines[0].event, "module");
    EXPECT_EQ(lines[0]["name"], "Quorvel \"Echo\" = 1\\2");
    EXPECT_EQ(lines[0]["id"], "{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    EXPECT_EQ(lines[0]["empty"], "");
    EXPECT_EQ(lines[0]["answer"], "VFW_E_NO_ACCEPTABLE_TYPES");
    EXPECT_TRUE(collector.Take().empty());
}

TEST(Diagnostics, CodesAreNamedOrUnknown) {
    // The made-up code needs the cast because 0x8123ABCD does not fit a signed 32-bit HRESULT, and
    // a braced initializer rejects the narrowing.
    struct Case { HRESULT code; const char* name; } cases[] = {
        {S_OK, "S_OK"}, {E_NOINTERFACE, "E_NOINTERFACE"}, {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {VFW_E_TYPE_NOT_ACCEPTED, "VFW_E_TYPE_NOT_ACCEPTED"}, {static_cast<HRESULT>(0x8123ABCD), "unknown"},
        {CO_E_CLASSSTRING, "CO_E_CLASSSTRING"},
        {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_NOT_FOUND)"},
        {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), "HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    };
    for (const Case& c : cases) EXPECT_STREQ(diag::ResultName(c.code), c.name) << std::hex << c.code;
    EXPECT_STREQ(diag::ExceptionName(EXCEPTION_ACCESS_VIOLATION), "EXCEPTION_ACCESS_VIOLATION");
    EXPECT_STREQ(diag::ExceptionName(0xE06D7363), "CPP_EXCEPTION");
    EXPECT_STREQ(diag::ExceptionName(0x12345678), "unknown");
}

TEST(Diagnostics, LinesNeverBreakAndLongOnesAreCut) {
    vhost::DiagnosticCollector collector;
    std::string longName(2000, 'x');
    std::string longQuoted(2000, '"');
    // A raw newline would split one record into two, so it must arrive as a question mark.
    diag::Line("left-out").Text("name", "two\nlines").Text("long", longName.c_str()).Emit();
    diag::Line("left-out").Text("long", longQuoted.c_str()).Text("after", "x").Emit();
    auto lines = collector.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["name"], "two?lines");
    EXPECT_GT(lines[0]["long"].size(), 500u);
    EXPECT_LT(lines[0]["long"].size(), longName.size());
    // Each quote takes two characters once escaped. A cut between the backslash and its quote
    // would leave a stray backslash that escapes the closing quote, and the value read back would
    // hold something other than quotes.
    EXPECT_EQ(lines[1]["long"].find_first_not_of('"'), std::string::npos) << "cut between whole escapes";
    EXPECT_LT(lines[1].text.size(), 640u);
}

// Whatever the host hands in, a line stays inside its buffer and readable: the
// quoted value that does not fit is cut and closed, later fields are dropped
// whole, and sending the line again sends the same text.
TEST(Diagnostics, OverlongLinesStayInsideTheirBuffer) {
    vhost::DiagnosticCollector collector;
    // The sizes straddle the limit. With the bare value, the text up to "id=" takes 32 characters,
    // so 560 leaves room for the 17 of the number field (609 in all), while 620 already passes 638
    // by itself.
    for (size_t size : {560u, 600u, 620u, 630u, 636u, 700u, 2000u}) {
        SCOPED_TRACE(size);
        const std::string quoted(size, 'x');
        const std::string bare(size, 'y');
        // The trailing space forces the value into quotes, so the closing quote has to fit as
        // well.
        const std::string spaced = std::string(size, 'z') + " ";
        diag::Line quotedLine("not-created");
        quotedLine.Text("id", (quoted + " ").c_str()).Text("name", "").Text("step", "parse").Result(E_FAIL).Emit();
        quotedLine.Emit();
        diag::Line bareLine("not-created");
        bareLine.Text("id", bare.c_str()).Number("n", -1234567890123LL).Emit();
        bareLine.Emit();
        diag::Line("x").Text("a", "b").Text("value", spaced.c_str()).Exception(EXCEPTION_ACCESS_VIOLATION).Emit();
        auto lines = collector.Take();
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[0].text, lines[1].text);
        EXPECT_EQ(lines[2].text, lines[3].text);
        for (const auto& line : lines) EXPECT_LE(line.text.size(), 638u);
        EXPECT_EQ(lines[0]["id"].substr(0, 500), quoted.substr(0, 500));
        // The extra one is the space appended to the value when it was written.
        EXPECT_LE(lines[0]["id"].size(), quoted.size() + 1);
        if (size > 620) {
            EXPECT_EQ(lines[0].fields.count("step"), 0u) << lines[0].text;
        }
        EXPECT_EQ(lines[2]["id"].substr(0, 500), bare.substr(0, 500));
        // The number may be missing but never shortened, since a cut number would still read as a
        // valid, different one.
        if (lines[2].fields.count("n")) {
            EXPECT_EQ(lines[2]["n"], "-1234567890123");
        }
        EXPECT_EQ(lines[4]["a"], "b");
    }
}

TEST(Diagnostics, CollectorKeepsOtherEventsForLaterAndIgnoresForeignOutput) {
    vhost::DiagnosticCollector collector;
    OutputDebugStringA("somebody else's line\n");
    diag::Line("refused").Text("link", "input").Emit();
    diag::Line("module").Text("road", "direct").Emit();
    // Taking by event name leaves the module line in place for the unfiltered take below.
    auto refused = collector.Take("refused");
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]["link"], "input");
    auto rest = collector.Take();
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].event, "module");
}

// The rows of the README's table of diagnostic lines: each event word with
// the keys its lines may have, in the order the table gives them.
struct TableRow {
    std::string event;
    std::vector<std::string> keys;
};

std::vector<TableRow> ReadmeTable() {
    const std::string text = kReadmeText;
    const size_t section = text.find("\n## Diagnostics\n");
    // Starting one past the heading keeps the search from finding that heading again. If no
    // section follows, next is npos and substr simply runs to the end of the text.
    const size_t next = text.find("\n## ", section + 1);
    std::istringstream lines(text.substr(section, next - section));
    std::vector<TableRow> rows;
    std::string line;
    while (std::getline(lines, line)) {
        // Only rows whose first cell opens with a backtick hold events; this skips the table's
        // header and separator rows.
        if (line.rfind("| `", 0) != 0) continue;
        // | `event` | `keys ...` | when |, with \| inside a cell for a value's alternatives.
        const size_t eventEnd = line.find('`', 3);
        TableRow row{line.substr(3, eventEnd - 3), {}};
        const size_t keysStart = line.find('`', eventEnd + 1) + 1;
        const size_t keysEnd = line.find('`', keysStart);
        std::istringstream words(line.substr(keysStart, keysEnd - keysStart));
        std::string word;
        while (words >> word) {
            std::string key;
            // Brackets are dropped and everything from the equals sign on is ignored, so a word
            // like [connected=yes\|no] gives the key connected.
            for (char c : word) {
                if (c == '=') break;
                if (c != '[' && c != ']') key += c;
            }
            row.keys.push_back(key);
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(DiagnosticWords, TheReadmesTableSaysWhatTheDeclarationDeclares) {
    const std::vector<TableRow> rows = ReadmeTable();
    // This must stop the test on a mismatch, because the loop uses the row index on the declared
    // array too.
    ASSERT_EQ(rows.size(), std::size(diag::kEvents)) << "one row per declared event";
    for (size_t i = 0; i < rows.size(); ++i) {
        const diag::EventKeys& declared = diag::kEvents[i];
        EXPECT_EQ(rows[i].event, declared.event) << "row " << i;
        std::vector<std::string> keys(declared.keys.begin(), declared.keys.end());
        EXPECT_EQ(rows[i].keys, keys) << "the keys of " << declared.event;
    }
}

TEST(DiagnosticWords, EventsAndTheKeysOfEachAreDeclaredOnce) {
    std::set<std::string> events;
    for (const diag::EventKeys& e : diag::kEvents) {
        EXPECT_TRUE(events.insert(e.event).second) << e.event;
        // The set is new for each event: a key may recur under different events, but not within
        // one.
        std::set<std::string> keys;
        for (const char* k : e.keys) EXPECT_TRUE(keys.insert(k).second) << e.event << " " << k;
    }
}

// A line made with the declared words reads back under the same words.
TEST(DiagnosticWords, ALineWrittenWithTheWordsIsReadBackByThem) {
    vhost::DiagnosticCollector collector;
    diag::Line(diag::event::kRefused)
        .ClassId(diag::key::kId, kSomeClass)
        .Text(diag::key::kLink, "input")
        .Number(diag::key::kIn, 2)
        .Result(E_FAIL)
        .Emit();
    auto lines = collector.Take(diag::event::kRefused);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][diag::key::kLink], "input");
    EXPECT_EQ(lines[0][diag::key::kIn], "2");
    EXPECT_EQ(lines[0][diag::key::kAnswer], "E_FAIL");
    EXPECT_EQ(lines[0][diag::key::kCode], "0x80004005");
}

}  // namespace
