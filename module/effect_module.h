// One host module wrapping one DirectX effect plug-in.
#pragma once

#include "host/host_interface.h"

class GraphHost;

// The site the plug-in's property pages talk to; embedded in the module.
class PropertyPageSite : public IPropertyPageSite {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* out) override;
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* message) override;

    LONG references = 0;  // informational; the site lives as long as its module
};

class EffectModule final : public VeskModule {
public:
    EffectModule();
    ~EffectModule() override;

    int ModuleHookA() override;
    int AttachToHost(HostEngine* engine) override;
    void LoadSettings(HostByteStream* stream) override;
    void SaveSettings(HostByteStream* stream) override;
    int ModuleHookB() override;
    int ModuleHookC(int, int) override;
    int ModuleHookD(int, int) override;
    int ModuleHookE(int, int) override;
    int ModuleHookF(int, int) override;
    int ModuleHookG(int, int) override;
    int ModuleHookH(int, int) override;
    int ModuleHookI(int, int) override;
    void ModuleHookJ() override;
    void ModuleHookK() override;
    void ModuleHookL(int, int) override;
    int ModuleHookM(int) override;
    bool ModuleHookN(int, int, int) override;
    bool ModuleHookO(int, int) override;
    void ModuleHookP(int, int) override;
    void ModuleHookQ(int) override;
    bool HasEditor(int pageIndex) override;
    HWND OpenEditor(int pageIndex, HWND parent) override;
    void CloseEditor(int ignored) override;

    // The audio callback registered under "audio".
    void ProcessAudio(AudioBlock* block);
    // The two paths of ProcessAudio, for one piece within the fixed arrays.
    void ProcessDirectPiece(double* buffer, int values, int frames);
    void ProcessGraphPiece(double* buffer, int channels, int frames);

    GraphHost* graphHost = nullptr;
    char name[256] = {};
    CLSID classId = {};
    LONG active = 0;
    PropertyPageSite pageSite;
    IUnknown* optionalA = nullptr;
    IUnknown* optionalB = nullptr;
    IPropertyPage* page = nullptr;
    IBaseFilter* plugin = nullptr;
    DirectProcessInterface* directProcess = nullptr;
    LONG hasOptionalA = 0;
    LONG hasOptionalB = 0;
    LONG hasDirectProcess = 0;
};

// Creation paths used by the handler and by the CreateVeskModule export.
VeskModule* CreateModuleForClassIdText(const char* text);
VeskModule* CreateEmptyModule();
// Creation for a known plug-in class and its catalogue name.
EffectModule* CreateModuleForPlugin(const CLSID& classId, const char* name);
