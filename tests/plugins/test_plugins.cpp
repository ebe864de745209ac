// test_plugins.dll: one COM server with every test plug-in variant and the
// probe that records what they saw.
#include "tests/plugins/test_filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace testplugins;

// The single record that the filters and the page write and the exported functions hand out.
// Static storage makes it all zero before ProbeInit puts in the defaults.
TestPluginProbe testplugins::seen;

namespace {

// Clears the test's settings along with the counters, so stateSize, sizeMax and extraFrames have
// to be set after a reset, not before it. The 1.0 matches the default of PersistFilter's Level.
void ResetState() {
    ZeroMemory(&seen, sizeof seen);
    seen.extraFrames = 64;
    seen.stateSize = 250;
    seen.sizeMax = 250;
    seen.parameter = 1.0f;
}

// A process that cannot reach the probe (a plug-in server, say) sets the
// persistence plug-in's state size through its environment:
// TEST_PLUGINS_STATE_SIZE=N sets stateSize and sizeMax.
struct ProbeInit {
    ProbeInit() {
        ResetState();
        char text[32] = {};
        const DWORD n = GetEnvironmentVariableA("TEST_PLUGINS_STATE_SIZE", text, sizeof text);
        // The call answers 0 when the variable is not set, the length without the terminator when
        // it fits, and the size needed when it does not, so only texts of 1 to 31 characters
        // count. A later ResetState puts both sizes back to 250.
        if (n > 0 && n < sizeof text) seen.stateSize = seen.sizeMax = std::atol(text);
    }
} probeInit;

// Counts ReceiveConnection on the input pins through the format check.
class PassThrough : public TestFilter {
public:
    PassThrough() : TestFilter(Named(CLSID_PassThrough, L"Test Pass-Through")) {}
    explicit PassThrough(plugkit::FilterSetup s) : TestFilter(std::move(s)) {}
};

class OptionalInterfaces final : public TestFilter {
public:
    OptionalInterfaces() : TestFilter(MakeSetup()) {}

protected:
    static plugkit::FilterSetup MakeSetup() {
        auto s = Named(CLSID_Optional, L"Test Optional Interfaces");
        s.directProcess = true;
        return s;
    }
    // The facets are members of the filter, so handing one out takes a reference on the filter
    // itself; the facet's Release later gives back that same reference.
    HRESULT QueryExtra(REFIID iid, void** out) override {
        if (iid == IID_OptionalInterfaceA) *out = &facetA;
        else if (iid == IID_OptionalInterfaceB) *out = &facetB;
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    HRESULT DirectProcess(LONG a, LONG b, float* buffer, LONG frames) override {
        ++seen.directCalls;
        seen.directArgA = a;
        seen.directArgB = b;
        seen.directFrames = frames;
        // Counts two values per frame and keeps at most 1024 frames: 1500 frames would be 3000
        // values, cut to 2048. A null buffer or no frames records a count of 0 and leaves
        // directSamples as it was.
        LONG n = buffer && frames > 0 ? std::min<LONG>(frames * 2, 2048) : 0;
        if (n) CopyMemory(seen.directSamples, buffer, n * sizeof(float));
        seen.directSampleCount = n;
        return S_OK;
    }

private:
    Facet facetA{*static_cast<IBaseFilter*>(this)};
    Facet facetB{*static_cast<IBaseFilter*>(this)};
};

class RefuseStereo final : public TestFilter {
public:
    RefuseStereo() : TestFilter(Named(CLSID_RefuseStereo, L"Test Refuse Stereo")) {}

protected:
    bool AcceptsInput(int pin, const AM_MEDIA_TYPE* type) override {
        int channels = 0;
        return plugkit::IsFloatAudio(type, &channels) && channels == 1;
    }
    bool AcceptsOutput(const AM_MEDIA_TYPE* type) override {
        int channels = 0;
        // The output needs the base class to agree as well; the input check above replaces the
        // base answer altogether.
        return plugkit::IsFloatAudio(type, &channels) && channels == 1 && AudioFilter::AcceptsOutput(type);
    }
};

class QueryAcceptFalse final : public TestFilter {
public:
    QueryAcceptFalse() : TestFilter(Named(CLSID_QueryAcceptFalse, L"Test QueryAccept False")) {}

protected:
    HRESULT QueryAcceptAnswer(PIN_DIRECTION direction, int pin, const AM_MEDIA_TYPE* type) override {
        // Runs first so that queryAcceptCalls counts the stereo question too. AcceptsInput and
        // AcceptsOutput are not overridden, so the refusal stays in this answer alone.
        HRESULT hr = TestFilter::QueryAcceptAnswer(direction, pin, type);
        int channels = 0;
        if (plugkit::IsFloatAudio(type, &channels) && channels == 2) return S_FALSE;
        return hr;
    }
};

class NoOutput final : public TestFilter {
public:
    NoOutput() : TestFilter(MakeSetup()) {}
    static plugkit::FilterSetup MakeSetup() {
        auto s = Named(CLSID_NoOutput, L"Test No Output");
        s.outputPin = false;
        return s;
    }
};

class TwoInputs final : public TestFilter {
public:
    TwoInputs() : TestFilter(MakeSetup()) {}
    static plugkit::FilterSetup MakeSetup() {
        auto s = Named(CLSID_TwoInputs, L"Test Two Inputs");
        s.inputPins = 2;
        return s;
    }

protected:
    bool AcceptsInput(int pin, const AM_MEDIA_TYPE* type) override {
        // Pin indexes start at 0, so this is the second pin; its format is then judged by the base
        // class.
        return pin == 1 && AudioFilter::AcceptsInput(pin, type);
    }
};

// SourcePin::Connect can still succeed against this filter, but it finds no IMemInputPin, and its
// Push then answers E_UNEXPECTED.
class NoMemInput final : public TestFilter {
public:
    NoMemInput() : TestFilter(MakeSetup()) {}
    static plugkit::FilterSetup MakeSetup() {
        auto s = Named(CLSID_NoMemInput, L"Test No MemInput");
        s.inputMemInput = false;
        return s;
    }
};

class RefuseSink final : public TestFilter {
public:
    RefuseSink() : TestFilter(Named(CLSID_RefuseSink, L"Test Refuse Sink")) {}

protected:
    HRESULT BeforeOutputConnect(IPin* receiver, const AM_MEDIA_TYPE* type) override {
        // Called for its counter; its S_OK is dropped, and the error below is what refuses the
        // connection.
        TestFilter::BeforeOutputConnect(receiver, type);
        return VFW_E_NO_ACCEPTABLE_TYPES;
    }
};

class TwoPieces final : public TestFilter {
public:
    TwoPieces() : TestFilter(Named(CLSID_TwoPieces, L"Test Two Pieces")) {}

protected:
    HRESULT Send(IMediaSample* sample, float* data, LONG frames, int channels) override {
        // Integer division leaves the odd frame to the second piece: 5 frames go out as 2 and 3,
        // and in stereo the second piece starts at value 2 * 2 = 4. A failed first piece keeps the
        // second from being sent.
        LONG first = frames / 2;
        HRESULT hr = CountedCopy(data, first, channels, sample);
        if (FAILED(hr)) return hr;
        return CountedCopy(data + first * channels, frames - first, channels, sample);
    }
};

class TooMuch final : public TestFilter {
public:
    TooMuch() : TestFilter(Named(CLSID_TooMuch, L"Test Too Much")) {}

protected:
    HRESULT Send(IMediaSample* sample, float* data, LONG frames, int channels) override {
        LONG extra = seen.extraFrames > 0 ? seen.extraFrames : 0;
        // The tail is in place as soon as the vector is made: 480 stereo frames with 64 extra give
        // 1088 values of 0.25, and the copy then overwrites the first 960.
        std::vector<float> out(static_cast<size_t>(frames + extra) * channels, 0.25f);
        std::copy(data, data + frames * channels, out.begin());
        return CountedCopy(out.data(), frames + extra, channels, sample);
    }
};

class PositiveConnect final : public TestFilter {
public:
    PositiveConnect() : TestFilter(Named(CLSID_PositiveConnect, L"Test Positive Connect")) {}

protected:
    // This is a success code other than S_OK: SUCCEEDED holds for it, a comparison with S_OK does
    // not.
    HRESULT OutputConnectSuccess() override { return VFW_S_PARTIAL_RENDER; }
};

// Its state: "TSTP", the state size, the level, then a byte pattern to the size.
class PersistFilter final : public TestFilter {
public:
    PersistFilter() : TestFilter(MakeSetup()) { seen.parameter = Param(0); }
    static plugkit::FilterSetup MakeSetup() {
        auto s = Named(CLSID_Persist, L"Test Persist And Pages");
        s.parameters = {{L"Level", 0.0f, 2.0f, 1.0f}};
        // The first page is never registered, so a host meets a page it cannot create before the
        // one it can.
        s.pages = {CLSID_MissingPage, CLSID_ParameterPage};
        return s;
    }

protected:
    void Transform(float* data, LONG frames, int channels) override {
        // Read once per block, so all values of a block get the same gain; at level 0.5 a value of
        // 0.8 becomes 0.4.
        float level = Param(0);
        for (LONG i = 0; i < frames * channels; ++i) data[i] *= level;
    }
    void OnParameterChanged(int, float value) override {
        ++seen.parameterChanges;
        seen.parameter = value;
    }
    // Twelve bytes are the tag, the size and the level, four each. SaveState copies them in
    // without a further check, so the size must not go lower.
    static LONG StateBytes() { return std::max<LONG>(seen.stateSize, 12); }
    // Answers sizeMax as it was set, independent of StateBytes, so the announced maximum can be
    // smaller or larger than what SaveState writes.
    ULONG StateSizeMax() override {
        ++seen.getSizeMaxCalls;
        return static_cast<ULONG>(seen.sizeMax);
    }
    HRESULT SaveState(IStream* stream) override {
        ++seen.saveCalls;
        std::vector<unsigned char> bytes(StateBytes());
        // The pattern covers the whole buffer and the header then overwrites the first 12 bytes,
        // so this has to come first. Byte 12 is 12 * 7 + 3 = 87, and values wrap at 256: byte 37
        // is 262 - 256 = 6.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
        DWORD size = static_cast<DWORD>(bytes.size());
        float level = Param(0);
        std::memcpy(bytes.data(), "TSTP", 4);
        std::memcpy(bytes.data() + 4, &size, 4);
        std::memcpy(bytes.data() + 8, &level, 4);
        ULONG written = 0;
        HRESULT hr = stream->Write(bytes.data(), size, &written);
        // A short write counts as a failure even when Write itself answers success.
        return SUCCEEDED(hr) && written == size ? S_OK : STG_E_MEDIUMFULL;
    }
    HRESULT LoadState(IStream* stream) override {
        ++seen.loadCalls;
        LARGE_INTEGER zero = {};
        ULARGE_INTEGER position = {};
        // Moving by 0 from the current place only asks where the stream stands; the reading below
        // starts from there.
        stream->Seek(zero, STREAM_SEEK_CUR, &position);
        STATSTG stat = {};
        stream->Stat(&stat, STATFLAG_NONAME);
        seen.loadPosition = static_cast<LONG>(position.QuadPart);
        seen.loadStreamSize = static_cast<LONG>(stat.cbSize.QuadPart);
        seen.loadedCount = 0;
        std::vector<unsigned char> all;
        unsigned char chunk[256];
        // The loop also ends on zero bytes, since a stream may answer success at its end. It reads
        // everything that is left, even bytes behind the state.
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) all.insert(all.end(), chunk, chunk + got);
        seen.loadedCount = static_cast<LONG>(all.size());
        std::copy_n(all.begin(), std::min<size_t>(all.size(), sizeof seen.loadedBytes), seen.loadedBytes);
        HRESULT hr = E_FAIL;
        DWORD size = 0;
        if (all.size() >= 12 && std::memcmp(all.data(), "TSTP", 4) == 0) {
            std::memcpy(&size, all.data() + 4, 4);
            // Extra bytes after the state are accepted, missing ones are not: a stored size of 250
            // loads when 260 bytes were read, but with 200 the answer is E_FAIL and Level keeps
            // its value.
            if (size >= 12 && size <= all.size()) {
                float level;
                std::memcpy(&level, all.data() + 8, 4);
                SetParam(0, level);
                hr = S_OK;
            }
        }
        seen.lastLoadResult = hr;
        return hr;
    }

public:
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override {
        seen.lastSaveClearDirty = clearDirty;
        return AudioFilter::Save(stream, clearDirty);
    }
};

class NoPages final : public TestFilter {
public:
    NoPages() : TestFilter(MakeSetup()) {}
    static plugkit::FilterSetup MakeSetup() {
        auto s = Named(CLSID_NoPages, L"Test No Pages");
        s.offerPages = true;
        return s;
    }
};

class HoldsBack final : public TestFilter {
public:
    HoldsBack() : TestFilter(Named(CLSID_HoldsBack, L"Test Holds Back")) {}
    STDMETHODIMP Stop() override {
        // Goes out before the base class stops the filter. The sample it came from is no longer at
        // hand, so there is no timing to pass. Clearing held afterwards keeps a second Stop from
        // delivering the block again.
        if (!held.empty()) CountedCopy(held.data(), heldFrames, heldChannels, nullptr);
        held.clear();
        return TestFilter::Stop();
    }

protected:
    HRESULT Send(IMediaSample*, float* data, LONG frames, int channels) override {
        // Copies the values, because the sample's buffer is not ours after the call. assign
        // replaces an earlier block, so only the latest one is delivered on Stop.
        held.assign(data, data + frames * channels);
        heldFrames = frames;
        heldChannels = channels;
        return S_OK;
    }

private:
    std::vector<float> held;
    LONG heldFrames = 0;
    int heldChannels = 0;
};

class TestPage final : public plugkit::ParameterPage {
public:
    TestPage() : ParameterPage(L"Test parameters") { ++seen.pagesCreated; }
    ~TestPage() override { ++seen.pagesDestroyed; }
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override {
        HRESULT hr = ParameterPage::Activate(parent, rect, modal);
        ++seen.pageActivations;
        seen.pageWindow = Window();
        seen.pageParent = parent;
        return hr;
    }
    STDMETHODIMP Deactivate() override {
        // Looked at before the base class deactivates the page, so a Deactivate without a window
        // is not counted.
        if (Window()) ++seen.pageDeactivations;
        return ParameterPage::Deactivate();
    }
};

using plugkit::Create;

const plugkit::ClassEntry kClasses[] = {
    {&CLSID_PassThrough, &Create<PassThrough>},
    {&CLSID_Optional, &Create<OptionalInterfaces>},
    {&CLSID_RefuseStereo, &Create<RefuseStereo>},
    {&CLSID_QueryAcceptFalse, &Create<QueryAcceptFalse>},
    {&CLSID_NoOutput, &Create<NoOutput>},
    {&CLSID_TwoInputs, &Create<TwoInputs>},
    {&CLSID_NoMemInput, &Create<NoMemInput>},
    {&CLSID_RefuseSink, &Create<RefuseSink>},
    {&CLSID_TwoPieces, &Create<TwoPieces>},
    {&CLSID_TooMuch, &Create<TooMuch>},
    {&CLSID_PositiveConnect, &Create<PositiveConnect>},
    {&CLSID_Persist, &Create<PersistFilter>},
    {&CLSID_NoPages, &Create<NoPages>},
    {&CLSID_HoldsBack, &Create<HoldsBack>},
    {&CLSID_ParameterPage, &Create<TestPage>},
};

// Its constructor links the table into the list that DllGetClassObject searches, so a variant in
// this source becomes reachable through its row in kClasses.
const ClassGroup kGroup(kClasses);

}  // namespace

extern "C" {

// The two live counts are copies taken at this call, so a test calls again for fresh ones; the
// other fields change behind the returned pointer as the plug-ins run.
__declspec(dllexport) TestPluginProbe* TestPluginState(void) {
    seen.liveObjects = plugkit::LiveObjects();
    seen.outstandingReferences = plugkit::OutstandingReferences();
    return &seen;
}

// Zeroes only the probe's copies of the live counts; the next TestPluginState fills them in again
// from the kit.
__declspec(dllexport) void TestPluginReset(void) { ResetState(); }

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return ClassGroup::GetClassObject(clsid, iid, out);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow(void) { return plugkit::CanUnloadNow(); }

}  // extern "C"
