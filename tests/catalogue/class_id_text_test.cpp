// One parser of class-identifier text for its three callers: the module's
// creation (CreateModuleForClassIdText), the catalogue's name lookup
// (PluginNameForClassIdText) and the soft-synth scan (a synth key's name).
// Each caller is given the same odd texts and must take the same ones.
#include "platform/diagnostics.h"
#include "tests/catalogue/catalogue_support.h"
#include "tools/host/debug_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using cattest::OrderedId;
using testreg::GuidText;

const GUID kListed = OrderedId(0, 0x1D7E);

struct OddText {
    const char* what;
    std::string text;
    bool parses;  // names kListed
};

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::vector<OddText> OddTexts() {
    const std::string id = GuidText(kListed);  // 38 characters, upper case, braced
    const std::string bare = id.substr(1, 36);
    std::string mixed = Lower(id);
    for (size_t i = 0; i < mixed.size(); i += 2) mixed[i] = static_cast<char>(std::toupper(mixed[i]));
    return {
        {"as written", id, true},
        {"lower case", Lower(id), true},
        {"mixed case", mixed, true},
        {"no braces", bare, false},
        {"no closing brace", "{" + bare, false},
        {"no opening brace", bare + "}", false},
        {"parentheses", "(" + bare + ")", false},
        {"a digit short (37)", "{" + bare.substr(1) + "}", false},
        {"a space after (39)", id + " ", false},
        {"a space before", " " + id, false},
        {"three more (41)", id + "abc", false},
        {"four more (42): cut by the conversion", id + "abcd", false},
        {"300 spaces after", id + std::string(300, ' '), false},
        {"a name", "Listed Effect", false},
        {"no dashes", "{" + id.substr(1, 8) + id.substr(10, 4) + id.substr(15, 4) + id.substr(20, 4) +
                          id.substr(25, 12) + "}", false},
    };
}

class ClassIdText : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.Load()) << host.dll.Error();
        testreg::FilterRecord filter;
        filter.clsid = kListed;
        filter.friendlyName = "Listed Effect";
        filter.pins = {"In", "Out"};
        reg.AddFilter(filter);  // no server: it lists, and its creation fails
    }

    cattest::HostView host;
    testreg::Registration reg;
};

TEST_F(ClassIdText, TheCatalogueNamesTheEntryForTheTextsThatParse) {
    ASSERT_EQ(host.List().size(), 1u);
    for (const OddText& c : OddTexts())
        EXPECT_EQ(host.NameFor(c.text), c.parses ? "Listed Effect" : "Unknown") << c.what << ": \"" << c.text << '"';
}

// A text that parses goes on to creation (which fails: no server), one that
// does not stops at the parse, saying so with the platform's answer.
TEST_F(ClassIdText, ModuleCreationParsesTheSameTexts) {
    ASSERT_EQ(host.List().size(), 1u);
    for (const OddText& c : OddTexts()) {
        vhost::DiagnosticCollector collector;
        EXPECT_EQ(host.handler->CreateModuleForClassIdText(c.text.c_str()), nullptr) << c.what;
        std::vector<vhost::DiagnosticLine> lines = collector.Take("not-created");
        ASSERT_EQ(lines.size(), 1u) << c.what;
        if (c.parses) {
            EXPECT_EQ(lines[0]["step"], "create") << c.what;
            EXPECT_EQ(lines[0]["id"], GuidText(kListed)) << c.what;
        } else {
            EXPECT_EQ(lines[0]["step"], "parse") << c.what << ": \"" << c.text << '"';
            EXPECT_EQ(lines[0]["answer"], "CO_E_CLASSSTRING") << c.what;
        }
    }
}

// A synth key whose name parses to the listed filter's identifier leaves that
// filter out of the listing; one that does not excludes nothing.
TEST_F(ClassIdText, TheSynthScanParsesTheSameTexts) {
    const std::string description = "A Synth";
    for (const OddText& c : OddTexts()) {
        testreg::Registration synth;
        synth.AddSynth(c.text, &description);
        const size_t listed = host.List().size();
        EXPECT_EQ(listed, c.parses ? 0u : 1u) << c.what << ": \"" << c.text << '"';
    }
}

}  // namespace
