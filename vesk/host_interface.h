// The host's module interface, laid out as the host's compiler (Microsoft's
// C++ compiler, x86) lays it out: the handler and the module are reached
// through operation tables of thiscall entries, and a virtual destructor is one
// table slot, the scalar deleting destructor, which takes a flag (bit 0: free
// the memory), pops it and answers the object's address. The tables are
// written out as structures, so every slot's position is a checked offset.
//
// The three host objects the adapter calls have pure virtual operations only
// and no virtual destructor; their tables agree between the compilers as
// ordinary classes.
//
// Shared by the adapter DLL and every host in the tree (test host, command-line
// host, bench, tests). Hosts call through the tables with the inline members
// below and destroy through vesk::Deleter, never with delete.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class VeskModule;
class AdapterHandlerBase;

// One audio block as the host hands it over.
struct AudioBlock {
    double** bufferRef;        // location holding the address of the sample buffer
    int32_t frameCount;        // frames in the block
    int32_t* channelCountRef;  // address of the channel count
};
static_assert(sizeof(AudioBlock) == 12, "three 32-bit members");

struct ModuleDescriptor {
    const char* name;
    const char* shortName;
    uint32_t reservedA;
    uint32_t reservedB;
};
static_assert(sizeof(ModuleDescriptor) == 16, "four 32-bit members");

// The audio callback. In the host it is a pointer to a member of the module
// class; for a class of single inheritance that is the bare code address,
// called with the module in ECX and the block's address on the stack.
using AudioCallback = void(__thiscall*)(VeskModule* module, AudioBlock* block);
static_assert(sizeof(AudioCallback) == 4, "a code address, as the host's member pointer");

// Passed to DeclarePorts.
class HostPortDescriptor {
public:
    virtual void DeclarePortA(const char* kind, int value) = 0;
    virtual void DeclarePortB(const char* kind, int value) = 0;
protected:
    ~HostPortDescriptor() = default;
};

// Passed to AttachToHost.
class HostEngine {
public:
    virtual int RegisterCallback(const char* kind, int value, AudioCallback callback) = 0;
protected:
    ~HostEngine() = default;
};

// Passed to LoadSettings and SaveSettings.
class HostByteStream {
public:
    virtual int32_t StreamSize() = 0;
    virtual void StreamReadByte(unsigned char* location) = 0;
    virtual void StreamWrite(const void* address, int count) = 0;
protected:
    ~HostByteStream() = default;
};

// The module's table: 24 operations, the destructor last. The slots carry the
// host interface's operation names.
// NOLINTBEGIN(readability-identifier-naming)
struct VeskModuleTable {
    int (__thiscall* ModuleHookA)(VeskModule*);
    int (__thiscall* AttachToHost)(VeskModule*, HostEngine* engine);
    void (__thiscall* LoadSettings)(VeskModule*, HostByteStream* stream);
    void (__thiscall* SaveSettings)(VeskModule*, HostByteStream* stream);
    int (__thiscall* ModuleHookB)(VeskModule*);
    int (__thiscall* ModuleHookC)(VeskModule*, int, int);
    int (__thiscall* ModuleHookD)(VeskModule*, int, int);
    int (__thiscall* ModuleHookE)(VeskModule*, int, int);
    int (__thiscall* ModuleHookF)(VeskModule*, int, int);
    int (__thiscall* ModuleHookG)(VeskModule*, int, int);
    int (__thiscall* ModuleHookH)(VeskModule*, int, int);
    int (__thiscall* ModuleHookI)(VeskModule*, int, int);
    void (__thiscall* ModuleHookJ)(VeskModule*);
    void (__thiscall* ModuleHookK)(VeskModule*);
    void (__thiscall* ModuleHookL)(VeskModule*, int, int);
    int (__thiscall* ModuleHookM)(VeskModule*, int);
    bool (__thiscall* ModuleHookN)(VeskModule*, int, int, int);
    bool (__thiscall* ModuleHookO)(VeskModule*, int, int);
    void (__thiscall* ModuleHookP)(VeskModule*, int, int);
    void (__thiscall* ModuleHookQ)(VeskModule*, int);
    bool (__thiscall* HasEditor)(VeskModule*, int pageIndex);
    HWND (__thiscall* OpenEditor)(VeskModule*, int pageIndex, HWND parent);
    void (__thiscall* CloseEditor)(VeskModule*, int ignored);
    void* (__thiscall* DeletingDestructor)(VeskModule*, unsigned flags);
};
// NOLINTEND(readability-identifier-naming)
static_assert(sizeof(VeskModuleTable) == 24 * 4, "24 slots");
static_assert(offsetof(VeskModuleTable, ModuleHookA) == 0 * 4);
static_assert(offsetof(VeskModuleTable, AttachToHost) == 1 * 4);
static_assert(offsetof(VeskModuleTable, LoadSettings) == 2 * 4);
static_assert(offsetof(VeskModuleTable, SaveSettings) == 3 * 4);
static_assert(offsetof(VeskModuleTable, ModuleHookB) == 4 * 4);
static_assert(offsetof(VeskModuleTable, ModuleHookI) == 11 * 4);
static_assert(offsetof(VeskModuleTable, ModuleHookQ) == 19 * 4);
static_assert(offsetof(VeskModuleTable, HasEditor) == 20 * 4);
static_assert(offsetof(VeskModuleTable, OpenEditor) == 21 * 4);
static_assert(offsetof(VeskModuleTable, CloseEditor) == 22 * 4);
static_assert(offsetof(VeskModuleTable, DeletingDestructor) == 23 * 4);

