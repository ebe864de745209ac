// The module's editor: the plug-in's property page in a child window of the host's.
#include "module/effect_module.h"

#include "module/editor_window.h"
#include "platform/owned.h"

namespace {

constexpr DWORD kEditorStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;  // not visible
constexpr char kEditorTitle[] = "ParamWindow";

// The plug-in's list of page identifiers; empty when it has none.
struct PageList {
    CAUUID pages = {0, nullptr};
    ~PageList() { CoTaskMemFree(pages.pElems); }
    // Compared unsigned, so a negative index names no page; a failed query leaves the count at 0.
    bool Has(int index) const { return static_cast<ULONG>(index) < pages.cElems; }
};

// False when the plug-in names no property pages at all.
bool ReadPages(IBaseFilter* plugin, PageList& list) {
    if (!plugin) return false;  // a module made by CreateVeskModule has no plug-in
    ComPtr<ISpecifyPropertyPages> specify;
    if (plugin->QueryInterface(IID_ISpecifyPropertyPages, specify.OutVoid()) < 0) return false;
    specify->GetPages(&list.pages);
    return true;
}

}  // namespace

bool EffectModule::HasEditor(int pageIndex) {
    PageList list;
    return ReadPages(plugin, list) && list.Has(pageIndex);
}

HWND EffectModule::OpenEditor(int pageIndex, HWND parent) {
    PageList list;
    if (!ReadPages(plugin, list) || !list.Has(pageIndex) || !list.pages.pElems) return nullptr;

    HWND window = CreateWindowExA(WS_EX_NOPARENTNOTIFY, kEditorWindowClass, kEditorTitle, kEditorStyle,
                                  0, 0, 100, 100, parent, nullptr, g_libraryInstance, nullptr);
    if (!window) return nullptr;  // nothing to activate a page in

    IPropertyPage* created = nullptr;
    if (CoCreateInstance(list.pages.pElems[pageIndex], nullptr,
                         CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IPropertyPage,
                         reinterpret_cast<void**>(&created)) < 0 || !created) {
        DestroyWindow(window);
        page = nullptr;
        return nullptr;
    }
    page = created;

    page->SetPageSite(&pageSite);
    IUnknown* object = plugin;
    page->SetObjects(1, &object);
    PROPPAGEINFO info = {};
    info.cb = sizeof info;
    page->GetPageInfo(&info);
    // The texts belong to the caller; only the size is used.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    const LONG cx = info.size.cx;
    const LONG cy = info.size.cy;
    RECT area = {0, 0, cx, cy};
    page->Activate(window, &area, FALSE);
    page->Show(SW_SHOW);
    SetWindowPos(window, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
    return window;
}

void EffectModule::CloseEditor(int) {
    if (!page) return;
    page->Deactivate();
    page->Release();
    page = nullptr;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IPropertyPageSite)) {
        *out = static_cast<IPropertyPageSite*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// The counter is informational: both answer the value from before the change,
// and the site is never destroyed through it.
ULONG STDMETHODCALLTYPE PropertyPageSite::AddRef() { return static_cast<ULONG>(references++); }
ULONG STDMETHODCALLTYPE PropertyPageSite::Release() { return static_cast<ULONG>(references--); }

// Nothing is applied or saved on a change; the host saves when it asks.
HRESULT STDMETHODCALLTYPE PropertyPageSite::OnStatusChange(DWORD) { return S_OK; }

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetLocaleID(LCID* out) {
    if (!out) return E_POINTER;
    *out = GetUserDefaultLCID();
    return S_OK;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::GetPageContainer(IUnknown** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE PropertyPageSite::TranslateAccelerator(MSG*) { return E_NOTIMPL; }
