/*
 * Puts the test plug-ins and test DMOs into the registry through the caller's Registration and
 * returns their class identifiers as text. Both functions take the same path: empty the outputs,
 * look for the DLL on disk, register each class, then fill in the texts.
 */
#include "bench/bench_plugins.h"

#include "tests/plugins/layout_plugins.h"
#include "tests/plugins/test_dmos.h"
#include "tests/plugins/test_plugins.h"

namespace bench {

bool RegisterTestPlugins(testreg::Registration& registration, std::string* passThrough, std::string* direct,
                         std::string* quiet, std::string* why) {
    // Emptied before the check, so a failed call leaves blank texts rather than identifiers from
    // an earlier one.
    passThrough->clear();
    direct->clear();
    quiet->clear();
    // Tested ahead of the first Register call, so a missing DLL adds nothing to the registration.
    if (GetFileAttributesA(testplugins::DllPath().c_str()) == INVALID_FILE_ATTRIBUTES) {
        *why = "test_plugins.dll not built";
        return false;
    }
    testplugins::Register(registration, testplugins::CLSID_PassThrough, "Bench Test Pass-Through");
    // The optional-interfaces variant passes blocks through and offers DirectProcessInterface.
    testplugins::Register(registration, testplugins::CLSID_Optional, "Bench Test Direct");
    *passThrough = testreg::GuidText(testplugins::CLSID_PassThrough);
    *direct = testreg::GuidText(testplugins::CLSID_Optional);
    testplugins::Register(registration, testplugins::CLSID_QuietPassThrough, "Bench Test Quiet Pass-Through");
    *quiet = testreg::GuidText(testplugins::CLSID_QuietPassThrough);
    // The reason text is not touched on success, so callers must go by the return value.
    return true;
}

bool RegisterTestDmos(testreg::Registration& registration, std::string* inPlace, std::string* buffers,
                      std::string* why) {
    inPlace->clear();
    buffers->clear();
    if (GetFileAttributesA(testdmos::DllPath().c_str()) == INVALID_FILE_ATTRIBUTES) {
        *why = "test_dmos.dll not built";
        return false;
    }
    testdmos::Register(registration, testdmos::CLSID_InPlace, "Bench Test DMO In Place");
    testdmos::Register(registration, testdmos::CLSID_BuffersOnly, "Bench Test DMO Buffers");
    *inPlace = testreg::GuidText(testdmos::CLSID_InPlace);
    *buffers = testreg::GuidText(testdmos::CLSID_BuffersOnly);
    return true;
}

}  // namespace bench
