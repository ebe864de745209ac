#pragma once

#include "host/host_interface.h"

// The host's entry into the catalogue and module creation. Holds no state.
class AdapterHandler : public AdapterHandlerBase {
public:
    void ReleaseBlock(void* block) override;
    VeskModule* CreateModuleForClassIdText(const char* text) override;
    void DeclarePorts(int ignored, HostPortDescriptor* ports) override;
    void PluginNameForClassIdText(int ignored, const char* text, char* out) override;
    int HandlerHookB(int, int) override;
    void ListPlugins() override;
    int PluginCount() override;
    void PluginName(int index, char* out) override;
    void PluginClassIdText(int index, char* out) override;
    void HandlerHookD() override;
};