// The module as the host holds it: the table address at offset 0. The members
// call through the table, as the host's code does.
class VeskModule {
public:
    VeskModule(const VeskModule&) = delete;
    VeskModule& operator=(const VeskModule&) = delete;

    int ModuleHookA() { return table->ModuleHookA(this); }
    int AttachToHost(HostEngine* engine) { return table->AttachToHost(this, engine); }
    void LoadSettings(HostByteStream* stream) { table->LoadSettings(this, stream); }
    void SaveSettings(HostByteStream* stream) { table->SaveSettings(this, stream); }
    int ModuleHookB() { return table->ModuleHookB(this); }
    int ModuleHookC(int a, int b) { return table->ModuleHookC(this, a, b); }
    int ModuleHookD(int a, int b) { return table->ModuleHookD(this, a, b); }
    int ModuleHookE(int a, int b) { return table->ModuleHookE(this, a, b); }
    int ModuleHookF(int a, int b) { return table->ModuleHookF(this, a, b); }
    int ModuleHookG(int a, int b) { return table->ModuleHookG(this, a, b); }
    int ModuleHookH(int a, int b) { return table->ModuleHookH(this, a, b); }
    int ModuleHookI(int a, int b) { return table->ModuleHookI(this, a, b); }
    void ModuleHookJ() { table->ModuleHookJ(this); }
    void ModuleHookK() { table->ModuleHookK(this); }
    void ModuleHookL(int a, int b) { table->ModuleHookL(this, a, b); }
    int ModuleHookM(int a) { return table->ModuleHookM(this, a); }
    bool ModuleHookN(int a, int b, int c) { return table->ModuleHookN(this, a, b, c); }
    bool ModuleHookO(int a, int b) { return table->ModuleHookO(this, a, b); }
    void ModuleHookP(int a, int b) { table->ModuleHookP(this, a, b); }
    void ModuleHookQ(int a) { table->ModuleHookQ(this, a); }
    bool HasEditor(int pageIndex) { return table->HasEditor(this, pageIndex); }
    HWND OpenEditor(int pageIndex, HWND parent) { return table->OpenEditor(this, pageIndex, parent); }
    void CloseEditor(int ignored) { table->CloseEditor(this, ignored); }
    // What the host's delete does: the destructor slot with the flag set.
    void* DeletingDestructor(unsigned flags) { return table->DeletingDestructor(this, flags); }

    const VeskModuleTable* Table() const { return table; }

protected:
    explicit VeskModule(const VeskModuleTable* table) : table(table) {}
    ~VeskModule() = default;  // only the destructor slot destroys a module

private:
    const VeskModuleTable* table;
};
static_assert(sizeof(VeskModule) == 4, "the table address only");

