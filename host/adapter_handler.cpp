/*
 * Answers the host's handler calls by passing them on to the catalogue and to module creation. The
 * calls arrive through a table built at compile time, whose address the constructor gives the
 * base. ListPlugins runs the catalogue's scan; the count, names and class id texts are read from
 * the catalogue by separate calls.
 */
#include "host/adapter_handler.h"

#include "catalogue/catalogue.h"
#include "module/effect_module.h"
#include "vesk/host_tables.h"
#include <new>

namespace {

constexpr AdapterHandlerTable MakeTable() {
    // Starting from the defaults fills the slots not set below; a method added to the class does
    // not replace its default until its slot is set here.
    AdapterHandlerTable table = vesk::HandlerTableWithDefaults<AdapterHandler>();
    table.ReleaseBlock = &vesk::Slot<&AdapterHandler::ReleaseBlock>::Call;
    table.CreateModuleForClassIdText = &vesk::Slot<&AdapterHandler::CreateModuleForClassIdText>::Call;
    table.DeclarePorts = &vesk::Slot<&AdapterHandler::DeclarePorts>::Call;
    table.PluginNameForClassIdText = &vesk::Slot<&AdapterHandler::PluginNameForClassIdText>::Call;
    table.HandlerHookB = &vesk::Slot<&AdapterHandler::HandlerHookB>::Call;
    table.ListPlugins = &vesk::Slot<&AdapterHandler::ListPlugins>::Call;
    table.PluginCount = &vesk::Slot<&AdapterHandler::PluginCount>::Call;
    table.PluginName = &vesk::Slot<&AdapterHandler::PluginName>::Call;
    table.PluginClassIdText = &vesk::Slot<&AdapterHandler::PluginClassIdText>::Call;
    table.HandlerHookD = &vesk::Slot<&AdapterHandler::HandlerHookD>::Call;
    return table;
}

constexpr AdapterHandlerTable kAdapterHandlerTable = MakeTable();

}  // namespace

AdapterHandler::AdapterHandler() : AdapterHandlerBase(&kAdapterHandlerTable) {}

// Runs no destructor, so the block must be raw memory from the matching operator new; null does
// nothing.
void AdapterHandler::ReleaseBlock(void* block) { ::operator delete(block); }

VeskModule* AdapterHandler::CreateModuleForClassIdText(const char* text) {
    // The leading :: picks the free function; without it this method would call itself.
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
