/*
 * Provides a plug-in filter and a property page that live in the test program itself, together
 * with window helpers for a host. The plug-in behaves as its PluginConfig says and records what it
 * was asked, while the page writes its calls and window handles to the shared pageLog. While a
 * PageClass object exists, COM can create the page through the factory registered here. The page
 * reaches the plug-in through SetObjects, which has to come before Activate if the controls are to
 * start with the plug-in's value. From then on a change in either control goes to the plug-in, to
 * the other control and to the page site.
 */
#include "tests/module/editor_fixtures.h"

#include "platform/owned.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace edtest {

// {6D0B7E61-3C55-4F0E-9E1A-5B2C7A11D001}
const IID IID_ITestParameter = {0x6d0b7e61, 0x3c55, 0x4f0e, {0x9e, 0x1a, 0x5b, 0x2c, 0x7a, 0x11, 0xd0, 0x01}};
// {6D0B7E61-3C55-4F0E-9E1A-5B2C7A11D002}
const CLSID CLSID_TestPage = {0x6d0b7e61, 0x3c55, 0x4f0e, {0x9e, 0x1a, 0x5b, 0x2c, 0x7a, 0x11, 0xd0, 0x02}};
// {6D0B7E61-3C55-4F0E-9E1A-5B2C7A11D003}
const CLSID CLSID_UnregisteredPage = {0x6d0b7e61, 0x3c55, 0x4f0e, {0x9e, 0x1a, 0x5b, 0x2c, 0x7a, 0x11, 0xd0, 0x03}};
// {6D0B7E61-3C55-4F0E-9E1A-5B2C7A11D004}
static const CLSID CLSID_TestPlugin = {0x6d0b7e61, 0x3c55, 0x4f0e, {0x9e, 0x1a, 0x5b, 0x2c, 0x7a, 0x11, 0xd0, 0x04}};

LONG TestPlugin::live = 0;
// One log for all pages, so it outlives the page that wrote it. Window handles in it stay after
// Deactivate has destroyed the windows.
PageLog pageLog;

TestPlugin::TestPlugin(PluginConfig c) : config(std::move(c)) { ++live; }

// Which interfaces exist depends on the config, so a test can have a plug-in without pages or
// without persistence. The casts matter, since each interface has its own pointer inside the
// object. IUnknown goes through IBaseFilter every time, which gives the object one identity to
// compare.
HRESULT STDMETHODCALLTYPE TestPlugin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPersist) || IsEqualIID(iid, IID_IMediaFilter) ||
        IsEqualIID(iid, IID_IBaseFilter))
        *out = static_cast<IBaseFilter*>(this);
    else if (IsEqualIID(iid, IID_ISpecifyPropertyPages) && config.offersPages)
        *out = static_cast<ISpecifyPropertyPages*>(this);
    else if (IsEqualIID(iid, IID_IPersistStream) && config.offersPersistence)
        *out = static_cast<IPersistStream*>(this);
    else if (IsEqualIID(iid, IID_ITestParameter))
        *out = static_cast<ITestParameter*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE TestPlugin::AddRef() { return ++references; }
ULONG STDMETHODCALLTYPE TestPlugin::Release() {
    // The count is copied because the member is gone once the object has deleted itself.
    const LONG left = --references;
    if (left == 0) delete this;
    return left;
}

HRESULT STDMETHODCALLTYPE TestPlugin::GetClassID(CLSID* out) {
    if (!out) return E_POINTER;
    *out = CLSID_TestPlugin;
    return S_OK;
}

// The caller owns the array and frees it with CoTaskMemFree. An empty list still succeeds, with a
// count of 0 and a null pointer.
HRESULT STDMETHODCALLTYPE TestPlugin::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    pages->cElems = static_cast<ULONG>(config.pageIds.size());
    pages->pElems = nullptr;
    if (!config.pageIds.empty()) {
        pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * config.pageIds.size()));
        for (size_t i = 0; i < config.pageIds.size(); ++i) pages->pElems[i] = config.pageIds[i];
    }
    return S_OK;
}

