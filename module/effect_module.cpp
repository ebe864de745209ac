#include "module/effect_module.h"

#include "catalogue/catalogue.h"
#include "graph/graph_host.h"
#include "platform/diagnostics.h"
#include "vesk/host_tables.h"
#include <cstring>
#include <new>

namespace {

template <auto Method>
constexpr auto Entry = &vesk::Slot<Method>::template Call<VeskModule>;

constexpr VeskModuleTable kEffectModuleTable = {
    .ModuleHookA = Entry<&EffectModule::ModuleHookA>,
    .AttachToHost = Entry<&EffectModule::AttachToHost>,
    .LoadSettings = Entry<&EffectModule::LoadSettings>,
    .SaveSettings = Entry<&EffectModule::SaveSettings>,
    .ModuleHookB = Entry<&EffectModule::ModuleHookB>,
    .ModuleHookC = Entry<&EffectModule::ModuleHookC>,
    .ModuleHookD = Entry<&EffectModule::ModuleHookD>,
    .ModuleHookE = Entry<&EffectModule::ModuleHookE>,
    .ModuleHookF = Entry<&EffectModule::ModuleHookF>,
    .ModuleHookG = Entry<&EffectModule::ModuleHookG>,
    .ModuleHookH = Entry<&EffectModule::ModuleHookH>,
    .ModuleHookI = Entry<&EffectModule::ModuleHookI>,
    .ModuleHookJ = Entry<&EffectModule::ModuleHookJ>,
    .ModuleHookK = Entry<&EffectModule::ModuleHookK>,
    .ModuleHookL = Entry<&EffectModule::ModuleHookL>,
    .ModuleHookM = Entry<&EffectModule::ModuleHookM>,
    .ModuleHookN = Entry<&EffectModule::ModuleHookN>,
    .ModuleHookO = Entry<&EffectModule::ModuleHookO>,
    .ModuleHookP = Entry<&EffectModule::ModuleHookP>,
    .ModuleHookQ = Entry<&EffectModule::ModuleHookQ>,
    .HasEditor = Entry<&EffectModule::HasEditor>,
    .OpenEditor = Entry<&EffectModule::OpenEditor>,
    .CloseEditor = Entry<&EffectModule::CloseEditor>,
    .DeletingDestructor = &vesk::DeletingDestructorOf<EffectModule, VeskModule>,
};

// The audio callback handed to the host: a thiscall entry with the module in ECX.
constexpr AudioCallback kProcessAudioCallback = Entry<&EffectModule::ProcessAudio>;

}  // namespace

EffectModule::EffectModule() : VeskModule(&kEffectModuleTable) {}

EffectModule::~EffectModule() {
    if (active == 1) {
        if (hasOptionalA == 1) optionalA->Release();
        if (hasOptionalB == 1) optionalB->Release();
        if (hasDirectProcess == 1) directProcess->Release();
        optionalA = optionalB = nullptr;
        directProcess = nullptr;
        hasOptionalA = hasOptionalB = hasDirectProcess = 0;
        graphHost->StopGraph();
        graphHost->ReleaseGraph();  // gives back the plug-in reference too
        plugin = nullptr;
        delete graphHost;
        graphHost = nullptr;
        active = 0;
    }
    delete graphHost;
}

int EffectModule::ModuleHookA() { return 0; }
int EffectModule::AttachToHost(HostEngine* engine) {
    return engine->RegisterCallback("audio", 0, kProcessAudioCallback);
}
int EffectModule::ModuleHookB() { return 0; }
int EffectModule::ModuleHookC(int, int) { return 0; }
int EffectModule::ModuleHookD(int, int) { return 0; }
int EffectModule::ModuleHookE(int, int) { return 0; }
int EffectModule::ModuleHookF(int, int) { return 0; }
int EffectModule::ModuleHookG(int, int) { return 0; }
int EffectModule::ModuleHookH(int, int) { return 0; }
int EffectModule::ModuleHookI(int, int) { return 0; }
void EffectModule::ModuleHookJ() {}
void EffectModule::ModuleHookK() {}
void EffectModule::ModuleHookL(int, int) {}
int EffectModule::ModuleHookM(int) { return 0; }
bool EffectModule::ModuleHookN(int, int, int) { return false; }
bool EffectModule::ModuleHookO(int, int) { return false; }
void EffectModule::ModuleHookP(int, int) {}
void EffectModule::ModuleHookQ(int) {}

