// A small kit for writing DirectX audio effect plug-ins: an in-place float
// transform filter with its pins, an optional parameter block with
// persistence and a generic property page, a class factory and the
// self-registration helpers. Written on the platform's own interfaces.
#pragma once

#include "platform/locks.h"
#include "platform/media_type.h"
#include "platform/owned.h"
#include "platform/platform.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace plugkit {

// ---- Module bookkeeping -------------------------------------------------

// The module (DLL or program) the kit is linked into.
HMODULE ThisModule();
// Objects of this module alive now (filters, pins' enumerators, factories, pages).
LONG LiveObjects();
// References held on those objects, summed.
LONG OutstandingReferences();
// The part of it held on the kit's filters, which count only on themselves.
LONG LiveFilterReferences();
// Called by every object of the kit; also usable by a plug-in's own objects.
void ObjectCreated();
void ObjectDestroyed();
void ReferenceAdded();
void ReferenceDropped();

// The plug-in interfaces a host may ask for are the platform's identifiers
// (IID_DirectProcessInterface, IID_OptionalInterfaceA, IID_OptionalInterfaceB;
// platform/platform.h), and the media types and locks are the platform's
// (MediaTypeValue and its helpers, platform/media_type.h; platform/locks.h).

// ---- Media types --------------------------------------------------------

// True for 32-bit float audio (WAVE_FORMAT_IEEE_FLOAT, or extensible with the
// float sub-format) with 1 or 2 channels; stores the channel count.
// The subtype may be MEDIASUBTYPE_IEEE_FLOAT or left null.
bool IsFloatAudio(const AM_MEDIA_TYPE* type, int* channels = nullptr);
// Fills a complete float type at 44100 Hz into a caller's type and block.
void FillFloatType(AM_MEDIA_TYPE* type, WAVEFORMATEX* format, int channels, DWORD rate = 44100);

// ---- Parameters ---------------------------------------------------------

struct ParameterInfo {
    const wchar_t* name;
    float minimum;
    float maximum;
    float initial;
};

// The private interface between the kit's property page and its filter.
extern const IID IID_IPlugKitParameters;  // {5B0E1A77-3C42-4D8E-9B1F-6A2C7D0E4F11}
struct IPlugKitParameters : public IUnknown {
    virtual LONG STDMETHODCALLTYPE ParameterCount() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameterInfo(LONG index, ParameterInfo* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetParameter(LONG index, float* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetParameter(LONG index, float value) = 0;
};

// ---- The filter ---------------------------------------------------------

class AudioFilter;
class InputPin;
class OutputPin;

struct FilterSetup {
    CLSID clsid = GUID_NULL;
    std::wstring name = L"Audio effect";
    std::vector<ParameterInfo> parameters;
    // ISpecifyPropertyPages is offered when offerPages is set (by default when
    // there are pages).
    std::vector<CLSID> pages;
    bool offerPages = false;
    // IPersistStream is offered when persistence is set (by default when there
    // are parameters).
    bool persistence = false;
    // DirectProcessInterface: ProcessFloatBlock runs Process on stereo frames.
    bool directProcess = false;
    int inputPins = 1;
    bool outputPin = true;
    // The input pin answers IMemInputPin.
    bool inputMemInput = true;
};

// Fills in the defaults that depend on other fields.
FilterSetup Defaults(FilterSetup setup);

class AudioFilter : public IBaseFilter,
                    public IPlugKitParameters,
                    public ISpecifyPropertyPages,
                    public IPersistStream {
public:
    explicit AudioFilter(FilterSetup setup);
    virtual ~AudioFilter();
    AudioFilter(const AudioFilter&) = delete;
    AudioFilter& operator=(const AudioFilter&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IPersist (shared by IBaseFilter and IPersistStream)
    STDMETHODIMP GetClassID(CLSID* id) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME start) override;
    STDMETHODIMP GetState(DWORD timeout, FILTER_STATE* state) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* clock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** clock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** out) override;
    STDMETHODIMP FindPin(LPCWSTR id, IPin** out) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* info) override;

