// The platform's own sample grabber as a plug-in, through the DLL as the host
// sees it: listed, created from its identifier text, carrying the audio.
#include "platform/owned.h"
#include "tests/support/module_support.h"
#include "tests/support/test_signal.h"
#include "tests/support/test_registry.h"
#include "tools/host/vesk_host.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

// The platform's sample grabber (the test links no adapter code that declares it).
const CLSID kSampleGrabber = {0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// Stands between the runtime and the sample grabber's own class object, to
// see the instance the module makes.
class ObservedGrabberClass final : public IClassFactory {
public:
    ObservedGrabberClass() {
        // The real class object has to be fetched before this one is registered. Afterwards the
        // same lookup could return this object, and CreateInstance would forward to itself.
        CoGetClassObject(kSampleGrabber, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, real.OutVoid());
        if (real) CoRegisterClassObject(kSampleGrabber, this, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
    }
    ~ObservedGrabberClass() {
        if (cookie) CoRevokeClassObject(cookie);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives in the test's scope. No Release deletes it,
    // and the destructor ends the registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        HRESULT hr = real->CreateInstance(outer, iid, out);
        // Only the first instance made is kept. Later ones pass through unrecorded.
        if (SUCCEEDED(hr) && !made) made = ComPtr<IUnknown>::Share(static_cast<IUnknown*>(*out));
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return real->LockServer(lock); }

    // The cookie stays 0 when either the lookup or the registration failed.
    bool Ready() const { return cookie != 0; }
    // References on the instance besides this observer's own.
    ULONG OtherReferences() const {
        // Needs `made` to be set. Release returns the count left after the pair: with one outside
        // holder and this observer, AddRef gives 3, Release 2, and the answer is 1.
        made->AddRef();
        return made->Release() - 1;
    }
    ComPtr<IUnknown> made;

private:
    ComPtr<IClassFactory> real;
    DWORD cookie = 0;
};

TEST(SampleGrabberThroughDll, PlatformSampleGrabberCarriesTenSecondsOfStereoAndKeepsNoReference) {
    // Declared first so that it is destroyed last, after the handler and the module made through
    // it.
    vhost::AdapterLibrary dll;
    ASSERT_TRUE(dll.Load(vhost::DefaultAdapterPath())) << dll.Error();
    vesk::HandlerPtr handler(dll.CreateAdapterHandler());
    vhost::RecordingEngine engine;
    ObservedGrabberClass grabberClass;
    ASSERT_TRUE(grabberClass.Ready());
    testreg::Registration registry;
    registry.AddPinsToClass(kSampleGrabber, {"In", "Out"});
    handler->ListPlugins();

    const std::string text = testreg::GuidText(kSampleGrabber);
    ASSERT_GE(vhost::FindListed(*handler, text), 0) << "the sample grabber is not listed";
    char name[256] = {};
    handler->PluginNameForClassIdText(0, text.c_str(), name);
    EXPECT_STREQ(name, "SampleGrabber");

    vesk::ModulePtr module(handler->CreateModuleForClassIdText(text.c_str()));
    ASSERT_NE(module, nullptr);
    // Proves that creation went through the observer. OtherReferences would dereference null
    // otherwise.
    ASSERT_TRUE(grabberClass.made);
    module->AttachToHost(&engine);

    std::vector<double> values = {16384.0, 32767.0, 65534.0, -32767.0};
    ASSERT_TRUE(engine.ProcessInterleaved(module.get(), values.data(), 2, 2));
    // 16384 / 32767 rounded to float is 0.5 * (1 + 2^-15), which times 32767 gives this value. The
    // other three map to 1, 2 and -1, which float holds exactly, and 65534 also shows that nothing
    // clips at full scale.
    EXPECT_NEAR(values[0], 16383.999984741211, 1e-9);
    EXPECT_EQ(values[1], 32767.0);
    EXPECT_EQ(values[2], 65534.0);
    EXPECT_EQ(values[3], -32767.0);

    const int frames = 10 * 44100;
    const std::vector<double> input = testsignal::Stereo(frames);
    // Processing overwrites its buffer, so the input is kept apart for the comparison.
    std::vector<double> output = input;
    moduletest::ProcessStereoOnAudioThread(engine, module.get(), output);
    EXPECT_EQ(testsignal::CountBeyondFloatPrecision(input, output), 0u);

    // The module must be gone before counting, since its own references would show up as others.
    module.reset();
    EXPECT_EQ(grabberClass.OtherReferences(), 0u);
}

}  // namespace
