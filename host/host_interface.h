// The host's module interface and the host objects the adapter calls.
// Shared by the adapter DLL and the hosts in tools/.
#pragma once

#include "platform/platform.h"
#include <cstdint>

struct AudioBlock;
class VeskModule;

// The audio callback: called with the module as its object, once per block.
using AudioCallback = void (VeskModule::*)(AudioBlock* block);

// One audio block as the host hands it over.
struct AudioBlock {
    double** bufferRef;      // location holding the address of the sample buffer
    int32_t frameCount;      // frames in the block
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

// The host's module interface: 24 operations in this order.
class VeskModule {
public:
    virtual int ModuleHookA() = 0;
    virtual int AttachToHost(HostEngine* engine) = 0;
    virtual void LoadSettings(HostByteStream* stream) = 0;
    virtual void SaveSettings(HostByteStream* stream) = 0;
    virtual int ModuleHookB() = 0;
    virtual int ModuleHookC(int, int) = 0;
    virtual int ModuleHookD(int, int) = 0;
    virtual int ModuleHookE(int, int) = 0;
    virtual int ModuleHookF(int, int) = 0;
    virtual int ModuleHookG(int, int) = 0;
    virtual int ModuleHookH(int, int) = 0;
    virtual int ModuleHookI(int, int) = 0;
    virtual void ModuleHookJ() = 0;
    virtual void ModuleHookK() = 0;
    virtual void ModuleHookL(int, int) = 0;
    virtual int ModuleHookM(int) = 0;
    virtual bool ModuleHookN(int, int, int) = 0;
    virtual bool ModuleHookO(int, int) = 0;
    virtual void ModuleHookP(int, int) = 0;
    virtual void ModuleHookQ(int) = 0;
    virtual bool HasEditor(int pageIndex) = 0;
    virtual HWND OpenEditor(int pageIndex, HWND parent) = 0;
    virtual void CloseEditor(int ignored) = 0;
    virtual ~VeskModule() = default;
};

// The host's handler interface, with the defaults the host's module kit gives.
class AdapterHandlerBase {
public:
    virtual ~AdapterHandlerBase() = default;
    virtual int HandlerHookA() { return 0; }
    virtual void ReleaseBlock(void* block) {}
    virtual VeskModule* CreateModuleForClassIdText(const char* text) { return nullptr; }
    virtual void DeclarePorts(int ignored, HostPortDescriptor* ports) {}
    virtual void PluginNameForClassIdText(int ignored, const char* text, char* out) {}
    virtual int HandlerHookB(int, int) { return 0; }
    virtual void HandlerHookC(int, int, int) {}
    virtual void ListPlugins() {}
    virtual int PluginCount() { return 0; }
    virtual void PluginName(int index, char* out) {}
    virtual void PluginClassIdText(int index, char* out) {}
    virtual void HandlerHookD() {}
};

// The five exports.
extern "C" {
using CreateAdapterHandlerFn = AdapterHandlerBase* (*)();
using HasAdapterHandlerFn = bool (*)();
using CreateVeskModuleFn = VeskModule* (*)();
using VeskModuleNameFn = const char* (*)();
using VeskModuleInfoFn = const ModuleDescriptor* (*)();
}
