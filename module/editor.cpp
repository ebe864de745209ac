// The module's editor: the plug-in's property page in a child window of the host's.
#include "module/effect_module.h"

#include "module/editor_window.h"

namespace {

constexpr DWORD kEditorStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP;  // not visible
constexpr char kEditorTitle[] = "ParamWindow";

// Compared unsigned, so a negative index names no page; a failed query leaves the count at 0.
bool HasPage(ULONG count, int index) { return static_cast<ULONG>(index) < count; }

}  // namespace

// The plug-in's list of page identifiers into count and ids (empty when it
// names none); false when it has no list at all, or a call faulted (then the
// list, which the fault may have left half written, is not freed).
bool EffectModule::ReadPages(ULONG& count, TaskMem<GUID>& ids) {
    count = 0;
    ids.Reset();
    IUnknown* const object = Object();
    if (!object) return false;  // a module made by CreateVeskModule has no plug-in
    ISpecifyPropertyPages* specify = nullptr;
    HRESULT found = E_NOINTERFACE;
    CAUUID pages = {0, nullptr};
    const char* volatile step = "QueryInterface";
    const bool completed = calls.CallSequence(step, [&] {
        found = object->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&specify));
        if (found < 0 || !specify) return;
        step = "GetPages";
        specify->GetPages(&pages);
        step = "Release";
        specify->Release();
    });
    if (!completed || found < 0 || !specify) return false;
    count = pages.cElems;
    ids.Adopt(pages.pElems);
    return true;
}

bool EffectModule::HasEditor(int pageIndex) {
    if (isolated) return isolated->HasEditor(pageIndex);
    ULONG count = 0;
    TaskMem<GUID> ids;
    return ReadPages(count, ids) && HasPage(count, pageIndex);
}

namespace {

HWND MakeEditorWindow(HWND parent) {
    return CreateWindowExA(WS_EX_NOPARENTNOTIFY, kEditorWindowClass, kEditorTitle, kEditorStyle, 0, 0, 100, 100,
                           parent, nullptr, libraryInstance, nullptr);
}

}  // namespace

HWND EffectModule::OpenEditor(int pageIndex, HWND parent) {
    if (isolated) {
        // The page opens in the server, in a window of its own over this one.
        if (!isolated->HasEditor(pageIndex)) return nullptr;
        HWND window = MakeEditorWindow(parent);
        if (!window) return nullptr;
        if (!isolated->OpenEditor(pageIndex, window)) {
            DestroyWindow(window);
            return nullptr;
        }
        return window;
    }
    ULONG count = 0;
    TaskMem<GUID> ids;
    if (!ReadPages(count, ids) || !HasPage(count, pageIndex) || !ids) return nullptr;

    HWND window = MakeEditorWindow(parent);
    if (!window) return nullptr;  // nothing to activate a page in

    IPropertyPage* created = nullptr;
    HRESULT made = E_FAIL;
    const GUID* const listed = ids.Get();
    calls.Call("CoCreateInstance", [&] {
        made = CoCreateInstance(listed[pageIndex], nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                IID_IPropertyPage, reinterpret_cast<void**>(&created));
    });
    ids.Reset();
    // A host that opens again without closing first: the page still open is
    // closed before the new one takes its place, so none is left holding the site.
    if (!calls.Failed() && made >= 0 && created) CloseEditor(0);
    if (calls.Failed() || made < 0 || !created) {
        // No page code ever ran in the window: it goes again.
        DestroyWindow(window);
        return nullptr;
    }
    page.Adopt(created);

    PROPPAGEINFO info = {};
    info.cb = sizeof info;
    IUnknown* object = Object();
    const char* volatile step = "SetPageSite";
    const bool completed = calls.CallSequence(step, [&] {
        created->SetPageSite(&pageSite);
        step = "SetObjects";
        created->SetObjects(1, &object);
        step = "GetPageInfo";
        created->GetPageInfo(&info);
    });
    if (!completed) return nullptr;  // the page and the window are left as the fault left them
    // The texts belong to the caller; only the size is used.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    const LONG cx = info.size.cx;
    const LONG cy = info.size.cy;
    RECT area = {0, 0, cx, cy};
    step = "Activate";
    if (!calls.CallSequence(step, [&] {
            created->Activate(window, &area, FALSE);
            step = "Show";
            created->Show(SW_SHOW);
        }))
        return nullptr;
    SetWindowPos(window, nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER);
    return window;
}

void EffectModule::CloseEditor(int) {
    if (isolated) {
        isolated->CloseEditor();
        return;
    }
    IPropertyPage* const shown = page.Get();
    if (!shown) return;
    // After a fault the page stays held and uncalled: its code is not called
    // again, and the module's memory stays for its site.
    if (!calls.Call("Deactivate", [shown] { shown->Deactivate(); })) return;
    page.Reset();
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
