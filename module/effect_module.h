// One host module wrapping one DirectX effect plug-in.
#pragma once

#include "module/isolated_plugin.h"
#include "platform/guarded_calls.h"
#include "platform/owned.h"
#include "vesk/host_interface.h"

#include <memory>

class GraphHost;
class DmoRoad;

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

// The operations are plain members; the host reaches them through the table
// the constructor installs (module/effect_module.cpp).
class EffectModule final : public VeskModule {
public:
    EffectModule();
    ~EffectModule();

    // Destruction's teardown (the destructor runs it when nobody did): closes a
    // page the host left open, then gives back the plug-in and its graph. False
    // when the module's memory must stay: a page of a failed plug-in that could
    // not be closed may still call the embedded site.
    bool Teardown();

    int ModuleHookA();
    int AttachToHost(HostEngine* engine);
    void LoadSettings(HostByteStream* stream);
    void SaveSettings(HostByteStream* stream);
    int ModuleHookB();
    int ModuleHookC(int, int);
    int ModuleHookD(int, int);
    int ModuleHookE(int, int);
    int ModuleHookF(int, int);
    int ModuleHookG(int, int);
    int ModuleHookH(int, int);
    int ModuleHookI(int, int);
    void ModuleHookJ();
    void ModuleHookK();
    void ModuleHookL(int, int);
    int ModuleHookM(int);
    bool ModuleHookN(int, int, int);
    bool ModuleHookO(int, int);
    void ModuleHookP(int, int);
    void ModuleHookQ(int);
    bool HasEditor(int pageIndex);
    HWND OpenEditor(int pageIndex, HWND parent);
    void CloseEditor(int ignored);

    // The plug-in's page identifiers (the editor's first steps).
    bool ReadPages(ULONG& count, TaskMem<GUID>& ids);
    // The plug-in's IPersistStream with a reference, or null (the settings' first step).
    IPersistStream* Persistence();
    // LoadSettings with the persistence already asked for (its reference taken over).
    void LoadSettingsWith(HostByteStream* stream, IPersistStream* persistence);

    // The audio callback registered under "audio".
    void ProcessAudio(AudioBlock* block);
    // The two paths of ProcessAudio, for one piece within the fixed arrays.
    void ProcessDirectPiece(double* buffer, int values, int frames);
    void ProcessGraphPiece(double* buffer, int channels, int frames);
    // The DMO road's piece: at most DmoRoad::kMaxFrames frames of 1 or 2 channels.
    void ProcessDmoPiece(double* buffer, int channels, int frames);

    // The object the editor and the settings ask for their interfaces: the
    // filter, or the DMO; null for a module without a plug-in.
    IUnknown* Object() const;

    // Whether the plug-in answered each optional interface.
    bool HasOptionalA() const { return static_cast<bool>(optionalA); }
    bool HasOptionalB() const { return static_cast<bool>(optionalB); }
    bool HasDirectProcess() const { return static_cast<bool>(directProcess); }

    // Every call into the plug-in, its page and its graph; after a fault in one
    // of them the module calls none of them again (Failed()), and the plug-in's
    // references are left as they are on purpose. Declared before everything
    // that gives itself back through it.
    GuardedCalls calls;
    std::unique_ptr<GraphHost> graphHost;
    char name[256] = {};
    CLSID classId = {};
    LONG active = 0;
    PropertyPageSite pageSite;
    // The optional interfaces, given back first at teardown, in this order.
    GuardedRef<IUnknown> optionalA{calls};
    GuardedRef<IUnknown> optionalB{calls};
    GuardedRef<DirectProcessInterface> directProcess{calls};
    // The page shown, or none; closed before anything else at teardown.
    GuardedRef<IPropertyPage> page{calls};
    // The plug-in itself when it is a filter; the graph host holds the reference.
    IBaseFilter* plugin = nullptr;
    // The road of a plug-in that is a DirectX Media Object, which holds it;
    // a filter's module has none.
    std::unique_ptr<DmoRoad> dmoRoad;
    // A plug-in that runs in a server of its own: then the module holds no
    // plug-in, road or interface of its own, and passes everything there.
    std::unique_ptr<IsolatedPlugin> isolated;
    // In process under auto: this module's alive mark (isolation/choice.h),
    // set when it is made and cleared when it ends; empty otherwise.
    char aliveMark[96] = {};
    // A block of more than two channels was said (once per module; audio thread).
    bool saidManyChannels = false;
};

// Creation paths used by the handler and by the CreateVeskModule export.
VeskModule* CreateModuleForClassIdText(const char* text);
VeskModule* CreateEmptyModule();
// Creation for a known plug-in class and its catalogue name: a filter, or
// with dmo a DirectX Media Object; in process, or isolated when the plug-in
// is to run so (DecideIsolation).
EffectModule* CreateModuleForPlugin(const CLSID& classId, const char* name, bool dmo = false);
// The plug-in in this process; a non-zero serverProcessId marks the module
// line as that of a plug-in server (`isolated=yes server=N`). A watched module
// (auto) keeps an alive mark while it lives, and a fault of its plug-in makes
// the plug-in run isolated from then on.
EffectModule* CreateInProcessModule(const CLSID& classId, const char* name, bool dmo = false,
                                    DWORD serverProcessId = 0, bool watched = false);
