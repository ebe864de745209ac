#include "module/effect_module.h"

#include <new>

EffectModule::EffectModule() = default;
EffectModule::~EffectModule() = default;

int EffectModule::ModuleHookA() { return 0; }
int EffectModule::AttachToHost(HostEngine* engine) {
    return engine->RegisterCallback("audio", 0, static_cast<AudioCallback>(&EffectModule::ProcessAudio));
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

void EffectModule::ProcessAudio(AudioBlock*) {
    if (active != 1) return;
}

VeskModule* CreateModuleForClassIdText(const char*) { return nullptr; }

VeskModule* CreateEmptyModule() { return new (std::nothrow) EffectModule(); }