// Plays a plug-in that keeps its stream after the call has ended. Only the latest stream is held.
// The old one is released first, which is fine even if it is the same stream, because the caller
// holds its own reference during the call.
void TestPlugin::Hold(IStream* stream) {
    if (!config.holdStreams) return;
    if (heldStream) heldStream->Release();
    heldStream = stream;
    stream->AddRef();
}

HRESULT STDMETHODCALLTYPE TestPlugin::Load(IStream* stream) {
    ++loadCalls;
    Hold(stream);
    loaded.clear();
    LARGE_INTEGER zero = {};
    ULARGE_INTEGER position = {};
    // A move by zero from the current position changes nothing and reports where the stream
    // stands. It has to come before the reading, which moves the position.
    stream->Seek(zero, STREAM_SEEK_CUR, &position);
    loadPosition = position.QuadPart;
    STATSTG stat = {};
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    stream->Stat(&stat, STATFLAG_NONAME);
    loadStreamSize = stat.cbSize.QuadPart;
    unsigned char chunk[64];
    ULONG got = 0;
    while (stream->Read(chunk, sizeof chunk, &got) == S_OK && got > 0) loaded.insert(loaded.end(), chunk, chunk + got);
    // The configured answer is given after everything has been read, so a test can let Load fail
    // and still look at the bytes that came in.
    return config.loadAnswer;
}

HRESULT STDMETHODCALLTYPE TestPlugin::Save(IStream* stream, BOOL clearDirty) {
    ++saveCalls;
    lastClearDirty = clearDirty;
    Hold(stream);
    if (config.state.empty()) return config.saveAnswer;
    ULONG written = 0;
    const HRESULT hr = stream->Write(config.state.data(), static_cast<ULONG>(config.state.size()), &written);
    // A configured failure wins over the result of the write, but the bytes are in the stream by
    // then. The caller thus meets a failed save that has left data behind.
    return FAILED(config.saveAnswer) ? config.saveAnswer : hr;
}

HRESULT STDMETHODCALLTYPE TestPlugin::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // Set apart from the real length of the state, so a test can announce too much, too little or
    // nothing.
    size->QuadPart = config.sizeMax;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TestPlugin::SetParameter(LONG value) {
    parameter = value;
    return S_OK;
}

// The page: a dialog-like window of its own with a slider and a value field, both
// changing the plug-in's parameter.
namespace {

constexpr int kSliderId = 101;
constexpr int kValueId = 102;
constexpr char kPageWindowClass[] = "EditorTestPageWindow";

// The window handles are valid between Activate and Deactivate and null outside that time, and the
// methods that use the page window check for it.
class TestPage final : public IPropertyPage {
public:
    TestPage() { ++pageLog.created; ++pageLog.live; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPage)) {
            *out = static_cast<IPropertyPage*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = --references;
        if (left == 0) delete this;
        return left;
    }