    // IPlugKitParameters
    LONG STDMETHODCALLTYPE ParameterCount() override;
    STDMETHODIMP GetParameterInfo(LONG index, ParameterInfo* info) override;
    STDMETHODIMP GetParameter(LONG index, float* value) override;
    STDMETHODIMP SetParameter(LONG index, float value) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pages) override;

    // IPersistStream
    STDMETHODIMP IsDirty() override;
    STDMETHODIMP Load(IStream* stream) override;
    STDMETHODIMP Save(IStream* stream, BOOL clearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override;

    // Parameter values, safe from any thread.
    float Param(int index) const;
    void SetParam(int index, float value);
    int ParamCount() const { return static_cast<int>(filterSetup.parameters.size()); }
    const FilterSetup& Setup() const { return filterSetup; }
    FILTER_STATE State() const { return state.load(); }
    // The filter's reference count now.
    LONG References() const { return refCount.load(); }
    // Channels of the input connection (2 when not connected).
    int Channels() const { return inputChannels.load(); }
    InputPin* Input(int index) const;
    OutputPin* Output() const { return output.get(); }

protected:
    // The per-block work: interleaved frames, processed in place.
    virtual void Process(float* data, LONG frames, int channels) {}

    // Format checks. An input type is accepted when it is float audio; the
    // output takes the input's channel count once the input is connected.
    virtual bool AcceptsInput(int pin, const AM_MEDIA_TYPE* type);
    virtual bool AcceptsOutput(const AM_MEDIA_TYPE* type);
    // What QueryAccept answers: S_OK when accepted, else S_FALSE.
    virtual HRESULT QueryAcceptAnswer(PIN_DIRECTION direction, int pin, const AM_MEDIA_TYPE* type);
    // An input pin was offered a connection (before any check).
    virtual void InputConnecting(int pin, const AM_MEDIA_TYPE* type) {}
    // Called before the output pin connects; a failure refuses the connection.
    virtual HRESULT BeforeOutputConnect(IPin* receiver, const AM_MEDIA_TYPE* type) { return S_OK; }
    // The success code that the output pin's Connect answers.
    virtual HRESULT OutputConnectSuccess() { return S_OK; }

    // A sample arrived on an input pin, its data already processed in place;
    // the default hands the same sample downstream.
    virtual HRESULT DeliverProcessed(IMediaSample* sample, float* data, LONG frames, int channels);
    // Each sample's attached media type, when it carries one.
    virtual void OnSampleType(const AM_MEDIA_TYPE* type) {}
    // The direct float path; the default runs Process on stereo frames.
    virtual HRESULT DirectProcess(LONG reservedA, LONG reservedB, float* buffer, LONG frames);
    // Further interfaces of a derived plug-in; E_NOINTERFACE by default.
    virtual HRESULT QueryExtra(REFIID iid, void** out) { return E_NOINTERFACE; }
    virtual void OnParameterChanged(int index, float value) {}

    // Persistence of the parameter block: "PKIT", a count, the values.
    virtual ULONG StateSizeMax();
    virtual HRESULT SaveState(IStream* stream);
    virtual HRESULT LoadState(IStream* stream);
    void MarkDirty(bool value) { dirty = value; }

    // Hands a sample to the pin the output is connected to; S_OK when there is none.
    HRESULT Deliver(IMediaSample* sample);
    // Copies frames into a fresh buffer of the output allocator and delivers it.
    HRESULT DeliverCopy(const float* data, LONG frames, int channels, IMediaSample* timing = nullptr);

private:
    friend class InputPin;
    friend class OutputPin;
    friend class DirectFacet;
    HRESULT ReceiveOn(IMediaSample* sample);
    void InputConnected(int channels) { inputChannels = channels; }

    class DirectFacet : public DirectProcessInterface {
    public:
        explicit DirectFacet(AudioFilter& owner) : filter(owner) {}
        STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return filter.QueryInterface(iid, out); }
        STDMETHODIMP_(ULONG) AddRef() override { return filter.AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return filter.Release(); }
        STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved7() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved8() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved9() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved10() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved11() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved12() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved13() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved14() override { return E_NOTIMPL; }
        STDMETHODIMP Reserved15() override { return E_NOTIMPL; }
        STDMETHODIMP ProcessFloatBlock(LONG a, LONG b, float* buffer, LONG frames) override {
            return filter.DirectProcess(a, b, buffer, frames);
        }

    private:
        AudioFilter& filter;
    };

    FilterSetup filterSetup;
    std::atomic<LONG> refCount{1};
    // Never held together: Stop leaves the first before it takes the second.
    CriticalSection lock;         // state, connections, graph
    CriticalSection receiveLock;  // the streaming path
    std::atomic<FILTER_STATE> state{State_Stopped};
    std::atomic<int> inputChannels{2};
    REFERENCE_TIME startTime = 0;
    ComPtr<IReferenceClock> clock;
    IFilterGraph* joinedGraph = nullptr;  // not held: the graph holds the filter
    std::wstring filterName;
    std::vector<std::unique_ptr<InputPin>> inputs;
    std::unique_ptr<OutputPin> output;
    std::unique_ptr<std::atomic<float>[]> params;
    std::atomic<bool> dirty{false};
    DirectFacet directFacet{*this};
};

