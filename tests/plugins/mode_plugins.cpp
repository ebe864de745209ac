// test_plugins.dll: a plug-in that tells in its audio the float modes it runs under.
#include "tests/plugins/test_filter.h"
#include "tests/support/float_unit.h"

using namespace testplugins;

namespace {

class ReportsModes final : public TestFilter {
public:
    ReportsModes() : TestFilter(Setup()) {}

protected:
    static plugkit::FilterSetup Setup() {
        auto s = Named(CLSID_ReportsModes, L"Test Reports Modes");
        s.directProcess = true;
        return s;
    }
    HRESULT DirectProcess(LONG, LONG, float* buffer, LONG frames) override {
        if (!buffer || frames < 1) return S_OK;
        // Whole numbers below 2^24: exact as floats whatever the rounding.
        buffer[0] = static_cast<float>(floatunit::SseControlBits(floatunit::SseControl()) & 0xFFFF);
        buffer[1] = static_cast<float>(floatunit::X87Control());
        return S_OK;
    }
};

const plugkit::ClassEntry kModeClasses[] = {
    {&CLSID_ReportsModes, &plugkit::Create<ReportsModes>},
};

const ClassGroup kGroup(kModeClasses);

}  // namespace
