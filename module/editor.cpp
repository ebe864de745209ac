#include "module/effect_module.h"

bool EffectModule::HasEditor(int) { return false; }
HWND EffectModule::OpenEditor(int, HWND) { return nullptr; }
void EffectModule::CloseEditor(int) {}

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
ULONG STDMETHODCALLTYPE PropertyPageSite::AddRef() { return references++; }
ULONG STDMETHODCALLTYPE PropertyPageSite::Release() { return references--; }
HRESULT STDMETHODCALLTYPE PropertyPageSite::OnStatusChange(DWORD) { return S_OK; }
HRESULT STDMETHODCALLTYPE PropertyPageSite::GetLocaleID(LCID* out) {
    *out = GetUserDefaultLCID();
    return S_OK;
}
HRESULT STDMETHODCALLTYPE PropertyPageSite::GetPageContainer(IUnknown**) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE PropertyPageSite::TranslateAccelerator(MSG*) { return E_NOTIMPL; }