    // A null site drops the one held, and the log marks that call differently so that a test can
    // see the page being let go. The locale is asked for only when there is a site.
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* newSite) override {
        pageLog.calls.push_back(newSite ? "SetPageSite" : "SetPageSite(none)");
        site = ComPtr<IPropertyPageSite>::Share(newSite);
        if (site) site->GetLocaleID(&pageLog.localeFromSite);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) override {
        pageLog.calls.push_back("Activate");
        pageLog.activateParent = parent;
        pageLog.activateRect = *rect;
        pageLog.activateModal = modal;
        // The object itself is handed over as the creation parameter for WindowProc to store. The
        // window is made without WS_VISIBLE, so nothing appears until Show is called, though the
        // controls inside are already marked visible.
        window = CreateWindowExA(WS_EX_CONTROLPARENT, kPageWindowClass, "", WS_CHILD | WS_CLIPCHILDREN, rect->left,
                                  rect->top, rect->right - rect->left, rect->bottom - rect->top, parent, nullptr,
                                  GetModuleHandleA(nullptr), this);
        if (!window) return E_FAIL;
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        HWND label = CreateWindowExA(0, "STATIC", "Depth", WS_CHILD | WS_VISIBLE, 12, 14, 60, 20, window, nullptr,
                                     GetModuleHandleA(nullptr), nullptr);
        slider = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | TBS_HORZ | TBS_AUTOTICKS,
                                  70, 10, 180, 32, window, reinterpret_cast<HMENU>(kSliderId),
                                  GetModuleHandleA(nullptr), nullptr);
        value = CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_NUMBER, 260, 14,
                                 48, 22, window, reinterpret_cast<HMENU>(kValueId), GetModuleHandleA(nullptr),
                                 nullptr);
        for (HWND w : {label, value}) SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
        // The range is set before ShowValue sets the position, as a trackbar keeps its position
        // within the range it has at that moment.
        SendMessageA(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, kSliderMax));
        SendMessageA(slider, TBM_SETTICFREQ, 10, 0);
        // Without a plug-in the page opens at 0 and its controls still work.
        const LONG shown = parameter ? parameter->Parameter() : 0;
        ShowValue(shown);
        pageLog.window = window;
        pageLog.slider = slider;
        pageLog.valueField = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        pageLog.calls.push_back("Deactivate");
        // Destroying the page window destroys the label, slider and value field with it. The
        // handles are cleared next, so a second Deactivate does not touch a dead window.
        if (window) DestroyWindow(window);
        window = slider = value = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        pageLog.calls.push_back("GetPageInfo");
        if (!info) return E_POINTER;
        info->size.cx = kPageWidth;
        info->size.cy = kPageHeight;
        // The receiver frees both strings with CoTaskMemFree, so they must be fresh copies and not
        // literals.
        info->pszTitle = CopyText(L"Depth");
        info->pszDocString = CopyText(L"In-test page");
        info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        pageLog.calls.push_back("SetObjects");
        pageLog.objectCount = count;
        // Dropped before anything else, so a call with a count of 0 lets go of the plug-in.
        parameter.Reset();
        pageLog.objectSeen = nullptr;
        if (count > 0 && objects && objects[0]) {
            ComPtr<IUnknown> identity;
            objects[0]->QueryInterface(IID_IUnknown, identity.OutVoid());
            // Asking for IUnknown gives the same pointer for the same object, whichever interface
            // was passed in. The log keeps it without a reference, so it serves for comparison and
            // must not be called through.
            pageLog.objectSeen = identity.Get();
            objects[0]->QueryInterface(IID_ITestParameter, parameter.OutVoid());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        pageLog.calls.push_back("Show");
        pageLog.showCommand = static_cast<int>(command);
        if (window) ShowWindow(window, static_cast<int>(command));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) override {
        if (window && rect)
            MoveWindow(window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        // The first chance to tie the window to its page. The message then goes on to
        // DefWindowProcA, whose answer lets the creation continue.
        if (message == WM_NCCREATE) {
            auto create = reinterpret_cast<CREATESTRUCTA*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto self = reinterpret_cast<TestPage*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        // While Activate is still inside CreateWindowExA the member is null, so messages of that
        // phase get the default handling and do not reach controls that do not exist yet.
        if (self && self->window == window) {
            if (message == WM_HSCROLL && reinterpret_cast<HWND>(lParam) == self->slider) {
                self->Changed(static_cast<LONG>(SendMessageA(self->slider, TBM_GETPOS, 0, 0)), true);
                return 0;
            }
            if (message == WM_COMMAND && LOWORD(wParam) == kValueId && HIWORD(wParam) == EN_CHANGE) {
                char text[16] = {};
                GetWindowTextA(self->value, text, sizeof text);
                // An emptied field counts as 0, because atoi gives 0 for text without digits.
                self->Changed(std::atoi(text), false);
                return 0;
            }
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

private:
    // Private, so a page can only end through Release and not by a plain delete or as a local
    // object.
    ~TestPage() { --pageLog.live;
    }

    static LPOLESTR CopyText(const wchar_t* text) {
        // Counts the closing zero too: "Depth" is 5 + 1 = 6 characters, 12 bytes on Windows.
        const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        auto copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (copy) std::memcpy(copy, text, bytes);
        return copy;
    }

    // Shows the value in both controls without echoing back into Changed.
    void ShowValue(LONG shown) {
        updating = true;
        SendMessageA(slider, TBM_SETPOS, TRUE, shown);
        char text[16];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(shown));
        SetWindowTextA(value, text);
        updating = false;
    }

    // Setting the text of an edit field sends EN_CHANGE at once, which leads back here, and
    // updating stops that second round. With the slider moved to 40, the plug-in gets 40, the
    // field is set to "40", its EN_CHANGE returns at the first line, and the site hears of one
    // change.
    void Changed(LONG changed, bool fromSlider) {
        if (updating) return;
        if (parameter) parameter->SetParameter(changed);
        if (fromSlider) {
            updating = true;
            char text[16];
            std::snprintf(text, sizeof text, "%ld", static_cast<long>(changed));
            SetWindowTextA(value, text);
            updating = false;
        } else {
            updating = true;
            // A typed number beyond the range puts the slider at its end, while the plug-in has
            // already received the number as typed.
            SendMessageA(slider, TBM_SETPOS, TRUE, changed);
            updating = false;
        }
        if (site) site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }

    // The creator holds the first reference, and CreateInstance gives it up once the caller has
    // its own.
    LONG references = 1;
    ComPtr<IPropertyPageSite> site;
    ComPtr<ITestParameter> parameter;
    HWND window = nullptr;
    HWND slider = nullptr;
    HWND value = nullptr;
    bool updating = false;
};

// A single static object serves all requests. Its reference counts are fixed numbers, as it must
// not be deleted when COM lets go of it.
class PageFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto page = new TestPage();
        // On success the count goes to 2 and the Release below leaves the caller's one. If the
        // interface is not supported it stays at 1, and the same Release deletes the page.
        const HRESULT hr = page->QueryInterface(iid, out);
        page->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

PageFactory factory;

// Called from both PageClass and CreateHostWindow, so it can be used in either order and does its
// work the first time only.
void RegisterWindowClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    // The trackbar class of the common controls must be set up before a page can create its
    // slider.
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSA page = {};
    page.lpfnWndProc = &TestPage::WindowProc;
    page.hInstance = GetModuleHandleA(nullptr);
    page.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // A window class takes a system colour in place of a brush as the colour's index plus one. The
    // host window below uses another system colour than the page, so the two can be told apart in
    // a picture.
    page.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    page.lpszClassName = kPageWindowClass;
    RegisterClassA(&page);
    WNDCLASSA host = {};
    host.lpfnWndProc = DefWindowProcA;
    host.hInstance = GetModuleHandleA(nullptr);
    host.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    host.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    host.lpszClassName = "EditorTestHostWindow";
    RegisterClassA(&host);
}

}  // namespace

