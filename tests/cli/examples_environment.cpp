// Linked into each end-to-end test: the example plug-ins stay registered
// through regsvr32 while the tests of the program run.
#include "tests/cli/cli_support.h"

#include <gtest/gtest.h>

namespace {

class ExamplesEnvironment : public testing::Environment {
public:
    void SetUp() override {
        examples = new clitest::RegisteredExamples();
        ASSERT_TRUE(examples->Ok()) << examples->Error();
    }
    void TearDown() override { delete examples; }
    clitest::RegisteredExamples* examples = nullptr;
};
testing::Environment* const kExamplesEnvironment = testing::AddGlobalTestEnvironment(new ExamplesEnvironment);

}  // namespace
