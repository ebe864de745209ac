#include "module/effect_module.h"

#include "catalogue/catalogue.h"
#include "framework/object_base.h"
#include "graph/graph_host.h"
#include "module/dmo_road.h"
#include "platform/diagnostics.h"
#include "vesk/host_tables.h"
#include <cstring>
#include <memory>
#include <new>

namespace {

// The destructor slot: as the host's deleting destructor, except that the
// memory is kept when the teardown says a page may still call the site.
void* __thiscall DestroyModule(VeskModule* self, unsigned flags) {
    auto* module = static_cast<EffectModule*>(self);
    const bool freeable = module->Teardown();
    module->~EffectModule();
    if ((flags & 1) && freeable) ::operator delete(module);
    return module;
}

template <auto Method>
constexpr auto kEntry = &vesk::Slot<Method>::template Call<VeskModule>;

constexpr VeskModuleTable kEffectModuleTable = {
    .ModuleHookA = kEntry<&EffectModule::ModuleHookA>,
    .AttachToHost = kEntry<&EffectModule::AttachToHost>,
    .LoadSettings = kEntry<&EffectModule::LoadSettings>,
    .SaveSettings = kEntry<&EffectModule::SaveSettings>,
    .ModuleHookB = kEntry<&EffectModule::ModuleHookB>,
    .ModuleHookC = kEntry<&EffectModule::ModuleHookC>,
    .ModuleHookD = kEntry<&EffectModule::ModuleHookD>,
    .ModuleHookE = kEntry<&EffectModule::ModuleHookE>,
    .ModuleHookF = kEntry<&EffectModule::ModuleHookF>,
    .ModuleHookG = kEntry<&EffectModule::ModuleHookG>,
    .ModuleHookH = kEntry<&EffectModule::ModuleHookH>,
    .ModuleHookI = kEntry<&EffectModule::ModuleHookI>,
    .ModuleHookJ = kEntry<&EffectModule::ModuleHookJ>,
    .ModuleHookK = kEntry<&EffectModule::ModuleHookK>,
    .ModuleHookL = kEntry<&EffectModule::ModuleHookL>,
    .ModuleHookM = kEntry<&EffectModule::ModuleHookM>,
    .ModuleHookN = kEntry<&EffectModule::ModuleHookN>,
    .ModuleHookO = kEntry<&EffectModule::ModuleHookO>,
    .ModuleHookP = kEntry<&EffectModule::ModuleHookP>,
    .ModuleHookQ = kEntry<&EffectModule::ModuleHookQ>,
    .HasEditor = kEntry<&EffectModule::HasEditor>,
    .OpenEditor = kEntry<&EffectModule::OpenEditor>,
    .CloseEditor = kEntry<&EffectModule::CloseEditor>,
    .DeletingDestructor = &DestroyModule,
};

// The audio callback handed to the host: a thiscall entry with the module in ECX.
constexpr AudioCallback kProcessAudioCallback = kEntry<&EffectModule::ProcessAudio>;

}  // namespace

EffectModule::EffectModule() : VeskModule(&kEffectModuleTable) {}

EffectModule::~EffectModule() { Teardown(); }

IUnknown* EffectModule::Object() const {
    if (plugin) return plugin;
    return dmoRoad ? dmoRoad->Object() : nullptr;
}

