#pragma once

#include "vesk/host_interface.h"

// The host's entry into the catalogue and module creation. Holds no state.
// HandlerHookA and HandlerHookC keep the handler base's defaults.
class AdapterHandler final : public AdapterHandlerBase {
public:
    AdapterHandler();
    ~AdapterHandler() = default;

    void ReleaseBlock(void* block);
    VeskModule* CreateModuleForClassIdText(const char* text);
    void DeclarePorts(int ignored, HostPortDescriptor* ports);
    void PluginNameForClassIdText(int ignored, const char* text, char* out);
    int HandlerHookB(int, int);
    void ListPlugins();
    int PluginCount();
    void PluginName(int index, char* out);
    void PluginClassIdText(int index, char* out);
    void HandlerHookD();
};
