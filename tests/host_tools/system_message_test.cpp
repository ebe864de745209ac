// What a Windows error code means, from the system's own texts.
#include "tools/host/system_message.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemMessage, SaysWhatTheCodeMeansAndKeepsItsNumber) {
    for (DWORD code : {DWORD{ERROR_PATH_NOT_FOUND}, DWORD{ERROR_FILENAME_EXCED_RANGE}, DWORD{ERROR_ACCESS_DENIED}}) {
        SCOPED_TRACE(code);
        const std::string text = vhost::SystemMessage(code);
        const std::string number = " (error " + std::to_string(code) + ")";
        ASSERT_GT(text.size(), number.size() + 5) << text;
        EXPECT_EQ(text.substr(text.size() - number.size()), number);
        // One line, no full stop before the number.
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text[text.size() - number.size() - 1], '.') << text;
    }
    EXPECT_NE(vhost::SystemMessage(ERROR_PATH_NOT_FOUND).find("ath"), std::string::npos);
    // A code the system has no text for is its number.
    EXPECT_EQ(vhost::SystemMessage(0x2FFFFFFF), "error 805306367");
}

}  // namespace