PageClass::PageClass() {
    RegisterWindowClasses();
    // Makes the page available to this process without a registry entry, for any number of
    // creations. COM must already be initialised on the calling thread. If the registration fails
    // the cookie is 0 and the destructor has nothing to revoke.
    if (CoRegisterClassObject(CLSID_TestPage, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie) < 0)
        cookie = 0;
}

PageClass::~PageClass() {
    if (cookie) CoRevokeClassObject(cookie);
}

// The size is that of the whole window, so the client area is smaller by the frame and the title
// bar. The window starts hidden, and the caller shows it if needed and destroys it.
HWND CreateHostWindow(int width, int height) {
    RegisterWindowClasses();
    return CreateWindowExA(0, "EditorTestHostWindow", "Host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40, width,
                           height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Looks at direct children only. Each search continues after the window found last, and the list
// is empty when there is no editor.
std::vector<HWND> EditorWindowsIn(HWND parent) {
    std::vector<HWND> found;
    for (HWND w = FindWindowExA(parent, nullptr, "QuorvelDXGUIWnd1", nullptr); w;
         w = FindWindowExA(parent, w, "QuorvelDXGUIWnd1", nullptr))
        found.push_back(w);
    return found;
}

// Handles what is queued at the moment and returns. It does not wait, so an empty queue costs
// nothing and cannot hang a test.
void PumpMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

}  // namespace edtest
