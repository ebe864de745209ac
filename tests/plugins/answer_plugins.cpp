// test_plugins.dll: a plug-in whose answers to the module's questions claim
// more than they give.
#include "tests/plugins/test_filter.h"

using namespace testplugins;

namespace {

// Answers success for the three optional interfaces and hands out none.
class EmptyAnswers final : public TestFilter {
public:
    EmptyAnswers() : TestFilter(Named(CLSID_EmptyAnswers, L"Test Empty Answers")) {}

protected:
    HRESULT QueryExtra(REFIID iid, void** out) override {
        const bool claimed = iid == IID_OptionalInterfaceA || iid == IID_OptionalInterfaceB ||
                             iid == IID_DirectProcessInterface;
        if (!claimed) return E_NOINTERFACE;
        *out = nullptr;
        return S_OK;
    }
};

const plugkit::ClassEntry kAnswerClasses[] = {
    {&CLSID_EmptyAnswers, &plugkit::Create<EmptyAnswers>},
};

const ClassGroup kGroup(kAnswerClasses);

}  // namespace
