// The test plug-ins the block rows run through.
#pragma once

#include "tests/support/test_registry.h"
#include <string>

namespace bench {

// Registers the pass-through in-place test plug-in, the one offering the
// direct float interface and the pass-through that records nothing; fills
// their identifier texts, or answers false with the reason.
bool RegisterTestPlugins(testreg::Registration& registration, std::string* passThrough, std::string* direct,
                         std::string* quiet, std::string* why);

// Registers the two pass-through test DMOs, the one in place and the one
// through buffers only; fills their identifier texts, or answers false with the reason.
bool RegisterTestDmos(testreg::Registration& registration, std::string* inPlace, std::string* buffers,
                      std::string* why);

}  // namespace bench
