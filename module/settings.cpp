#include "module/effect_module.h"

void EffectModule::LoadSettings(HostByteStream*) {}
void EffectModule::SaveSettings(HostByteStream*) {}