namespace {

// A module with its empty graph host, or null when memory is short.
EffectModule* NewModule() {
    auto* module = new (std::nothrow) EffectModule();
    if (!module) return nullptr;
    module->pageSite.references = 0;
    module->graphHost = new (std::nothrow) GraphHost();
    if (!module->graphHost) {
        delete module;
        return nullptr;
    }
    return module;
}

void NotCreated(const CLSID& classId, const char* name, const char* step, HRESULT answer) {
    diag::Line("not-created").ClassId("id", classId).Text("name", name).Text("step", step).Result(answer).Emit();
}

// What the module came to: its road, and the layout and subtype its graph runs.
void ReportModule(const EffectModule& module) {
    const GraphHost& graph = *module.graphHost;
    const bool connected = graph.connected;
    diag::Line("module")
        .ClassId("id", module.classId)
        .Text("name", module.name)
        .Text("road", module.hasDirectProcess == 1 ? "direct" : "graph")
        .YesNo("connected", connected)
        .Number("in", connected ? (graph.inputStereo ? 2 : 1) : 0)
        .Number("out", connected ? (graph.outputStereo ? 2 : 1) : 0)
        .Text("subtype", connected && graph.subtype == MEDIASUBTYPE_IEEE_FLOAT ? "float" : "null")
        .Emit();
}

}  // namespace

EffectModule* CreateModuleForPlugin(const CLSID& classId, const char* name) {
    if (!name) name = "";
    EffectModule* module = NewModule();
    if (!module) {
        NotCreated(classId, name, "memory", E_OUTOFMEMORY);
        return nullptr;
    }
    std::strncpy(module->name, name, sizeof module->name - 1);
    module->classId = classId;

    IBaseFilter* plugin = nullptr;
    HRESULT created = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&plugin));
    if (FAILED(created) || !plugin) {
        NotCreated(classId, name, "create", FAILED(created) ? created : E_POINTER);
        delete module;  // inactive: only the empty graph host goes
        return nullptr;
    }
    module->plugin = plugin;
    module->graphHost->pluginClass = classId;
    module->graphHost->BuildGraph(plugin);
    module->graphHost->StartGraph(true, true);  // a failed connection still leaves a usable module
    module->active = 1;

    module->hasOptionalA =
        plugin->QueryInterface(IID_OptionalInterfaceA, reinterpret_cast<void**>(&module->optionalA)) >= 0 ? 1 : 0;
    module->hasOptionalB =
        plugin->QueryInterface(IID_OptionalInterfaceB, reinterpret_cast<void**>(&module->optionalB)) >= 0 ? 1 : 0;
    module->hasDirectProcess =
        plugin->QueryInterface(IID_DirectProcessInterface, reinterpret_cast<void**>(&module->directProcess)) >= 0
            ? 1
            : 0;
    ReportModule(*module);
    return module;
}

VeskModule* CreateModuleForClassIdText(const char* text) {
    if (!text) return nullptr;
    // 41 characters and the terminator; a longer text is cut and then fails to parse.
    WCHAR wide[42] = {};
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide, 42);
    wide[41] = 0;
    CLSID classId = GUID_NULL;
    HRESULT parsed = CLSIDFromString(wide, &classId);
    if (FAILED(parsed)) {
        diag::Line("not-created").Text("id", text).Text("name", "").Text("step", "parse").Result(parsed).Emit();
        return nullptr;
    }

    int index = catalogue::FindEffectClassId(classId);
    if (index < 0) {
        // Not listed by the latest scan: there is no platform answer to give.
        diag::Line("not-created").ClassId("id", classId).Text("name", "").Text("step", "catalogue").Emit();
        return nullptr;
    }
    char name[256] = {};
    if (const char* listed = catalogue::EffectName(index)) std::strncpy(name, listed, sizeof name - 1);
    return CreateModuleForPlugin(classId, name);
}

VeskModule* CreateEmptyModule() { return NewModule(); }