bool EffectModule::Teardown() {
    if (isolated) {
        isolated.reset();  // the module in the server ends, then the server
        active = 0;
        graphHost.reset();
        return true;
    }
    // A host that destroys the module with its editor open: the page is closed
    // first, so that it cannot call into the module once it is gone.
    if (page) CloseEditor(0);
    if (active == 1 && dmoRoad) {
        dmoRoad->Teardown();
        active = 0;
    }
    if (active == 1) {
        // The optional interfaces, then the graph (stopped, taken apart, and
        // its references given back, the plug-in's last).
        optionalA.Reset();
        optionalB.Reset();
        directProcess.Reset();
        graphHost->StopGraph();
        graphHost->ReleaseGraph();
        plugin = nullptr;
        active = 0;
    }
    // After a fault only the module's own memory goes: the plug-in, its graph
    // and its page are left as the fault left them.
    if (calls.Failed()) {
        optionalA.Abandon();
        optionalB.Abandon();
        directProcess.Abandon();
        if (graphHost) graphHost->Abandon();
        if (dmoRoad) dmoRoad->Abandon();
    }
    graphHost.reset();
    dmoRoad.reset();
    const bool pageLeftOpen = static_cast<bool>(page);
    // The page may still call the site in the module's memory.
    if (pageLeftOpen) KeepLibraryMapped();
    plugin = nullptr;
    if (aliveMark[0]) {
        char idText[39];
        catalogue::ClassIdText(classId, idText);
        isolation::SetAliveMark(idText, aliveMark, true);
        aliveMark[0] = 0;
    }
    return !pageLeftOpen;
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
std::unique_ptr<EffectModule> NewModule() {
    std::unique_ptr<EffectModule> module(new (std::nothrow) EffectModule());
    if (!module) return nullptr;
    module->pageSite.references = 0;
    module->graphHost.reset(new (std::nothrow) GraphHost(module->calls));
    if (!module->graphHost) return nullptr;
    return module;
}

void NotCreated(const CLSID& classId, const char* name, const char* step, HRESULT answer) {
    diag::Line(diag::event::kNotCreated)
        .ClassId(diag::key::kId, classId)
        .Text(diag::key::kName, name)
        .Text(diag::key::kStep, step)
        .Result(answer)
        .Emit();
}

// A plug-in call faulted during creation; its `fault` line has the code.
void NotCreated(const CLSID& classId, const char* name, const char* step) {
    diag::Line(diag::event::kNotCreated)
        .ClassId(diag::key::kId, classId)
        .Text(diag::key::kName, name)
        .Text(diag::key::kStep, step)
        .Emit();
}

// In a plug-in server, the module line says that it is isolated and the
// server's process; then it is sent.
void ReportIsolation(diag::Line& line, DWORD serverProcessId) {
    if (serverProcessId) line.YesNo(diag::key::kIsolated, true).Number(diag::key::kServer, serverProcessId);
    line.Emit();
}

// What a DMO's module came to: the type taken, whether it runs in place, and
// the latency the DMO reports (not compensated).
void ReportDmoModule(const EffectModule& module, DWORD serverProcessId) {
    const DmoRoad& road = *module.dmoRoad;
    const bool connected = road.connected;
    diag::Line line(diag::event::kModule);
    line.ClassId(diag::key::kId, module.classId)
        .Text(diag::key::kName, module.name)
        .Text(diag::key::kRoad, "dmo")
        .YesNo(diag::key::kConnected, connected)
        .Number(diag::key::kIn, connected ? road.inChannels : 0)
        .Number(diag::key::kOut, connected ? road.outChannels : 0)
        .Text(diag::key::kSubtype, !connected ? "none" : road.pcm16 ? "pcm16" : "float")
        .Text(diag::key::kForm, !connected ? "none" : road.extensible ? "extensible" : "plain")
        .YesNo(diag::key::kInPlace, connected && road.inPlace)
        .Number(diag::key::kLatency, connected ? road.latencyFrames : 0);
    ReportIsolation(line, serverProcessId);
}

// A DMO's module: its road made, the DMO created and started on it. Until it
// is handed out, an early exit ends it (what a faulted DMO holds is left).
EffectModule* CreateDmoModule(std::unique_ptr<EffectModule> module, const CLSID& classId, const char* name,
                              DWORD serverProcessId) {
    module->dmoRoad.reset(new (std::nothrow) DmoRoad(module->calls));
    if (!module->dmoRoad) {
        NotCreated(classId, name, "memory", E_OUTOFMEMORY);
        return nullptr;
    }
    const HRESULT created = module->dmoRoad->Create(classId);
    if (!module->calls.Failed() && SUCCEEDED(created)) module->dmoRoad->Start();
    if (module->calls.Failed()) {
        NotCreated(classId, name, "fault");
        return nullptr;
    }
    if (FAILED(created)) {
        NotCreated(classId, name, module->dmoRoad->Object() || created != E_OUTOFMEMORY ? "create" : "memory",
                   created);
        return nullptr;
    }
    module->active = 1;
    ReportDmoModule(*module, serverProcessId);
    return module.release();
}

// What the module came to: its road, and the layout and subtype its graph runs.
void ReportModule(const EffectModule& module, DWORD serverProcessId) {
    const GraphHost& graph = *module.graphHost;
    const bool connected = graph.connected;
    diag::Line line(diag::event::kModule);
    line.ClassId(diag::key::kId, module.classId)
        .Text(diag::key::kName, module.name)
        .Text(diag::key::kRoad, module.HasDirectProcess() ? "direct" : "graph")
        .YesNo(diag::key::kConnected, connected)
        .Number(diag::key::kIn, connected ? (graph.inputStereo ? 2 : 1) : 0)
        .Number(diag::key::kOut, connected ? (graph.outputStereo ? 2 : 1) : 0)
        .Text(diag::key::kSubtype, connected && graph.subtype == MEDIASUBTYPE_IEEE_FLOAT ? "float" : "null");
    ReportIsolation(line, serverProcessId);
}

// A module named for its plug-in, or null (said) when memory is short. Until
// it is handed out, an early exit ends it (what a faulted plug-in holds is
// left: its teardown calls nothing of it).
std::unique_ptr<EffectModule> NewModuleFor(const CLSID& classId, const char* name) {
    std::unique_ptr<EffectModule> module = NewModule();
    if (!module) {
        NotCreated(classId, name, "memory", E_OUTOFMEMORY);
        return nullptr;
    }
    std::strncpy(module->name, name, sizeof module->name - 1);
    module->classId = classId;
    module->calls.Identify(classId);
    return module;
}

// The plug-in in a server of its own; its lines (the module line among them)
// come from the server.
EffectModule* CreateIsolatedModule(const CLSID& classId, const char* name, bool dmo) {
    std::unique_ptr<EffectModule> module = NewModuleFor(classId, name);
    if (!module) return nullptr;
    IsolatedPlugin::Outcome outcome = IsolatedPlugin::Outcome::NoServer;
    HRESULT startError = S_OK;
    module->isolated = IsolatedPlugin::Start(classId, name, dmo, outcome, startError);
    if (!module->isolated) {
        if (outcome == IsolatedPlugin::Outcome::NoServer) {
            if (startError != S_OK)
                NotCreated(classId, name, "server", startError);
            else
                NotCreated(classId, name, "server");
        }
        return nullptr;
    }
    module->active = 1;
    return module.release();
}

// Auto isolated the plug-in: the reason recorded, "fault CALL" or "host-ended".
void SayAutoIsolated(const CLSID& classId, const char* name, const char* reason) {
    char word[64];
    lstrcpynA(word, reason, sizeof word);
    char* call = std::strchr(word, ' ');
    if (call) *call++ = 0;
    diag::Line line(diag::event::kAutoIsolated);
    line.ClassId(diag::key::kId, classId).Text(diag::key::kName, name).Text(diag::key::kReason, word);
    if (call && *call) line.Text(diag::key::kCall, call);
    line.Emit();
}

// The guard landed in a watched module: from now on its plug-in runs isolated.
void MarkFaulted(void* context, const char* call) {
    const auto* module = static_cast<const EffectModule*>(context);
    char idText[39];
    catalogue::ClassIdText(module->classId, idText);
    char reason[64];
    wsprintfA(reason, "%s %.40s", isolation::kReasonFault, call);
    isolation::MarkAutoIsolated(idText, reason);
}

// A module in process under auto: marked alive until it ends, and watched for a fault.
void Watch(EffectModule& module) {
    char idText[39];
    catalogue::ClassIdText(module.classId, idText);
    isolation::AliveMarkName(module.aliveMark, sizeof module.aliveMark);
    if (!isolation::SetAliveMark(idText, module.aliveMark, false)) module.aliveMark[0] = 0;
    module.calls.OnLanding(&MarkFaulted, &module);
}

}  // namespace