// The input pin: IPin and IMemInputPin; its references count on the filter.
class InputPin : public IPin, public IMemInputPin {
public:
    InputPin(AudioFilter& filter, int index, std::wstring name);
    ~InputPin();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return filter.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return filter.Release(); }

    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    STDMETHODIMP GetAllocator(IMemAllocator** out) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) override;
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    STDMETHODIMP Receive(IMediaSample* sample) override;
    STDMETHODIMP ReceiveMultiple(IMediaSample** samples, long count, long* processed) override;
    STDMETHODIMP ReceiveCanBlock() override;

    bool IsConnected() const { return static_cast<bool>(peer); }
    const AM_MEDIA_TYPE* ConnectedType() const { return &type; }
    int Index() const { return index; }
    const std::wstring& Name() const { return name; }

private:
    AudioFilter& filter;
    int index;
    std::wstring name;
    ComPtr<IPin> peer;
    MediaTypeValue type;
    ComPtr<IMemAllocator> allocator;
    std::atomic<bool> flushing{false};
};

// The output pin: connects to a downstream input pin and negotiates its allocator.
class OutputPin : public IPin {
public:
    OutputPin(AudioFilter& filter, std::wstring name);
    ~OutputPin();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override { return filter.AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return filter.Release(); }

    STDMETHODIMP Connect(IPin* receiver, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* info) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* direction) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** out) override;
    STDMETHODIMP QueryInternalConnections(IPin** pins, ULONG* count) override;
    STDMETHODIMP EndOfStream() override { return E_UNEXPECTED; }
    STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }
    STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    bool IsConnected() const { return static_cast<bool>(peer); }
    IPin* Peer() const { return peer.Get(); }
    IMemInputPin* PeerInput() const { return peerInput.Get(); }
    IMemAllocator* Allocator() const { return allocator.Get(); }
    const AM_MEDIA_TYPE* ConnectedType() const { return &type; }
    HRESULT CommitAllocator();
    void DecommitAllocator();

private:
    HRESULT TryConnect(IPin* receiver, const AM_MEDIA_TYPE* type);
    HRESULT DecideAllocator();
    void DropConnection();

    AudioFilter& filter;
    std::wstring name;
    ComPtr<IPin> peer;
    ComPtr<IMemInputPin> peerInput;
    ComPtr<IMemAllocator> allocator;
    MediaTypeValue type;
    bool committed = false;
};

// ---- The property page --------------------------------------------------