// The handler's table: 13 operations, the destructor first.
// NOLINTBEGIN(readability-identifier-naming)
struct AdapterHandlerTable {
    void* (__thiscall* DeletingDestructor)(AdapterHandlerBase*, unsigned flags);
    int (__thiscall* HandlerHookA)(AdapterHandlerBase*);
    void (__thiscall* ReleaseBlock)(AdapterHandlerBase*, void* block);
    VeskModule* (__thiscall* CreateModuleForClassIdText)(AdapterHandlerBase*, const char* text);
    void (__thiscall* DeclarePorts)(AdapterHandlerBase*, int ignored, HostPortDescriptor* ports);
    void (__thiscall* PluginNameForClassIdText)(AdapterHandlerBase*, int ignored, const char* text, char* out);
    int (__thiscall* HandlerHookB)(AdapterHandlerBase*, int, int);
    void (__thiscall* HandlerHookC)(AdapterHandlerBase*, int, int, int);
    void (__thiscall* ListPlugins)(AdapterHandlerBase*);
    int (__thiscall* PluginCount)(AdapterHandlerBase*);
    void (__thiscall* PluginName)(AdapterHandlerBase*, int index, char* out);
    void (__thiscall* PluginClassIdText)(AdapterHandlerBase*, int index, char* out);
    void (__thiscall* HandlerHookD)(AdapterHandlerBase*);
};
// NOLINTEND(readability-identifier-naming)
static_assert(sizeof(AdapterHandlerTable) == 13 * 4, "13 slots");
static_assert(offsetof(AdapterHandlerTable, DeletingDestructor) == 0 * 4);
static_assert(offsetof(AdapterHandlerTable, HandlerHookA) == 1 * 4);
static_assert(offsetof(AdapterHandlerTable, ReleaseBlock) == 2 * 4);
static_assert(offsetof(AdapterHandlerTable, CreateModuleForClassIdText) == 3 * 4);
static_assert(offsetof(AdapterHandlerTable, DeclarePorts) == 4 * 4);
static_assert(offsetof(AdapterHandlerTable, PluginNameForClassIdText) == 5 * 4);
static_assert(offsetof(AdapterHandlerTable, HandlerHookB) == 6 * 4);
static_assert(offsetof(AdapterHandlerTable, HandlerHookC) == 7 * 4);
static_assert(offsetof(AdapterHandlerTable, ListPlugins) == 8 * 4);
static_assert(offsetof(AdapterHandlerTable, PluginCount) == 9 * 4);
static_assert(offsetof(AdapterHandlerTable, PluginName) == 10 * 4);
static_assert(offsetof(AdapterHandlerTable, PluginClassIdText) == 11 * 4);
static_assert(offsetof(AdapterHandlerTable, HandlerHookD) == 12 * 4);

// The handler as the host holds it.
class AdapterHandlerBase {
public:
    AdapterHandlerBase(const AdapterHandlerBase&) = delete;
    AdapterHandlerBase& operator=(const AdapterHandlerBase&) = delete;

    void* DeletingDestructor(unsigned flags) { return table->DeletingDestructor(this, flags); }
    int HandlerHookA() { return table->HandlerHookA(this); }
    void ReleaseBlock(void* block) { table->ReleaseBlock(this, block); }
    VeskModule* CreateModuleForClassIdText(const char* text) { return table->CreateModuleForClassIdText(this, text); }
    void DeclarePorts(int ignored, HostPortDescriptor* ports) { table->DeclarePorts(this, ignored, ports); }
    void PluginNameForClassIdText(int ignored, const char* text, char* out) {
        table->PluginNameForClassIdText(this, ignored, text, out);
    }
    int HandlerHookB(int a, int b) { return table->HandlerHookB(this, a, b); }
    void HandlerHookC(int a, int b, int c) { table->HandlerHookC(this, a, b, c); }
    void ListPlugins() { table->ListPlugins(this); }
    int PluginCount() { return table->PluginCount(this); }
    void PluginName(int index, char* out) { table->PluginName(this, index, out); }
    void PluginClassIdText(int index, char* out) { table->PluginClassIdText(this, index, out); }
    void HandlerHookD() { table->HandlerHookD(this); }

    const AdapterHandlerTable* Table() const { return table; }

protected:
    explicit AdapterHandlerBase(const AdapterHandlerTable* table) : table(table) {}
    ~AdapterHandlerBase() = default;  // only the destructor slot destroys a handler

private:
    const AdapterHandlerTable* table;
};
static_assert(sizeof(AdapterHandlerBase) == 4, "the table address only");

namespace vesk {

// Destroys as the host's delete does: the destructor slot with bit 0 set.
struct Deleter {
    void operator()(VeskModule* module) const { module->DeletingDestructor(1); }
    void operator()(AdapterHandlerBase* handler) const { handler->DeletingDestructor(1); }
};
using ModulePtr = std::unique_ptr<VeskModule, Deleter>;
using HandlerPtr = std::unique_ptr<AdapterHandlerBase, Deleter>;

}  // namespace vesk

// The five exports.
extern "C" {
using CreateAdapterHandlerFn = AdapterHandlerBase* (*)();
using HasAdapterHandlerFn = bool (*)();
using CreateVeskModuleFn = VeskModule* (*)();
using VeskModuleNameFn = const char* (*)();
using VeskModuleInfoFn = const ModuleDescriptor* (*)();
}