EffectModule* CreateModuleForPlugin(const CLSID& classId, const char* name, bool dmo) {
    if (!name) name = "";
    const isolation::Decision decision = DecideIsolation(classId);
    if (decision.isolated) {
        if (decision.reason[0]) SayAutoIsolated(classId, name, decision.reason);
        return CreateIsolatedModule(classId, name, dmo);
    }
    return CreateInProcessModule(classId, name, dmo, 0, decision.choice == isolation::Choice::Auto);
}

EffectModule* CreateInProcessModule(const CLSID& classId, const char* name, bool dmo, DWORD serverProcessId,
                                    bool watched) {
    if (!name) name = "";
    std::unique_ptr<EffectModule> module = NewModuleFor(classId, name);
    if (!module) return nullptr;
    if (watched) Watch(*module);
    if (dmo) return CreateDmoModule(std::move(module), classId, name, serverProcessId);

    // Creation and every step after it run the plug-in's code: a fault in any
    // of them makes creation answer null (what the plug-in holds is left).
    IBaseFilter* plugin = nullptr;
    HRESULT created = E_FAIL;
    module->calls.Call("CoCreateInstance", [&] {
        created = CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&plugin));
    });
    if (module->calls.Failed()) {
        NotCreated(classId, name, "fault");
        return nullptr;
    }
    if (FAILED(created) || !plugin) {
        NotCreated(classId, name, "create", FAILED(created) ? created : E_POINTER);
        return nullptr;  // inactive: only the empty graph host goes
    }
    module->plugin = plugin;
    module->graphHost->pluginClass = classId;
    module->graphHost->BuildGraph(plugin);
    module->graphHost->StartGraph(true, true);  // a failed connection still leaves a usable module
    module->active = 1;

    // A negative answer leaves the owner empty, whatever the plug-in stored.
    auto ask = [&](const IID& iid, auto& owner) {
        HRESULT answer = E_NOINTERFACE;
        void** const out = reinterpret_cast<void**>(owner.Out());
        module->calls.Call("QueryInterface", [&] { answer = plugin->QueryInterface(iid, out); });
        if (answer < 0) owner.Abandon();
    };
    ask(IID_OptionalInterfaceA, module->optionalA);
    ask(IID_OptionalInterfaceB, module->optionalB);
    ask(IID_DirectProcessInterface, module->directProcess);
    if (module->calls.Failed()) {
        NotCreated(classId, name, "fault");
        return nullptr;  // frees only the module's own memory
    }
    ReportModule(*module, serverProcessId);
    return module.release();
}

VeskModule* CreateModuleForClassIdText(const char* text) {
    if (!text) return nullptr;
    CLSID classId = GUID_NULL;
    const HRESULT parsed = catalogue::ParseClassIdText(text, &classId);
    if (FAILED(parsed)) {
        diag::Line(diag::event::kNotCreated)
            .Text(diag::key::kId, text)
            .Text(diag::key::kName, "")
            .Text(diag::key::kStep, "parse")
            .Result(parsed)
            .Emit();
        return nullptr;
    }

    int index = catalogue::FindEffectClassId(classId);
    if (index < 0) {
        // Not listed by the latest scan: there is no platform answer to give.
        diag::Line(diag::event::kNotCreated)
            .ClassId(diag::key::kId, classId)
            .Text(diag::key::kName, "")
            .Text(diag::key::kStep, "catalogue")
            .Emit();
        return nullptr;
    }
    char name[256] = {};
    if (const char* listed = catalogue::EffectName(index)) std::strncpy(name, listed, sizeof name - 1);
    return CreateModuleForPlugin(classId, name, catalogue::EffectKind(index) == catalogue::PluginKind::Dmo);
}

VeskModule* CreateEmptyModule() { return NewModule().release(); }