// A page with a label, a trackbar slider and an edit field per parameter of
// the object it is given; both controls change the parameter at once.
class ParameterPage : public IPropertyPage {
public:
    explicit ParameterPage(std::wstring title = L"Parameters");
    virtual ~ParameterPage();

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP SetPageSite(IPropertyPageSite* site) override;
    STDMETHODIMP Activate(HWND parent, LPCRECT rect, BOOL modal) override;
    STDMETHODIMP Deactivate() override;
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* info) override;
    STDMETHODIMP SetObjects(ULONG count, IUnknown** objects) override;
    STDMETHODIMP Show(UINT command) override;
    STDMETHODIMP Move(LPCRECT rect) override;
    STDMETHODIMP IsPageDirty() override;
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

    // Layout: the page's size for a number of parameters.
    static SIZE PageSize(LONG parameters);
    // Control identifiers inside the page window.
    static int SliderId(int index) { return 1000 + 10 * index + 1; }
    static int EditId(int index) { return 1000 + 10 * index + 2; }
    static int LabelId(int index) { return 1000 + 10 * index; }
    // The text an edit field shows for a value: three significant digits, and
    // whole numbers from 1000 up written out (1000, not 1e+03).
    static void FormatValue(float value, wchar_t* text, size_t size);
    static constexpr int kSliderSteps = 1000;

    HWND Window() const { return window; }

protected:
    virtual void OnChanged(int index, float value) {}

private:
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);
    void SliderMoved(int index);
    void EditChanged(int index);
    void ShowValue(int index, float value, bool slider, bool edit);

    std::atomic<LONG> refCount{1};
    std::wstring title;
    ComPtr<IPropertyPageSite> site;
    ComPtr<IPlugKitParameters> object;
    HWND window = nullptr;
    bool dirty = false;
    bool updating = false;
};

// ---- Class factory and server -------------------------------------------

using CreateFunction = HRESULT (*)(REFIID iid, void** out);

struct ClassEntry {
    const CLSID* clsid;
    CreateFunction create;
};

// Creates T (which starts with one reference) and asks it for iid.
template <class T, class... Args>
HRESULT CreateObject(REFIID iid, void** out, Args&&... args) {
    if (!out) return E_POINTER;
    *out = nullptr;
    T* object = new (std::nothrow) T(std::forward<Args>(args)...);
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

// A class entry's creation function for T.
template <class T>
HRESULT Create(REFIID iid, void** out) {
    return CreateObject<T>(iid, out);
}

// For DllGetClassObject: a class factory for the entry whose CLSID matches.
HRESULT GetClassObject(const ClassEntry* entries, size_t count, REFCLSID clsid, REFIID iid, void** out);
// For DllCanUnloadNow: S_OK when no object is alive and no lock is held.
HRESULT CanUnloadNow();

// ---- Self-registration --------------------------------------------------

// HKCR\CLSID\{class} with InprocServer32 (this module's path, ThreadingModel
// Both), the legacy filter category entry with "FriendlyName" and "CLSID",
// and HKCR\CLSID\{class}\Pins\In and \Out.
HRESULT RegisterFilter(const CLSID& clsid, const wchar_t* friendlyName);
HRESULT UnregisterFilter(const CLSID& clsid);
// A class key with InprocServer32 only (property pages).
HRESULT RegisterServerClass(const CLSID& clsid, const wchar_t* name);
HRESULT UnregisterServerClass(const CLSID& clsid);
// What a plug-in DLL serves and registers: its classes, its filter and,
// when it has one, the filter's page.
struct ServerDescription {
    const ClassEntry* classes;
    size_t classCount;
    const CLSID* filter;
    const wchar_t* filterName;
    const CLSID* page;  // null without a page
    const wchar_t* pageName;
};
HRESULT RegisterServer(const ServerDescription& server);
HRESULT UnregisterServer(const ServerDescription& server);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
std::wstring GuidText(const GUID& id);

}  // namespace plugkit

// The four exports of a plug-in DLL: its classes from the description, and
// its self-registration by the two functions given.
#define PLUGKIT_EXPORTS(server, registerServer, unregisterServer)                                    \
    extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, \
                                                                               void** out) {          \
        return plugkit::GetClassObject((server).classes, (server).classCount, clsid, iid, out);      \
    }                                                                                                \
    extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow(void) {                  \
        return plugkit::CanUnloadNow();                                                              \
    }                                                                                                \
    extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer(void) {                \
        return registerServer(server);                                                               \
    }                                                                                                \
    extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer(void) {              \
        return unregisterServer(server);                                                             \
    }

// The four exports of a plug-in DLL described by a ServerDescription.
#define PLUGKIT_SERVER_EXPORTS(server) PLUGKIT_EXPORTS(server, plugkit::RegisterServer, plugkit::UnregisterServer)
