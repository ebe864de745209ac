// In-test plug-in and property page for the editor and settings tests: a filter
// with property pages and its own persistence, and a page with real controls.
#pragma once

#include "platform/platform.h"

#include <string>
#include <vector>

namespace edtest {

// The page reaches the plug-in's parameter through this.
struct ITestParameter : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetParameter(LONG value) = 0;
    virtual LONG STDMETHODCALLTYPE Parameter() = 0;
};
extern const IID IID_ITestParameter;

// The class of the in-test page, registered with the runtime while a PageClass lives.
extern const CLSID CLSID_TestPage;
// A class no one registered.
extern const CLSID CLSID_UnregisteredPage;

inline constexpr LONG kPageWidth = 320;
inline constexpr LONG kPageHeight = 120;
inline constexpr int kSliderMax = 100;

struct PluginConfig {
    bool offersPages = true;
    std::vector<CLSID> pageIds;
    bool offersPersistence = true;
    std::vector<unsigned char> state;  // what Save writes, in one Write
    ULONGLONG sizeMax = 0;             // what GetSizeMax answers
    bool holdStreams = false;          // keep a reference to the stream of Save or Load
    HRESULT saveAnswer = S_OK;         // what Save answers, after it wrote the state
    HRESULT loadAnswer = S_OK;         // what Load answers, after it read the stream
};

class TestPlugin final : public IBaseFilter, public ISpecifyPropertyPages, public IPersistStream,
                         public ITestParameter {
public:
    explicit TestPlugin(PluginConfig config);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // IPersist (shared by the filter and the persistence interface)
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override;
    // IMediaFilter, IBaseFilter: never called by the editor or the settings
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;
    // IPersistStream
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
    // ITestParameter
    HRESULT STDMETHODCALLTYPE SetParameter(LONG value) override;
    LONG STDMETHODCALLTYPE Parameter() override { return parameter; }

    IUnknown* Identity() { return static_cast<IBaseFilter*>(this); }

    PluginConfig config;
    LONG parameter = 0;
    int saveCalls = 0;
    BOOL lastClearDirty = -1;
    int loadCalls = 0;
    ULONGLONG loadPosition = ~0ull;    // stream position when Load began
    ULONGLONG loadStreamSize = ~0ull;  // stream size when Load began
    std::vector<unsigned char> loaded; // every byte Load could read
    IStream* heldStream = nullptr;     // with holdStreams: the last stream, one reference

    // References held on the plug-in right now.
    LONG References() const { return references; }

    static LONG live;  // plug-ins not yet destroyed

private:
    void Hold(IStream* stream);
    ~TestPlugin() {
        if (heldStream) heldStream->Release();
        --live;
    }
    LONG references = 1;
};

// What the in-test pages did, for the tests to look at.
struct PageLog {
    std::vector<std::string> calls;  // operation names, in call order
    int created = 0;
    int live = 0;
    HWND activateParent = nullptr;
    RECT activateRect = {};
    BOOL activateModal = -1;
    int showCommand = -1;
    IUnknown* objectSeen = nullptr;  // identity of the object handed to SetObjects (not held)
    ULONG objectCount = 0;
    LCID localeFromSite = 0;
    HWND window = nullptr;    // the page's own dialog window
    HWND slider = nullptr;
    HWND valueField = nullptr;

    // Forgets the record; pages still alive stay counted.
    void Clear() {
        const int stillLive = live;
        *this = PageLog{};
        live = stillLive;
    }
};
extern PageLog pageLog;

// Registers the in-test page class for its lifetime.
class PageClass {
public:
    PageClass();
    ~PageClass();
    PageClass(const PageClass&) = delete;
    PageClass& operator=(const PageClass&) = delete;
    bool Registered() const { return cookie != 0; }

private:
    DWORD cookie = 0;
};

// A top-level window as a host's own, with a class of the test's.
HWND CreateHostWindow(int width, int height);
// Children of the parent with the editor window class.
std::vector<HWND> EditorWindowsIn(HWND parent);
// Handles whatever is queued for this thread.
void PumpMessages();

}  // namespace edtest
