#include "host/adapter_handler.h"

#include "catalogue/catalogue.h"
#include "module/effect_module.h"
#include <new>

void AdapterHandler::ReleaseBlock(void* block) { ::operator delete(block); }

VeskModule* AdapterHandler::CreateModuleForClassIdText(const char* text) {
    return ::CreateModuleForClassIdText(text);
}

void AdapterHandler::DeclarePorts(int, HostPortDescriptor* ports) {
    ports->DeclarePortA("audio", 1);
    ports->DeclarePortB("audio", 1);
}

void AdapterHandler::PluginNameForClassIdText(int, const char* text, char* out) {
    catalogue::PluginNameForClassIdText(text, out);
}

int AdapterHandler::HandlerHookB(int, int) { return 16; }

void AdapterHandler::ListPlugins() { catalogue::ScanEffectFilters(); }

int AdapterHandler::PluginCount() { return catalogue::PluginCount(); }

void AdapterHandler::PluginName(int index, char* out) { catalogue::PluginName(index, out); }

void AdapterHandler::PluginClassIdText(int index, char* out) { catalogue::PluginClassIdText(index, out); }

void AdapterHandler::HandlerHookD() {}
