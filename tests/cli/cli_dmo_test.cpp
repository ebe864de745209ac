// ostrane.exe end to end with DirectX Media Objects: `list --why` and
// `info --json` carry the kind, `process` runs a DMO and fails for one that
// took no type, as for an unconnected filter.
#include "tests/cli/cli_support.h"
#include "tests/cli/json_reader.h"
#include "tests/plugins/test_dmos.h"
#include "tests/plugins/test_plugins.h"
#include "tests/support/test_registry.h"

#include <gtest/gtest.h>

using namespace clitest;

namespace {

clitest::Json ParsedOut(const RunResult& r) {
    clitest::Json doc;
    std::string error;
    EXPECT_TRUE(ParseJson(r.out, doc, error)) << error << "\n" << r.out;
    return doc;
}

class DmoCommands : public testing::Test {
protected:
    void SetUp() override {
        testdmos::Register(registry, testdmos::CLSID_InPlace, "Test DMO In Place");
        testdmos::Register(registry, testdmos::CLSID_Latency, "Test DMO Latency");
        testdmos::Register(registry, testdmos::CLSID_RefuseAll, "Test DMO Refuse All");
        testplugins::Register(registry, testplugins::CLSID_PassThrough, "Test Pass-Through");
    }
    testreg::Registration registry;
    TempFolder dir;
};

TEST_F(DmoCommands, ListWhyGivesTheKindOfEachEntryAndOfWhatWasLeftOut) {
    RunResult r = Ostrane("list --why --json");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Json doc = ParsedOut(r);
    int dmos = 0, filters = 0;
    for (const Json& p : doc["plugins"].items) {
        SCOPED_TRACE(p["name"].text);
        if (p["id"].text == testreg::GuidText(testdmos::CLSID_InPlace)) {
            ++dmos;
            EXPECT_EQ(p["kind"].text, "dmo");
        }
        if (p["id"].text == testreg::GuidText(testplugins::CLSID_PassThrough)) {
            ++filters;
            EXPECT_EQ(p["kind"].text, "filter");
        }
    }
    EXPECT_EQ(dmos, 1);
    EXPECT_EQ(filters, 1);
    bool resampler = false;
    for (const Json& l : doc["left_out"].items) {
        if (l["id"].text != "{F447B69E-1884-4A7E-8055-346F74D6EDB3}" || l["kind"].text != "dmo") continue;
        resampler = true;
        EXPECT_EQ(l["reason"].text, "not-effect");
    }
    EXPECT_TRUE(resampler) << r.out;

    RunResult text = Ostrane("list --why");
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find(testreg::GuidText(testdmos::CLSID_InPlace) + "  dmo"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Resampler DMO (a DMO) {F447B69E-1884-4A7E-8055-346F74D6EDB3}: a DMO of the effect "
                            "category that is no effect"),
              std::string::npos)
        << text.out;
}

TEST_F(DmoCommands, InfoJsonGivesTheKindTheRoadAndWhatTheDmoTook) {
    RunResult r = Ostrane("info --json --plugin \"DMO In Place\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json doc = ParsedOut(r);
    EXPECT_EQ(doc["kind"].text, "dmo");
    EXPECT_EQ(doc["road"].text, "dmo");
    EXPECT_TRUE(doc["connection"]["connected"].boolean);
    EXPECT_EQ(doc["connection"]["subtype"].text, "float");
    EXPECT_EQ(doc["connection"]["form"].text, "plain");
    EXPECT_TRUE(doc["connection"]["in_place"].boolean);
    EXPECT_EQ(doc["connection"]["latency_frames"].number, 0);

    r = Ostrane("info --json --plugin \"DMO Latency\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    doc = ParsedOut(r);
    EXPECT_FALSE(doc["connection"]["in_place"].boolean);
    EXPECT_EQ(doc["connection"]["latency_frames"].number, testdmos::kLatencyFrames);

    r = Ostrane("info --json --plugin \"Pass-Through\"");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ParsedOut(r)["kind"].text, "filter");
}

TEST_F(DmoCommands, ProcessRunsADmoAndFailsForOneThatTookNoType) {
    const wav::Audio in = Sines(2, 3000, 9000.0, 300.0, wav::SampleFormat::Int16);
    ASSERT_TRUE(WriteWav(dir.Path("in.wav"), in));
    const std::string input = Quote(dir.Path("in.wav")), output = Quote(dir.Path("out.wav"));

    RunResult ran = Ostrane("process --plugin \"DMO In Place\" " + input + " " + output);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_NE(ran.err.find("road=dmo connected=yes in=2 out=2 subtype=float form=plain inplace=yes latency=0"),
              std::string::npos)
        << ran.err;
    EXPECT_EQ(ReadAll(dir.Path("out.wav")), ReadAll(dir.Path("in.wav"))) << "an identity DMO, 16-bit values exact";

    RunResult refused = Ostrane("process --plugin \"DMO Refuse All\" " + input + " " + Quote(dir.Path("no.wav")));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("\"Test DMO Refuse All\" " + testreg::GuidText(testdmos::CLSID_RefuseAll) +
                               " could not be connected: it is a DMO, and it took none of the types offered"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("answer=DMO_E_TYPE_NOT_ACCEPTED"), std::string::npos) << refused.err;
    EXPECT_FALSE(FileExists(dir.Path("no.wav")));

    RunResult allowed =
        Ostrane("process --allow-unconnected --plugin \"DMO Refuse All\" " + input + " " + Quote(dir.Path("no.wav")));
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
    EXPECT_EQ(ReadAll(dir.Path("no.wav")), ReadAll(dir.Path("in.wav")));
}

}  // namespace
